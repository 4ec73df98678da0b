/*
 * Runs connecting, write probing and disconnecting of network shares against a fake gio tool and a
 * scripted account prompt, so no server is needed. ConnectNetworkShare returns 0 or an error code
 * and remembers the share, and the user if an explicit account made the mount; DisconnectShare
 * later unmounts only in that second case. This memory is process-wide and outlives a test unless
 * it is cleared. The fake records each gio call as an ARGS line and, if it was given credentials,
 * a STDIN line, which lets tests check what was run and what was not. MountFixture has to come
 * before FakeGio, which needs its gvfs directory.
 */
#include "foundation/volumes/WinNet.h"
#include "foundation/volumes/tests/ShareTestSupport.h"
#include "platform/tests/MountFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;
using kvtest::FakeGio;
using kvtest::MountFixture;
using kvtest::ScriptedDrivePrompt;

namespace {

// Lists hidden and system entries too, so a leftover probe file shows up whatever its name or
// type.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The folder where gvfs shows the share for one account. A domain is not part of the name:
// WORK\alice gives user=alice.
QString shareFolder(const MountFixture &fx, const QString &user)
{
    return fx.gvfsDir() + QStringLiteral("/smb-share:server=nas,share=backup,user=") + user;
}

// Every test starts and ends without a remembered connection.
class WinNet : public ::testing::Test
{
protected:
    // The result is dropped because having nothing to disconnect is normal here.
    void SetUp() override { (void)DisconnectNetworkShare(); }
    void TearDown() override { (void)DisconnectNetworkShare(); }
};

} // namespace

TEST_F(WinNet, CheckWriteAccessOnAMissingFolderLeavesNothingBehind)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/new");
    // The folder does not exist yet: it is created for the probe and removed afterwards, so
    // success does not mean that it is there.
    EXPECT_TRUE(CheckWriteAccess(dir));
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(entries(tmp.path()).isEmpty());

    // Missing parents are created and left; only the folder itself is removed again.
    EXPECT_TRUE(CheckWriteAccess(tmp.path() + QStringLiteral("/p/q/")));
    EXPECT_TRUE(QFileInfo(tmp.path() + QStringLiteral("/p")).isDir());
    EXPECT_TRUE(entries(tmp.path() + QStringLiteral("/p")).isEmpty());
}

TEST_F(WinNet, CheckWriteAccessNeverTouchesAUsersFileOfAProbeName)
{
    QTemporaryDir tmp;
    // All probe names but one are files of the user's; then all of them.
    for (int taken : {999, 1000}) {
        SCOPED_TRACE(taken);
        // The names run from test-000.tmp to test-999.tmp, with the number padded to three digits
        // (7 gives test-007.tmp). With 999 taken only the last name is free, with 1000 none is.
        for (int i = 0; i < taken; ++i) {
            QFile f(tmp.path() + QStringLiteral("/test-%1.tmp").arg(i, 3, 10, QLatin1Char('0')));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("keep " + QByteArray::number(i));
        }
        // Must succeed even when no probe name is free.
        EXPECT_TRUE(CheckWriteAccess(tmp.path()));
        const QStringList names = entries(tmp.path());
        // The same count shows that the probe file is gone again; the contents read below show
        // that no file was truncated or replaced on the way.
        EXPECT_EQ(names.size(), taken);
        for (int i = 0; i < taken; ++i) {
            QFile f(tmp.path() + QStringLiteral("/test-%1.tmp").arg(i, 3, 10, QLatin1Char('0')));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            ASSERT_EQ(f.readAll(), "keep " + QByteArray::number(i));
        }
    }
}

TEST_F(WinNet, CheckWriteAccessFailsWhereNoFolderCanBe)
{
    QTemporaryDir tmp;
    QFile f(tmp.path() + QStringLiteral("/file"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A plain file as parent fails for root as well, which a folder without write permission would
    // not.
    EXPECT_FALSE(CheckWriteAccess(tmp.path() + QStringLiteral("/file/sub")));
    EXPECT_FALSE(CheckWriteAccess(QString()));
}

TEST_F(WinNet, AMountedShareConnectsWithoutMounting)
{
    MountFixture fx;
    FakeGio gio(fx.gvfsDir(), QStringLiteral("secret"));
    const QString cifs = fx.addMount(QStringLiteral("office"), QStringLiteral("cifs"), QStringLiteral("//office/data"));
    // The first two rows find the share through this gvfs folder, the third through the cifs
    // mount. Neither way may start gio.
    QDir().mkpath(shareFolder(fx, QStringLiteral("bob")));

    struct Row {
        QString path, local;
    } rows[] = {
        {QStringLiteral("//NAS/backup/daily"), shareFolder(fx, QStringLiteral("bob")) + QStringLiteral("/daily")},
        {QStringLiteral("smb://nas/backup"), shareFolder(fx, QStringLiteral("bob"))},
        {QStringLiteral("//office/data/x"), cifs + QStringLiteral("/x")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        EXPECT_EQ(ConnectNetworkShare(r.path, QStringLiteral("bob"), TUserAccount(), false, false), 0);
        EXPECT_EQ(LocalSharePath(r.path), r.local);
        EXPECT_FALSE(GetConnectedShare().isEmpty());
        QString user;
        // The share is remembered but no user, although a default user was passed: only an
        // explicit account counts.
        EXPECT_FALSE(GetConnectedUser(user));
    }
    EXPECT_TRUE(gio.calls().isEmpty());

    // A share mounted without an explicit account is never unmounted by us.
    QString share, user;
    // -1 says that nothing was unmounted. The share is still reported, and it is that of the last
    // row, since each connect replaces the one before.
    EXPECT_EQ(DisconnectShare(share, user), -1);
    EXPECT_EQ(share, "//office/data");
    EXPECT_TRUE(QFileInfo(shareFolder(fx, QStringLiteral("bob"))).isDir());
    EXPECT_TRUE(gio.calls().isEmpty());
}

TEST_F(WinNet, AnExplicitAccountMountsWithThePasswordOnStandardInput)
{
    MountFixture fx;
    // The blank and the semicolon would show if the password were split or mixed into the address,
    // where a semicolon separates domain and user.
    FakeGio gio(fx.gvfsDir(), QStringLiteral("p w;secret"));

    // A wrong password: logon failure, nothing remembered.
    EXPECT_EQ(ConnectNetworkShare(QStringLiteral("//nas/backup/dir"), QString(),
                                  TUserAccount::Create(QStringLiteral("alice"), QStringLiteral("wrong")), true, false),
              ERROR_LOGON_FAILURE);
    EXPECT_EQ(GetConnectedShare(), QString());
    EXPECT_TRUE(GetLastShareError().contains(QLatin1String("Permission denied")));

    EXPECT_EQ(ConnectNetworkShare(QStringLiteral("//nas/backup/dir"), QString(),
                                  TUserAccount::Create(QStringLiteral("WORK\\alice"), QStringLiteral("p w;secret")), true, false),
              0);
    // Only server and share are remembered; the folder /dir is dropped.
    EXPECT_EQ(GetConnectedShare(), "//nas/backup");
    QString user;
    EXPECT_TRUE(GetConnectedUser(user));
    EXPECT_EQ(user, "WORK\\alice");
    EXPECT_EQ(LocalSharePath(QStringLiteral("//nas/backup/dir")), shareFolder(fx, QStringLiteral("alice")) + QStringLiteral("/dir"));

    const QStringList calls = gio.calls();
    // Two attempts with two lines each, ARGS and STDIN. ASSERT, because the lines are indexed
    // next.
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[0], "ARGS:mount smb://alice@nas/backup");
    EXPECT_EQ(calls[1], "STDIN:user=alice domain= password=wrong");
    // WORK\alice is split at the backslash: the address gets WORK;alice, and the domain is also
    // answered on standard input.
    EXPECT_EQ(calls[2], "ARGS:mount smb://WORK;alice@nas/backup");
    EXPECT_EQ(calls[3], "STDIN:user=alice domain=WORK password=p w;secret");
    // Command lines can be read by other processes of the machine, so the password must not appear
    // in one.
    for (const QString &call : calls) {
        if (call.startsWith(QLatin1String("ARGS:"))) {
            EXPECT_FALSE(call.contains(QLatin1String("secret"))) << call.toStdString();
        }
    }

    // The connection made with the account is unmounted again.
    QString share;
    EXPECT_EQ(DisconnectShare(share, user), 0);
    EXPECT_EQ(share, "//nas/backup");
    EXPECT_EQ(user, "WORK\\alice");
    EXPECT_FALSE(QFileInfo::exists(shareFolder(fx, QStringLiteral("alice"))));
    // The address for unmounting names only the share, without domain or user.
    EXPECT_EQ(gio.calls().last(), "ARGS:mount -u smb://nas/backup");
    EXPECT_EQ(GetConnectedShare(), QString());
}

TEST_F(WinNet, WithoutAccountOrPromptNothingBlocks)
{
    MountFixture fx;
    FakeGio gio(fx.gvfsDir(), QStringLiteral("secret"));
    // No account and no default user: no mount is tried.
    EXPECT_EQ(ConnectNetworkShare(QStringLiteral("//nas/backup"), QString(), TUserAccount(), false, false), ERROR_LOGON_FAILURE);
    EXPECT_TRUE(gio.calls().isEmpty());
    // The default user without a password: gio asks, gets the end of input and fails.
    EXPECT_EQ(ConnectNetworkShare(QStringLiteral("//nas/backup"), QStringLiteral("bob"), TUserAccount(), false, false),
              ERROR_LOGON_FAILURE);
    // One line only: an attempt that is given a password leaves two.
    ASSERT_EQ(gio.calls().size(), 1);
    // Reconnect without an installed prompt: the question is cancelled.
    EXPECT_EQ(ConnectNetworkShare(QStringLiteral("//nas/backup"), QStringLiteral("bob"), TUserAccount(), false, true),
              ERROR_CANCELLED);
    // An unknown server is reported as such, with no question.
    ScriptedDrivePrompt prompt;
    EXPECT_EQ(ConnectNetworkShare(QStringLiteral("//unknown/backup"), QString(),
                                  TUserAccount::Create(QStringLiteral("bob"), QStringLiteral("x")), false, true),
              ERROR_BAD_NETPATH);
    // Another account would not make the server known, so the user must not be asked, even though
    // asking is allowed and a prompt is installed.
    EXPECT_TRUE(prompt.credentialQuestions.isEmpty());
}

TEST_F(WinNet, ReconnectAsksForTheAccountUntilItWorksOrIsCancelled)
{
    MountFixture fx;
    FakeGio gio(fx.gvfsDir(), QStringLiteral("secret"));
    ScriptedDrivePrompt prompt;
    prompt.credentialUser = QStringLiteral("carol");
    // Used up in order: the first is refused, which leads to a second question, and the second
    // connects.
    prompt.passwords = {QStringLiteral("nope"), QStringLiteral("secret")};
    EXPECT_EQ(ConnectNetworkShare(QStringLiteral("//nas/backup"), QStringLiteral("bob"), TUserAccount(), false, true), 0);
    // Each entry is the share and the suggested user. The first question suggests the default user
    // bob, the second carol, who was entered last.
    EXPECT_EQ(prompt.credentialQuestions, QStringList({"//nas/backup|bob", "//nas/backup|carol"}));
    EXPECT_EQ(GetConnectedShare(), "//nas/backup");
    // Connected through the question: remembered without user, so never unmounted by us.
    QString user;
    EXPECT_FALSE(GetConnectedUser(user));
    // The write test ran on the mounted share and left nothing there.
    EXPECT_TRUE(entries(shareFolder(fx, QStringLiteral("carol"))).isEmpty());

    // While this folder exists the share counts as mounted and connects without a question, so it
    // has to go before the second part.
    QDir(shareFolder(fx, QStringLiteral("carol"))).removeRecursively();
    // With no password left the prompt answers as cancelled, which must end the loop instead of
    // asking again.
    prompt.passwords.clear();
    EXPECT_EQ(ConnectNetworkShare(QStringLiteral("//nas/backup"), QStringLiteral("bob"), TUserAccount(), false, true),
              ERROR_CANCELLED);
}

TEST_F(WinNet, WithoutGioTheErrorSaysSo)
{
    MountFixture fx;
    kvtest::NoGio noGio;
    EXPECT_EQ(ConnectNetworkShare(QStringLiteral("//nas/backup"), QString(),
                                  TUserAccount::Create(QStringLiteral("alice"), QStringLiteral("secret")), true, true),
              ERROR_NOT_SUPPORTED);
    // The message must name the missing tool, since the error code alone does not tell it from
    // missing gvfs, which gives the same code.
    EXPECT_TRUE(GetLastShareError().contains(QLatin1String("\"gio\""))) << GetLastShareError().toStdString();
    EXPECT_FALSE(ReconnectNetworkDrive(QStringLiteral("//nas/backup")));
}

TEST_F(WinNet, WithoutGvfsTheErrorSaysSo)
{
    MountFixture fx;
    FakeGio gio(fx.gvfsDir(), QStringLiteral("secret"));
    ScriptedDrivePrompt prompt;
    EXPECT_EQ(ConnectNetworkShare(QStringLiteral("//nogvfs/backup"), QString(),
                                  TUserAccount::Create(QStringLiteral("alice"), QStringLiteral("secret")), true, true),
              ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(GetLastShareError().contains(QLatin1String("gvfs"))) << GetLastShareError().toStdString();
    // Asking again cannot help here, so the loop must stop at this error at once.
    EXPECT_TRUE(prompt.credentialQuestions.isEmpty());
}

TEST_F(WinNet, LocalPathsNeedNoConnection)
{
    MountFixture fx;
    fx.addMountAt(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/vda1"));
    const QString nfs = fx.addMount(QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("nas:/export"));
    EXPECT_EQ(ConnectNetworkShare(nfs + QStringLiteral("/dir"), QString(), TUserAccount(), false, false), 0);
    // For a mounted path the remembered share is the mount directory, neither the source
    // nas:/export nor the folder below it.
    EXPECT_EQ(GetConnectedShare(), nfs);
    EXPECT_TRUE(CheckDriveAvailable(nfs));
    // A relative path belongs to no drive, and that counts as available.
    EXPECT_TRUE(CheckDriveAvailable(QStringLiteral("relative")));
    EXPECT_TRUE(IsDriveAccessible(nfs));
    // Accessible asks for the folder itself, not just for its drive.
    EXPECT_FALSE(IsDriveAccessible(nfs + QStringLiteral("/missing")));
    EXPECT_EQ(LocalSharePath(nfs), nfs);

    const QString gone = fx.addMount(QStringLiteral("gone"), QStringLiteral("ext4"), QStringLiteral("/dev/sdx1"));
    // Still in the mount table but without its directory, so connecting must fail instead of
    // taking the table's word.
    QDir(gone).removeRecursively();
    EXPECT_EQ(ConnectNetworkShare(gone + QStringLiteral("/x"), QString(), TUserAccount(), false, false), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(CheckDriveAvailable(gone));
}

TEST_F(WinNet, TheAccountIsRememberedUntilDisconnect)
{
    SetNetAccount(QStringLiteral("dave"), QStringLiteral("pw"));
    EXPECT_EQ(GetNetAccount().Username, "dave");
    EXPECT_EQ(GetNetAccount().Password, "pw");
    QString share, user;
    // Nothing is connected, hence -1, but the stored account must be cleared all the same.
    EXPECT_EQ(DisconnectShare(share, user), -1);
    EXPECT_TRUE(GetNetAccount().Username.isEmpty());
}
