#pragma once
// Access modes, operation names, and the two records that describe a
// programming job: the settings of one operation (Operation) and one device of
// the JTAG chain (DeviceLine). The texts are display texts; the JTAG
// instruction codes of the same names are another vocabulary.
#include "catalogue/devices.h"
#include "catalogue/families.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace sq {

// Access modes, in order. MCU_MODE ends in a blank.
inline constexpr char JTAG_MODE[] = "JTAG Mode";
inline constexpr char SRAM_MODE[] = "SRAM Mode";
inline constexpr char EMBEDED_FLASH_MODE[] = "Embedded Flash Mode";
inline constexpr char EMBEDED_FLASH2ND_MODE[] = "Embedded Flash 2nd Mode";
inline constexpr char EMBEDED_FLASH_BACKGROUND_MODE[] = "Embedded Flash Background Mode";
inline constexpr char EXTEND_FLASH_MODE[] = "External Flash Mode";
inline constexpr char INTERNAL_FLASH_MODE[] = "Internal Flash Mode";
inline constexpr char SLAVE_SPI_MODE[] = "Slave SPI Mode";
inline constexpr char SERIAL_MODE[] = "Serial Mode";
inline constexpr char NONORVEX_MODE[] = "General JTAG";
inline constexpr char MCU_MODE[] = "MCU Mode ";
inline constexpr char MCU_MODE_LITE[] = "MCU Mode L";
inline constexpr char GUARDLOGIC_MODE[] = "GuardLogic Mode";
inline constexpr char GUARDLOGIC_MODE_LITE[] = "GuardLogic Mode L";
inline constexpr char I2C_MODE[] = "I2C Mode";
inline constexpr std::array<std::string_view, 15> ACCESS_MODES = {
    JTAG_MODE,
    SRAM_MODE,
    EMBEDED_FLASH_MODE,
    EMBEDED_FLASH2ND_MODE,
    EMBEDED_FLASH_BACKGROUND_MODE,
    EXTEND_FLASH_MODE,
    INTERNAL_FLASH_MODE,
    SLAVE_SPI_MODE,
    SERIAL_MODE,
    NONORVEX_MODE,
    MCU_MODE,
    MCU_MODE_LITE,
    GUARDLOGIC_MODE,
    GUARDLOGIC_MODE_LITE,
    I2C_MODE,
};

// Operation names, in order. EMBEDED_FLASH_ERASE_ONLY_BK ends in a blank.
inline constexpr char BYPASS[] = "Bypass";
inline constexpr char READ_CODES[] = "Read Device ID/User/Status Codes";
inline constexpr char READ_ID_CODE[] = "Read Device Codes";
inline constexpr char READ_USER_CODE[] = "Read User Code";
inline constexpr char READ_STATUS_REGISTER[] = "Read Status Register";
inline constexpr char SRAM_PROGRAM_PURE_JTAG[] = "SRAM Program JTAG 1149";
inline constexpr char SRAM_PROGRAM_VERIFY_PURE_JTAG[] = "SRAM Program,Verify JTAG 1149";
inline constexpr char JTAG_MCU_SEL[] = "Connect to JTAG of MCU";
inline constexpr char SRAM_PROGRAM[] = "SRAM Program";
inline constexpr char SRAM_PROGRAM_AND_VERIFY[] = "SRAM Program and Verify";
inline constexpr char SRAM_READ[] = "SRAM Read";
inline constexpr char EMBEDED_FLASH_ERASE_PROGRAM[] = "embFlash Erase,Program";
inline constexpr char EMBEDED_FLASH_ERASE_PROGRAM_VERIFY[] = "embFlash Erase,Program,Verify";
inline constexpr char EMBEDED_FLASH_ERASE_ONLY[] = "embFlash Erase Only";
inline constexpr char EMBEDED_FLASH2ND_ERASE_PROGRAM[] = "embFlash 2nd Erase,Program";
inline constexpr char EMBEDED_FLASH2ND_ERASE_PROGRAM_VERIFY[] = "embFlash 2nd Erase,Program,Verify";
inline constexpr char EMBEDED_FLASH2ND_ERASE_ONLY[] = "embFlash 2nd Erase Only";
inline constexpr char MCU_FW_ERASE[] = "Firmware Erase Only";
inline constexpr char MCU_FW_ERASE_PROGRAM[] = "Firmware Erase,Program";
inline constexpr char MCU_FW_ERASE_PROGRAM_VERIFY[] = "Firmware Erase,Program,Verify";
inline constexpr char MCU_FW_ERASE_PROGRAM_VERIFY_SECURITY_OTP[] = "Firmware Erase,Program Securely";
inline constexpr char SEC_FW_ERASE_PROGRAM_ACBIN_VERIFY[] = "Authentication Code Erase,Program,Verify";
inline constexpr char SEC_CSR_ERASE_PROGRAM_VERIFY[] = "CSR File Erase,Program,Verify";
inline constexpr char SEC_ACBIN_READ[] = "Authentication Code Read";
inline constexpr char SEC_ACBIN_READ_RES[] = "Authentication Code Read back from SQ5KS-2C";
inline constexpr char EMBEDED_FLASH_ERASE_PROGRAM_BOOT[] = "embFlash Erase,Program,Reprogram";
inline constexpr char EMBEDED_FLASH_ERASE_PROGRAM_VERIFY_BOOT[] = "embFlash Erase,Program,Verify,Reprogram";
inline constexpr char EMBEDED_FLASH_ERASE_PROGRAM_BK[] = "embFlash Background Erase,Program";
inline constexpr char EMBEDED_FLASH_ERASE_PROGRAM_VERIFY_BK[] = "embFlash Background Erase,Program,Verify";
inline constexpr char EMBEDED_FLASH_ERASE_ONLY_BK[] = "embFlash Background Erase Only ";
inline constexpr char EXTEND_FLASH_EXPORT[] = "exFlash Export";
inline constexpr char EXTEND_FLASH_IMPORT[] = "exFlash Import";
inline constexpr char EXTEND_FLASH_ADDR_4BYTES_ENABLE[] = "exFlash Address 4 Bytes Mode Enable";
inline constexpr char EXTEND_FLASH_ADDR_4BYTES_DISABLE[] = "exFlash Address 4 Bytes Mode Disable";
inline constexpr char EXTEND_FLASH_ERASE_PROGRAM[] = "exFlash Erase,Program";
inline constexpr char EXTEND_FLASH_BK_ERASE_PROGRAM[] = "exFlash Background Erase,Program";
inline constexpr char EXTEND_FLASH_ERASE_PROGRAM_VERIFY[] = "exFlash Erase,Program,Verify";
inline constexpr char EXTEND_FLASH_READ_AND_SAVE[] = "exFlash Read and Save";
inline constexpr char EXTEND_FLASH_ERASE_ONLY[] = "exFlash Bulk Erase";
inline constexpr char EXTEND_FLASH_VERIFY[] = "exFlash Verify";
inline constexpr char SIP_FLASH_ERASE_PROGRAM[] = "sFlash Erase,Program";
inline constexpr char SIP_FLASH_ERASE_PROGRAM_VERIFY[] = "sFlash Erase,Program,Verify";
inline constexpr char SIP_FLASH_BK_ERASE_PROGRAM[] = "sFlash Background Erase,Program";
inline constexpr char SIP_FLASH_BK_ERASE_PROGRAM_VERIFY[] = "sFlash Background Erase,Program,Verify";
inline constexpr char SIP_FLASH_READ_AND_SAVE[] = "sFlash Read and Save";
inline constexpr char SIP_FLASH_ERASE_ONLY[] = "sFlash Bulk Erase";
inline constexpr char SIP_FLASH_VERIFY[] = "sFlash Verify";
inline constexpr char EXTEND_FLASH_ERASE_PROGRAM_IN_BSCAN[] = "exFlash Erase,Program in bscan";
inline constexpr char EXTEND_FLASH_ERASE_PROGRAM_VERIFY_IN_BSCAN[] = "exFlash Erase,Program,Verify in bscan";
inline constexpr char EXTEND_FLASH_ERASE_ONLY_IN_BSCAN[] = "exFlash Bulk Erase in bscan";
inline constexpr char EXTEND_FLASH_VERIFY_IN_BSCAN[] = "exFlash Verify in bscan";
inline constexpr char EXTEND_FLASH_RISCV_BIN_ERASE_PROGRAM[] = "exFlash C Bin Erase,Program";
inline constexpr char EXTEND_FLASH_RISCV_BIN_ERASE_PROGRAM_VERIFY[] = "exFlash C Bin Erase,Program,Verify";
inline constexpr char EXTEND_FLASH_RISCV_BIN_PROGRAM[] = "exFlash C Bin Program";
inline constexpr char EXTEND_FLASH_ERASE_OVER_FLASHLOADER[] = "exFlash Bulk Erase thru XAL-Bridge";
inline constexpr char EXTEND_FLASH_PROG_OVER_FLASHLOADER[] = "exFlash Erase,Program thru XAL-Bridge";
inline constexpr char EXTEND_FLASH_PROG_VERIFY_OVER_FLASHLOADER[] = "exFlash Erase,Program,Verify thru XAL-Bridge";
inline constexpr char EXTEND_FLASH_PROG_C_OVER_FLASHLOADER[] = "exFlash C Bin Erase,Program thru XAL-Bridge";
inline constexpr char EXTEND_FLASH_PROG_C_VERIFY_OVER_FLASHLOADER[] = "exFlash C Bin Erase,Program,Verify thru XAL-Bridge";
inline constexpr char DK_NuKi_SQ5KSR4C_QN48_v1_1[] = "DK-NuKi-SQ5KSR4C_QN48 v1.1";
inline constexpr char DK_NuKi_SQ5KSR4C_QN48_v2_2[] = "DK-NuKi-SQ5KSR4C_QN48 v2.2";
inline constexpr char DK_NuKi_SQ7MR18_QN88P_v1_1[] = "DK-NuKi-SQ7MR18_QN88P v1.1";
inline constexpr char MFGWRITEIFREF[] = "MFG Write iRef";
inline constexpr char BSDL_READ[] = "bsdl read";
inline constexpr char SLAVE_SPI_PROGRAM[] = "Slave SPI Program SRAM";
inline constexpr char SLAVE_SPI_READ_ID[] = "Slave SPI Read ID Code";
inline constexpr char SLAVE_SPI_SCAN_EXFLASH[] = "Slave SPI Scan exFlash";
inline constexpr char SLAVE_SPI_PROGRAM_EXFLASH[] = "Slave SPI Program exFlash";
inline constexpr char SLAVE_SPI_SIPFLASH_PROGRAM[] = "Slave SPI Program sFlash";
inline constexpr char SLAVE_SPI_SIPFLASH_PROGRAM_VERIFY[] = "Slave SPI Program sFlash and Verify";
inline constexpr char SLAVE_SPI_SIPFLASH_ERASE[] = "Slave SPI Bulk Erase sFlash";
inline constexpr char GENERAL_SPI_READ_ID[] = "Read SPI Flash ID";
inline constexpr char SERIAL_PROGRAM[] = "Serial Program";
inline constexpr char REPORRAM[] = "Reprogram";
inline constexpr char SRAM_ERASE[] = "SRAM Erase";
inline constexpr char I2C_PROGRAM_SRAM[] = "I2C Program SRAM";
inline constexpr char I2C_PROGRAM_FLASH[] = "I2C Program Flash";
// "NULL" is a macro in C++, hence the trailing underscore.
inline constexpr char NULL_[] = "Null";
inline constexpr std::array<std::string_view, 78> OPERATION_NAMES = {
    BYPASS,
    READ_CODES,
    READ_ID_CODE,
    READ_USER_CODE,
    READ_STATUS_REGISTER,
    SRAM_PROGRAM_PURE_JTAG,
    SRAM_PROGRAM_VERIFY_PURE_JTAG,
    JTAG_MCU_SEL,
    SRAM_PROGRAM,
    SRAM_PROGRAM_AND_VERIFY,
    SRAM_READ,
    EMBEDED_FLASH_ERASE_PROGRAM,
    EMBEDED_FLASH_ERASE_PROGRAM_VERIFY,
    EMBEDED_FLASH_ERASE_ONLY,
    EMBEDED_FLASH2ND_ERASE_PROGRAM,
    EMBEDED_FLASH2ND_ERASE_PROGRAM_VERIFY,
    EMBEDED_FLASH2ND_ERASE_ONLY,
    MCU_FW_ERASE,
    MCU_FW_ERASE_PROGRAM,
    MCU_FW_ERASE_PROGRAM_VERIFY,
    MCU_FW_ERASE_PROGRAM_VERIFY_SECURITY_OTP,
    SEC_FW_ERASE_PROGRAM_ACBIN_VERIFY,
    SEC_CSR_ERASE_PROGRAM_VERIFY,
    SEC_ACBIN_READ,
    SEC_ACBIN_READ_RES,
    EMBEDED_FLASH_ERASE_PROGRAM_BOOT,
    EMBEDED_FLASH_ERASE_PROGRAM_VERIFY_BOOT,
    EMBEDED_FLASH_ERASE_PROGRAM_BK,
    EMBEDED_FLASH_ERASE_PROGRAM_VERIFY_BK,
    EMBEDED_FLASH_ERASE_ONLY_BK,
    EXTEND_FLASH_EXPORT,
    EXTEND_FLASH_IMPORT,
    EXTEND_FLASH_ADDR_4BYTES_ENABLE,
    EXTEND_FLASH_ADDR_4BYTES_DISABLE,
    EXTEND_FLASH_ERASE_PROGRAM,
    EXTEND_FLASH_BK_ERASE_PROGRAM,
    EXTEND_FLASH_ERASE_PROGRAM_VERIFY,
    EXTEND_FLASH_READ_AND_SAVE,
    EXTEND_FLASH_ERASE_ONLY,
    EXTEND_FLASH_VERIFY,
    SIP_FLASH_ERASE_PROGRAM,
    SIP_FLASH_ERASE_PROGRAM_VERIFY,
    SIP_FLASH_BK_ERASE_PROGRAM,
    SIP_FLASH_BK_ERASE_PROGRAM_VERIFY,
    SIP_FLASH_READ_AND_SAVE,
    SIP_FLASH_ERASE_ONLY,
    SIP_FLASH_VERIFY,
    EXTEND_FLASH_ERASE_PROGRAM_IN_BSCAN,
    EXTEND_FLASH_ERASE_PROGRAM_VERIFY_IN_BSCAN,
    EXTEND_FLASH_ERASE_ONLY_IN_BSCAN,
    EXTEND_FLASH_VERIFY_IN_BSCAN,
    EXTEND_FLASH_RISCV_BIN_ERASE_PROGRAM,
    EXTEND_FLASH_RISCV_BIN_ERASE_PROGRAM_VERIFY,
    EXTEND_FLASH_RISCV_BIN_PROGRAM,
    EXTEND_FLASH_ERASE_OVER_FLASHLOADER,
    EXTEND_FLASH_PROG_OVER_FLASHLOADER,
    EXTEND_FLASH_PROG_VERIFY_OVER_FLASHLOADER,
    EXTEND_FLASH_PROG_C_OVER_FLASHLOADER,
    EXTEND_FLASH_PROG_C_VERIFY_OVER_FLASHLOADER,
    DK_NuKi_SQ5KSR4C_QN48_v1_1,
    DK_NuKi_SQ5KSR4C_QN48_v2_2,
    DK_NuKi_SQ7MR18_QN88P_v1_1,
    MFGWRITEIFREF,
    BSDL_READ,
    SLAVE_SPI_PROGRAM,
    SLAVE_SPI_READ_ID,
    SLAVE_SPI_SCAN_EXFLASH,
    SLAVE_SPI_PROGRAM_EXFLASH,
    SLAVE_SPI_SIPFLASH_PROGRAM,
    SLAVE_SPI_SIPFLASH_PROGRAM_VERIFY,
    SLAVE_SPI_SIPFLASH_ERASE,
    GENERAL_SPI_READ_ID,
    SERIAL_PROGRAM,
    REPORRAM,
    SRAM_ERASE,
    I2C_PROGRAM_SRAM,
    I2C_PROGRAM_FLASH,
    NULL_,
};

// Vendor and general constants. GENERAL_JTAG_DEVICE (families.h) is the
// family of a general JTAG device.
inline constexpr char ORVEX[] = "ORVEX";
inline constexpr char GENERAL[] = "GENERAL";

// The settings of one operation on one device. Every field is a text and
// nothing is validated.
struct Operation {
    std::string accessMode;
    std::string operation;
    std::string fsFileName;
    std::string flashType;
    std::string spiStartAddr;
    std::string checksum;
    std::string userCode;
    std::string acbinfilename;
    std::string csrbinfilename;
    std::string mcufwfilename;
    std::string outputfilename = "output";
    std::string uflashfilename;
    std::string spiexportfilename;
    std::string spiimportfilename;
    std::string mfgiref = "00000";

    explicit Operation(std::string accessMode = SRAM_MODE, std::string operation = BYPASS,
                       std::string fsFileName = "", std::string flashType = "Winbond W25Q64BV",
                       std::string spiStartAddr = "0x000000");

    // Every field back to the value of an Operation built with no arguments.
    void reset();

    // True when the file `filename` may be used for the device whose ID code
    // is `idcode`: a name ending ".bin" (exact case) passes without being
    // opened; any other file is read with the bitstream reader and its ID code
    // must equal `idcode` exactly. Reader errors (a missing ".fs" file, ...)
    // reach the caller.
    //
    // Defined in the bitstream library (files/), beside the reader it needs;
    // link that library to call it. The catalogue itself has only the part
    // that reads no file, passesWithoutReading().
    static bool checkFile(const std::string &filename, const std::string &idcode);

    // The part of checkFile decided by the name alone: true for a name ending
    // ".bin" (exact case), which passes whatever the ID code.
    static bool passesWithoutReading(const std::string &filename);

    bool operator==(const Operation &) const = default;
};

// One device of the JTAG chain. It holds its Operation by reference: a record
// passed in is shared with the caller; without one the line gets its own.
struct DeviceLine {
    bool enable;
    std::string vendor;
    std::string family;
    std::string devName;
    std::shared_ptr<Operation> operation;
    std::string package;
    std::string boundaryData;
    std::string bsdlFile;
    std::string idcode;
    int IRLength = 8;  // the instruction register's length in bits; not an argument

    explicit DeviceLine(bool enable = true, std::string vendor = GENERAL, std::string family = GENERAL_JTAG_DEVICE,
                        std::string devName = JTAG_NOP, std::shared_ptr<Operation> operation = nullptr,
                        std::string package = ALL, std::string boundaryData = "", std::string bsdlFile = "",
                        std::string idcode = JTAG_NOP_ID);

    // vendor, family, devName back to the general device, the Operation reset
    // in place (shared holders see it), then package back to "All". enable,
    // boundaryData, bsdlFile, idcode and IRLength are kept.
    void reset();
};

}  // namespace sq
