// The real kvmailsafe (and its window program) started as cron, a timer or a user at a desktop
// would: "--help" everywhere, the unattended backup with no display, a fake one and offscreen,
// never waiting for a box, and while the mail client holds its lock files.
#include "mailsafe/MailTask.h"
#include "mailsafe/tests/MailFixture.h"

#include "platform/ChildProcess.h"
#include "testsupport/TestSupport.h"
#include "testsupport/XServer.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#if defined(KV_MAILSAFE_PATH) && defined(KV_MAILSAFE_WINDOW_PATH)

namespace {

// One environment a start may meet: added to the console environment of a private HOME.
struct StartScreen {
    std::string name;
    std::vector<std::pair<QString, QString>> env;
};

// No display, fake ones, offscreen and, where Xvfb runs, a real X display. Starts that run
// kelvex leave out the unreachable display, which kelvex's window program cannot open.
std::vector<StartScreen> startScreens(const kvtest::XServer &AX, bool AWithUnreachable)
{
    std::vector<StartScreen> screens = {
        {"no display, no platform", {}},
        {"no display, offscreen platform", {{"QT_QPA_PLATFORM", "offscreen"}}},
        {"no display, X platform asked for", {{"QT_QPA_PLATFORM", "xcb"}}},
        {"display with offscreen platform", {{"DISPLAY", ":77"}, {"QT_QPA_PLATFORM", "offscreen"}}},
    };
    if (AWithUnreachable)
        screens.push_back({"unreachable X display", {{"DISPLAY", ":77"}, {"QT_QPA_PLATFORM", "xcb"}}});
    if (!AX.display().isEmpty())
        screens.push_back({"X display", {{"DISPLAY", AX.display()}, {"QT_QPA_PLATFORM", "xcb"}}});
    return screens;
}

QProcessEnvironment screenEnvironment(const QString &AHome, const StartScreen &AScreen)
{
    QProcessEnvironment env = kvmail::consoleEnvironment(AHome);
    for (const auto &[name, value] : AScreen.env)
        env.insert(name, value);
    return env;
}

struct ProgramRun {
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

ProgramRun runProgram(const QString &AProgram, const QStringList &AArgs, const QProcessEnvironment &AEnv, int ABoundMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(AEnv);
    p.start(AProgram, AArgs);
    ProgramRun r;
    r.finished = p.waitForStarted(kvtest::scaledMs(30000)) && kvtest::waitForEnd(p, ABoundMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 128 + 9;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

const QStringList MailSafePrograms = {QStringLiteral(KV_MAILSAFE_PATH), QStringLiteral(KV_MAILSAFE_WINDOW_PATH)};

// The mail client's lock files of a running client: "lock" names a live process and resolves
// nowhere, ".parentlock" beside it. The process lives as long as the object.
struct RunningClient {
    QProcess process;
    explicit RunningClient(const QString &AProfile)
    {
        process.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        process.waitForStarted();
        QFile::remove(AProfile + QStringLiteral("/lock"));
        QFile::link(QStringLiteral("127.0.1.1:+%1").arg(process.processId()), AProfile + QStringLiteral("/lock"));
        kvtest::writeFile(AProfile + QStringLiteral("/.parentlock"), "");
    }
    ~RunningClient()
    {
        process.kill();
        process.waitForFinished();
    }
};

} // namespace

TEST(MailSafeUnattended, HelpPrintsTheUsageAndEndsWithZeroEverywhere)
{
    kvmail::MailHome home;
    const kvtest::XServer x;
    for (const QString &program : MailSafePrograms) {
        for (const StartScreen &screen : startScreens(x, true)) {
            for (const char *ask : {"--help", "-?"}) {
                SCOPED_TRACE(program.toStdString() + " " + ask + ", " + screen.name);
                const ProgramRun r = runProgram(program, {QString::fromLatin1(ask)}, screenEnvironment(home.home.path(), screen), 30000);
                ASSERT_TRUE(r.finished);
                EXPECT_EQ(r.exitCode, 0) << r.err.constData();
                EXPECT_TRUE(r.out.startsWith("Usage: kvmailsafe")) << r.out.constData();
                EXPECT_TRUE(r.out.contains("-force")) << r.out.constData();
            }
        }
    }
}

// "-force" backs the default profile up whatever the screen, while the client runs: its lock
// files are left out and the run ends with 0.
TEST(MailSafeUnattended, ForceBacksUpWithoutDisplayWhileTheClientRuns)
{
    kvmail::MailHome home;
    home.create();
    RunningClient client(home.profile());
    const QString h = home.home.path();
    const QString backup = h + QStringLiteral("/backup");
    kvtest::writeFile(h + QStringLiteral("/.config/Kelvex6/KvMailSafe.ini"),
                      "[Config]\nBackupDirectory=" + backup.toUtf8() + "\n");
    const kvtest::XServer x;
    for (const QString &program : MailSafePrograms) {
        for (const StartScreen &screen : startScreens(x, false)) {
            SCOPED_TRACE(program.toStdString() + ", " + screen.name);
            const ProgramRun r = runProgram(program, {QStringLiteral("-force")}, screenEnvironment(h, screen));
            ASSERT_TRUE(r.finished) << "the run waited for something";
            EXPECT_EQ(r.exitCode, 0) << r.err.constData();
            QStringList names;
            for (QDirIterator it(backup, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                 QDirIterator::Subdirectories); it.hasNext();)
                names.append(it.next().section(QLatin1Char('/'), -1));
            EXPECT_TRUE(names.contains(QStringLiteral("prefs.js.zip")) || names.contains(QStringLiteral("prefs.js")))
                << names.join(QLatin1Char(' ')).toStdString();
            for (const QString &name : names)
                EXPECT_FALSE(name.startsWith(QStringLiteral("lock")) || name.startsWith(QStringLiteral(".parentlock")))
                    << name.toStdString();
        }
    }
}

// An unattended run that fails (no backup directory) with a display or offscreen never waits
// for a box: one line on standard error, exit code 1.
TEST(MailSafeUnattended, ForceErrorIsALineAndAnExitCodeNeverABox)
{
    kvmail::MailHome home;
    home.create();
    const kvtest::XServer x;
    for (const QString &program : MailSafePrograms) {
        for (const StartScreen &screen : startScreens(x, true)) {
            SCOPED_TRACE(program.toStdString() + ", " + screen.name);
            const ProgramRun r = runProgram(program, {QStringLiteral("-force")}, screenEnvironment(home.home.path(), screen), 30000);
            ASSERT_TRUE(r.finished) << "the run waited for something";
            EXPECT_EQ(r.exitCode, 1) << r.err.constData();
            EXPECT_EQ(r.err, QByteArray("KvMailSafe: Destination: No directory specified!\n"));
        }
    }
}

namespace {

// Starts the copy of AProgram with "-force" and waits until the stand-in kelvex runs.
bool startUntilKelvexRuns(const kvmail::StandInSetup &ASetup, const QString &AProgram, QProcess &AProcess)
{
    AProcess.setProcessEnvironment(kvmail::consoleEnvironment(ASetup.home.home.path()));
    AProcess.start(ASetup.program(AProgram), {QStringLiteral("-force")});
    return AProcess.waitForStarted(kvtest::scaledMs(30000))
           && kvtest::waitUntil([&] { return ASetup.kelvexPid() > 0; }, kvtest::scaledMs(30000));
}

} // namespace

// A stop signal to an unattended run stops the backup it started, waits for it and ends with
// exit code 5 and one line that names the signal.
TEST(MailSafeUnattended, AStopSignalStopsTheBackupAndEndsWithFive)
{
    const struct {
        const QString program;
        int signal;
        const char *line;
    } rows[] = {
        {QStringLiteral(KV_MAILSAFE_PATH), SIGTERM, "KvMailSafe: Backup aborted by SIGTERM\n"},
        {QStringLiteral(KV_MAILSAFE_PATH), SIGINT, "KvMailSafe: Backup aborted by SIGINT\n"},
        {QStringLiteral(KV_MAILSAFE_PATH), SIGHUP, "KvMailSafe: Backup aborted by SIGHUP\n"},
        {QStringLiteral(KV_MAILSAFE_WINDOW_PATH), SIGTERM, "KvMailSafe: Backup aborted by SIGTERM\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.program.toStdString() + " " + row.line);
        kvmail::StandInSetup setup(MailSafePrograms);
        QProcess p;
        ASSERT_TRUE(startUntilKelvexRuns(setup, row.program, p)) << p.readAllStandardError().constData();
        const qint64 kelvex = setup.kelvexPid();
        (void)kvtest::signalProgram(p, row.signal);
        ASSERT_TRUE(kvtest::waitForEnd(p, 30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 5);
        EXPECT_EQ(p.readAllStandardError(), QByteArray(row.line));
        EXPECT_EQ(setup.told(), 1);
        // Waited for: kelvex ended before KvMailSafe did.
        EXPECT_FALSE(kv::sys::processExists(kelvex));
    }
}

// A main program that does not end on the first request is told again after a grace period,
// once a second; its third request ends it at once.
TEST(MailSafeUnattended, AMainProgramThatKeepsRunningIsToldAgain)
{
    kvmail::StandInSetup setup(MailSafePrograms, 3);
    QProcess p;
    ASSERT_TRUE(startUntilKelvexRuns(setup, QStringLiteral(KV_MAILSAFE_PATH), p))
        << p.readAllStandardError().constData();
    (void)kvtest::signalProgram(p, SIGTERM);
    ASSERT_TRUE(kvtest::waitUntil([&] { return setup.told() == 1; }, kvtest::scaledMs(30000)));
    EXPECT_EQ(p.state(), QProcess::Running) << "waits for the main program";
    ASSERT_TRUE(kvtest::waitForEnd(p, 60000));
    EXPECT_EQ(p.exitCode(), 5);
    EXPECT_EQ(setup.told(), 3);
    EXPECT_EQ(p.readAllStandardError(), QByteArray("KvMailSafe: Backup aborted by SIGTERM\n"));
}

// A main program killed by a signal is an aborted run that names the signal, not an exit code
// of 128 and more.
TEST(MailSafeUnattended, AMainProgramKilledByASignalGivesFiveAndNamesIt)
{
    for (const int signal : {SIGKILL, SIGSEGV}) {
        SCOPED_TRACE(signal);
        kvmail::StandInSetup setup(MailSafePrograms);
        QProcess p;
        ASSERT_TRUE(startUntilKelvexRuns(setup, QStringLiteral(KV_MAILSAFE_PATH), p))
            << p.readAllStandardError().constData();
        (void)kvtest::signalPid(setup.kelvexPid(), signal);
        ASSERT_TRUE(kvtest::waitForEnd(p, 30000));
        EXPECT_EQ(p.exitCode(), 5);
        EXPECT_EQ(p.readAllStandardError(), "KvMailSafe: Error on executing Kelvane: ended by SIG"
                                                + QByteArray(sigabbrev_np(signal)) + "\n");
    }
}

#endif

#if defined(KV_MAILSAFE_PATH) && defined(KV_MAILSAFE_WINDOW_PATH)

// A start for the window where a display is reachable becomes the window program beside
// kvmailsafe (same process), which opens its first question; SIGTERM ends it there, as a
// cancelled question: nothing ran, exit code 0.
TEST(MailSafeUnattended, WithADisplayTheWindowProgramTakesOver)
{
    const kvtest::XServer x;
    if (x.display().isEmpty())
        KV_SKIP_WITHOUT_PEER("Xvfb or xdotool missing");
    kvmail::MailHome home;
    home.create();
    QProcess p;
    p.setProcessEnvironment(kvmail::displayEnvironment(home.home.path(), x.display()));
    p.start(QStringLiteral(KV_MAILSAFE_PATH), {});
    ASSERT_TRUE(p.waitForStarted(kvtest::scaledMs(30000)));
    const QString exe = QStringLiteral("/proc/%1/exe").arg(p.processId());
    EXPECT_TRUE(kvtest::waitUntil([&] { return QFileInfo(exe).symLinkTarget() == QStringLiteral(KV_MAILSAFE_WINDOW_PATH); },
                                  kvtest::scaledMs(30000)))
        << QFileInfo(exe).symLinkTarget().toStdString();
    // The first start asks its questions: the window program waits for its user.
    EXPECT_TRUE(kvtest::waitUntil([&] { return !kvmail::visibleWindows(x.display(), p.processId()).isEmpty(); },
                                  kvtest::scaledMs(30000)));
    EXPECT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().constData();
    p.terminate();
    ASSERT_TRUE(kvtest::waitForEnd(p, 30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "ended by its own handler";
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
}

#endif
