// kelvex-window without arguments under a virtual X server in a private home: the Control Panel
// shows the tasks of a hand-written "Kelvex.ini", Esc closes it with exit code 0 and the file
// written back keeps the list.
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray utf16(const QByteArray &AUtf8)
{
    const QString text = QString::fromUtf8(AUtf8);
    QByteArray data("\xFF\xFE", 2);
    data.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return data;
}

class VirtualDisplay
{
public:
    bool Start()
    {
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        m_server.start();
        if (!m_server.waitForStarted(kvtest::scaledMs(10000)))
            return false;
        kvtest::waitUntil([this] {
            m_server.waitForReadyRead(100);
            m_number += m_server.readAllStandardOutput();
            return m_number.contains('\n');
        }, 20000);
        return m_number.trimmed().toInt() > 0 || m_number.trimmed() == "0";
    }
    QString Display() const { return u':' + QString::fromLatin1(m_number.trimmed()); }
    ~VirtualDisplay()
    {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

private:
    QProcess m_server;
    QByteArray m_number;
};

TEST(ControlPanelWindow, ShowsTheListOfKelvexIniAndWritesItBackAtClose)
{
    for (const char *tool : {"Xvfb", "xwininfo", "xdotool"}) {
        if (!kvtest::havePeer(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool;
    }
    VirtualDisplay display;
    ASSERT_TRUE(display.Start());
    QTemporaryDir home;
    const QString settings = home.filePath(".config/Kelvex6/Kelvex.ini");
    const QString tasks = home.filePath("Documents/Kelvex/");
    kvtest::writeFile(tasks + "Alpha.buj", utf16("[Global]\r\nDestination=" + home.filePath("dest").toUtf8() + "\r\n"));
    kvtest::writeFile(tasks + "Beta.buj", utf16("[Global]\r\nDestination=/nowhere\r\n"));
    kvtest::writeFile(settings, utf16("[MyBackup]\r\nCount=3\r\nTask0=Alpha.buj\r\nTask1=&Weekly tasks\r\nTask2=Beta.buj\r\n"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    // A runtime folder of its own: another window program running meanwhile would otherwise be
    // this one's first instance and take the start over.
    const QString runtime = home.filePath("runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("DISPLAY", display.Display());
    env.remove("QT_QPA_PLATFORM");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KV_WINDOW_PATH), {});
    ASSERT_TRUE(program.waitForStarted(kvtest::scaledMs(10000)));
    QString window;
    const auto tool = [&env](const QString &AProgram, const QStringList &AArgs) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(AProgram, AArgs);
        p.waitForFinished(kvtest::scaledMs(10000));
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    ASSERT_TRUE(kvtest::waitUntil([&] {
        const QString tree = tool("xwininfo", {"-root", "-tree"});
        for (const QString &line : tree.split(u'\n')) {
            if (line.contains("\"Kelvex - Control Panel\""))
                window = line.trimmed().section(u' ', 0, 0);
        }
        return !window.isEmpty();
    }, 30000));
    tool("xdotool", {"windowfocus", "--sync", window});
    tool("xdotool", {"key", "--window", window, "Escape"});
    ASSERT_TRUE(program.waitForFinished(kvtest::scaledMs(30000))) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const QByteArray json = kvtest::iniSectionsByPython(settings);
    EXPECT_TRUE(json.contains(R"("MyBackup": {"Count": "3", "Task0": "Alpha.buj", "Task1": "&Weekly tasks", "Task2": "Beta.buj"})"))
        << json.toStdString();
}

} // namespace
