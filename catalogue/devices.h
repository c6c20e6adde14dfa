#pragma once
// The device catalogue: the device record, the user-flash geometry, the
// foundry types of the embedded flash, the ID-code and device-name constants
// and the ordered table of every device the library knows.
//
// Text constants are constexpr char arrays (constant-initialised, usable from
// any initialiser); compare them with std::string or std::string_view, never
// with another char array.
#include "common/errors.h"
#include "catalogue/ordered_map.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sq {

// ---------------------------------------------------------------- ID codes
inline constexpr char JTAG_NOP_ID[] = "00000000";
inline constexpr char SQ5K_9_ID[] = "1100581B";
inline constexpr char SQ5K_9C_ID[] = "1100481B";
inline constexpr char SQ5KS_4_ID[] = "0100881B";
inline constexpr char SQ5KS_4C_ID[] = "0100981B";
inline constexpr char SQ5K_4C_ID[] = "1100381B";  // same code as SQ5K_4B_ID; no row uses it
inline constexpr char SQ5K_4B_ID[] = "1100381B";
inline constexpr char SQ5K_4_ID[] = "0100381B";
inline constexpr char SQ5K_2_ID[] = "0120681B";
inline constexpr char SQ5K_1_ID[] = "0900281B";
inline constexpr char SQ5K_1S_ID[] = "0900381B";
inline constexpr char SQ5KS_2_ID[] = "0300081B";
inline constexpr char SQ5KS_2C_ID[] = "0300181B";
inline constexpr char SQ5KZ_1_ID[] = "0100681B";
inline constexpr char SQ7M_55_ID[] = "0000281B";
inline constexpr char SQ7M_18_ID[] = "0000081B";
inline constexpr char SQ7M_18X_ID[] = "0000481B";
inline constexpr char SQ7M_9X_ID[] = "0000581B";
inline constexpr char EM9304_ID[] = "200444B1";

// ------------------------------------------------------------ device names
// The constant's name is the device name with its first "-" made "_".
inline constexpr char SQ7M_55[] = "SQ7M-55";
inline constexpr char SQ7M_55C[] = "SQ7M-55C";
inline constexpr char SQ7MN_55C[] = "SQ7MN-55C";
inline constexpr char SQ7M_18[] = "SQ7M-18";
inline constexpr char SQ7M_18C[] = "SQ7M-18C";
inline constexpr char SQ7MR_18[] = "SQ7MR-18";
inline constexpr char SQ7MR_18C[] = "SQ7MR-18C";
inline constexpr char SQ7MNR_18C[] = "SQ7MNR-18C";
inline constexpr char SQ7MN_9X[] = "SQ7MN-9X";
inline constexpr char SQ7MN_18X[] = "SQ7MN-18X";
inline constexpr char SQ5KZ_1[] = "SQ5KZ-1";
inline constexpr char SQ5KZ_1C[] = "SQ5KZ-1C";
inline constexpr char SQ5K_1[] = "SQ5K-1";
inline constexpr char SQ5KR_1[] = "SQ5KR-1";
inline constexpr char SQ5K_1S[] = "SQ5K-1S";
inline constexpr char SQ5KS_2[] = "SQ5KS-2";
inline constexpr char SQ5KSR_2[] = "SQ5KSR-2";
inline constexpr char SQ5KS_2C[] = "SQ5KS-2C";
inline constexpr char SQ5KSR_2C[] = "SQ5KSR-2C";
inline constexpr char SQ5KSE_2C[] = "SQ5KSE-2C";
inline constexpr char SQ5K_1P5[] = "SQ5K-1P5";
inline constexpr char SQ5K_1P5B[] = "SQ5K-1P5B";
inline constexpr char SQ5K_1P5C[] = "SQ5K-1P5C";
inline constexpr char SQ5K_2[] = "SQ5K-2";
inline constexpr char SQ5K_2B[] = "SQ5K-2B";
inline constexpr char SQ5K_2C[] = "SQ5K-2C";
inline constexpr char SQ5KR_2[] = "SQ5KR-2";
inline constexpr char SQ5KR_2B[] = "SQ5KR-2B";
inline constexpr char SQ5KR_2C[] = "SQ5KR-2C";
inline constexpr char SQ5KS_4[] = "SQ5KS-4";
inline constexpr char SQ5KSR_4[] = "SQ5KSR-4";
inline constexpr char SQ5KSER_4C[] = "SQ5KSER-4C";
inline constexpr char SQ5KS_4C[] = "SQ5KS-4C";
inline constexpr char SQ5KSR_4C[] = "SQ5KSR-4C";
inline constexpr char SQ5K_4D[] = "SQ5K-4D";
inline constexpr char SQ5KR_4D[] = "SQ5KR-4D";
inline constexpr char SQ5K_4B[] = "SQ5K-4B";
inline constexpr char SQ5KR_4B[] = "SQ5KR-4B";
inline constexpr char SQ5KRF_4B[] = "SQ5KRF-4B";
inline constexpr char SQ5K_4[] = "SQ5K-4";
inline constexpr char SQ5KR_4[] = "SQ5KR-4";
inline constexpr char SQ5K_9[] = "SQ5K-9";
inline constexpr char SQ5KR_9[] = "SQ5KR-9";
inline constexpr char SQ5K_9C[] = "SQ5K-9C";
inline constexpr char SQ5KR_9C[] = "SQ5KR-9C";
// Names without a row in the table.
inline constexpr char SQ5K_6[] = "SQ5K-6";
inline constexpr char SQ5KSE_4C[] = "SQ5KSE-4C";
inline constexpr char SQ5KZ_2[] = "SQ5KZ-2";
inline constexpr char SQ5KZR_2[] = "SQ5KZR-2";
// The general JTAG placeholder and the one non-FPGA device.
inline constexpr char JTAG_NOP[] = "JTAG_NOP";
inline constexpr char EM9304[] = "EM9304";  // also that row's family text
inline constexpr char EM_DEVICE[] = "EM Device";

// ------------------------------------------------------------ ID-code lists
// Catalogue data only; "1100381B" stands twice (7th and 10th).
inline constexpr std::array<std::string_view, 16> known_device_ids = {
    SQ5KZ_1_ID, SQ5K_1_ID,   SQ5K_1S_ID, SQ5KS_2_ID, SQ5KS_2C_ID, SQ5K_4_ID,  SQ5K_4B_ID, SQ5KS_4_ID,
    SQ5KS_4C_ID, SQ5K_4C_ID, SQ5K_2_ID,  SQ5K_9_ID,  SQ5K_9C_ID,  SQ7M_18_ID, SQ7M_55_ID, EM9304_ID};
inline constexpr std::array<std::string_view, 2> outdated_devices = {"0100581B", "0100481B"};

// ------------------------------------------------------ embedded-flash types
struct EFlash {
    static constexpr char TSMC[] = "TSMC";
    static constexpr char SMIC[] = "SMIC";
    static constexpr char HUALI[] = "HUALI";
};

// User-flash geometry of a device: pages of 256 bytes of the bitstream image,
// 64 words of 32 bits a page. Immutable once made.
struct FlashType {
    const int starts;        // first user-flash page
    const int number;        // count of user-flash pages
    const int xdirection;    // 1: row X at page starts+X, else starts+number-1-X
    const int ydirection;    // 1: word Y at index Y, else at 63-Y
    const int defult_value;  // 1: missing words read "FFFFFFFF", else "00000000"
    static constexpr char type_name[] = "FlashType";
    bool operator==(const FlashType &) const = default;
};

// Builds a FlashType record. (A leading underscore and a capital are reserved
// in C++, hence the trailing underscore.)
inline FlashType USERFLASH_(int starts, int number, int xdirection, int ydirection, int defult_value) {
    return FlashType{starts, number, xdirection, ydirection, defult_value};
}

// The device record. Spelled DEVICE_ because a leading underscore followed by
// a capital is reserved in C++. A plain mutable record: the constructor stores
// what it is given, unchecked; `package` starts absent.
struct DEVICE_ {
    DEVICE_(std::string idcode, std::string family_name, std::string device_name, int addr_length, int addr_count,
            int ebr_addr_count, std::optional<std::string> embflash_type,
            std::optional<std::string> embflash_autoboot_pattern, std::optional<std::string> embflash_read_pattern,
            int bsdl_length, int efuse_length, std::optional<int> info_x_address_count,
            std::optional<FlashType> userflash)
        : idcode(std::move(idcode)),
          family_name(std::move(family_name)),
          device_name(std::move(device_name)),
          addr_length(addr_length),
          addr_count(addr_count),
          ebr_addr_count(ebr_addr_count),
          embflash_type(std::move(embflash_type)),
          embflash_autoboot_pattern(std::move(embflash_autoboot_pattern)),
          embflash_read_pattern(std::move(embflash_read_pattern)),
          bsdl_length(bsdl_length),
          efuse_length(efuse_length),
          info_x_address_count(info_x_address_count),
          userflash(std::move(userflash)) {}

    std::string idcode;       // 8 upper-case hex digits in the table rows
    std::string family_name;
    std::string device_name;  // equals the row's key in devices()
    int addr_length;
    int addr_count;
    int ebr_addr_count;
    std::optional<std::string> embflash_type;              // an EFlash text, or absent
    std::optional<std::string> embflash_autoboot_pattern;  // "53 51 35 4B", or absent
    std::optional<std::string> embflash_read_pattern;      // "F7 F7 3F 4F" / "07 07 30 40", or absent
    int bsdl_length;
    int efuse_length;
    std::optional<int> info_x_address_count;
    std::optional<FlashType> userflash;
    // The one field that changes after start-up: the user-flash reader writes
    // the package of the file it read into the shared row.
    std::optional<std::string> package;
};

// Records are shared, never copied: every reader of a row holds the table's
// own object, so a package written by one is seen by all.
using DevicePtr = std::shared_ptr<DEVICE_>;

// Device name -> record, in binding order; every reader shares the records.
using DeviceTable = OrderedTextMap<DevicePtr>;

// The 47-row table, built on first use (it reads no file) and kept for the
// life of the process.
const DeviceTable &devices();

}  // namespace sq
