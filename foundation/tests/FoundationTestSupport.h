#pragma once
// Process-wide settings a foundation test changes for its own duration: the default locale,
// environment variables and the published program environment; and task files written as the
// task model writes them. Header-only, since every test file is its own executable.
#include "foundation/program/ProgramEnvironment.h"

#include <QByteArray>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace kvtest {

// Sets the process-wide number format for one test and restores it afterwards.
class LocaleScope
{
public:
    explicit LocaleScope(const QLocale &locale) : m_saved(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_saved); }
    LocaleScope(const LocaleScope &) = delete;
    LocaleScope &operator=(const LocaleScope &) = delete;

private:
    QLocale m_saved;
};

// Publishes the program environment with Change applied for one test and publishes the one
// before again afterwards.
class ProgramEnvironmentChange
{
public:
    explicit ProgramEnvironmentChange(const std::function<void(kv::TProgramEnvironment &)> &Change = {})
        : m_saved(kv::PublishedProgramEnvironment())
    {
        if (Change)
            kv::ChangeProgramEnvironment(Change);
    }
    ~ProgramEnvironmentChange() { kv::PublishProgramEnvironment(*m_saved); }
    ProgramEnvironmentChange(const ProgramEnvironmentChange &) = delete;
    ProgramEnvironmentChange &operator=(const ProgramEnvironmentChange &) = delete;

private:
    kv::TProgramEnvironmentPtr m_saved;
};

// Sets environment variables for one test and restores them (set or unset, as each was before
// its first change) afterwards.
class EnvScope
{
public:
    EnvScope() = default;
    EnvScope(const EnvScope &) = delete;
    EnvScope &operator=(const EnvScope &) = delete;
    void set(const char *name, const QString &value)
    {
        remember(name);
        qputenv(name, value.toLocal8Bit());
    }
    void unset(const char *name)
    {
        remember(name);
        qunsetenv(name);
    }
    ~EnvScope()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }

private:
    void remember(const char *name)
    {
        if (m_saved.contains(name))
            return;
        m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                             : std::nullopt);
    }
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

// Writes a task file into dir as the task model writes it: UTF-16LE with byte-order mark, CR LF
// line ends.
inline QString writeTaskFile(const QTemporaryDir &dir, const QString &name, const QString &text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QString content = QStringLiteral("[Unicode]\r\nEncoding=UTF-16LE\r\n") + text;
    content.replace(QStringLiteral("\n"), QStringLiteral("\r\n")).replace(QStringLiteral("\r\r"), QStringLiteral("\r"));
    f.write("\xFF\xFE");
    f.write(reinterpret_cast<const char *>(content.utf16()), content.size() * 2);
    return path;
}

} // namespace kvtest
