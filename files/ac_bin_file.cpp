#include "files/bitstream.h"

#include "files/file_io.h"

namespace bitstream {

ACBinFile::ACBinFile(const std::string &filename) : contents(detail::readBytes(filename)) {}

HexByteList ACBinFile::hexContents() const { return HexByteList(contents); }

HexByteList ACBinFile::hexContentsFilled() const {
    std::vector<std::uint8_t> bytes;
    // Leaves room for the padding up front.
    bytes.reserve(contents.size() + HexByteList::PAGE_SIZE);
    bytes.assign(contents.begin(), contents.end());
    HexByteList out(std::move(bytes));
    out.padToPage();
    return out;
}

}  // namespace bitstream
