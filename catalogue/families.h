#pragma once
// Device families and package lists: the family and package codes, the map
// of each family's devices (derived from the device table) and the fixed map
// of the packages offered per device.
//
// Text constants here are constexpr char arrays: they are constant-initialised
// (safe to use from any other global's initialiser) and convert to std::string
// and QString where needed.
#include "common/errors.h"
#include "catalogue/ordered_map.h"

#include <string>
#include <utility>
#include <vector>

namespace sq {

// The family of a general (non-Orvex) JTAG device; also the first family key.
inline constexpr char GENERAL_JTAG_DEVICE[] = "General JTAG Device";

// Family codes of the FPGA families. SQ5KZR has no device row.
inline constexpr char SQ5K[] = "SQ5K";
inline constexpr char SQ5KS[] = "SQ5KS";
inline constexpr char SQ5KSR[] = "SQ5KSR";
inline constexpr char SQ5KR[] = "SQ5KR";
inline constexpr char SQ5KRF[] = "SQ5KRF";
inline constexpr char SQ5KZ[] = "SQ5KZ";
inline constexpr char SQ5KZR[] = "SQ5KZR";
inline constexpr char SQ5KSE[] = "SQ5KSE";
inline constexpr char SQ5KSER[] = "SQ5KSER";
inline constexpr char SQ7M[] = "SQ7M";
inline constexpr char SQ7MR[] = "SQ7MR";
inline constexpr char SQ7MNR[] = "SQ7MNR";
inline constexpr char SQ7MN[] = "SQ7MN";

// Package codes. "All" stands first in every package list.
inline constexpr char UBGA332[] = "UBGA332";
inline constexpr char PBGA256[] = "PBGA256";
inline constexpr char LQFP144[] = "LQFP144";
inline constexpr char MBGA160[] = "MBGA160";
inline constexpr char LQFP100[] = "LQFP100";
inline constexpr char WLCSP72[] = "WLCSP72";
inline constexpr char PBGA204[] = "PBGA204";
inline constexpr char QFN32[] = "QFN32";
inline constexpr char QFN48[] = "QFN48";
inline constexpr char WLCSP30[] = "WLCSP30";
inline constexpr char PBGA1156[] = "PBGA1156";
inline constexpr char PBGA484[] = "PBGA484";
inline constexpr char QFN88[] = "QFN88";
inline constexpr char ALL[] = "All";

// Family code -> names of the devices of that family, in device-table order.
// Built on first use from the device table; never changes afterwards.
const OrderedTextMap<std::vector<std::string>> &familiesDict();

// Device name -> package codes offered for it, "All" first. A fixed table.
const OrderedTextMap<std::vector<std::string>> &packages();

}  // namespace sq

