#pragma once
// Throwaway accounts for the tests that run the real starter and the real kelvex under another
// account (root only): made with useradd and chpasswd, removed with userdel when the holder goes.
// Beside them the small fixtures those runs need: a source tree, a backup task whose destination
// belongs to the account, and who owns what a backup wrote.
#include "backup/task/BackupTask.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace kvtest {

struct Account {
    QString name, password, home;
};

class ThrowawayAccounts
{
public:
    ThrowawayAccounts() = default;
    ThrowawayAccounts(const ThrowawayAccounts &) = delete;
    ThrowawayAccounts &operator=(const ThrowawayAccounts &) = delete;
    ~ThrowawayAccounts()
    {
        for (const Account &a : m_accounts)
            runTool(QStringLiteral("userdel"), {QStringLiteral("-f"), a.name});
    }

    // The tools that make and remove accounts and start programs under them are there.
    [[nodiscard]] static bool toolsPresent()
    {
        for (const char *tool : {"useradd", "userdel", "chpasswd", "runuser"})
            if (!haveTool(QLatin1String(tool)))
                return false;
        return true;
    }

    // A new account ANAME with APassword and its home AHome (made, owned by it).
    Account make(const QString &AName, const QString &APassword, const QString &AHome)
    {
        Account a{AName, APassword, AHome};
        runTool(QStringLiteral("userdel"), {QStringLiteral("-f"), AName});
        const ToolResult made = runTool(QStringLiteral("useradd"), {"-m", "-d", AHome, "-s", "/bin/sh", AName});
        EXPECT_EQ(made.exitCode, 0) << made.err.constData();
        EXPECT_EQ(runTool(QStringLiteral("chpasswd"), {}, (AName + u':' + APassword + u'\n').toUtf8()).exitCode, 0);
        m_accounts << a;
        return a;
    }
    [[nodiscard]] const QList<Account> &accounts() const { return m_accounts; }

private:
    QList<Account> m_accounts;
};

// Two files, one in a folder with a blank in its name.
inline void writeSourceTree(const QString &ARoot)
{
    writeFile(ARoot + QStringLiteral("/a.txt"), "first file\n");
    writeFile(ARoot + QStringLiteral("/sub/b c.bin"), randomBytes(200 * 1024));
}

// A backup task file AFile of ASource into ADest (one folder), ADest made and given to AOwner.
inline bool writeBackupTask(const QString &AFile, const QString &ASource, const QString &ADest, const QString &AOwner)
{
    QDir().mkpath(ADest);
    runTool(QStringLiteral("chown"), {AOwner, ADest});
    kv::BackupTask t;
    t.SetTaskDefaults();
    t.Settings.Destination = ADest;
    t.Settings.DestMode = kv::dmOneFolder;
    auto dir = std::make_unique<kv::TExtensionList>(t.DefaultTimePeriod(), kv::sdmNormal);
    dir->VPath = ASource;
    dir->SPath = ASource;
    t.SourceDirs.push_back(std::move(dir));
    if (!t.WriteTaskFile(AFile))
        return false;
    // Readable by the account that runs it.
    return QFile::setPermissions(AFile, QFileDevice::Permissions(0x6644));
}

// The owner of the "a.txt" a backup wrote below ADest; empty when there is none.
inline QString ownerOfBackup(const QString &ADest)
{
    QDirIterator it(ADest, {QStringLiteral("a.txt")}, QDir::Files, QDirIterator::Subdirectories);
    if (!it.hasNext())
        return QString();
    return QString::fromUtf8(runTool(QStringLiteral("stat"), {"-c", "%U", it.next()}).out).trimmed();
}

// Every file below ARoot with its text (what a run under an account left in that account's home),
// for a failure message.
inline QString filesBelow(const QString &ARoot)
{
    QString text;
    QDirIterator it(ARoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        text += QStringLiteral("--- ") + f.fileName() + u'\n';
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.read(8192)) + u'\n';
    }
    return text;
}

} // namespace kvtest
