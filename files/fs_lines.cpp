#include "files/fs_lines.h"

#include "files/fs_data.h"
#include "files/file_io.h"

#include "common/errors.h"
#include "common/textlines.h"

namespace bitstream {

FsLines::FsLines(std::string text) : text_(std::move(text)) {
    std::size_t lineNumber = 0;
    util::forEachLine(detail::withoutByteOrderMark(text_), [&](std::string_view line) {
        ++lineNumber;
        if (detail::isCommentLine(util::strip(line)))
            return;
        if (count_ % STRIDE == 0)
            marks_.push_back({static_cast<std::size_t>(line.data() - text_.data()), lineNumber});
        ++count_;
    });
}

FsLines::Found FsLines::find(std::size_t i) const {
    if (i >= count_)
        throw util::IndexError("list index out of range");
    const Mark &mark = marks_[i / STRIDE];
    std::size_t skip = i % STRIDE;
    std::size_t lineNumber = mark.lineNumber - 1;
    Found found{};
    // From the mark on, the walk finds the same lines as the one that set it.
    util::forEachLine(std::string_view(text_).substr(mark.offset), [&](std::string_view line) {
        ++lineNumber;
        const std::string_view s = util::strip(line);
        if (detail::isCommentLine(s))
            return true;
        if (skip-- > 0)
            return true;
        found = {s, lineNumber};
        return false;
    });
    return found;
}

std::string_view FsLines::operator[](std::size_t i) const { return find(i).line; }

std::size_t FsLines::lineNumber(std::size_t i) const { return find(i).lineNumber; }

std::vector<std::string> FsLines::texts() const {
    std::vector<std::string> out;
    out.reserve(count_);
    util::forEachLine(detail::withoutByteOrderMark(text_), [&](std::string_view line) {
        const std::string_view s = util::strip(line);
        if (!detail::isCommentLine(s))
            out.emplace_back(s);
    });
    return out;
}

}  // namespace bitstream
