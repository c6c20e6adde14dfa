#pragma once
// Clock frequencies a programming cable can run at, and the cable records,
// with the current cable taken from the settings store.
#include <QVariant>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sq {

// One clock frequency: its text and the two bytes of the divisor that selects
// it, as two upper-case hex digits each. Read by name, or by position through
// a structured binding.
struct Freq {
    std::string name;
    std::string high_value;
    std::string low_value;
    bool operator==(const Freq &) const = default;
};

struct Frequency {
    // Every text is in MHz, also where the member name counts in kHz.
    static constexpr char _30M[] = "30MHz";
    static constexpr char _15M[] = "15MHz";
    static constexpr char _10M[] = "10MHz";
    static constexpr char _2_5M[] = "2.5MHz";
    static constexpr char _2M[] = "2MHz";
    static constexpr char _1_5M[] = "1.5MHz";
    static constexpr char _1_1M[] = "1.1MHz";
    static constexpr char _900K[] = "0.9MHz";
    static constexpr char _750K[] = "0.75MHz";
    static constexpr char _500K[] = "0.5MHz";
    static constexpr char _400K[] = "0.4MHz";
    static constexpr char _300K[] = "0.3MHz";
    static constexpr char _100K[] = "0.1MHz";
    static constexpr char _20K[] = "0.02MHz";

    // Clock text -> its divisor bytes; 14 entries, consulted by key only.
    static const std::map<std::string, Freq> &FREQ_MAP();
    // The record stored under exactly `freq` (case and blanks count), or nullptr.
    static const Freq *get(const std::string &freq);
};

// One programming cable. Its name is made from the other fields when built.
struct Cable {
    static constexpr char type_SQT7P[] = "Orvex USB Cable(SQT7P)";
    static constexpr char type_FTDI[] = "Orvex USB Cable(KR5MW)";
    static constexpr char type_LPT[] = "Parallel Port(LPT)";
    static constexpr char type_Digilent[] = "Digilent USB Device";
    static constexpr char type_Compatible[] = "USB Debugger A";

    void *handle = nullptr;  // nothing sets it
    std::int64_t index = 0;
    std::int64_t location = 0;
    std::string frequency;
    std::string name;
    std::string type_cable;

    // Nothing is checked. The name is `name` when given and not empty, else
    // "{type_cable}/{index}/{location}"; then "/{sn}" is appended, or "/null"
    // when sn is absent or empty. `channel` is accepted and not kept.
    Cable(std::int64_t index = 0, std::string frequency = Frequency::_2M, std::int64_t location = 0,
          std::string type_cable = type_FTDI, std::optional<std::string> name = std::nullopt,
          std::string channel = "A", std::optional<std::string> sn = std::nullopt);

    // The text form of a cable is its kind.
    const std::string &str() const { return type_cable; }

    // The five kinds, SQT7P first.
    static std::array<std::string, 5> cable_types();
};

// The form in which a settings store holds a whole cable record: a map with
// the keys "index", "location", "frequency", "name" and "type_cable".
QVariant cableToSettingsValue(const Cable &cable);
// The record held in a settings value, or nothing when the value is not a
// whole cable record in that form.
std::optional<Cable> cableFromSettingsValue(const QVariant &value);
// The current cable for a value read from the settings store: the default
// record when the value is absent, empty, false or zero, the stored record
// when it is one, and otherwise (anything that is not a cable record) the
// default record with a line on standard error.
Cable currentCableFrom(const QVariant &value);

// The current cable, and the list that holds it alone; built at the
// catalogue's start-up from the settings value "orvex_cable_data".
Cable &cable();
const std::vector<Cable *> &cables();

}  // namespace sq
