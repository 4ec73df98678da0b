#pragma once
// A backup task file for tests: the given keys of its section "Global", written as the program
// writes task files.
#include "foundation/ini/IniFileUtils.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace kvtest {

inline QString writeTaskFile(const QTemporaryDir &dir, const QString &name, const std::map<QString, QString> &keys)
{
    const QString file = dir.filePath(name);
    auto ini = kv::TUnicodeIniFile::CreateForWrite(file);
    for (const auto &[key, value] : keys)
        ini->WriteString(QStringLiteral("Global"), key, value);
    EXPECT_FALSE(ini->Close().failed());
    return file;
}

} // namespace kvtest
