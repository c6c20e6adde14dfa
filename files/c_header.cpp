#include "files/bitstream.h"

#include "files/file_io.h"

#include "common/textlines.h"

namespace bitstream {

namespace {

void writeHeader(const std::string &input_filename, const std::string &output_filename) {
    // The input is read whole before the output is touched; the text, six
    // times its size, goes out a piece at a time.
    const std::vector<std::uint8_t> data = detail::readBytes(input_filename);
    static constexpr char DIGITS[] = "0123456789abcdef";
    static constexpr std::size_t PIECE = 1 << 20;
    const std::string_view le = util::LINE_END;

    util::OutputFile file(output_filename);
    std::string out;
    out.reserve(PIECE + 64);
    out.append("#ifndef __SQBITSTREAM_H").append(le);
    out.append("#define __SQBITSTREAM_H").append(le);
    out.append(le);
    out.append("char const bitstream_all[").append(std::to_string(data.size() + 1)).append("] = {");
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i % 20 == 0)
            out.append(le);
        const std::uint8_t b = data[i];
        out.append("0x");
        if (b >= 16)
            out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 15]);
        out.append(", ");
        if (out.size() >= PIECE) {
            file.write(out);
            out.clear();
        }
    }
    out.append("};").append(le);
    out.append(le);
    out.append("#endif /*__SQBITSTREAM_H */").append(le);
    file.write(out);
    file.commit();
}

}  // namespace

void bin2hex(const std::string &input_filename, const std::string &output_filename) {
    util::guardMemory(input_filename, [&] { writeHeader(input_filename, output_filename); });
}

}  // namespace bitstream
