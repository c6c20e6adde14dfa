// The stored-object loader on arbitrary ".uidb" contents: it either gives
// back one value or refuses with util::ValueError; a value it accepts must
// survive being stored and loaded again.
#include "common/errors.h"
#include "catalogue/settings.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QCborValue value;
    try {
        value = sq::decodeStoredObject(bytes);
    } catch (const util::ValueError &) {
        return 0;
    }
    const QByteArray again = value.toCbor();
    try {
        QCborValue back = sq::decodeStoredObject(again);
        (void)back.toCbor();
    } catch (const util::ValueError &) {
        std::abort();  // something the loader accepted could not be stored and loaded back
    }
    return 0;
}
