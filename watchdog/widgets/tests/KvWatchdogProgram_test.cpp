// The real program: "kvwatchdog -hide -force" in a private home, as the autostart entry starts it.
#include "watchdog/widgets/KvWatchdogForm.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "watchdog/ForceRequests.h"
#include "watchdog/tests/WatchdogFixture.h"

#include <QAction>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

using namespace kv;

namespace {

class WatchdogProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        home = m_home.path();
        for (const char *name : {"docs", "photos", "dst", "tasks", ".config/Kelvex6", "run"})
            ASSERT_TRUE(QDir().mkpath(home + '/' + name));
        QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        settings = home + "/.config/Kelvex6/";
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("HOME", home);
        m_env.insert("XDG_CONFIG_HOME", home + "/.config");
        m_env.insert("XDG_RUNTIME_DIR", home + "/run");
        // Under Xvfb the program runs on its display (no tray there: the window is minimised).
        if (!m_env.contains("DISPLAY"))
            m_env.insert("QT_QPA_PLATFORM", "offscreen");
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", (home + "/run").toLocal8Bit());
        gzTask = kvtest::writeWatchTask(home + "/tasks/docs.buj", {home + "/docs"}, home + "/dst", 1);
        zipTask = kvtest::writeWatchTask(home + "/tasks/photos.buj", {home + "/photos"}, home + "/dst", 2);
        const QString ini = settings + WatchdogIniName;
        // Periodic backups off: copies happen only on request.
        for (const auto &[section, key, value] :
             {std::tuple{"Config", "Interval", "-1"}, {"Config", "WriteLog", "1"}, {"Config", "SysTray", "0"},
              {"Config", "Count", "2"}, {"Monitor00", "BackupTask", ""}, {"Monitor01", "BackupTask", ""}})
            ASSERT_EQ(WriteIniString(ini, section, key, value).code, 0);
        ASSERT_EQ(WriteIniString(ini, "Monitor00", "BackupTask", gzTask).code, 0);
        ASSERT_EQ(WriteIniString(ini, "Monitor00", "Directory", home + "/docs").code, 0);
        ASSERT_EQ(WriteIniString(ini, "Monitor01", "BackupTask", zipTask).code, 0);
        ASSERT_EQ(WriteIniString(ini, "Monitor01", "Directory", home + "/photos").code, 0);
    }
    void TearDown() override
    {
        stop();
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    }

    // The command of the autostart entry the program's menu writes.
    QStringList autostartCommand()
    {
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", (home + "/.config").toLocal8Bit());
        TWatchdogStart start;
        start.SettingsDir = home + "/form/";
        start.IniName = start.SettingsDir + WatchdogIniName;
        start.ProgramFile = QStringLiteral(KV_WATCHDOG_PATH);
        start.ProgVersName = QStringLiteral("KvWatchdog");
        QString entry;
        {
            ScriptedDialogService dialogs;
            DialogServiceScope scope(dialogs);
            TfrmKvWatchdog form(start);
            form.pmiStartup->trigger();
            entry = form.AutostartFile();
        }
        qputenv("XDG_CONFIG_HOME", oldConfig);
        EXPECT_EQ(entry, home + "/.config/autostart/kvwatchdog.desktop");
        const kvtest::ToolResult check = kvtest::runTool("desktop-file-validate", {entry});
        EXPECT_EQ(check.exitCode, 0) << check.out.constData() << check.err.constData();
        const QString text = QString::fromUtf8(kvtest::readFile(entry));
        const QRegularExpressionMatch m = QRegularExpression("^Exec=(.*)$", QRegularExpression::MultilineOption).match(text);
        EXPECT_TRUE(m.hasMatch()) << qPrintable(text);
        return QProcess::splitCommand(m.captured(1));
    }
    void start(const QStringList &command)
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(m_env);
        m_process->setProcessChannelMode(QProcess::ForwardedChannels);
        m_process->start(command.first(), command.mid(1));
        ASSERT_TRUE(m_process->waitForStarted());
        // Listening on its socket: monitoring has started.
        ASSERT_TRUE(kvtest::waitUntil([] { return QFileInfo::exists(TForceServer::socketPath()); }));
    }
    void stop()
    {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            m_process->waitForFinished(30000);
        }
        m_process.reset();
    }
    // An immediate request as another program sends it: one line on the socket.
    bool request()
    {
        const QString socketPath = TForceServer::socketPath();
        if (kvtest::haveTool("socat")) {
            const kvtest::ToolResult r = kvtest::runTool("socat", {"-", "UNIX-CONNECT:" + socketPath}, "1\n");
            return r.exitCode == 0 && r.out.trimmed() == "ok";
        }
        const kvtest::ToolResult r = kvtest::runTool(
            "/usr/bin/python3",
            {"-c", "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(b'1\\n');"
                   "print(s.makefile().readline().strip())",
             socketPath});
        return r.exitCode == 0 && r.out.trimmed() == "ok";
    }
    // The daily logs, for a failure's message.
    QByteArray logText() const
    {
        QByteArray text;
        for (const QString &name : QDir(settings).entryList({"KvWatchdog *.log"}))
            text += kvtest::readFile(settings + name);
        return text;
    }
    QString target(const QString &source) const { return home + "/dst/" + RemoveDrive(source); }
    static bool toolOk(const QString &tool, const QStringList &args) { return kvtest::runTool(tool, args).exitCode == 0; }

    QTemporaryDir m_home;
    QString home, settings, gzTask, zipTask;
    QProcessEnvironment m_env;
    QByteArray m_oldRuntime;
    std::unique_ptr<QProcess> m_process;
};

TEST_F(WatchdogProgramTest, ChangedFilesReachTheDestinationsAndTermKeepsThePendingList)
{
    if (!kvtest::havePeer("desktop-file-validate") || !kvtest::havePeer("unzip"))
        GTEST_SKIP() << "desktop-file-validate and unzip are needed";
    const QStringList command = autostartCommand();
    ASSERT_GE(command.size(), 3);
    EXPECT_EQ(command.first(), QStringLiteral(KV_WATCHDOG_PATH));
    EXPECT_EQ(command.mid(1), (QStringList{"-hide", "-force"}));
    start(command);

    const QByteArray docData = kvtest::randomBytes(200000, 3), photoData = kvtest::randomBytes(50000, 4);
    kvtest::writeFile(home + "/docs/report.txt", docData);
    kvtest::writeFile(home + "/photos/sub/raw.bin", photoData);
    // Served at the next tick; a request while nothing is pending yet is served too, so ask until
    // the copies are there.
    const QString gz = target(home + "/docs/report.txt") + ".gz";
    const QString zip = target(home + "/photos/sub/raw.bin") + ".zip";
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(gz) && QFileInfo::exists(zip); }, 60000))
        << logText().constData();
    ASSERT_TRUE(kvtest::waitUntil([&] { return toolOk("gzip", {"-t", gz}) && toolOk("unzip", {"-tq", zip}); }));
    const kvtest::ToolResult unpacked = kvtest::runTool("gzip", {"-dc", gz});
    EXPECT_TRUE(unpacked.out == docData);
    const QString copy = home + "/raw.bin";
    ASSERT_EQ(kvtest::runTool("unzip", {"-o", "-j", "-d", home, zip}).exitCode, 0);
    EXPECT_TRUE(toolOk("cmp", {copy, home + "/photos/sub/raw.bin"}));

    // The daily log, in the settings folder, starts with a byte-order mark.
    const QStringList logs = QDir(settings).entryList({"KvWatchdog *.log"});
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(kvtest::readFile(settings + logs[0]).startsWith("\xEF\xBB\xBF"));

    // A change, then TERM: the pending file is in the settings file, and the next start copies it.
    kvtest::writeFile(home + "/docs/late.txt", "late");
    // A round trip through the program's event loop, which has the change by then.
    ASSERT_TRUE(TForceServer::send(false));
    ::kill(pid_t(m_process->processId()), SIGTERM);
    ASSERT_TRUE(m_process->waitForFinished(kvtest::scaledMs(30000))) << "one TERM ends the program";
    EXPECT_EQ(m_process->exitStatus(), QProcess::NormalExit) << "signal " << m_process->exitCode();
    EXPECT_FALSE(QFileInfo::exists(target(home + "/docs/late.txt") + ".gz"));
    const QJsonObject saved = QJsonDocument::fromJson(kvtest::iniSectionsByPython(settings + WatchdogIniName)).object();
    EXPECT_EQ(saved["Monitor00"].toObject()["File000"].toString(), "late.txt") << saved["Monitor00"].toObject().size();
    start(command);
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(target(home + "/docs/late.txt") + ".gz"); }));
}

} // namespace
