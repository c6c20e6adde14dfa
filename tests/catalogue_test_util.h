#pragma once
// Shared bits of the catalogue tests: writing fixture files and a settings
// value in temporary folders.
#include "catalogue/settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QVariant>

namespace catalogue_test {

// Writes `bytes` to `path`, creating its folder; false when that fails.
inline bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Stores `value` under "orvex_cable_data" in the INI file `path`.
inline bool writeCableSetting(const QString &path, const QVariant &value) {
    QSettings out(path, QSettings::IniFormat);
    out.setValue(QString::fromUtf8(sq::SQKeys::cable_data), value);
    out.sync();
    return out.status() == QSettings::NoError;
}

}  // namespace catalogue_test
