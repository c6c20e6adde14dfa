#include "catalogue/cables.h"

#include "catalogue/init.h"
#include "common/console.h"

#include <QVariantMap>

namespace sq {

// The map is built once, on the first call, and keyed by each row's own name. The order of the
// rows does not matter, but names must be unique, as emplace keeps the first of two equal keys.
const std::map<std::string, Freq> &Frequency::FREQ_MAP() {
    // Stored divisor bytes, not computed from the frequency.
    static const std::map<std::string, Freq> map = [] {
        const Freq rows[] = {
            {_2_5M, "00", "0B"}, {_2M, "00", "0E"},   {_30M, "00", "00"},   {_15M, "00", "01"},
            {_10M, "00", "02"},  {_1_5M, "00", "13"}, {_1_1M, "00", "11"},  {_900K, "00", "20"},
            {_750K, "00", "27"}, {_500K, "00", "39"}, {_300K, "00", "60"},  {_400K, "00", "49"},
            {_100K, "01", "2B"}, {_20K, "05", "DB"},
        };
        std::map<std::string, Freq> m;
        for (const Freq &f : rows)
            m.emplace(f.name, f);
        return m;
    }();
    return map;
}

// The name must match exactly; an unknown one gives nullptr, which callers must check. The pointer
// leads into the static map, so nobody may delete it.
const Freq *Frequency::get(const std::string &freq) {
    const auto &map = FREQ_MAP();
    auto it = map.find(freq);
    return it == map.end() ? nullptr : &it->second;
}

// An empty name or serial number counts as absent. Type "T", index 0 and location 5 with neither
// give "T/0/5/null"; name "A" with serial "X" gives "A/X". The body reads this->type_cable because
// the parameter has already been moved from.
Cable::Cable(std::int64_t index, std::string frequency, std::int64_t location, std::string type_cable,
             std::optional<std::string> name, std::string channel, std::optional<std::string> sn)
    : index(index), location(location), frequency(std::move(frequency)), type_cable(std::move(type_cable)) {
    (void)channel;
    if (name && !name->empty())
        this->name = *name;
    else
        this->name = this->type_cable + "/" + std::to_string(index) + "/" + std::to_string(location);
    this->name += (sn && !sn->empty()) ? "/" + *sn : std::string("/null");
}

std::array<std::string, 5> Cable::cable_types() {
    return {type_SQT7P, type_FTDI, type_LPT, type_Digilent, type_Compatible};
}

namespace {
// These keys are shared by writing and reading, so changing one makes records already stored fail
// to load.
const QString kIndex = QStringLiteral("index");
const QString kLocation = QStringLiteral("location");
const QString kFrequency = QStringLiteral("frequency");
const QString kName = QStringLiteral("name");
const QString kType = QStringLiteral("type_cable");

// A settings value counts as given unless it is absent, empty, false or zero.
bool isGiven(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return false;
    switch (value.userType()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble() != 0;
    case QMetaType::QString:
        return !value.toString().isEmpty();
    case QMetaType::QByteArray:
        return !value.toByteArray().isEmpty();
    case QMetaType::QStringList:
        return !value.toStringList().isEmpty();
    case QMetaType::QVariantList:
        return !value.toList().isEmpty();
    case QMetaType::QVariantMap:
        return !value.toMap().isEmpty();
    case QMetaType::QVariantHash:
        return !value.toHash().isEmpty();
    // Other types count as given, so currentCableFrom goes on to report them instead of quietly
    // using the default.
    default:
        return true;
    }
}

// Conversion is lenient: the text "12" is read as 12, while a missing key or unconvertible value
// gives nullopt.
std::optional<std::int64_t> integerIn(const QVariantMap &map, const QString &key) {
    auto it = map.find(key);
    if (it == map.end())
        return std::nullopt;
    bool ok = false;
    qlonglong v = it->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return std::int64_t(v);
}

// Stricter than integerIn: a number under a text key is rejected, but an empty string is accepted.
std::optional<std::string> textIn(const QVariantMap &map, const QString &key) {
    auto it = map.find(key);
    if (it == map.end() || it->userType() != QMetaType::QString)
        return std::nullopt;
    return it->toString().toStdString();
}
}  // namespace

QVariant cableToSettingsValue(const Cable &cable) {
    QVariantMap map;
    map.insert(kIndex, qlonglong(cable.index));
    map.insert(kLocation, qlonglong(cable.location));
    map.insert(kFrequency, QString::fromStdString(cable.frequency));
    map.insert(kName, QString::fromStdString(cable.name));
    map.insert(kType, QString::fromStdString(cable.type_cable));
    return map;
}

// All five fields must be present and readable, otherwise nothing is returned; a partial record is
// never filled in with defaults.
std::optional<Cable> cableFromSettingsValue(const QVariant &value) {
    if (value.userType() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    auto index = integerIn(map, kIndex);
    auto location = integerIn(map, kLocation);
    auto frequency = textIn(map, kFrequency);
    auto name = textIn(map, kName);
    auto type = textIn(map, kType);
    if (!index || !location || !frequency || !name || !type)
        return std::nullopt;
    // The stored name is not passed to the constructor, which would add a second suffix and turn
    // "T/0/5/null" into "T/0/5/null/null".
    Cable cable(*index, *frequency, *location, *type);
    cable.name = *name;  // stored whole, suffix included
    return cable;
}

Cable currentCableFrom(const QVariant &value) {
    if (!isGiven(value))
        return Cable();
    if (auto stored = cableFromSettingsValue(value))
        return *stored;
    util::warn("settings: the value of \"orvex_cable_data\" is not a cable record; using the default cable");
    return Cable();
}

namespace {
std::optional<Cable> g_cable;
std::vector<Cable *> g_cables;
}  // namespace

namespace detail {
void buildCableList(const QVariant &settingsValue) {
    // g_cable must be filled before its address is taken. A second call replaces the cable in
    // place, so references handed out earlier then show the new values.
    g_cable = currentCableFrom(settingsValue);
    g_cables = {&*g_cable};
}
}  // namespace detail

Cable &cable() {
    // Must come before the dereference, which is undefined while g_cable is empty.
    init();
    return *g_cable;
}

const std::vector<Cable *> &cables() {
    init();
    return g_cables;
}

}  // namespace sq
