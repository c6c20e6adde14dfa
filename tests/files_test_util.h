#pragma once
// The fixture of the file reader and writer tests: a temporary folder to
// write inputs into, read outputs from and list, so a failed writer can be
// shown to leave nothing behind.
#include "files/bitstream.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace files_test {

using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;

class FilesFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        bitstream::init();
    }
    std::string path(const std::string &name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }
    // Writes the file (replacing it) and returns its path.
    std::string write(const std::string &name, const std::string &bytes) const {
        QFile f(QString::fromStdString(path(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << name;
        EXPECT_EQ(f.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
        return path(name);
    }
    std::string write(const std::string &name, const Bytes &bytes) const {
        return write(name, std::string(bytes.begin(), bytes.end()));
    }
    std::string mkdir(const std::string &name) const {
        EXPECT_TRUE(QDir(dir_.path()).mkdir(QString::fromStdString(name)));
        return path(name);
    }
    static std::string read(const std::string &p) {
        QFile f(QString::fromStdString(p));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << p;
        return f.readAll().toStdString();
    }
    // The files in the folder, hidden ones (an atomic save's temporary) too.
    std::set<std::string> entries() const {
        std::set<std::string> out;
        for (const QString &n : QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            out.insert(n.toStdString());
        return out;
    }

private:
    QTemporaryDir dir_;
};

// n bytes that differ from their neighbours.
inline Bytes sequence(std::size_t n, std::uint8_t seed = 1, std::uint8_t step = 13) {
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * step + seed);
    return v;
}

}  // namespace files_test
