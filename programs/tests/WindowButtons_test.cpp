// The questions behind the Control Panel's buttons, asked by a freshly started window program
// before anything else was opened: the window's keys show a page and press a button, the question
// is found by its title and answered with keys, and what the answer did is read from the home
// (the lists and slots in the stored settings, the backup made, the run in the log).
#include "testsupport/DesktopTest.h"
#include "testsupport/TestSupport.h"
#include "testsupport/ProgramHome.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using kvtest::Home;

const QString PanelWindow = QStringLiteral("^Kelvex - Control Panel$");
const QString QuestionWindow = QStringLiteral("^Confirm$");

// The lines of one section of the stored settings, without the empty ones.
QStringList sectionLines(const Home &AHome, const QString &ASection)
{
    const QString text = kvtest::textOf(AHome.settings());
    const QString head = u'[' + ASection + u']';
    const qsizetype at = text.indexOf(head);
    if (at < 0)
        return {};
    QStringList lines;
    for (const QString &line : text.mid(at + head.size()).split(QRegularExpression(QStringLiteral("\r?\n")))) {
        if (line.startsWith(u'['))
            break;
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    return lines;
}

// A stored list as its section holds it.
QStringList storedList(const QStringList &AEntries)
{
    QStringList lines{QStringLiteral("Count=%1").arg(AEntries.size())};
    for (qsizetype i = 0; i < AEntries.size(); ++i)
        lines << QStringLiteral("Task%1=%2").arg(i).arg(AEntries[i]);
    return lines;
}

// The list a section of the stored settings holds, one line of text.
std::string listIn(const Home &AHome, const QString &ASection)
{
    return sectionLines(AHome, ASection).filter(QRegularExpression(QStringLiteral("^(Count|Task\\d+)="))).join("; ").toStdString();
}

std::string listOf(const QStringList &AEntries)
{
    return storedList(AEntries).join("; ").toStdString();
}

QStringList named(const char *AExtension, const QStringList &ANames)
{
    QStringList files;
    for (const QString &name : ANames)
        files << name + u'.' + QLatin1String(AExtension);
    return files;
}

// The home every case starts in: two backup tasks (Alpha, the current one, then Beta), slot 1 on
// Alpha, and three tasks unsorted in each of the restore, verify and cleanup lists.
void furnish(const Home &AHome)
{
    kvtest::writeFile(AHome.path("src/a.txt"), "alpha\n");
    // What the verify tasks compare: a copy of the source.
    kvtest::writeFile(AHome.path("copy/a.txt"), "alpha\n");
    AHome.backupTask("Alpha.buj", AHome.path("src"), AHome.path("dest"));
    AHome.backupTask("Beta.buj", AHome.path("src"), AHome.path("other"));
    const QStringList unsorted{"Zulu", "Alpha", "Mike"};
    const struct {
        const char *section, *extension, *body;
    } lists[] = {
        {"Restore", "rsj", "[Restore]\r\nSource=%1\r\nDestDir=%2\r\nOrigin=0\r\n"},
        {"Verify", "vfj", "[Verify]\r\nSource=%1\r\nDestDir=%2\r\nOrigin=0\r\n"},
        {"Cleanup", "cuj", "[Cleanup]\r\nDirectory=%1\r\n"},
    };
    QString ini = QStringLiteral("[Config]\r\nTaskCount=1\r\n[Backup]\r\nLastFile=Alpha.buj\r\n[MyBackup]\r\nCount=2\r\nTask0=Alpha.buj\r\nTask1=Beta.buj\r\n"
                                 "[AutoTask0]\r\nName=%1\r\nCaption=Alpha\r\nMode=0\r\nAutoEnd=1\r\n")
                      .arg(AHome.tasks() + "Alpha.buj");
    for (const auto &l : lists) {
        for (const QString &file : named(l.extension, unsorted))
            AHome.write(AHome.tasks() + file,
                        QString::fromLatin1(l.body).replace("%1", AHome.path("copy")).replace("%2", AHome.path("src")));
        ini += QStringLiteral("[My%1]\r\n").arg(QLatin1String(l.section)) + storedList(named(l.extension, unsorted)).join("\r\n")
               + "\r\n";
    }
    AHome.write(AHome.settings(), ini);
}

// The keys that show a page and press a button on it, and the answer to its question.
struct PanelStep {
    QStringList press;
    const char *answer;
};

// One case: the steps, what shows that a run the answer started is over, and what the home holds
// once the window was closed.
struct PanelCase {
    const char *what;
    std::vector<PanelStep> steps;
    std::function<bool(const Home &)> done;
    std::function<void(const Home &)> check;
    // The run's window that waits to be closed once the run is over (a title).
    QString runWindow = {};
};

class WindowButtonsTest : public kvtest::DesktopTest
{
protected:

    // Starts the window program in a furnished home, takes the steps, closes the window with
    // Escape and checks the home.
    void run(const PanelCase &ACase)
    {
        SCOPED_TRACE(ACase.what);
        Home home(*m_desktop);
        furnish(home);
        QProcess program;
        program.setProcessEnvironment(home.env);
        program.start(QStringLiteral(KV_WINDOW_PATH), {"-noupdate"});
        ASSERT_TRUE(program.waitForStarted(kvtest::scaledMs(10000)));
        const auto gone = [&program] { return program.state() == QProcess::NotRunning || kvtest::waitForEnd(program, 1); };
        const auto fail = [&](const QString &AWhat) {
            ADD_FAILURE() << AWhat.toStdString() << "; shown: " << m_desktop->titles().join(" | ").toStdString() << "\n"
                          << program.readAllStandardError().toStdString();
            program.kill();
            program.waitForFinished(kvtest::scaledMs(10000));
        };
        const QString panel = m_desktop->waitForWindow(PanelWindow, gone);
        if (panel.isEmpty())
            return fail(QStringLiteral("no Control Panel"));
        for (const PanelStep &step : ACase.steps) {
            m_desktop->keys(panel, step.press);
            const QString question = m_desktop->waitForWindow(QuestionWindow, gone);
            if (question.isEmpty())
                return fail(QStringLiteral("no question after ") + step.press.join(u' '));
            m_desktop->keys(question, {QLatin1String(step.answer)});
            // The next keys go to the window, not to the question.
            if (!m_desktop->waitForNoWindow(QuestionWindow))
                return fail(QStringLiteral("the question stayed"));
        }
        if (ACase.done && !kvtest::waitUntil([&] { return ACase.done(home); }, 120000))
            return fail(QStringLiteral("the run did not end"));
        if (!ACase.runWindow.isEmpty()) {
            const QString window = m_desktop->waitForWindow(ACase.runWindow, gone);
            if (window.isEmpty())
                return fail(QStringLiteral("no run window"));
            m_desktop->keys(window, {"Return"});
            if (!m_desktop->waitForNoWindow(ACase.runWindow))
                return fail(QStringLiteral("the run window stayed"));
        }
        m_desktop->keys(panel, {"Escape"});
        if (!kvtest::waitForEnd(program, 120000))
            return fail(QStringLiteral("still running after Escape"));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        ACase.check(home);
    }
};

QString logOf(const Home &AHome)
{
    return kvtest::textOf(AHome.path(".config/Kelvex6/Kelvex.log"));
}

bool backedUp(const Home &AHome)
{
    return !kvtest::relativeFilesBelow(AHome.path("dest")).filter("a.txt").isEmpty();
}

// The backup page and the automatic-backup slots: "Remove selected entry" takes the current task
// off the list; a slot's "Run" makes its backup; its "Delete" empties the slot. No leaves them.
TEST_F(WindowButtonsTest, BackupListAndSlotButtonsAskFirst)
{
    const QString slot = QStringLiteral("AutoTask0");
    const PanelCase cases[] = {
        {"Remove selected entry, Yes", {{{"alt+m"}, "alt+y"}}, {},
         [](const Home &h) { EXPECT_EQ(listIn(h, "MyBackup"), listOf({"Beta.buj"})); }},
        {"Remove selected entry, No", {{{"alt+m"}, "alt+n"}}, {},
         [](const Home &h) { EXPECT_EQ(listIn(h, "MyBackup"), listOf({"Alpha.buj", "Beta.buj"})); }},
        {"slot 1: Run, Yes", {{{"ctrl+1", "alt+r"}, "alt+y"}}, backedUp,
         [](const Home &h) {
             EXPECT_TRUE(backedUp(h));
             EXPECT_TRUE(logOf(h).contains("Alpha")) << qPrintable(logOf(h));
         },
         QStringLiteral("=> Automatic backup 1: Alpha$")},
        {"slot 1: Run, No", {{{"ctrl+1", "alt+r"}, "alt+n"}}, {},
         [](const Home &h) {
             EXPECT_FALSE(backedUp(h));
             EXPECT_FALSE(logOf(h).contains("Alpha")) << qPrintable(logOf(h));
         }},
        {"slot 1: Delete, Yes", {{{"ctrl+1", "alt+d"}, "alt+y"}}, {},
         [&](const Home &h) {
             EXPECT_TRUE(sectionLines(h, slot).filter(QRegularExpression("^(Name|Caption)=.")).isEmpty())
                 << qPrintable(sectionLines(h, slot).join('\n'));
         }},
        {"slot 1: Delete, No", {{{"ctrl+1", "alt+d"}, "alt+n"}}, {},
         [&](const Home &h) {
             EXPECT_TRUE(sectionLines(h, slot).contains("Name=" + h.tasks() + "Alpha.buj"))
                 << qPrintable(sectionLines(h, slot).join('\n'));
         }},
    };
    for (const PanelCase &c : cases)
        run(c);
}

// The restore, verify and cleanup lists: "Sort", "Remove" (the first, selected entry) and
// "Remove all" ask first; the list is stored as the answer left it.
TEST_F(WindowButtonsTest, ToolListButtonsAskFirst)
{
    const struct {
        const char *section, *extension, *page;
    } kinds[] = {{"MyRestore", "rsj", "ctrl+r"}, {"MyVerify", "vfj", "ctrl+v"}, {"MyCleanup", "cuj", "ctrl+c"}};
    const struct {
        const char *button;
        const char *answer;
        QStringList left; // the list as the answer leaves it
    } buttons[] = {
        {"alt+s", "alt+y", {"Alpha", "Mike", "Zulu"}},
        {"alt+m", "alt+y", {"Alpha", "Mike"}},
        {"alt+a", "alt+y", {}},
    };
    for (const auto &kind : kinds) {
        for (const auto &button : buttons) {
            const QString what = QStringLiteral("%1 %2").arg(QLatin1String(kind.section), QLatin1String(button.button));
            const QStringList left = named(kind.extension, button.left);
            run({qPrintable(what), {{{"ctrl+r", kind.page, button.button}, button.answer}}, {},
                 [&](const Home &h) { EXPECT_EQ(listIn(h, kind.section), listOf(left)); }});
        }
    }
    // No leaves the list as it was (one kind each).
    const QStringList unsorted{"Zulu", "Alpha", "Mike"};
    for (int i = 0; i < 3; ++i) {
        const auto &kind = kinds[i];
        const QString what = QStringLiteral("%1 %2, No").arg(QLatin1String(kind.section), QLatin1String(buttons[i].button));
        run({qPrintable(what), {{{"ctrl+r", kind.page, buttons[i].button}, "alt+n"}}, {},
             [&](const Home &h) { EXPECT_EQ(listIn(h, kind.section), listOf(named(kind.extension, unsorted))); }});
    }
}

// The verify list's "Start" (Alt+V on its page) asks before it verifies the selected task: Yes
// verifies it (the run in the log), No starts nothing.
TEST_F(WindowButtonsTest, VerifyStartAsksFirst)
{
    const PanelCase cases[] = {
        {"Yes", {{{"ctrl+r", "ctrl+v", "alt+v"}, "alt+y"}},
         [](const Home &h) { return logOf(h).contains("Status:"); },
         [](const Home &h) {
             EXPECT_TRUE(logOf(h).contains("Verify task: Zulu.vfj")) << qPrintable(logOf(h));
             EXPECT_TRUE(logOf(h).contains("Status: OK")) << qPrintable(logOf(h));
         }},
        {"No", {{{"ctrl+r", "ctrl+v", "alt+v"}, "alt+n"}}, {},
         [](const Home &h) { EXPECT_FALSE(logOf(h).contains("Verify task")) << qPrintable(logOf(h)); }},
    };
    for (const PanelCase &c : cases)
        run(c);
}

// One step on a control: the keys sent to a window (a title; empty: the Control Panel) and the
// window they open (a title; empty: none), which the next step's keys may answer.
struct ControlStep {
    QString to;
    QStringList press;
    QString opens;
    QString typed = {}; // typed before the keys
};

// A control of the shipped program: the steps that press it and answer what it opens, then what
// the home holds once the window was closed.
struct ControlCase {
    const char *what;
    std::function<void(const Home &)> prepare;
    std::vector<ControlStep> steps;
    std::function<void(const Home &)> check;
};

class ShippedControlsTest : public kvtest::DesktopTest
{
protected:
    void run(const ControlCase &ACase)
    {
        SCOPED_TRACE(ACase.what);
        Home home(*m_desktop);
        furnish(home);
        if (ACase.prepare)
            ACase.prepare(home);
        QProcess program;
        program.setProcessEnvironment(home.env);
        program.start(QStringLiteral(KV_WINDOW_PATH), {"-noupdate"});
        ASSERT_TRUE(program.waitForStarted(kvtest::scaledMs(10000)));
        const auto gone = [&program] { return program.state() == QProcess::NotRunning || kvtest::waitForEnd(program, 1); };
        const auto fail = [&](const QString &AWhat) {
            ADD_FAILURE() << AWhat.toStdString() << "; shown: " << m_desktop->titles().join(" | ").toStdString() << "\n"
                          << program.readAllStandardError().toStdString();
            program.kill();
            program.waitForFinished(kvtest::scaledMs(10000));
        };
        const QString panel = m_desktop->waitForWindow(PanelWindow, gone);
        if (panel.isEmpty())
            return fail(QStringLiteral("no Control Panel"));
        QString last = panel;
        for (const ControlStep &step : ACase.steps) {
            const QString target = step.to.isEmpty() ? panel : m_desktop->waitForWindow(step.to, gone);
            if (target.isEmpty())
                return fail(QStringLiteral("no window ") + step.to);
            if (!step.typed.isEmpty())
                m_desktop->type(target, step.typed);
            m_desktop->keys(target, step.press);
            // A window answered is gone before the next keys, which would reach it otherwise.
            if (!step.to.isEmpty() && step.opens.isEmpty() && !m_desktop->waitForNoWindow(step.to))
                return fail(QStringLiteral("still open: ") + step.to);
            if (step.opens.isEmpty())
                continue;
            if (m_desktop->waitForWindow(step.opens, gone).isEmpty())
                return fail(QStringLiteral("nothing opened by ") + step.press.join(u' ') + QStringLiteral(", expected ") + step.opens);
        }
        // Whatever the steps left open is closed before the window: the steps end on the panel.
        m_desktop->keys(panel, {"Escape"});
        if (!kvtest::waitForEnd(program, 120000))
            return fail(QStringLiteral("still running after Escape"));
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        ACase.check(home);
    }
};

QString taskText(const Home &AHome, const QString &AName)
{
    return kvtest::textOf(AHome.tasks() + AName);
}

// Each control that the program's services make work, pressed in the shipped program: what it
// opens, and what it leaves in the home.
TEST_F(ShippedControlsTest, EveryControlOfTheServicesActs)
{
    const QString logDir = QStringLiteral(".config/Kelvex6/");
    const ControlCase cases[] = {
        {"Backup page: Shortcut", {},
         {{{}, {"alt+t"}, "^Create Desktop shortcut to start backups$"}, {"^Create Desktop shortcut to start backups$", {"Return"}, {}}},
         [](const Home &h) {
             EXPECT_FALSE(kvtest::relativeFilesBelow(h.path(".")).filter(QRegularExpression("Kv-Bu-Alpha.*\\.desktop$")).isEmpty())
                 << qPrintable(kvtest::relativeFilesBelow(h.path(".")).join('\n'));
         }},
        {"Backup page: Task Scheduler", {},
         {{{}, {"alt+h"}, "^Backup$"},
          {"^Backup$", {"Return"}, {}},
          {{}, {}, "^Scheduled Task Wizard"},
          {"^Scheduled Task Wizard", {"Escape"}, {}}},
         [](const Home &) {}},
        {"Backup page: the log panel", {},
         {{{}, {"alt+g"}, "^Settings for Backup log$"},
          {"^Settings for Backup log$", {"Escape"}, {}}},
         [](const Home &) {}},
        {"Backup page: the log panel, OK writes the task",
         [](const Home &h) { QFile::copy(h.tasks() + "Alpha.buj", h.path("Alpha.before")); },
         {{{}, {"alt+g"}, "^Settings for Backup log$"},
          {"^Settings for Backup log$", {"alt+v"}, "^Settings for Backup log$"},
          {"^Settings for Backup log$", {"Return"}, {}}},
         [](const Home &h) {
             const QRegularExpression logFile(QStringLiteral("\nLogFile=(\\d+)"));
             const QString before = logFile.match(kvtest::textOf(h.path("Alpha.before"))).captured(1);
             const QString after = logFile.match(taskText(h, "Alpha.buj")).captured(1);
             EXPECT_FALSE(after.isEmpty()) << qPrintable(taskText(h, "Alpha.buj"));
             EXPECT_NE(after, before) << qPrintable(taskText(h, "Alpha.buj"));
         }},
        {"Backup page: the error image, Ignore",
         [](const Home &h) {
             h.write(h.settings(), kvtest::textOf(h.settings()).replace("[Config]\r\n", "[Config]\r\nErrorCount=2\r\n"));
         },
         {{{}, {"alt+u"}, "^Kelvex$"}, {"^Kelvex$", {"shift+Tab", "space"}, {}}},
         [](const Home &h) {
             EXPECT_TRUE(sectionLines(h, "Config").contains("ErrorCount=0")) << qPrintable(sectionLines(h, "Config").join('\n'));
         }},
        {"Backup page: the error image after a failed unattended run, Ignore",
         [](const Home &h) {
             // A run as cron starts it, whose source folder is gone (exit code 3), before the window.
             QProcessEnvironment env = h.env;
             env.insert("QT_QPA_PLATFORM", "offscreen");
             QProcess run;
             run.setProcessEnvironment(env);
             run.start(QStringLiteral(KV_KELVEX_PATH), {"-noupdate", "-force", "-prompt:quiet",
                                                        h.backupTask("Gone.buj", h.path("gone"), h.path("dest-gone"))});
             ASSERT_TRUE(kvtest::waitForEnd(run, 60000));
             EXPECT_EQ(run.exitCode(), 3) << run.readAllStandardError().constData();
             EXPECT_TRUE(sectionLines(h, "Config").contains("ErrorCount=1")) << qPrintable(sectionLines(h, "Config").join('\n'));
         },
         {{{}, {"alt+u"}, "^Kelvex$"}, {"^Kelvex$", {"shift+Tab", "space"}, {}}},
         [](const Home &h) {
             EXPECT_TRUE(sectionLines(h, "Config").contains("ErrorCount=0")) << qPrintable(sectionLines(h, "Config").join('\n'));
         }},
        {"Delete task files: the task leaves the list at once", {},
         {{{}, {"F10", "Down", "Down", "Return"}, "^Delete selected tasks$"},
          {"^Delete selected tasks$", {"Return"}, QuestionWindow, QStringLiteral("Beta.buj")},
          {QuestionWindow, {"alt+y"}, {}}},
         [](const Home &h) {
             EXPECT_FALSE(QFileInfo::exists(h.tasks() + "Beta.buj"));
             EXPECT_EQ(listIn(h, "MyBackup"), listOf({"Alpha.buj"}));
         }},
        {"Tools page: Delete log acts on the verify task shown",
         [&](const Home &h) {
             h.write(h.tasks() + "Zulu.vfj", kvtest::textOf(h.tasks() + "Zulu.vfj") + "LogName=V-own.log\r\n");
             kvtest::writeFile(h.path(logDir + "V-own.log"), "verify log\n");
             kvtest::writeFile(h.path(logDir + "Kelvex.log"), "program log\n");
         },
         {{{}, {"ctrl+r", "ctrl+v", "F10", "Down", "Right", "Down", "Return"}, QuestionWindow}, {QuestionWindow, {"alt+y"}, {}}},
         [&](const Home &h) {
             EXPECT_FALSE(QFileInfo::exists(h.path(logDir + "V-own.log")));
             EXPECT_TRUE(QFileInfo::exists(h.path(logDir + "Kelvex.log")));
         }},
        {"Task editor: Show log", [&](const Home &h) { kvtest::writeFile(h.path(logDir + "Kelvex.log"), "program log\n"); },
         {{{}, {"ctrl+e"}, "^Kelvex - Configure backup task"},
          {"^Kelvex - Configure backup task", {"alt+l"}, "^Kelvex - Show log file"},
          {"^Kelvex - Show log file", {"Escape"}, {}},
          {"^Kelvex - Configure backup task", {"Escape"}, {}}},
         [](const Home &) {}},
    };
    for (const ControlCase &c : cases)
        run(c);
}

} // namespace
