#pragma once
// Scripted answers for the drive and share questions, and a stand-in "gio" for share mounts.
// There is no SMB server in CI: the stand-in is a real program on PATH that talks to its caller
// the way "gio mount" does (prompts on standard output, answers on standard input, the share
// appearing in the gvfs folder) and records its arguments and the answers it got.
#include "foundation/run/DrivePrompt.h"
#include "foundation/tests/FoundationTestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace kvtest {

class ScriptedDrivePrompt : public kv::DrivePrompt
{
public:
    ScriptedDrivePrompt() { kv::setDrivePrompt(this); }
    ~ScriptedDrivePrompt() override { kv::setDrivePrompt(nullptr); }

    // Called on each Retry/Cancel question; returns the answer (true = Retry).
    std::function<bool(int call)> onRetry = [](int) { return false; };
    // Answers of the password and account questions in turn; an exhausted list cancels.
    QStringList passwords;
    QString credentialUser;

    QStringList retryQuestions, errors, passwordQuestions, credentialQuestions;

    bool retry(const QString &message) override
    {
        retryQuestions += message;
        return onRetry(int(retryQuestions.size()));
    }
    void error(const QString &message) override { errors += message; }
    bool password(const QString &title, const QString &text, QString &password) override
    {
        passwordQuestions += title + u'|' + text;
        if (passwords.isEmpty())
            return false;
        password = passwords.takeFirst();
        return true;
    }
    bool credentials(const QString &share, QString &user, QString &password) override
    {
        credentialQuestions += share + u'|' + user;
        if (passwords.isEmpty())
            return false;
        if (!credentialUser.isEmpty())
            user = credentialUser;
        password = passwords.takeFirst();
        return true;
    }
};

class FakeGio
{
public:
    // gvfsDir: where mounted shares appear; password: the one the stand-in server accepts.
    FakeGio(const QString &gvfsDir, const QString &password)
    {
        const QString script = m_dir.path() + QStringLiteral("/gio");
        QFile f(script);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"SH(#!/bin/sh
# Stand-in for "gio mount": asks for user, domain and password like gio does.
printf 'ARGS:%s\n' "$*" >> "$FAKE_GIO_LOG"
if [ "$1" = mount ] && [ "$2" = -u ]; then
    rest=${3#smb://}; server=${rest%%/*}; share=${rest#*/}
    for d in "$FAKE_GVFS"/smb-share:server="$server",share="$share"*; do
        [ -d "$d" ] || continue
        # A share with contents goes back to its server.
        if [ -n "$FAKE_GIO_SHARES" ] && [ ! -e "$FAKE_GIO_SHARES/$server/$share" ]; then
            mv "$d" "$FAKE_GIO_SHARES/$server/$share" && exit 0
        fi
        rmdir "$d" && exit 0
    done
    echo "gio: $3: Containing mount for file $3 not found" >&2; exit 2
fi
url=$2; rest=${url#smb://}; urluser=
case $rest in *@*) urluser=${rest%%@*}; rest=${rest#*@};; esac
server=${rest%%/*}; share=${rest#*/}
case $server in unknown*) echo "gio: $url: Failed to mount Windows share: No such file or directory" >&2; exit 2;; esac
case $server in nogvfs*) echo "gio: $url: volume doesn’t implement mount" >&2; exit 2;; esac
printf 'Authentication Required\nEnter user and password for share "%s" on "%s":\n' "$share" "$server"
printf 'User [%s]: ' "${urluser:-root}"
read -r user || { echo "gio: $url: Failed to mount Windows share: Invalid argument" >&2; exit 2; }
[ -n "$user" ] || user=$urluser
printf 'Domain [WORKGROUP]: '
read -r domain || exit 2
printf 'Password: '
read -r pw || { echo "gio: $url: Failed to mount Windows share: Permission denied" >&2; exit 2; }
printf 'STDIN:user=%s domain=%s password=%s\n' "$user" "$domain" "$pw" >> "$FAKE_GIO_LOG"
if [ "$pw" = "$FAKE_GIO_PASSWORD" ]; then
    mounted="$FAKE_GVFS/smb-share:server=$server,share=$share,user=$user"
    if [ -n "$FAKE_GIO_SHARES" ] && [ -d "$FAKE_GIO_SHARES/$server/$share" ]; then
        mkdir -p "$FAKE_GVFS" && mv "$FAKE_GIO_SHARES/$server/$share" "$mounted"; exit
    fi
    mkdir -p "$mounted"; exit 0
fi
echo "gio: $url: Failed to mount Windows share: Permission denied" >&2
exit 2
)SH");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env.set("PATH", m_dir.path() + u':' + qEnvironmentVariable("PATH"));
        m_env.set("FAKE_GVFS", gvfsDir);
        m_env.set("FAKE_GIO_LOG", log());
        m_env.set("FAKE_GIO_PASSWORD", password);
    }
    [[nodiscard]] QString log() const { return m_dir.path() + QStringLiteral("/calls.log"); }
    // The folder of a share's contents ("<server>/<share>"): they appear in the gvfs folder while
    // the share is mounted and go back here when it is unmounted.
    [[nodiscard]] QString shareContents(const QString &server, const QString &share)
    {
        m_env.set("FAKE_GIO_SHARES", m_dir.path() + QStringLiteral("/shares"));
        const QString folder = m_dir.path() + QStringLiteral("/shares/") + server + u'/' + share;
        QDir().mkpath(folder);
        return folder;
    }
    // The recorded lines ("ARGS:..." per call, "STDIN:..." per answered prompt set).
    [[nodiscard]] QStringList calls() const
    {
        QFile f(log());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
    EnvScope m_env;
};

// PATH without any gio: nothing can mount a share.
class NoGio
{
public:
    NoGio() { m_env.set("PATH", m_dir.path()); }

private:
    QTemporaryDir m_dir;
    EnvScope m_env;
};

} // namespace kvtest
