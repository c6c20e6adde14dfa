#pragma once
// SVF files a test writes, numbered in a folder of their own.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <string>

namespace svf_test {

struct SvfFiles {
    SvfFiles() { EXPECT_TRUE(dir.isValid()); }
    // Writes the text into a new file and returns its path.
    std::string write(const std::string &text) {
        const std::string path = dir.filePath(QString("f%1.svf").arg(++files)).toStdString();
        QFile f(QString::fromStdString(path));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), static_cast<qint64>(text.size()));
        return path;
    }

    QTemporaryDir dir;
    int files = 0;
};

}  // namespace svf_test
