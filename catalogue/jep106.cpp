/*
 * Turns the maker bits of a JTAG ID code into a readable name. jep106_manufacturer() cuts the
 * identity and the bank out of the code and asks manufacturerName(), which searches a constant
 * table for that pair. When the pair is not listed, the caller gets a text that shows both
 * numbers, so the result is never empty. There is no state beyond the table, so calls may come in
 * any order.
 */
#include "catalogue/jep106.h"

#include <array>
#include <cstdio>

namespace jep106 {

namespace {

// One table row; bank and id together form the key. Banks count from 1, and an id has to stay
// within 7 bits, because jep106_manufacturer() masks the id it looks up and could never reach a
// larger one.
struct Maker {
    std::uint8_t bank;
    std::uint8_t id;  // without the parity bit
    std::string_view name;
};

// Bank 1 whole; of the later banks the makers whose parts turn up on JTAG
// chains and SPI flash boards.
constexpr Maker kMakers[] = {
    {1, 0x01, "AMD"},
    {1, 0x02, "AMI"},
    {1, 0x03, "Fairchild"},
    {1, 0x04, "Fujitsu"},
    {1, 0x05, "GTE"},
    {1, 0x06, "Harris"},
    {1, 0x07, "Hitachi"},
    {1, 0x08, "Inmos"},
    {1, 0x09, "Intel"},
    {1, 0x0A, "I.T.T."},
    {1, 0x0B, "Intersil"},
    {1, 0x0C, "Monolithic Memories"},
    {1, 0x0D, "Mostek"},
    {1, 0x0E, "Freescale (Motorola)"},
    {1, 0x0F, "National"},
    {1, 0x10, "NEC"},
    {1, 0x11, "RCA"},
    {1, 0x12, "Raytheon"},
    {1, 0x13, "Conexant (Rockwell)"},
    {1, 0x14, "Seeq"},
    {1, 0x15, "NXP (Philips)"},
    {1, 0x16, "Synertek"},
    {1, 0x17, "Texas Instruments"},
    {1, 0x18, "Kioxia (Toshiba)"},
    {1, 0x19, "Xicor"},
    {1, 0x1A, "Zilog"},
    {1, 0x1B, "Eurotechnique"},
    {1, 0x1C, "Mitsubishi"},
    {1, 0x1D, "Lucent (AT&T)"},
    {1, 0x1E, "Exel"},
    {1, 0x1F, "Atmel"},
    {1, 0x20, "STMicroelectronics"},
    {1, 0x21, "Lattice Semiconductor"},
    {1, 0x22, "NCR"},
    {1, 0x23, "Wafer Scale Integration"},
    {1, 0x24, "IBM"},
    {1, 0x25, "Tristar"},
    {1, 0x26, "Visic"},
    {1, 0x27, "Intl. CMOS Technology"},
    {1, 0x28, "SSSI"},
    {1, 0x29, "Microchip Technology"},
    {1, 0x2A, "Ricoh"},
    {1, 0x2B, "VLSI"},
    {1, 0x2C, "Micron Technology"},
    {1, 0x2D, "SK Hynix"},
    {1, 0x2E, "OKI Semiconductor"},
    {1, 0x2F, "Actel"},
    {1, 0x30, "Sharp"},
    {1, 0x31, "Catalyst"},
    {1, 0x32, "Panasonic"},
    {1, 0x33, "IDT"},
    {1, 0x34, "Cypress"},
    {1, 0x35, "DEC"},
    {1, 0x36, "LSI Logic"},
    {1, 0x37, "Zarlink (Plessey)"},
    {1, 0x38, "UTMC"},
    {1, 0x39, "Thinking Machine"},
    {1, 0x3A, "Thomson CSF"},
    {1, 0x3B, "Integrated CMOS (Vertex)"},
    {1, 0x3C, "Honeywell"},
    {1, 0x3D, "Tektronix"},
    {1, 0x3E, "Oracle (Sun Microsystems)"},
    {1, 0x3F, "Silicon Storage Technology"},
    {1, 0x40, "ProMos/Mosel Vitelic"},
    {1, 0x41, "Infineon (Siemens)"},
    {1, 0x42, "Macronix"},
    {1, 0x43, "Xerox"},
    {1, 0x44, "Plus Logic"},
    {1, 0x45, "Western Digital (SanDisk)"},
    {1, 0x46, "Elan Circuit Tech."},
    {1, 0x47, "European Silicon Str."},
    {1, 0x48, "Apple Computer"},
    {1, 0x49, "Xilinx"},
    {1, 0x4A, "Compaq"},
    {1, 0x4B, "Protocol Engines"},
    {1, 0x4C, "SCI"},
    {1, 0x4D, "ABLIC (Seiko Instruments)"},
    {1, 0x4E, "Samsung"},
    {1, 0x4F, "I3 Design System"},
    {1, 0x50, "Klic"},
    {1, 0x51, "Crosspoint Solutions"},
    {1, 0x52, "Alliance Semiconductor"},
    {1, 0x53, "Tandem"},
    {1, 0x54, "Hewlett-Packard"},
    {1, 0x55, "Integrated Silicon Solution (ISSI)"},
    {1, 0x56, "Brooktree"},
    {1, 0x57, "New Media"},
    {1, 0x58, "MHS Electronic"},
    {1, 0x59, "Performance Semiconductor"},
    {1, 0x5A, "Winbond Electronics"},
    {1, 0x5B, "Kawasaki Steel"},
    {1, 0x5C, "Bright Micro"},
    {1, 0x5D, "TECMAR"},
    {1, 0x5E, "Exar"},
    {1, 0x5F, "PCMCIA"},
    {1, 0x60, "LG Semi (Goldstar)"},
    {1, 0x61, "Northern Telecom"},
    {1, 0x62, "Sanyo"},
    {1, 0x63, "Array Microsystems"},
    {1, 0x64, "Crystal Semiconductor"},
    {1, 0x65, "Analog Devices"},
    {1, 0x66, "PMC-Sierra"},
    {1, 0x67, "Asparix"},
    {1, 0x68, "Convex Computer"},
    {1, 0x69, "Quality Semiconductor"},
    {1, 0x6A, "Nimbus Technology"},
    {1, 0x6B, "Transwitch"},
    {1, 0x6C, "Micronas (ITT Intermetall)"},
    {1, 0x6D, "Cannon"},
    {1, 0x6E, "Altera"},
    {1, 0x6F, "NEXCOM"},
    {1, 0x70, "Qualcomm"},
    {1, 0x71, "Sony"},
    {1, 0x72, "Cray Research"},
    {1, 0x73, "AMS (Austria Micro)"},
    {1, 0x74, "Vitesse"},
    {1, 0x75, "Aster Electronics"},
    {1, 0x76, "Bay Networks (Synoptic)"},
    {1, 0x77, "Zentrum/ZMD"},
    {1, 0x78, "TRW"},
    {1, 0x79, "Thesys"},
    {1, 0x7A, "Solbourne Computer"},
    {1, 0x7B, "Allied-Signal"},
    {1, 0x7C, "Dialog Semiconductor"},
    {1, 0x7D, "Media Vision"},
    {1, 0x7E, "Numonyx"},
    {2, 0x01, "Cirrus Logic"},
    {2, 0x02, "National Instruments"},
    {2, 0x07, "JTAG Technologies"},
    {2, 0x14, "Smart Modular"},
    {2, 0x18, "Kingston"},
    {2, 0x1C, "Eon Silicon Devices"},
    {2, 0x3F, "Broadcom"},
    {2, 0x4B, "Maxim Integrated"},
    {2, 0x4F, "Transcend Information"},
    {2, 0x67, "GateField (Actel)"},
    {3, 0x1E, "Corsair"},
    {5, 0x3B, "ARM"},
    {10, 0x09, "SiFive"},
};

}  // namespace

// Scans from the top and returns the first match, so a second row with the same pair would never
// be seen. The arguments are compared as int, without narrowing: an id that still carries its
// parity bit (0x80 or more), or a bank out of range, matches no row instead of wrapping onto a
// wrong one. The returned view points at a string literal and stays valid for the whole run.
std::optional<std::string_view> manufacturerName(int bank, int id) {
    for (const Maker &m : kMakers)
        if (m.bank == bank && m.id == id)
            return m.name;
    return std::nullopt;
}

std::string jep106_manufacturer(std::uint64_t idcode) {
    // Bit 0 is shifted out without being checked, and the bits above 11 play no part in the
    // result. For 0x477, the shift gives 0x23B and the mask leaves id 0x3B.
    const int id = static_cast<int>((idcode >> 1) & 0x7F);
    // The field counts from 0 and the table from 1, hence the added one: 0x477 has 4 here, which
    // is bank 5, so the row {5, 0x3B} is found. Four bits reach bank 16 at most; a maker in bank
    // 17 would read as bank 1.
    const int bank = static_cast<int>((idcode >> 8) & 0x0F) + 1;
    if (auto name = manufacturerName(bank, id))
        return std::string(*name);
    // The longest text has a two-digit bank and a two-digit id, 39 characters plus the terminator,
    // so it fits. An ID code of 0 ends up here as bank 1, id 0x00, since the table has no id 0.
    char buf[64];
    std::snprintf(buf, sizeof buf, "Unknown manufacturer (bank %d, id 0x%02X)", bank, id);
    return buf;
}

}  // namespace jep106
