// The main window's menus by the items' object names: companion programs started from the
// program's folder (stand-in scripts record their arguments), old logs deleted after the date
// dialog, task files deleted under the lock-file and slot rules, the error status, and the items
// that open what the shell provides; the menus' and the date dialog's pictures.
#include "mainwindow/forms/MainMenus.h"
#include "mainwindow/forms/SelectDateDlg.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "mainwindow/autobackup/AutoTask.h"
#include "mainwindow/autobackup/AutoTaskList.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Wraps a path in a callable, for services that ask for their folder each time. The path is
// captured by value, so the callable does not depend on the caller's string.
std::function<QString()> fixed(const QString &APath)
{
    return [APath] { return APath; };
}

// Builds the menus over a temporary folder tree. Callbacks write what they were asked into the m_
// lists, and questions are answered by m_dialogs. A test adjusts the result of services(), passes
// it to menus() and then calls trigger() with an item's object name; trigger() needs m_menus to be
// set.
class MainMenusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char *folder : {"prog", "logs", "tasks", "settings"})
            QDir().mkpath(m_dir.filePath(QLatin1String(folder)));
        // One slot that uses Nightly.buj. The deletion test relies on it, because a task in a slot
        // must be refused.
        m_slotList.push_back(std::make_unique<TAutoTask>(QStringLiteral("Nightly")));
        // The list holds base class pointers; the cast is valid because the element was created as
        // a TAutoTask one line earlier.
        static_cast<TAutoTask *>(m_slotList.back().get())->SetTaskPath(QStringLiteral("Nightly.buj"));
    }
    QString path(const QString &ARel) const { return m_dir.filePath(ARel); }
    // A stand-in for a companion program that writes its arguments, one per line, beside it.
    void standIn(const char *AName)
    {
        const QString script = path(QStringLiteral("prog/") + QLatin1String(AName));
        // One line per argument, renamed into place: a test never reads half a record.
        kvtest::writeFile(script, QStringLiteral("#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done > '%1.part'\n"
                                                 "mv '%1.part' '%1.args'\n")
                                      .arg(script)
                                      .toUtf8());
        // The script must be executable to be started like a real companion program.
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    TMainMenuServices services()
    {
        TMainMenuServices s;
        s.ProgramDir = path(QStringLiteral("prog"));
        s.LogDir = fixed(path(QStringLiteral("logs")));
        s.TaskDir = fixed(path(QStringLiteral("tasks")));
        s.SettingsDir = fixed(path(QStringLiteral("settings")));
        s.Slots = &m_slots;
        s.Settings = &m_settings;
        // Given as a pointer, so the menus can reset the test's own counter and a test can change
        // it between clicks.
        s.ErrorCount = &m_errorCount;
        s.CurrentTask = [this](TLogPage) { return m_current; };
        s.ShowTextFile = [this](const QString &AFile, int) { m_shown << AFile; };
        s.ForgetTask = [this](const QString &AFile, TTaskListOf) { m_forgotten << AFile; };
        // These callbacks append one word each, so a single comparison of m_shell checks both
        // which ones ran and in what order.
        s.EditSettings = [this] { m_shell << QStringLiteral("settings"); };
        s.ExportSettings = [this] { m_shell << QStringLiteral("export"); };
        s.ImportSettings = [this] { m_shell << QStringLiteral("import"); };
        s.CheckForUpdate = [this] { m_shell << QStringLiteral("update"); };
        s.ErrorStatusCleared = [this] { m_shell << QStringLiteral("cleared"); };
        return s;
    }
    TMainMenus &menus(TMainMenuServices AServices)
    {
        // Replacing the owner deletes the widget before it, together with the menus it owned as
        // their parent. m_menus is a plain pointer and is valid only as long as the current owner.
        m_owner = std::make_unique<QWidget>();
        m_menus = new TMainMenus(std::move(AServices), m_owner.get());
        return *m_menus;
    }
    void trigger(const char *AName)
    {
        QAction *action = m_menus->Item(QLatin1String(AName));
        // A failed ASSERT leaves only this helper, not the test that called it, but it still marks
        // the test as failed.
        ASSERT_TRUE(action) << AName;
        action->trigger();
    }
    void aged(const char *AName, const char *AAge)
    {
        const QString file = path(QStringLiteral("logs/") + QLatin1String(AName));
        kvtest::writeFile(file, "log");
        // touch sets the file's time from a relative phrase such as "5 months ago", so the ages
        // stay right on whatever day the test runs.
        ASSERT_EQ(QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-d"), QLatin1String(AAge), file}), 0);
    }

    // The order of the members matters, since they are destroyed from last to first: m_owner and
    // its menus go before the slots, settings and dialogs they use. For the same reason m_slotList
    // stands before m_slots, and m_dialogs before m_scope.
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<AutoTaskSlot>> m_slotList;
    TAutoTaskList m_slots{m_slotList};
    TKvSettings m_settings;
    int m_errorCount = 3;
    QString m_current;
    QStringList m_shown, m_forgotten, m_shell;
    ScriptedDialogService m_dialogs;
    DialogServiceScope m_scope{m_dialogs};
    std::unique_ptr<QWidget> m_owner;
    TMainMenus *m_menus = nullptr;
};

QStringList recorded(const QString &AScript)
{
    QStringList lines = QString::fromUtf8(kvtest::readFile(AScript + QStringLiteral(".args"))).split(u'\n');
    // Every argument ends with a newline, so split() leaves one empty piece at the end. With no
    // arguments the file is empty, that piece is the only one, and the result is an empty list. An
    // empty argument in the middle is kept.
    lines.removeLast();
    return lines;
}

} // namespace

TEST_F(MainMenusTest, CompanionProgramsStartFromTheProgramsFolder)
{
    for (const char *name : {"kvrestore", "kvstarter", "kvwatchdog"})
        standIn(name);
    m_current = path(QStringLiteral("tasks/Zip task.buj"));
    auto ini = TUnicodeIniFile::CreateForWrite(m_current);
    // The placeholder in the destination is there to show what is passed on: the path given to the
    // program stops before %date%.
    ini->WriteString(QStringLiteral("Global"), QStringLiteral("Destination"), path(QStringLiteral("backups/%date%")));
    ini->WriteString(QStringLiteral("Global"), QStringLiteral("DestMode"), QStringLiteral("4"));
    ini->WriteString(QStringLiteral("Global"), QStringLiteral("ZipName"), QStringLiteral("KV-Zip-%date%"));
    // The file must be written completely before the menu item reads the current task.
    ASSERT_FALSE(ini->Close().failed());
    menus(services());

    trigger("pmiRestoreFromZip");
    const QString restore = path(QStringLiteral("prog/kvrestore"));
    // The program runs in its own process, so the test waits for its record. The file appears only
    // by the final rename and is then complete.
    ASSERT_TRUE(kvtest::waitUntil([&] { return QFile::exists(restore + QStringLiteral(".args")); }));
    // "-zip" is followed by an empty argument, which must arrive as an argument of its own, and
    // then by the folder "backups/" without the placeholder.
    EXPECT_EQ(recorded(restore),
              QStringList({QStringLiteral("-zip"), QString(), "-path:" + path(QStringLiteral("backups/"))}));

    trigger("pmiKvMon");
    ASSERT_TRUE(kvtest::waitUntil([&] { return QFile::exists(path(QStringLiteral("prog/kvwatchdog.args"))); }));
    // The monitor is started without arguments, which gives an empty record and not a missing one.
    EXPECT_TRUE(recorded(path(QStringLiteral("prog/kvwatchdog"))).isEmpty());

    // Programs that are not part of the suite and not beside it: greyed, saying why, never
    // ending in "not found".
    for (const auto &[item, program] : {std::pair{"pmiSched", "kvplaner"}, std::pair{"pmiTarnel", "tarnel"}}) {
        SCOPED_TRACE(item);
        auto *action = m_menus->Item(QLatin1String(item));
        ASSERT_TRUE(action);
        EXPECT_FALSE(action->isEnabled());
        EXPECT_EQ(action->toolTip(),
                  QStringLiteral("Not part of Kelvane on Linux: the program \"%1\" is not installed").arg(QLatin1String(program)));
        // A disabled QAction does not emit triggered(), so this must have no effect. The check for
        // dialogs after the loop confirms it.
        trigger(item);
    }
    EXPECT_TRUE(m_dialogs.calls().isEmpty());
    EXPECT_TRUE(m_menus->Item(QStringLiteral("pmiRestoreFromZip"))->isEnabled());

    // The tray's sub-menu gets the same items.
    QMenu tray;
    // The program has to be in the list before AddProgramItems is called, as that call creates the
    // entries from it. The first one is named miApp00.
    m_menus->AppList().AddApp(QStringLiteral("Shell"), QStringLiteral("/bin/sh"));
    m_menus->AddProgramItems(&tray, true);
    EXPECT_TRUE(tray.findChild<QAction *>(QStringLiteral("pmiKvMailSafe")));
    ASSERT_TRUE(tray.findChild<QAction *>(QStringLiteral("miApp00")));
    EXPECT_EQ(tray.actions().constLast()->text(), QStringLiteral("Shell"));
}

TEST_F(MainMenusTest, OldLogsGoAfterTheDateDialogOnItsRelativePage)
{
    // With a limit of three months, the logs aged five and four months go and the one of two days
    // stays. "old.txt" is old enough but has another extension and must stay too.
    aged("old-1.log", "5 months ago");
    aged("old-2.log", "4 months ago");
    aged("fresh.log", "2 days ago");
    aged("old.txt", "5 months ago");
    m_settings.LogSettings.LogDelSettings = {3, 3, 0, 0.0};
    menus(services());
    const QDate expected = QDate::currentDate().addMonths(-3);
    // Has to be set up before the trigger, because the dialog opens while the item is handled. The
    // callback checks the preset values and then confirms them unchanged.
    kv::test::whenShown<TSelectDateDialog>([expected](TSelectDateDialog *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Delete Log files older than"));
        EXPECT_TRUE(d->rbRelative->isChecked());
        EXPECT_EQ(d->pcMode->currentWidget(), d->tsRelative);
        EXPECT_EQ(d->cbTimeUnit->currentText(), QStringLiteral("month(s)"));
        EXPECT_EQ(d->reCount->value(), 3);
        EXPECT_EQ(d->laDate->text(), "< " + QLocale().toString(expected, QLocale::ShortFormat));
        EXPECT_EQ(d->reCount->toolTip(), QStringLiteral("Number of month(s)"));
        d->OKBtn->click();
    });
    trigger("pmiDeleteLogs");
    ASSERT_FALSE(m_dialogs.calls().isEmpty());
    // Two files, old-1.log and old-2.log, which shows that neither the fresh log nor the text file
    // was counted.
    EXPECT_EQ(m_dialogs.calls().back().message.Text, path(QStringLiteral("logs")) + QStringLiteral("\r\n2 files deleted"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("logs/old-1.log"))));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("logs/fresh.log"))));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("logs/old.txt"))));
    EXPECT_EQ(m_settings.LogSettings.LogDelSettings.Count, 3);  // the choice is used once
}

TEST(SelectDateDialog, AFixedModeProposesSixMonthsBackAndReturnsTheDay)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TSelectDateDialog dialog;
    // A fixed clock makes the calculated dates independent of the day of the run.
    dialog.Now = [] { return QDateTime(QDate(2026, 7, 15), QTime(10, 30)); };
    // The leading 0 selects the fixed date page; the dialog must then show the day passed in here.
    TDateSelection selection{0, 2, 2, DateAndTimeToDateTime(QDate(2026, 1, 15), QTime(10, 30))};
    kv::test::whenShown<TSelectDateDialog>([](TSelectDateDialog *d) {
        EXPECT_TRUE(d->rbFixed->isChecked());
        EXPECT_EQ(d->DateTimePicker->date(), QDate(2026, 1, 15));
        d->rbRelative->click();
        d->cbTimeUnit->setCurrentIndex(1);
        d->reCount->setValue(2);
        // The second unit is weeks: 15 July 2026 less two weeks is 1 July.
        EXPECT_EQ(d->laDate->text(), "< " + QLocale().toString(QDate(2026, 7, 1), QLocale::ShortFormat));
        d->OKBtn->click();
    });
    ASSERT_TRUE(dialog.Execute(QPoint(10, 10), QStringLiteral("T"), selection));
    // The mode is the unit's index plus one: index 1 was chosen, so the mode is 2. A mode of 0
    // would be the fixed date.
    EXPECT_EQ(selection.Mode, 2);
    EXPECT_EQ(selection.Count, 2);
    EXPECT_EQ(selection.Auto, 2);
    // The date comes back as a whole day, with 10:30 cut to midnight, even though the relative
    // page was the one confirmed.
    EXPECT_EQ(selection.Date, DateAndTimeToDateTime(QDate(2026, 1, 15), QTime(0, 0)));
}

TEST_F(MainMenusTest, TaskFilesAreDeletedUnderTheLockAndSlotRules)
{
    // files[0] belongs to the fixture's slot and files[1] to none, so one pass covers both the
    // refusal and the deletion.
    QStringList files;
    for (const char *name : {"tasks/Nightly.buj", "tasks/Other.buj"}) {
        files << path(QLatin1String(name));
        kvtest::writeFile(files.back(), "x");
    }
    TMainMenuServices s = services();
    // Stands in for the file chooser and returns both files, as if they had been selected
    // together.
    s.ChooseTaskFiles = [&](const QString &, int AFilter) {
        EXPECT_EQ(AFilter, 1);
        return files;
    };
    menus(std::move(s));

    // The lock file's presence is enough; it is empty here. It stops the deletion with a single
    // message, before any file is asked about.
    kvtest::writeFile(path(QStringLiteral("settings/Kelvex.lock")), "");
    trigger("pmiDelete");
    ASSERT_EQ(m_dialogs.calls().size(), 1);
    EXPECT_EQ(m_dialogs.calls()[0].message.Text, QStringLiteral("A backup is currently running.\r\nDeleting a task is not possible!"));
    EXPECT_TRUE(QFile::exists(files[0]));
    EXPECT_TRUE(QFile::exists(files[1]));

    QFile::remove(path(QStringLiteral("settings/Kelvex.lock")));
    // Answers are used in the order they are queued, which follows the order of the files: first
    // the message for Nightly, then the question for Other.
    m_dialogs.answer(mrOk);   // the slot's refusal
    m_dialogs.answer(mrYes);  // delete the other
    trigger("pmiDelete");
    // One call from the locked attempt and two from this one.
    ASSERT_EQ(m_dialogs.calls().size(), 3);
    EXPECT_TRUE(m_dialogs.calls()[1].message.Text.endsWith(files[0]));
    EXPECT_EQ(m_dialogs.calls()[2].message.Text, "Delete Backup task\r\n\"" + files[1] + "\"?");
    EXPECT_TRUE(QFile::exists(files[0]));
    EXPECT_FALSE(QFile::exists(files[1]));
    // Only the file that was really deleted is reported, so the refused task stays in the lists.
    EXPECT_EQ(m_forgotten, QStringList{files[1]});
}

TEST_F(MainMenusTest, IgnoreResetsTheErrorCounterWithoutTheLog)
{
    menus(services());
    // Button 1 resets the counter without opening the log. The shell is told, so that it can
    // update its display.
    m_dialogs.answer(1);  // "Ignore"
    m_menus->sbErrorStatusClick();
    EXPECT_EQ(m_errorCount, 0);
    EXPECT_TRUE(m_shown.isEmpty());
    EXPECT_EQ(m_shell, QStringList{QStringLiteral("cleared")});

    // The menus see the new value through the pointer they were given, so they need not be built
    // again.
    m_errorCount = 2;
    m_dialogs.answer(-1);  // closed
    m_menus->sbErrorStatusClick();
    // Closing the question is no answer: the counter keeps its value.
    EXPECT_EQ(m_errorCount, 2);

    m_dialogs.answer(0);  // "Yes"
    m_menus->sbErrorStatusClick();
    EXPECT_EQ(m_errorCount, 0);
    // Button 0 also resets the counter, but shows the error log first or afterwards; it is the
    // only file shown in the whole test.
    EXPECT_EQ(m_shown, QStringList{path(QStringLiteral("logs/KvErrors.log"))});
}

TEST_F(MainMenusTest, TheShellsDialogsAreReachedByTheirItems)
{
    menus(services());
    for (const char *name : {"pmiSettings", "pmiExport", "pmiImport", "pmiCheckUpdate"})
        trigger(name);
    // Each item calls its own callback once, in the order of the triggers.
    EXPECT_EQ(m_shell, QStringList({"settings", "export", "import", "update"}));

    // A missing FTP log: the error with its full name; an existing one is deleted after the question.
    trigger("pmiDelFtpLog");
    EXPECT_EQ(m_dialogs.calls().back().message.Text,
              "File\r\n\"" + path(QStringLiteral("logs/KvFtp.log")) + "\"\r\nnot found!");
    // The file has to exist for the question to appear; otherwise the item ends in "not found", as
    // with the FTP log above.
    kvtest::writeFile(path(QStringLiteral("logs/KvSmtp.log")), "x");
    m_dialogs.answer(mrYes);
    trigger("pmiDelMailLog");
    EXPECT_EQ(m_dialogs.calls().back().message.Text, QStringLiteral("Delete mail delivery log file?"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("logs/KvSmtp.log"))));
}

TEST_F(MainMenusTest, HelpItemsOpenTheirTopicsAndAMissingChangelogIsReported)
{
    QStringList topics, urls;
    int page = 0;
    QList<int> resets;
    TMainMenuServices s = services();
    s.ShowHelp = [&](const QString &ATopic) { topics << ATopic; };
    s.OpenUrl = [&](const QString &AUrl) { urls << AUrl; };
    // Refers to the local variable, so the loop below changes the page without building the menus
    // again.
    s.HelpPage = [&] { return page; };
    s.ResetWindows = [&](int AFlags) { resets << AFlags; };
    menus(std::move(s));
    for (page = 0; page <= 6; ++page)
        trigger("pmiHelpContext");
    trigger("pmiHelpOverview");
    trigger("pmiLicense");
    // The first seven topics belong to pages 0 to 6: page 0 gives the panel, page 3 its #rest
    // section, and page 6 the plain panel again. The last two come from the overview, whose topic
    // is empty, and from the licence item.
    EXPECT_EQ(topics, QStringList({"kv-panel.html", "kv-auto.html", "kv-sched.html", "kv-panel.html#rest",
                                   "kv-panel.html#verify", "kv-panel.html#cleanup", "kv-panel.html", "",
                                   "kv-info.html#license"}));
    for (const char *name : {"pmiHomepage", "pmiDonate", "pmiDownload"})
        trigger(name);
    EXPECT_EQ(urls.size(), 3);
    EXPECT_TRUE(urls[0].startsWith(QStringLiteral("https://")));
    trigger("pmiDefPos");
    trigger("pmiDefSize");
    // Position is flag 1 and size is flag 2; both together make 3.
    EXPECT_EQ(resets, QList<int>({1, 2}));

    trigger("pmiChangelog");
    // The missing file is named with its full path, and nothing is passed to the viewer.
    EXPECT_EQ(m_dialogs.calls().back().message.Text,
              "File\r\n\"" + path(QStringLiteral("prog/changelog-e.txt")) + "\"\r\nnot found!");
    kvtest::writeFile(path(QStringLiteral("prog/changelog-e.txt")), "6.0: first\n");
    trigger("pmiChangelog");
    // A single entry, so the first attempt showed nothing and the item looks for the file again at
    // each click.
    EXPECT_EQ(m_shown, QStringList{path(QStringLiteral("prog/changelog-e.txt"))});

    trigger("pmiVersion");
    EXPECT_TRUE(m_dialogs.calls().back().message.Text.contains(QStringLiteral("-bit (Version ")));
}

TEST_F(MainMenusTest, UserProgramsFromTheIniFileFollowTheProgramItems)
{
    const QString ini = path(QStringLiteral("settings/Kelvex.ini"));
    TAppList list;
    list.AddApp(QStringLiteral("Shell"), QStringLiteral("/bin/sh"));
    // Saved before the menus are built, because they take the user's programs from the file that
    // IniName points to.
    ASSERT_TRUE(list.SaveToIni(ini, QStringLiteral("Utilities")));
    TMainMenuServices s = services();
    s.IniName = fixed(ini);
    menus(std::move(s));
    const QList<QAction *> items = m_menus->pmUtils()->actions();
    ASSERT_GE(items.size(), 3);
    // Counted from the end, so program items added to the menu later do not break the check: the
    // user's entry is last, with a separator in front of it.
    EXPECT_EQ(items.at(items.size() - 1)->objectName(), QStringLiteral("miApp00"));
    EXPECT_EQ(items.at(items.size() - 1)->text(), QStringLiteral("Shell"));
    EXPECT_TRUE(items.at(items.size() - 2)->isSeparator());
    EXPECT_EQ(items.at(0)->objectName(), QStringLiteral("pmiSched"));
}

class MainMenusShots : public kvtest::ScreenshotTest {};

TEST_F(MainMenusShots, MenusAndTheDateDialog)
{
    QWidget owner;
    // Default services are enough here, because the menus are only drawn and no item is triggered.
    TMainMenus menus(TMainMenuServices{}, &owner);
    shoot(QStringLiteral("menu-main"), [&] {
        auto copy = std::make_unique<QMenu>();
        // The copy shows the same actions without owning them, so menus must live until the
        // pictures are taken.
        copy->addActions(menus.pmMain()->actions());
        // Gives the menu the size its items need, as it is not opened as a popup here.
        copy->adjustSize();
        return std::unique_ptr<QWidget>(copy.release());
    }, false);
    shoot(QStringLiteral("menu-utils"), [&] {
        auto copy = std::make_unique<QMenu>();
        copy->addActions(menus.pmUtils()->actions());
        copy->adjustSize();
        return std::unique_ptr<QWidget>(copy.release());
    }, false);
    shoot(QStringLiteral("select-date-dialog"), [] {
        auto dialog = std::make_unique<TSelectDateDialog>();
        dialog->setWindowTitle(QStringLiteral("Delete Log files older than"));
        // Mode 3 selects months on the relative page; with a count of 3 the picture shows the same
        // choice as the log deletion test.
        dialog->SetMode(3);
        dialog->reCount->setValue(3);
        return std::unique_ptr<QWidget>(dialog.release());
    });
}
