// The SVF statement reader.
#include "svf/svf_reader.h"

#include "transport/assp_mode.h"
#include "common/file_access.h"
#include "common/quoting.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace svf {

SvfError::SvfError(const std::string &file, size_t line, const std::string &text)
    : util::ValueError(util::quotedPath(file) + ", line " + std::to_string(line) + ": " + text), file_(file),
      line_(line) {}

// ---------------------------------------------------------------------------
// Lines

namespace {

// A 64-bit digest of a chunk, to tell whether it reads the same again: a
// multiply-xor over 8-byte words in four lanes (so the multiplies overlap
// and it runs near memory speed), the tail bytes into the first lane. Each
// step is one-to-one in its lane, so a change of any single word always
// shows.
std::uint64_t digest(const char *p, size_t n) {
    constexpr std::uint64_t K = 0x9E3779B97F4A7C15;
    auto word = [p](size_t at) {
        std::uint64_t w;
        std::memcpy(&w, p + at, sizeof w);
        return w;
    };
    std::uint64_t h0 = 0xCBF29CE484222325, h1 = 0x84222325CBF29CE4, h2 = 0x27D4EB2F165667C5, h3 = 0x165667B19E3779F9;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        h0 = (h0 ^ word(i)) * K;
        h1 = (h1 ^ word(i + 8)) * K;
        h2 = (h2 ^ word(i + 16)) * K;
        h3 = (h3 ^ word(i + 24)) * K;
    }
    for (; i < n; ++i)
        h0 = (h0 ^ static_cast<unsigned char>(p[i])) * K;
    return h0 ^ (h1 << 1 | h1 >> 63) ^ (h2 << 2 | h2 >> 62) ^ (h3 << 3 | h3 >> 61);
}

}  // namespace

// A regular file only (a FIFO would block); it is streamed, so no size bound.
LineReader::LineReader(const std::string &path)
    : file_(std::make_unique<util::InputFile>(path, std::numeric_limits<std::uint64_t>::max())),
      buf_(new char[CHUNK]) {
    digests_.reserve(static_cast<size_t>(file_->size() / CHUNK + 1));
}

void LineReader::rewind() {
    offset_ = 0;
    pos_ = end_ = 0;
    eof_ = skipLf_ = overlong_ = false;
    lineNo_ = 0;
}

bool LineReader::fill() {
    if (eof_)
        return false;
    const std::uint64_t start = offset_;
    const auto want = static_cast<size_t>(std::min<std::uint64_t>(CHUNK, file_->size() - start));
    // The file layer refuses a file that ends before its opened size.
    end_ = file_->readAt(start, buf_.get(), want);
    offset_ += end_;
    pos_ = 0;
    if (offset_ == file_->size())
        eof_ = true;
    // Read again (the play after the check), a chunk must be the one that
    // was checked: content rewritten in place keeps the size.
    const std::uint64_t d = digest(buf_.get(), end_);
    const auto chunk = static_cast<size_t>(start / CHUNK);
    if (chunk < digests_.size()) {
        if (digests_[chunk] != d)
            file_->fail(util::FileError::Kind::Changed,
                        std::string(util::FILE_CHANGED) + " (bytes " + std::to_string(start) + " to " +
                            std::to_string(offset_ - 1) + " differ from the first read)");
    } else {
        digests_.push_back(d);
    }
    // A byte-order mark is not part of the first line.
    if (start == 0 && end_ >= 3 && std::memcmp(buf_.get(), "\xEF\xBB\xBF", 3) == 0)
        pos_ = 3;
    return pos_ < end_;
}

namespace {
// Where the line that starts at `p` ends: its first CR or LF, else `avail`.
size_t lineLength(const char *p, size_t avail) {
    const void *lf = std::memchr(p, '\n', avail);
    const size_t limit = lf ? static_cast<size_t>(static_cast<const char *>(lf) - p) : avail;
    const void *cr = std::memchr(p, '\r', limit);
    return cr ? static_cast<size_t>(static_cast<const char *>(cr) - p) : limit;
}
}  // namespace

bool LineReader::passOverlong() {
    overlong_ = false;
    for (;;) {
        if (pos_ == end_ && !fill())
            return false;
        const char *start = buf_.get() + pos_;
        const size_t n = lineLength(start, end_ - pos_);
        if (n < end_ - pos_) {
            skipLf_ = start[n] == '\r';
            pos_ += n + 1;
            return true;
        }
        pos_ = end_;
    }
}

bool LineReader::next(std::string_view &line, bool &truncated) {
    carry_.clear();
    truncated = false;
    if (overlong_ && !passOverlong())
        return false;
    bool carried = false;
    for (;;) {
        if (pos_ == end_ && !fill()) {
            if (!carried)
                return false;
            ++lineNo_;
            line = carry_;
            return true;
        }
        if (skipLf_) {
            skipLf_ = false;
            if (buf_[pos_] == '\n') {
                ++pos_;
                continue;
            }
        }
        const char *start = buf_.get() + pos_;
        const size_t avail = end_ - pos_;
        const size_t n = lineLength(start, avail);
        const bool ended = n < avail;
        if (ended) {
            skipLf_ = start[n] == '\r';
            pos_ += n + 1;
            if (!carried && n <= MAX_LINE) {
                ++lineNo_;
                line = std::string_view(start, n);
                return true;
            }
        } else {
            pos_ = end_;
        }
        const size_t room = MAX_LINE - carry_.size();
        if (n > room) {
            // Past the bound: given out now; the rest is read only to pass
            // it over, when the next line is asked for.
            truncated = true;
            overlong_ = !ended;
            ++lineNo_;
            carry_.append(start, room);
            line = carry_;
            return true;
        }
        carry_.append(start, n);
        carried = true;
        if (ended) {
            ++lineNo_;
            line = carry_;
            return true;
        }
    }
}

// ---------------------------------------------------------------------------
// Statements

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// Lower case only, which is enough because parseLine folds the line before a Cursor sees it.
bool isLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A comment begins a line's rest: "!" or "//".
bool isComment(std::string_view s) { return !s.empty() && (s[0] == '!' || s.substr(0, 2) == "//"); }

struct Cursor {
    std::string_view s;
    size_t i = 0;
    const std::string &file;
    size_t line;

    [[noreturn]] void fail(const std::string &text) const { throw SvfError(file, line, text); }

    bool atEnd() const { return i >= s.size(); }
    char peek() const { return atEnd() ? '\0' : s[i]; }
    void skipSpace() {
        while (!atEnd() && isSpace(s[i]))
            ++i;
    }
    std::string_view word() {
        const size_t b = i;
        while (!atEnd() && isLetter(s[i]))
            ++i;
        return s.substr(b, i - b);
    }
    // A run of anything but white space and ';'.
    std::string_view token() {
        skipSpace();
        const size_t b = i;
        while (!atEnd() && !isSpace(s[i]) && s[i] != ';')
            ++i;
        return s.substr(b, i - b);
    }
    // Decimal digits as a number no greater than `max`.
    std::optional<uint64_t> number(uint64_t max) {
        if (!isDigit(peek()))
            return std::nullopt;
        uint64_t v = 0;
        bool over = false;
        while (isDigit(peek())) {
            const uint64_t d = static_cast<uint64_t>(s[i++] - '0');
            if (v > (max - d) / 10)
                over = true;
            else
                v = v * 10 + d;
        }
        if (over)
            fail("the number is larger than " + std::to_string(max));
        return v;
    }
    // The end of a statement: ';', then nothing but a comment.
    void end() {
        skipSpace();
        if (peek() != ';')
            fail(atEnd() ? "expected ';' at the end of the line (a statement must end on its line)"
                         : "expected ';' but found " + util::quoted(token()));
        ++i;
        skipSpace();
        if (!atEnd() && !isComment(s.substr(i)))
            fail("expected the end of the line after ';' (one statement per line)");
    }
};

std::string upper(std::string_view s) {
    std::string u(s);
    for (char &c : u)
        if (isLetter(c))
            c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// The length of a scan statement; it must be `want` (or, with want 0, 0 to
// be passed over).
uint64_t scanLength(Cursor &c, std::string_view name) {
    c.skipSpace();
    const auto len = c.number(UINT32_MAX);
    if (!len)
        c.fail("expected the length of " + upper(name));
    return *len;
}

// One "name(hex)" group of SIR or SDR: its value, right-aligned (an odd
// count of digits is a leading 0), of at most `maxDigits` significant
// digits for SIR or at most `maxDigits` digits for SDR.
uint32_t hexGroup(Cursor &c, std::string_view name, bool sir) {
    if (c.peek() != '(')
        c.fail("expected '(' right after " + upper(name));
    ++c.i;
    size_t b = c.i;
    if (sir && c.s.substr(b, 2) == "0x")
        b = c.i += 2;
    while (!c.atEnd() && c.s[c.i] != ')')
        ++c.i;
    if (c.atEnd())
        c.fail("expected ')' to close " + upper(name) + "(");
    const std::string_view digits = c.s.substr(b, c.i - b);
    ++c.i;
    if (digits.empty())
        c.fail("expected hexadecimal digits in " + upper(name) + "()");
    uint64_t v = 0;
    size_t significant = 0;
    for (char ch : digits) {
        const int d = hexDigit(ch);
        if (d < 0)
            c.fail("expected hexadecimal digits in " + upper(name) + "(), found " +
                   util::quoted(std::string_view(&ch, 1)));
        if (significant || d)
            ++significant;
        if (significant <= 8)
            v = v << 4 | static_cast<uint64_t>(d);
    }
    if (sir) {
        if (significant > 2 || v > 0xFF)
            c.fail(upper(name) + " " + util::quoted(digits) + " does not fit the 8-bit instruction register");
    } else if (digits.size() > 8) {
        c.fail("expected at most 8 hexadecimal digits in " + upper(name) + "() of a 32-bit SDR, got " +
               std::to_string(digits.size()));
    }
    return static_cast<uint32_t>(v);
}

void scan(Cursor &c, Statement &st, bool sir) {
    const char *kw = sir ? "SIR" : "SDR";
    const uint64_t want = sir ? 8 : 32;
    const uint64_t len = scanLength(c, kw);
    if (len != want)
        c.fail(std::string("expected length ") + std::to_string(want) + " for " + kw + ", got " + std::to_string(len) +
               (sir ? " (the instruction register is 8 bits)" : " (data scans are 32 bits)"));
    bool seen[4] = {};  // tdi, tdo, mask, smask
    for (;;) {
        c.skipSpace();
        if (c.atEnd() || c.peek() == ';')
            break;
        const std::string_view name = c.word();
        int which = name == "tdi" ? 0 : name == "tdo" ? 1 : name == "mask" ? 2 : name == "smask" ? 3 : -1;
        if (which < 0)
            c.fail(std::string("expected TDI, TDO, MASK, SMASK or ';' in ") + kw + ", found " +
                   util::quoted(name.empty() ? c.token() : name));
        if (seen[which])
            c.fail(upper(name) + " given twice");
        seen[which] = true;
        const uint32_t v = hexGroup(c, name, sir);
        if (which == 0)
            st.tdi = v;
        else if (which == 1)
            st.tdo = v;
        else if (which == 2)
            st.mask = v;
    }
    if (!seen[0])
        c.fail(std::string("expected TDI(hex) in ") + kw);
    c.end();
}

// A finite real number of at least 0, as SVF writes times and frequencies.
std::optional<double> real(std::string_view t) {
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v) || v < 0)
        return std::nullopt;
    return v;
}

void runtest(Cursor &c, Statement &st) {
    const std::string_view first = c.token();
    if (first.empty())
        c.fail("expected a TCK count or a time in SEC after RUNTEST");
    const std::string_view unit = c.token();
    if (unit == "tck") {
        Cursor n{first, 0, c.file, c.line};
        const auto count = n.number(MAX_RUNTEST_CLOCKS);
        if (!count || !n.atEnd())
            c.fail("expected a decimal TCK count, found " + util::quoted(first));
        st.count = *count;
        const size_t mark = c.i;
        const std::string_view time = c.token();
        if (!time.empty() && time != "maximum" && time != "endstate") {
            const auto t = real(time);
            if (!t || c.token() != "sec")
                c.fail("expected a minimum time as \"<seconds> SEC\" after the TCK count");
            st.seconds = t;
        } else {
            c.i = mark;
        }
    } else if (unit == "sec") {
        const auto t = real(first);
        if (!t)
            c.fail("expected a time in seconds, found " + util::quoted(first));
        st.seconds = t;
    } else if (std::string_view(first).find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos) {
        c.fail("expected a TCK count after RUNTEST, found " + util::quoted(upper(first)) +
               " (a run state is not played)");
    } else {
        c.fail("expected TCK or SEC after " + util::quoted(first));
    }
    // A maximum time is not read (the run is never cut short); an end state
    // other than IDLE would leave the TAP where later scans do not start.
    size_t mark = c.i;
    std::string_view word = c.token();
    if (word == "maximum") {
        if (!real(c.token()) || c.token() != "sec")
            c.fail("expected a maximum time as \"<seconds> SEC\" after MAXIMUM");
        mark = c.i;
        word = c.token();
    }
    if (word == "endstate") {
        const std::string_view s = c.token();
        if (s != "idle")
            c.fail("refused RUNTEST ENDSTATE " + (s.empty() ? std::string("without a state") : upper(s)) +
                   ": runs end only in IDLE");
    } else {
        c.i = mark;
    }
    c.end();
}

void state(Cursor &c, Statement &st) {
    // The words of the line with every ';' removed, each one state.
    if (c.s.find(';', c.i) == std::string_view::npos)
        c.fail("expected ';' at the end of the line (a statement must end on its line)");
    for (;;) {
        c.skipSpace();
        while (c.peek() == ';') {
            ++c.i;
            c.skipSpace();
        }
        if (c.atEnd())
            break;
        std::array<char, 16> w;
        size_t len = 0;
        bool tooLong = false;
        for (; !c.atEnd() && !isSpace(c.s[c.i]); ++c.i) {
            const char ch = c.s[c.i];
            if (ch == ';')
                continue;
            if (len == w.size())
                tooLong = true;
            else
                w[len++] = isLetter(ch) ? static_cast<char>(ch - 'a' + 'A') : ch;
        }
        const std::string_view name(w.data(), len);
        int found = -1;
        for (size_t k = 0; !tooLong && k < assp_mode::TAP::states.size(); ++k)
            if (name == assp_mode::TAP::states[k])
                found = static_cast<int>(k);
        if (found < 0)
            c.fail("expected a TAP state name (RESET, IDLE, DRSELECT, ...), found " +
                   util::quoted(std::string(name) + (tooLong ? "..." : "")));
        st.states.push_back(found);
    }
}

// FREQUENCY [cycles HZ]: the cable's own TCK is kept, so it is passed over.
void frequency(Cursor &c) {
    const std::string_view cycles = c.token();
    if (!cycles.empty()) {
        const std::string_view unit = real(cycles) ? c.token() : cycles;
        if (unit != "hz" || unit == cycles)
            c.fail("expected \"<cycles> HZ\" or nothing after FREQUENCY, found " + util::quoted(unit));
    }
    c.end();
}

// TRST ON|OFF|Z|ABSENT: the cable has no TRST line, so it is passed over.
void trst(Cursor &c) {
    c.skipSpace();
    const std::string_view mode = c.word();
    if (mode != "on" && mode != "off" && mode != "z" && mode != "absent")
        c.fail("expected TRST ON, OFF, Z or ABSENT, found " + util::quoted(mode.empty() ? c.token() : mode));
    c.end();
}

std::string overlongText() { return "the line is longer than " + std::to_string(LineReader::MAX_LINE) + " characters"; }

}  // namespace

void parseLine(std::string_view raw, bool truncated, const std::string &file, size_t lineNo, Statement &st) {
    st.kind = Kind::Skip;
    st.tdi = 0;
    st.tdo.reset();
    st.mask.reset();
    st.count = 0;
    st.seconds.reset();
    st.states.clear();

    // Lower case, white space stripped: keywords, names and digits in either case.
    size_t b = 0, e = raw.size();
    while (b < e && isSpace(raw[b]))
        ++b;
    while (e > b && isSpace(raw[e - 1]))
        --e;
    // A comment is passed over whatever its length; a line that is still
    // blank at the bound is not known to be one.
    if (b == e || isComment(raw.substr(b, e - b))) {
        if (b == e && truncated)
            throw SvfError(file, lineNo, overlongText());
        return;
    }
    std::array<char, LineReader::MAX_LINE> low;
    const size_t n = std::min(e - b, low.size());
    for (size_t k = 0; k < n; ++k) {
        const char ch = raw[b + k];
        low[k] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    Cursor c{std::string_view(low.data(), n), 0, file, lineNo};
    std::string_view kw = c.word();
    if (!c.atEnd() && !isSpace(c.peek()) && c.peek() != ';')
        kw = {};  // "SIR8", "x=1": not a keyword

    if (kw == "quit") {
        st.kind = Kind::Quit;
        return;
    }
    static constexpr std::string_view KNOWN[] = {"sir", "sdr", "runtest", "state", "hir", "hdr", "tir", "tdr",
                                                 "endir", "enddr", "frequency", "trst", "pio", "piomap"};
    if (std::find(std::begin(KNOWN), std::end(KNOWN), kw) == std::end(KNOWN)) {
        c.i = 0;
        const std::string_view first = raw.substr(b, c.token().size());
        c.fail("expected an SVF statement (SIR, SDR, RUNTEST, STATE, ...), found " +
               util::quoted(first.empty() ? raw.substr(b, 1) : first));
    }
    if (truncated)
        c.fail(overlongText());
    if (kw == "sir" || kw == "sdr") {
        st.kind = kw == "sir" ? Kind::Sir : Kind::Sdr;
        scan(c, st, kw == "sir");
    } else if (kw == "runtest") {
        st.kind = Kind::Runtest;
        runtest(c, st);
    } else if (kw == "state") {
        st.kind = Kind::State;
        state(c, st);
    } else if (kw == "hir" || kw == "hdr" || kw == "tir" || kw == "tdr") {
        // Header and trailer bits of a chain: only "none" can be honoured.
        if (scanLength(c, kw) != 0)
            c.fail("refused " + upper(kw) + " with a length other than 0: header and trailer bits are not played, " +
                   "later scans would be framed wrong");
        c.end();
    } else if (kw == "endir" || kw == "enddr") {
        c.skipSpace();
        const std::string_view s = c.word();
        if (s != "idle")
            c.fail("refused " + upper(kw) + " " + (s.empty() ? std::string("without a state") : upper(s)) +
                   ": scans end only in IDLE");
        c.end();
    } else if (kw == "frequency") {
        frequency(c);
    } else if (kw == "trst") {
        trst(c);
    } else {
        c.fail("refused " + upper(kw) + ": parallel vectors are not played, the cable drives only the JTAG chain");
    }
}

}  // namespace svf
