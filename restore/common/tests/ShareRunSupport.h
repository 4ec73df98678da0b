#pragma once
// A backup folder on the network share "//nas/backup" for the restore, verify and cleanup run
// tests: the mount table is a fixture and "gio" the recording stand-in of the share layer, which
// accepts the account "alice" with the password "secret" and shows the share's contents in the
// gvfs folder while it is mounted.
#include "foundation/volumes/tests/ShareTestSupport.h"
#include "platform/tests/MountFixture.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace kvtest {

class BackupOnShare
{
public:
    BackupOnShare() : m_gio(m_mounts.gvfsDir(), QStringLiteral("secret"))
    {
        m_mounts.addMountAt(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/vda1"));
        m_contents = m_gio.shareContents(QStringLiteral("nas"), QStringLiteral("backup"));
    }

    // The share's folder while it is not mounted (files put here are on the share).
    [[nodiscard]] const QString &contents() const { return m_contents; }
    [[nodiscard]] QStringList calls() const { return m_gio.calls(); }
    // The share is not mounted (its contents are back on the server).
    [[nodiscard]] bool unmounted() const
    {
        return QDir(m_mounts.gvfsDir()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
               && QDir(m_contents).exists();
    }

    // What a run that mounted the share with alice's account and disconnected after it asked of
    // the share layer; the password went only to gio's prompt.
    static QStringList connectedAndDisconnected()
    {
        return {QStringLiteral("ARGS:mount smb://alice@nas/backup"),
                QStringLiteral("STDIN:user=alice domain= password=secret"),
                QStringLiteral("ARGS:mount -u smb://nas/backup")};
    }
    // No command line of the stand-in holds the password.
    void expectPasswordOffCommandLines() const
    {
        for (const QString &call : m_gio.calls()) {
            if (call.startsWith(QLatin1String("ARGS:"))) {
                EXPECT_FALSE(call.contains(QLatin1String("secret"))) << qPrintable(call);
            }
        }
    }

private:
    MountFixture m_mounts;
    FakeGio m_gio;
    QString m_contents;
};

} // namespace kvtest
