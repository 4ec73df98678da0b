// "Move mail data" killed at random moments: after each kill a start of the real kvmailsafe
// finishes or rolls the move back (taking over the killed mover's lock), and the profile that
// "profiles.ini" and "installs.ini" name holds every file, with nothing left under temporary names.
#include "mailsafe/MailMove.h"
#include "mailsafe/tests/MailFixture.h"

#include "foundation/ini/IniFileUtils.h"
#include "platform/FolderLock.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <functional>

#if defined(KV_MAILSAFE_PATH) && defined(KV_MOVE_DRIVER_PATH)

using namespace kv;

namespace {

const QString InstallId = QStringLiteral("FDC34C9F024745EB");

// A profile large enough that the copy takes a while: 240 files in nested folders.
void fillProfile(const kvmail::MailHome &AHome)
{
    AHome.create();
    for (int i = 0; i < 240; ++i)
        kvtest::writeFile(AHome.profile() + QStringLiteral("/Mail/Local Folders/F%1/Box%2").arg(i % 12).arg(i),
                          kvtest::randomBytes(24 * 1024, quint32(i)));
    // The lock link a client that ended leaves behind: it names no live process.
    QFile::link(QStringLiteral("127.0.1.1:+2147483646"), AHome.profile() + QStringLiteral("/lock"));
}

QString resolveStored(const QString &AApp, const QString &AStored)
{
    return QDir::cleanPath(QDir::isAbsolutePath(AStored) ? AStored : AApp + AStored);
}

// Starts the driver; once AReady holds (at once without it), kills it after ADelayMs or lets it
// end. True when it ended by itself with success.
bool moveAndKill(const QString &AHome, const QString &ADest, int ADelayMs, const std::function<bool()> &AReady = {})
{
    QProcess driver;
    driver.setProcessEnvironment(kvmail::consoleEnvironment(AHome));
    driver.start(QStringLiteral(KV_MOVE_DRIVER_PATH), {ADest});
    if (!driver.waitForStarted(kvtest::scaledMs(30000)))
        return false;
    if (AReady)
        (void)kvtest::waitUntil([&] { return AReady() || driver.state() == QProcess::NotRunning; }, kvtest::scaledMs(60000));
    // The kill moment is not scaled: it is a point in the run, not a bound.
    const bool ended = driver.state() == QProcess::NotRunning || driver.waitForFinished(ADelayMs);
    if (!ended) {
        driver.kill();   // SIGKILL
        driver.waitForFinished(kvtest::scaledMs(30000));
    }
    return ended && driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0;
}

} // namespace

TEST(MailMoveKill, EveryKillLeavesAProfileThatTheFilesNameWithEveryFile)
{
    // The length of an undisturbed move, on this machine now: the kills fall within it.
    QElapsedTimer clock;
    {
        kvmail::MailHome home;
        fillProfile(home);
        clock.start();
        ASSERT_TRUE(moveAndKill(home.home.path(), home.home.path() + QStringLiteral("/Documents/Mail"), kvtest::scaledMs(120000)));
    }
    const int span = int(qMax<qint64>(clock.elapsed(), 50));
    QRandomGenerator random(20261215);
    int finished = 0, rolledBack = 0, untouched = 0;
    for (int trial = 0; trial < 20; ++trial) {
        const int delay = random.bounded(span + span / 5);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", kill after " + std::to_string(delay) + " ms of " +
                     std::to_string(span));
        kvmail::MailHome home;
        fillProfile(home);
        const QString app = home.app();
        const QString source = home.profile();
        const QString dest = home.home.path() + QStringLiteral("/Documents/Mail");
        QTemporaryDir before;
        ASSERT_EQ(kvtest::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), source + QStringLiteral("/."), before.path()}).exitCode, 0);
        kvtest::writeFile(home.home.path() + QStringLiteral("/.config/Kelvex6/KvMailSafe.ini"),
                          "[Config]\nBackupDirectory=" + (home.home.path() + QStringLiteral("/backup")).toUtf8() + "\n");
        // Half of the kills fall anywhere in the move, half once the copy has its final name,
        // among the last steps.
        if (trial % 2 == 0)
            moveAndKill(home.home.path(), dest, delay);
        else
            moveAndKill(home.home.path(), dest, delay / 20,
                        [&dest] { return QFileInfo::exists(dest + QStringLiteral("/prefs.js")); });

        // The next start, unattended: it repairs first, then backs the profile up.
        QProcess start;
        start.setProcessEnvironment(kvmail::consoleEnvironment(home.home.path()));
        start.start(QStringLiteral(KV_MAILSAFE_PATH), {QStringLiteral("-force")});
        ASSERT_TRUE(kvtest::waitForEnd(start, 120000));
        const QByteArray err = start.readAllStandardError();
        EXPECT_EQ(start.exitCode(), 0) << err.constData();
        if (err.contains("was finished"))
            ++finished;
        else if (err.contains("was rolled back"))
            ++rolledBack;
        else
            ++untouched;
        EXPECT_FALSE(err.contains("could not be completed")) << err.constData();

        const QString stored = ReadIniString(app + QStringLiteral("profiles.ini"), QStringLiteral("Profile0"),
                                             QStringLiteral("Path"), QString());
        const QString folder = resolveStored(app, stored);
        EXPECT_TRUE(folder == QDir::cleanPath(source) || folder == QDir::cleanPath(dest)) << folder.toStdString();
        const kvtest::ToolResult diff = kvtest::runTool(QStringLiteral("diff"), {QStringLiteral("-r"), QStringLiteral("--no-dereference"), before.path(), folder});
        EXPECT_EQ(diff.exitCode, 0) << diff.out.constData() << diff.err.constData();
        EXPECT_EQ(ReadIniString(app + QStringLiteral("profiles.ini"), QStringLiteral("Install") + InstallId,
                                QStringLiteral("Default"), QString()), stored);
        EXPECT_EQ(ReadIniString(app + QStringLiteral("installs.ini"), InstallId, QStringLiteral("Default"), QString()), stored);
        // The other folder is gone (or, rolled back, the chosen one stayed empty); no temporary
        // copy and no journal remain.
        const QString other = folder == QDir::cleanPath(source) ? dest : source;
        EXPECT_TRUE(!QFileInfo::exists(other) || QDir(other).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            << other.toStdString();
        EXPECT_EQ(QDir(QFileInfo(dest).absolutePath()).entryList({QStringLiteral("*.kvtmp-*")}, QDir::AllEntries | QDir::Hidden),
                  QStringList());
        EXPECT_FALSE(QFileInfo::exists(app + MoveJournalName));
        sys::FolderLock next;
        EXPECT_EQ(next.tryLock(app), sys::FolderLock::Result::Locked) << "the killed mover's lock is free";
    }
    std::printf("20 kills: %d finished, %d rolled back, %d before or after the move's journal\n", finished, rolledBack,
                untouched);
    EXPECT_GT(finished + rolledBack, 0) << "no kill fell into the move";
    EXPECT_GT(finished, 0) << "no kill fell after the copy was complete";
}

#endif
