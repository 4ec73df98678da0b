// Every window program started as a person starts it: on a desktop of its own (Xvfb with openbox),
// in a fresh home, with nothing opened before. Its questions and boxes are found by their titles
// and answered with keys; what the answer does is checked (a task listed, a file written or left,
// a run in its log, the exit code).
#include "testsupport/DesktopTest.h"
#include "testsupport/ProgramHome.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using kvtest::Home;
using kvtest::textOf;

// One window, a question or a box: its title (a regular expression), the keys sent first, what
// is typed then and the keys that answer it.
struct Answer {
    QString title;
    QStringList first;
    QString typed;
    QStringList keys;
};

// One start of a window program and the windows it shows until it ends.
struct Start {
    const char *what;
    const char *program;
    std::function<void(Home &)> prepare;
    std::function<QStringList(Home &)> arguments;
    std::function<std::vector<Answer>(Home &)> answers;
    int exitCode;
    std::function<void(Home &)> check;
    // A program that stays after its answers is ended with SIGTERM.
    bool stop = false;
    // Started from a folder of its own, where no help pages lie beside it.
    bool alone = false;
};

class WindowStartTest : public kvtest::DesktopTest
{
protected:

    // Starts AStart in a fresh home, answers its windows in order and checks the end.
    void run(const Start &AStart)
    {
        SCOPED_TRACE(AStart.what);
        Home home(*m_desktop);
        if (AStart.prepare)
            AStart.prepare(home);
        QString file = QLatin1String(AStart.program);
        if (AStart.alone) {
            const QString copy = home.path("alone/") + QFileInfo(file).fileName();
            ASSERT_TRUE(QDir().mkpath(home.path("alone")) && QFile::copy(file, copy));
            file = copy;
        }
        QProcess program;
        program.setProcessEnvironment(home.env);
        program.start(file, AStart.arguments ? AStart.arguments(home) : QStringList());
        ASSERT_TRUE(program.waitForStarted(kvtest::scaledMs(10000)));
        const auto gone = [&program] { return program.state() == QProcess::NotRunning || kvtest::waitForEnd(program, 1); };
        for (const Answer &answer : AStart.answers(home)) {
            const QString window = m_desktop->waitForWindow(answer.title, gone);
            if (window.isEmpty()) {
                ADD_FAILURE() << "no window \"" << answer.title.toStdString() << "\"; shown: "
                              << m_desktop->titles().join(" | ").toStdString() << "\n"
                              << program.readAllStandardError().toStdString();
                program.kill();
                program.waitForFinished(kvtest::scaledMs(10000));
                return;
            }
            // The program's own icon, drawn from its scalable picture up to 128 pixels, marks its
            // windows and their task-bar entries.
            if (!AStart.alone)
                EXPECT_TRUE(m_desktop->tool("xprop", {"-id", window, "_NET_WM_ICON"}).contains("Icon (128 x 128)"))
                    << "not the program's icon on \"" << answer.title.toStdString() << "\"";
            if (!answer.first.isEmpty())
                m_desktop->keys(window, answer.first);
            if (!answer.typed.isEmpty())
                m_desktop->type(window, answer.typed);
            if (!answer.keys.isEmpty())
                m_desktop->keys(window, answer.keys);
        }
        if (AStart.stop) {
            // The last box answered is gone, the program is still there.
            EXPECT_TRUE(m_desktop->waitForNoWindow(AStart.answers(home).back().title));
            EXPECT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
            program.terminate();
        }
        const bool ended = kvtest::waitForEnd(program, 120000);
        if (!ended) {
            ADD_FAILURE() << "still running; shown: " << m_desktop->titles().join(" | ").toStdString();
            program.kill();
            program.waitForFinished(kvtest::scaledMs(10000));
            return;
        }
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), AStart.exitCode) << program.readAllStandardError().toStdString();
        if (AStart.check)
            AStart.check(home);
    }
};

const QString ControlPanel = QStringLiteral("^Kelvex - Control Panel$");
const QString SelectTask = QStringLiteral("^Select backup task$");
const QString Confirm = QStringLiteral("^Confirm$");

// Kelvex answers its first questions in a freshly started window program, before any run.
TEST_F(WindowStartTest, KelvexAsksFromItsFirstWindowOn)
{
    const auto folderRun = [](Home &h) {
        kvtest::writeFile(h.path("src/a.txt"), "alpha\n");
        h.backupTask("Alpha.buj", h.path("src"), h.path("dest"));
    };
    const auto folderArgs = [](Home &h) {
        return QStringList{"-force", "-noupdate", "-wait:1", "-directory:" + h.path("src")};
    };
    const Start starts[] = {
        {"the first start with tasks in the task folder opens the task selection", KV_WINDOW_PATH,
         [](Home &h) { h.backupTask("Alpha.buj", h.path("src"), h.path("dest")); }, {},
         [](Home &h) {
             return std::vector<Answer>{{SelectTask, {}, h.tasks() + "Alpha.buj", {"Return"}}, {ControlPanel, {}, {}, {"Escape"}}};
         },
         0,
         [](Home &h) {
             EXPECT_TRUE(textOf(h.settings()).contains("Task0=Alpha.buj")) << "the chosen task is listed\n"
                                                                           << qPrintable(textOf(h.settings()));
         }},
        {"a folder run without a default task asks for one: No ends it", KV_WINDOW_PATH, folderRun, folderArgs,
         [](Home &) { return std::vector<Answer>{{Confirm, {}, {}, {"alt+n"}}}; }, 1,
         [](Home &h) {
             EXPECT_TRUE(kvtest::relativeFilesBelow(h.path("dest")).isEmpty());
             EXPECT_FALSE(textOf(h.settings()).contains("DefaultTask=Alpha.buj"));
         }},
        {"a folder run without a default task asks for one: Yes runs the chosen task and keeps it", KV_WINDOW_PATH,
         folderRun, folderArgs,
         [](Home &h) {
             return std::vector<Answer>{{Confirm, {}, {}, {"alt+y"}}, {SelectTask, {}, h.tasks() + "Alpha.buj", {"Return"}}};
         },
         0,
         [](Home &h) {
             EXPECT_FALSE(kvtest::relativeFilesBelow(h.path("dest")).filter("a.txt").isEmpty()) << "the folder was backed up";
             EXPECT_TRUE(textOf(h.settings()).contains("DefaultTask=Alpha.buj")) << qPrintable(textOf(h.settings()));
         }},
        // As a file manager starts it.
        {"a task file that is not there is reported in a box", KV_WINDOW_PATH, {},
         [](Home &h) { return QStringList{"-noupdate", h.path("notask.buj")}; },
         [](Home &) { return std::vector<Answer>{{"^Error$", {}, {}, {"Return"}}}; }, 0, {}},
        // Nothing is offered first (no start dialog, no editor): one box says why, and the
        // program ends with the code of the error.
        {"a file that is no task is one box", KV_WINDOW_PATH,
         [](Home &h) { kvtest::writeFile(h.path("notask.buj"), "[Other]\nKey=1\n"); },
         [](Home &h) { return QStringList{"-noupdate", h.path("notask.buj")}; },
         [](Home &) { return std::vector<Answer>{{"^Kelvex$", {}, {}, {"Return"}}}; }, 6, {}},
        {"a restore task that is not there is one box", KV_WINDOW_PATH, {},
         [](Home &h) { return QStringList{"-noupdate", h.path("x.rsj")}; },
         [](Home &) { return std::vector<Answer>{{"^Kelvex$", {}, {}, {"Return"}}}; }, 1, {}},
    };
    for (const Start &s : starts)
        run(s);
}

// A changed restore, verify or cleanup task opened from the command line asks before its dialog
// closes: Yes writes the task file, No leaves it as it was; either way the dialog closes.
TEST_F(WindowStartTest, AChangedToolTaskAsksBeforeItsDialogCloses)
{
    const struct {
        const char *file;
        const char *section;
        const char *title;
        QStringList toSource; // the keys that move the focus to the source field
        const char *saved;    // the source field as the saved task has it
    } tools[] = {
        {"Back.rsj", "Restore", "^Restore files from backup - Back$", {"Tab"}, "Source=x"},
        {"Check.vfj", "Verify", "^Verify backed-up files - Check$", {"Tab", "Tab"}, "Source=x"},
        {"Tidy.cuj", "Cleanup", "^Clean up backup directory - Tidy$", {"Tab"}, "Directory=x"},
    };
    for (const auto &tool : tools) {
        for (const bool save : {true, false}) {
            const QString file = QLatin1String(tool.file);
            const QString first = QStringLiteral("[%1]\r\nSource=%2\r\nDirectory=%2\r\nDestDir=%3\r\n");
            const Start start{
                save ? "Yes saves the task" : "No leaves the task file", KV_WINDOW_PATH,
                [&](Home &h) {
                    // A listed task: the Control Panel shown after the dialog asks nothing.
                    h.backupTask("Alpha.buj", h.path("src"), h.path("dest"));
                    h.write(h.settings(), "[MyBackup]\r\nCount=1\r\nTask0=Alpha.buj\r\n");
                    h.write(h.tasks() + file, first.arg(QLatin1String(tool.section), h.path("dest"), h.path("back")));
                },
                [&](Home &h) { return QStringList{"-noupdate", h.tasks() + file}; },
                [&](Home &) {
                    return std::vector<Answer>{{QLatin1String(tool.title), tool.toSource, "x", {"Escape"}},
                                               {Confirm, {}, {}, {save ? "alt+y" : "alt+n"}},
                                               {ControlPanel, {}, {}, {"Escape"}}};
                },
                0,
                [&](Home &h) {
                    const QString text = textOf(h.tasks() + file);
                    if (save)
                        EXPECT_TRUE(text.contains(QLatin1String(tool.saved))) << qPrintable(text);
                    else
                        EXPECT_EQ(text, first.arg(QLatin1String(tool.section), h.path("dest"), h.path("back")));
                }};
            SCOPED_TRACE(tool.file);
            run(start);
        }
    }
}

// The companions ask from their first window on too, and show the process messages ("Help is
// not available on this system!") in a box.
TEST_F(WindowStartTest, CompanionsAskFromTheirFirstWindowOn)
{
    const Start starts[] = {
        {"KvMailSafe without a Thunderbird profile says so and ends", KV_MAILSAFE_WINDOW_PATH, {}, {},
         [](Home &) { return std::vector<Answer>{{"^Error$", {}, {}, {"Return"}}}; }, 0, {}},
        {"KvWatchdog's help without help pages", KV_WATCHDOG_WINDOW_PATH, {}, {},
         [](Home &) {
             return std::vector<Answer>{{"^File change monitoring", {}, {}, {"F1"}}, {"^KvWatchdog$", {}, {}, {"Return"}}};
         },
         0, {}, true, true},
    };
    for (const Start &s : starts)
        run(s);
}

// With the Control Panel running, a second start on a file that is no task or a missing
// restore task shows its one box itself and ends: no start dialog is offered first, and the
// running program goes on.
TEST_F(WindowStartTest, ASecondStartOnNoTaskIsOneBoxBesideTheRunningControlPanel)
{
    Home home(*m_desktop);
    home.backupTask("Alpha.buj", home.path("src"), home.path("dest"));
    home.write(home.settings(), "[MyBackup]\r\nCount=1\r\nTask0=Alpha.buj\r\n");
    kvtest::writeFile(home.path("notask.buj"), "[Other]\nKey=1\n");
    QProcess first;
    first.setProcessEnvironment(home.env);
    first.start(QStringLiteral(KV_WINDOW_PATH), {"-noupdate"});
    ASSERT_TRUE(first.waitForStarted(kvtest::scaledMs(10000)));
    const auto firstGone = [&first] { return first.state() == QProcess::NotRunning || kvtest::waitForEnd(first, 1); };
    const QString panel = m_desktop->waitForWindow(ControlPanel, firstGone);
    ASSERT_FALSE(panel.isEmpty()) << first.readAllStandardError().toStdString();
    const struct {
        const char *file;
        int exitCode;
    } rows[] = {{"notask.buj", 6}, {"x.rsj", 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        QProcess second;
        second.setProcessEnvironment(home.env);
        second.start(QStringLiteral(KV_WINDOW_PATH), {"-noupdate", home.path(QLatin1String(row.file))});
        ASSERT_TRUE(second.waitForStarted(kvtest::scaledMs(10000)));
        const auto gone = [&second] { return second.state() == QProcess::NotRunning || kvtest::waitForEnd(second, 1); };
        const QString box = m_desktop->waitForWindow("^Kelvex$", gone);
        ASSERT_FALSE(box.isEmpty()) << "shown: " << m_desktop->titles().join(" | ").toStdString() << "\n"
                                    << second.readAllStandardError().toStdString();
        EXPECT_TRUE(m_desktop->titles().filter(QRegularExpression("^Kelvane \\d")).isEmpty())
            << "a start dialog: " << m_desktop->titles().join(" | ").toStdString();
        m_desktop->keys(box, {"Return"});
        ASSERT_TRUE(kvtest::waitForEnd(second, 60000));
        EXPECT_EQ(second.exitCode(), row.exitCode) << second.readAllStandardError().toStdString();
        EXPECT_EQ(first.state(), QProcess::Running);
    }
    m_desktop->keys(panel, {"Escape"});
    EXPECT_TRUE(kvtest::waitForEnd(first, 60000));
}

} // namespace
