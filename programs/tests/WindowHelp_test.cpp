// F1 in every window of the real programs opens its help page in the browser (a stand-in for
// xdg-open records what it was asked to open), and the log viewer opened at the end of a run
// comes up above the dialog that started the run. On a desktop of its own (Xvfb with openbox),
// keys sent as a person types them (XTEST, to the window that has the focus).
#include "testsupport/DesktopTest.h"
#include "testsupport/ProgramHome.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using kvtest::Home;

const QString HelpControlPanel = QStringLiteral("^Kelvex - Control Panel$");
const QString HelpEditor = QStringLiteral("^Kelvex - Configure backup task$");

// The address the programs of the build tree open for APage ("kv-task.html#ftp").
QString helpUrl(const QString &APage)
{
    const qsizetype hash = APage.indexOf(u'#');
    QUrl url =
        QUrl::fromLocalFile(QStringLiteral(KV_SOURCE_ROOT "/help/") + (hash < 0 ? APage : APage.left(hash)));
    if (hash >= 0)
        url.setFragment(APage.mid(hash + 1));
    return url.toString();
}

// A backup folder of two files, a second copy of them and a task file of one of the tools ($dest,
// $src and $back in AText name the folders).
void toolTask(const Home &AHome, const QString &AFile, const QString &AText)
{
    for (const char *folder : {"dest", "src"}) {
        kvtest::writeFile(AHome.path(QLatin1String(folder) + "/a.txt"), "alpha\n");
        kvtest::writeFile(AHome.path(QLatin1String(folder) + "/sub/b.txt"), "beta\n");
    }
    // A listed task: the Control Panel shown after a dialog asks nothing.
    AHome.backupTask("Alpha.buj", AHome.path("src"), AHome.path("dest"));
    AHome.write(AHome.settings(), "[MyBackup]\r\nCount=1\r\nTask0=Alpha.buj\r\n");
    QString text = AText;
    text.replace("$dest", AHome.path("dest"))
        .replace("$src", AHome.path("src"))
        .replace("$back", AHome.path("back"));
    AHome.write(AHome.tasks() + AFile, text);
}

// One window program started in a fresh home, on the test's desktop, with the recording
// xdg-open first on its PATH; ended with SIGTERM when the test is done with it.
class Program
{
public:
    Program(const kvtest::Desktop &ADesktop, const std::function<void(Home &)> &APrepare) : home(ADesktop)
    {
        kvtest::writeFile(home.path("bin/xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.args\"\n");
        QFile::setPermissions(home.path("bin/xdg-open"), QFileDevice::Permissions(0x7755));
        home.env.insert("PATH", home.path("bin") + u':' + home.env.value("PATH"));
        if (APrepare)
            APrepare(home);
    }
    ~Program()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!kvtest::waitForEnd(process, 30000)) {
            process.kill();
            process.waitForFinished(kvtest::scaledMs(10000));
        }
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    bool start(const QString &AProgram, const QStringList &AArgs)
    {
        process.setProcessEnvironment(home.env);
        process.start(AProgram, AArgs);
        return process.waitForStarted(kvtest::scaledMs(10000));
    }
    [[nodiscard]] bool gone()
    {
        return process.state() == QProcess::NotRunning || kvtest::waitForEnd(process, 1);
    }
    // What xdg-open was asked to open, one line a call.
    [[nodiscard]] QString opened() const
    {
        const QString args = home.path("bin/xdg-open.args");
        return QFileInfo::exists(args) ? QString::fromUtf8(kvtest::readFile(args)) : QString();
    }

    Home home;
    QProcess process;
};

class WindowHelpTest : public kvtest::DesktopTest
{
protected:
    WindowHelpTest() : DesktopTest({QStringLiteral("xwininfo")}) {}

    // Waits for a window titled ATitle of AProgram; reports what is shown when none comes.
    QString window(Program &AProgram, const QString &ATitle) const
    {
        const QString id = m_desktop->waitForWindow(ATitle, [&AProgram] { return AProgram.gone(); });
        if (id.isEmpty())
            ADD_FAILURE() << "no window \"" << ATitle.toStdString()
                          << "\"; shown: " << m_desktop->titles().join(" | ").toStdString() << "\n"
                          << AProgram.process.readAllStandardError().toStdString();
        return id;
    }
    // The size of AWindow's client area.
    QPoint size(const QString &AWindow) const
    {
        const QString info = m_desktop->tool(QStringLiteral("xwininfo"), {"-id", AWindow});
        const auto number = [&info](const char *AName) {
            const QRegularExpression re(QStringLiteral("%1:\\s+(\\d+)").arg(QLatin1String(AName)));
            return re.match(info).captured(1).toInt();
        };
        return {number("Width"), number("Height")};
    }
    // A mouse click on AWindow at APos (from its top left corner; negative: from the right or
    // bottom edge) for the buttons that have no key of their own.
    void click(const QString &AWindow, QPoint APos) const
    {
        const QPoint s = size(AWindow);
        const int x = APos.x() < 0 ? s.x() + APos.x() : APos.x();
        const int y = APos.y() < 0 ? s.y() + APos.y() : APos.y();
        (void)m_desktop->tool(QStringLiteral("xdotool"), {"windowactivate", "--sync", AWindow});
        (void)m_desktop->tool(QStringLiteral("xdotool"), {"mousemove", "--sync", "--window", AWindow,
                                                          QString::number(x), QString::number(y)});
        (void)m_desktop->tool(QStringLiteral("xdotool"), {"click", "1"});
    }
    void activate(const QString &AWindow) const
    {
        (void)m_desktop->tool(QStringLiteral("xdotool"), {"windowactivate", "--sync", AWindow});
    }
    // The window that has the focus (decimal, as xdotool prints ids).
    QString active() const
    {
        const QString text = m_desktop->tool(QStringLiteral("xprop"), {"-root", "_NET_ACTIVE_WINDOW"});
        static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
        return QString::number(hex.match(text).captured(0).toULongLong(nullptr, 16));
    }
    // The managed windows from the bottom to the top, as the window manager stacks them (ids in
    // the decimal form xdotool prints).
    QStringList stacking() const
    {
        const QString text = m_desktop->tool(QStringLiteral("xprop"), {"-root", "_NET_CLIENT_LIST_STACKING"});
        QStringList ids;
        static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
        for (const auto &m : hex.globalMatch(text))
            ids << QString::number(m.captured(0).toULongLong(nullptr, 16));
        return ids;
    }
};

// One window and the page its F1 opens.
struct HelpWindow
{
    const char *what;
    const char *program;
    std::function<void(Home &)> prepare;
    std::function<QStringList(Home &)> arguments;
    QString title; // the window that gets F1
    QString page;  // the page F1 opens, with its anchor
    // The windows on the way there: each given keys or, without, clicked at a place.
    struct Step
    {
        QString title;
        QPoint click;
        QStringList keys = {};
    };
    std::vector<Step> before = {};
};

// Where the button column of the task editor has "New" and "Task Scheduler".
constexpr QPoint EditorNew(50, 21);
constexpr QPoint EditorScheduler(50, 218);
// The editor's "FTP server" choice (FTP settings for a task with a local destination), and the
// first of its directories to be backed up.
constexpr QPoint EditorFtp(512, 62);
constexpr QPoint EditorFirstSource(200, 164);

TEST_F(WindowHelpTest, F1OpensTheHelpPageOfEveryWindow)
{
    const auto listed = [](Home &h) {
        h.backupTask("Alpha.buj", h.path("src"), h.path("dest"));
        h.write(h.settings(), "[MyBackup]\r\nCount=1\r\nTask0=Alpha.buj\r\n");
    };
    // A listed task whose source folder exists (its subfolder tree is shown).
    const auto sourced = [&listed](Home &h) {
        listed(h);
        kvtest::writeFile(h.path("src/sub/a.txt"), "alpha\n");
    };
    const auto tool = [](const char *AFile, const char *AText) {
        return std::pair{[=](Home &h) { toolTask(h, QLatin1String(AFile), QLatin1String(AText)); },
                         [=](Home &h) {
                             return QStringList{"-noupdate", h.tasks() + QLatin1String(AFile)};
                         }};
    };
    const auto restore = tool("Back.rsj", "[Restore]\r\nSource=$dest\r\nDestDir=$back\r\n");
    const auto verify = tool("Check.vfj", "[Verify]\r\nSource=$dest\r\nDestDir=$src\r\nOrigin=0\r\n");
    const auto cleanup = tool("Tidy.cuj", "[Cleanup]\r\nDirectory=$dest\r\n");
    const auto panel = [](Home &) { return QStringList{"-noupdate"}; };
    const auto editTask = [](Home &h) { return QStringList{"-noupdate", "-edit", h.tasks() + "Alpha.buj"}; };
    const HelpWindow windows[] = {
        {"KvMailSafe",
         KV_MAILSAFE_WINDOW_PATH,
         [](Home &h) {
             // A profile with a mail folder, and the backup folder chosen before.
             const QString app = h.path(".thunderbird/");
             kvtest::writeFile(app + "profiles.ini",
                               "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\n"
                               "IsRelative=1\nPath=Profiles/abc.default\nDefault=1\n");
             kvtest::writeFile(app + "Profiles/abc.default/prefs.js", "user_pref(\"mail.x\", 1);\n");
             kvtest::writeFile(app + "Profiles/abc.default/Mail/Local Folders/Inbox", "mail\n");
             kvtest::writeFile(h.path(".config/Kelvex6/KvMailSafe.ini"),
                               "[Config]\nBackupDirectory=" + h.path("mailbackup").toUtf8() + "\n");
         },
         {},
         "^Backup and restore Thunderbird mail data$",
         "kv-mailsafe.html"},
        {"the Control Panel", KV_WINDOW_PATH, listed, panel, HelpControlPanel, "kv-panel.html"},
        {"the Control Panel's automatic backups",
         KV_WINDOW_PATH,
         listed,
         panel,
         HelpControlPanel,
         "kv-auto.html",
         {{HelpControlPanel, {}, {"ctrl+a"}}}},
        {"the Control Panel's restore tasks",
         KV_WINDOW_PATH,
         listed,
         panel,
         HelpControlPanel,
         "kv-panel.html#rest",
         {{HelpControlPanel, {}, {"ctrl+r"}}}},
        {"the Control Panel's verify tasks",
         KV_WINDOW_PATH,
         listed,
         panel,
         HelpControlPanel,
         "kv-panel.html#verify",
         {{HelpControlPanel, {}, {"ctrl+r"}}, {HelpControlPanel, {}, {"ctrl+v"}}}},
        {"the Control Panel's cleanup tasks",
         KV_WINDOW_PATH,
         listed,
         panel,
         HelpControlPanel,
         "kv-panel.html#cleanup",
         {{HelpControlPanel, {}, {"ctrl+r"}}, {HelpControlPanel, {}, {"ctrl+c"}}}},
        {"the Control Panel's scheduled tasks",
         KV_WINDOW_PATH,
         listed,
         panel,
         HelpControlPanel,
         "kv-sched.html",
         {{HelpControlPanel, {}, {"ctrl+p"}}}},
        {"the Control Panel's preferences",
         KV_WINDOW_PATH,
         listed,
         panel,
         "^Preferences$",
         "kv-prefs.html",
         // The main menu (F10), its third item "Preferences", there the first, "Settings".
         {{HelpControlPanel, {}, {"F10", "Down", "Down", "Down", "Right", "Return"}}}},
        {"the task editor of a task with a local destination", KV_WINDOW_PATH, listed, editTask, HelpEditor,
         "kv-task.html#budialog"},
        {"the FTP settings", KV_WINDOW_PATH, listed, editTask, "^FTP connection settings$", "kv-task.html#ftp",
         {{HelpEditor, EditorFtp}}},
        {"the directory patterns",
         KV_WINDOW_PATH,
         sourced,
         editTask,
         "^Patterns for directory selection$",
         "kv-selections.html#subdir",
         // The directory picked, then the directory filters' "Edit" by its key.
         {{HelpEditor, EditorFirstSource}, {HelpEditor, {}, {"ctrl+shift+d"}}}},
        {"the task editor of an FTP task", KV_WINDOW_PATH,
         [](Home &h) {
             kv::BackupTask t;
             t.SetTaskDefaults();
             t.Settings.BuFtp = true;
             t.Settings.FtpPar.Host = QStringLiteral("127.0.0.1");
             t.Settings.FtpPar.Directory = QStringLiteral("backup");
             auto source = std::make_unique<kv::TExtensionList>(t.DefaultTimePeriod(), kv::sdmNormal);
             source->VPath = source->SPath = h.path("src");
             t.SourceDirs.push_back(std::move(source));
             QDir().mkpath(h.tasks());
             EXPECT_TRUE(t.WriteTaskFile(h.tasks() + "Alpha.buj"));
         },
         editTask, HelpEditor, "kv-task.html#ftp"},
        {"the restore dialog", KV_WINDOW_PATH, restore.first, restore.second,
         "^Restore files from backup - Back$", "kv-restore.html"},
        {"the verify dialog", KV_WINDOW_PATH, verify.first, verify.second, "^Verify backed-up files - Check$",
         "kv-verify.html"},
        {"the cleanup dialog", KV_WINDOW_PATH, cleanup.first, cleanup.second,
         "^Clean up backup directory - Tidy$", "kv-clean.html"},
        {"the new-task wizard",
         KV_WINDOW_PATH,
         listed,
         editTask,
         "^Backup wizard$",
         "kv-intro.html",
         {{HelpEditor, EditorNew}}},
        {"the scheduled-task wizard",
         KV_WINDOW_PATH,
         listed,
         editTask,
         "^Scheduled Task Wizard",
         "kv-sched.html",
         {{HelpEditor, EditorScheduler}, {"^Backup$", {}, {"Return"}}}},
        {"KvWatchdog", KV_WATCHDOG_WINDOW_PATH, {}, {}, "^File change monitoring", "kv-watchdog.html"},
    };
    for (const HelpWindow &w : windows) {
        SCOPED_TRACE(w.what);
        Program program(*m_desktop, w.prepare);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(
            program.start(QLatin1String(w.program), w.arguments ? w.arguments(program.home) : QStringList()));
        bool shown = true;
        for (const HelpWindow::Step &step : w.before) {
            const QString id = window(program, step.title);
            shown = !id.isEmpty();
            if (!shown)
                break;
            if (step.keys.isEmpty())
                click(id, step.click);
            else
                m_desktop->keys(id, step.keys);
        }
        if (!shown)
            continue;
        const QString id = window(program, w.title);
        if (id.isEmpty())
            continue;
        m_desktop->keys(id, {"F1"});
        const QString expected = helpUrl(w.page) + u'\n';
        EXPECT_TRUE(kvtest::waitUntil([&] { return program.opened() == expected; }))
            << "opened: " << program.opened().toStdString() << "expected: " << expected.toStdString()
            << "shown: " << m_desktop->titles().join(" | ").toStdString();
        EXPECT_TRUE(QFileInfo(QUrl(expected.trimmed()).toLocalFile()).isFile()) << "the page ships";
    }
}

// Where the start button of the restore, verify and cleanup dialogs is: left of "Close" at the
// bottom right corner.
constexpr QPoint ToolStart(-125, -32);

// After a run started from the restore, verify or cleanup dialog, "Log" in the progress window
// shows the run's log above the dialog and the Control Panel, and with the focus; once more after
// the dialog came to the front again, with the viewer still open. The dialog is reached as users
// reach it: "Edit" on the task's list of the Control Panel's Tools page (and, for the restore
// task, handed over by a second start as a file manager does).
TEST_F(WindowHelpTest, TheLogOfARunFromAToolDialogComesUpOnTop)
{
    const struct
    {
        const char *file;
        const char *text;
        const char *title;
        const char *confirm; // the window that shows the candidates before the run changes anything
        const char *section; // the Tools page's list of the task
        const char *key;     // the window's key that shows that list
        bool handOver;       // the way there: a second start with the file, else the Tools page
    } tools[] = {
        {"Back.rsj", "[Restore]\r\nSource=$dest\r\nDestDir=$back\r\n", "^Restore files from backup - Back$",
         "^Restore files \\[Back \\]$", "MyRestore", "ctrl+r", false},
        {"Check.vfj", "[Verify]\r\nSource=$dest\r\nDestDir=$src\r\nOrigin=0\r\n",
         "^Verify backed-up files - Check$", nullptr, "MyVerify", "ctrl+v", false},
        {"Tidy.cuj", "[Cleanup]\r\nDirectory=$dest\r\n", "^Clean up backup directory - Tidy$", nullptr, "MyCleanup",
         "ctrl+c", false},
        {"Back.rsj", "[Restore]\r\nSource=$dest\r\nDestDir=$back\r\n", "^Restore files from backup - Back$",
         "^Restore files \\[Back \\]$", "MyRestore", "ctrl+r", true},
    };
    for (const auto &t : tools) {
        SCOPED_TRACE(std::string(t.file) + (t.handOver ? " handed over" : " from the Tools page"));
        Program program(*m_desktop, [&t](Home &h) {
            toolTask(h, QLatin1String(t.file), QLatin1String(t.text));
            h.write(h.settings(), QStringLiteral("[MyBackup]\r\nCount=1\r\nTask0=Alpha.buj\r\n[%1]\r\nCount=1\r\nTask0=%2\r\n")
                                      .arg(QLatin1String(t.section), QLatin1String(t.file)));
        });
        ASSERT_TRUE(program.start(QStringLiteral(KV_WINDOW_PATH), {"-noupdate"}));
        const QString panel = window(program, HelpControlPanel);
        if (panel.isEmpty())
            continue;
        Program handOver(*m_desktop, {});
        if (t.handOver) {
            // Opened as a file manager opens it while Kelvex runs: the running program shows the dialog.
            handOver.home.env = program.home.env;
            ASSERT_TRUE(handOver.start(QStringLiteral(KV_WINDOW_PATH),
                                       {"-noupdate", program.home.tasks() + QLatin1String(t.file)}));
        } else {
            // The Tools page first (Ctrl+C copies on the backup page); the list takes the focus
            // with its key; "Edit" opens the task picked there.
            m_desktop->keys(panel, {"ctrl+r", QLatin1String(t.key), "alt+e"});
        }
        const QString dialog = window(program, QLatin1String(t.title));
        if (dialog.isEmpty())
            continue;
        for (const bool again : {false, true}) {
            SCOPED_TRACE(again ? "the viewer open behind the dialog" : "the first log");
            if (again) {
                // The restored files go, so the run restores them again.
                QDir(program.home.path("back")).removeRecursively();
                activate(dialog);
                EXPECT_TRUE(kvtest::waitUntil([&] { return stacking().endsWith(dialog); }, 10000));
            }
            click(dialog, ToolStart);
            if (t.confirm) {
                // The candidates' "Yes" is at the bottom right, left of "No".
                const QString confirm = window(program, QLatin1String(t.confirm));
                if (confirm.isEmpty())
                    break;
                click(confirm, QPoint(-150, -31));
            }
            // The progress window stays at the end of the run with "Done" focused; "Log" is next.
            const QString progress =
                window(program, QStringLiteral("=> .* task: ") + QLatin1String(t.file) + u'$');
            if (progress.isEmpty())
                break;
            m_desktop->keys(progress, {"Tab", "space"});
            const QString viewer = window(program, QStringLiteral("^Kelvex - Show log file "));
            if (viewer.isEmpty())
                break;
            const bool onTop = kvtest::waitUntil(
                [&] {
                    const QStringList ids = stacking();
                    return ids.endsWith(viewer) && ids.contains(dialog) && ids.contains(panel) && active() == viewer;
                },
                10000);
            EXPECT_TRUE(onTop) << "stacking: " << stacking().join(' ').toStdString() << "; focused " << active().toStdString() << "; viewer "
                               << viewer.toStdString() << ", dialog " << dialog.toStdString()
                               << ", Control Panel " << panel.toStdString()
                               << "; shown: " << m_desktop->titles().join(" | ").toStdString();
        }
    }
}

} // namespace
