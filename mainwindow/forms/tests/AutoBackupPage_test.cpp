// The automatic-backup page in the main window: clicks by component name, the slots written to
// "Kelvex.ini" and read back as Python reads them, the overview rows, the copied list, the
// schedule dialog, and pictures of both.
#include "mainwindow/forms/AutoBackupPage.h"
#include "mainwindow/forms/ScheduleDialog.h"
#include "mainwindow/forms/tests/MainFormFixture.h"

#include "mainwindow/autobackup/AutoTask.h"
#include "shell/ProgramSettings.h"
#include "testsupport/ScreenshotSupport.h"
#include "ui/controls/CheckBoxes.h"
#include "ui/controls/ElideLabel.h"
#include "ui/controls/NumberEd.h"
#include "ui/widgets/StyleUtils.h"
#include "ui/widgets/TextContrast.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

using namespace kv;

namespace {

// Monday, 9 June 2025, 10:00:30.
const TDateTime monday = DateAndTimeToDateTime(QDate(2025, 6, 9), QTime(10, 0, 30));

// Runs the main window on a set of schedule slots with a fixed clock. The page changes the slots
// through m_slots, which works on m_state, so what a click changes is also what SaveToIni writes.
// Runs are only recorded in m_runs; no backup is started.
class AutoBackupPageTest : public kvtest::MainFormTest
{
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        // The C locale keeps dates and numbers in the checked texts independent of the machine's
        // settings.
        QLocale::setDefault(QLocale::c());
        // Every slot starts with an empty path, which means it is not in use, and gets the same
        // fixed clock as the page, so computed times are the same in each run.
        for (int i = 0; i < AutoTaskCount; ++i)
            m_state.AutoTasks.push_back(std::make_unique<TAutoTask>(QString(), [] { return monday; }));
    }
    // Puts slot AIndex (from 0) in use with a task file, a caption and a start kind. The slot is
    // returned by reference, so a test can set further fields on the same line.
    TAutoTask &use(int AIndex, const QString &AName, TAutoStart AKind)
    {
        TAutoTask &t = *m_slots.Slot(AIndex);
        t.SetTaskPath(task(AName));
        t.TaskName = AName;
        t.SetBuProcess(AKind);
        return t;
    }
    // Adds the schedule part to the fixture's usual services. Page.Slots is not set here: a test
    // that needs the schedules in the backup page's info panel sets it itself.
    kv::TMainWindowServices autoServices()
    {
        kv::TMainWindowServices s = services();
        s.Auto.Slots = &m_slots;
        s.Auto.Clock = [] { return monday; };
        s.Auto.VersionText = QStringLiteral("Kelvex 6.0.1");
        s.Auto.RunBackupTasks = [this](const QString &tasks, TInteraction interAct) {
            // One entry per run, made of the task text and the number of the interaction: slot
            // index 2 started with iaPrompt is recorded as "#3/0".
            m_runs << tasks + u'/' + QString::number(interAct);
            return brOK;
        };
        return s;
    }
    TAutoBackupPage *page() { return m_form->AutoPage(); }
    QComboBox *startKind() { return child<QComboBox>("cbAutoStart"); }
    void chooseKind(TAutoStart AKind)
    {
        // Setting the index from code does not make a QComboBox emit activated, which stands for a
        // user's choice, so the signal is sent by hand. The entries must be in the order of
        // TAutoStart, since the kind serves as the index.
        startKind()->setCurrentIndex(AKind);
        emit startKind()->activated(AKind);
    }
    // Answers the schedule dialog once it is up: AChange sets it, then OK.
    void whenDialog(const std::function<void(TScheduleDialog &)> &AChange)
    {
        // Must be called before the click that opens the dialog, as that click does not return
        // while the dialog is up; the timer then fires in the dialog's own event loop. AChange is
        // captured by value because it runs after this method has returned.
        QTimer::singleShot(0, [AChange] {
            kvtest::waitUntil([] { return qobject_cast<TScheduleDialog *>(QApplication::activeModalWidget()); });
            auto *dialog = qobject_cast<TScheduleDialog *>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            AChange(*dialog);
            // OK ends the modal dialog, and only then does the click that opened it return to the
            // test.
            dialog->findChild<QAbstractButton *>(QStringLiteral("OKBtn"))->click();
        });
    }
    // Reads the file with tools that share no code with the program: iconv turns the UTF-16LE text
    // into UTF-8, and Python's configparser gives the sections back as JSON. If a tool fails, the
    // check reports its error output and the returned object is empty.
    QJsonObject iniByPython(const QString &AIniName)
    {
        const kvtest::ToolResult utf8 = kvtest::runTool("iconv", {"-f", "UTF-16LE", "-t", "UTF-8", AIniName});
        EXPECT_EQ(utf8.exitCode, 0) << utf8.err.constData();
        // Interpolation is off so that a percent sign in a value stays plain text. Without
        // optionxform the keys would come back in lower case and a lookup of "Caption" would find
        // nothing. iconv keeps the byte order mark when told UTF-16LE, and in front of the first
        // section header it would stop the parser.
        const QByteArray script = "import configparser, json, sys\n"
                                  "cp = configparser.ConfigParser(interpolation=None)\n"
                                  "cp.optionxform = str\n"
                                  "cp.read_string(sys.stdin.read().lstrip('\\ufeff'))\n"
                                  "print(json.dumps({s: dict(cp[s]) for s in cp.sections()}))\n";
        const kvtest::ToolResult r = kvtest::runTool("/usr/bin/python3", {"-c", QString::fromUtf8(script)}, utf8.out);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QJsonDocument::fromJson(r.out).object();
    }

    kv::TProgramIniState m_state;
    // Built while the vector is still empty; SetUp fills it later, so the list must refer to the
    // vector itself. m_state has to stay declared before it.
    TAutoTaskList m_slots{m_state.AutoTasks};
    QStringList m_runs;
};

TEST_F(AutoBackupPageTest, F1OnTheSchedulesPageOpensItsTopic)
{
    listOf({"Docs"});
    kv::TMainWindowServices s = autoServices();
    QStringList topics;
    s.Menus.ShowHelp = [&topics](const QString &ATopic) { topics << ATopic; };
    show(std::move(s));
    click("sbAuto");
    // The key goes to the window, not to the page, so the topic must follow from the page that is
    // shown. The help item's text in the main menu follows it too.
    QTest::keyClick(m_form.get(), Qt::Key_F1);
    EXPECT_EQ(topics, QStringList{"kv-auto.html"});
    EXPECT_EQ(m_form->Menus()->pmMain()->findChild<QAction *>(QStringLiteral("pmiHelpContext"))->text(), "Backup schedules");
}

TEST_F(AutoBackupPageTest, ClicksOnThePageEndInKelvexIni)
{
    ASSERT_TRUE(kvtest::havePeer("iconv"));
    use(0, QStringLiteral("Docs"), asLogon);
    use(2, QStringLiteral("Photos"), asNone);
    show(autoServices());
    click("sbAuto");
    // Opening the page shows the first slot. Slots count from 0 in the code and in the button
    // names, but from 1 in what the user reads.
    ASSERT_EQ(page()->AutoTaskNr(), 0);
    EXPECT_EQ(child<QGroupBox>("gbAutoStart")->title(), "1st Backup schedule");
    for (int i = 0; i < AutoTaskCount; ++i) {
        click(QStringLiteral("AutoTaskBtn%1").arg(i).toLatin1().constData());
        EXPECT_EQ(page()->AutoTaskNr(), i);
    }
    click("AutoTaskBtn2");
    EXPECT_EQ(child<QLineEdit>("AutoTaskName")->text(), "Photos");

    // From "Never" nothing is asked: the current minute, all days, closed automatically.
    chooseKind(asDailyAt);
    EXPECT_EQ(m_dialogs.calls().size(), 0);
    EXPECT_FALSE(child<QTimeEdit>("dtpAutoTime")->isHidden());
    // The clock stands at 10:00:30, and the proposed time drops the seconds.
    EXPECT_EQ(child<QTimeEdit>("dtpAutoTime")->time(), QTime(10, 0));
    // One bit per weekday: 127 is all seven.
    EXPECT_EQ(child<TCheckComboBox>("ccWeekdays")->Selected(), 127u);
    EXPECT_TRUE(child<QCheckBox>("cbRunIfMissed")->isChecked());
    EXPECT_TRUE(m_slots.Slot(2)->RunIfMissed) << "the slot holds what the box shows";
    EXPECT_EQ(child<QComboBox>("AutoEndCbx")->currentIndex(), int(iaDelay));
    child<QTimeEdit>("dtpAutoTime")->setTime(QTime(21, 15));
    // Unticking item 6 clears bit 64, so 127 becomes 63. Both edits reach the slot at once,
    // without leaving the page.
    child<TCheckComboBox>("ccWeekdays")->SetChecked(6, false);
    EXPECT_EQ(m_slots.Slot(2)->WeekDay, 63);
    // 21:15 is 1275 minutes, or 76500000 ms. Only the time of day of NextTime is compared, not its
    // date.
    EXPECT_EQ(MsOfDay(m_slots.Slot(2)->NextTime), (21 * 60 + 15) * 60000);

    // Disabling asks; a No shows the kind as it was.
    m_dialogs.answer(mrNo);
    chooseKind(asNone);
    EXPECT_EQ(messageText(0), "Do you really want to disable this automatic backup (Photos)?");
    // chooseKind has already moved the box to asNone, so after a No the page must set it back,
    // while the slot has kept its kind.
    EXPECT_EQ(startKind()->currentIndex(), int(asDailyAt));
    EXPECT_EQ(m_slots.Slot(2)->BuProcess(), asDailyAt);

    // The alternating schedule: daily, differential.
    whenDialog([](TScheduleDialog &d) {
        // Only the recurrence and the mode are clicked; the cycle count of 7 checked below comes
        // from the dialog itself.
        d.findChild<QRadioButton *>(QStringLiteral("rgSched1"))->click();
        d.findChild<QRadioButton *>(QStringLiteral("rgMode1"))->click();
    });
    click("bbAltSched");
    EXPECT_EQ(m_slots.Slot(2)->SchedProps.StepMode, 1);
    EXPECT_EQ(m_slots.Slot(2)->SchedProps.NumZyk, 7);
    EXPECT_EQ(m_slots.Slot(2)->SchedProps.SchedMode, smDiff);
    EXPECT_TRUE(child<QLabel>("laSchedInfo")->text().startsWith("Mode: As in task + Differential"));

    m_dialogs.answer(mrYes);
    click("btbRunAuto");
    EXPECT_EQ(messageText(1), "Run unscheduled backup");
    // The task is passed as "#" and the slot's number counted from 1, so index 2 gives #3. A run
    // started by hand uses iaPrompt, although the slot itself is set to iaDelay.
    EXPECT_EQ(m_runs, QStringList{"#3/0"}); // iaPrompt

    click("AutoTaskBtn0");
    m_dialogs.answer(mrYes);
    click("bbRemTask");
    EXPECT_EQ(messageText(2), "Do you really want to remove this automatic backup (Docs)?");
    EXPECT_FALSE(m_slots.Slot(0)->InUse());
    EXPECT_EQ(child<QLineEdit>("AutoTaskName")->text(), "");

    // Back at slot 3 with a new name: leaving the page stores it.
    click("AutoTaskBtn2");
    // Setting the text from code is no finished edit by the user, so it takes the change of page
    // to bring the name into the slot.
    child<QLineEdit>("AutoTaskName")->setText(QStringLiteral("My photos"));
    click("sbBackup");
    EXPECT_EQ(m_slots.Slot(2)->TaskName, "My photos");
    // No slot is shown once the page has been left, and -1 says so.
    EXPECT_EQ(page()->AutoTaskNr(), -1);

    const QString iniName = m_dir.filePath("Kelvex.ini");
    kv::TProgramIniEnvironment env;
    // A result that tests as false means the file was written.
    ASSERT_FALSE(kv::SaveToIni(iniName, env, m_settings, m_state));
    const QJsonObject ini = iniByPython(iniName);
    const QJsonObject photos = ini.value("AutoTask2").toObject();
    EXPECT_EQ(photos.value("Caption").toString(), "My photos");
    EXPECT_EQ(photos.value("Mode").toString(), "3");
    // The saved number carries more than the days: 63 for the six ticked weekdays plus the two
    // flags 0x100 and 0x200 above the day bits, together 831.
    EXPECT_EQ(photos.value("WeekDay").toString(), QString::number(63 + 0x100 + 0x200));
    // The value is a list separated by semicolons. Its first part is the time of day in
    // milliseconds, 76500000 for 21:15.
    EXPECT_EQ(photos.value("BackupTime").toString().section(u';', 0, 0).trimmed(), QString::number((21 * 60 + 15) * 60000));
    EXPECT_EQ(photos.value("Cycles").toString(), "7");
    EXPECT_EQ(photos.value("StepMode").toString(), "1");
    EXPECT_EQ(photos.value("AutoEnd").toString(), "1");
    // The removed schedule still has its section, with an empty name and mode 0. The mode check
    // would fail if the section were left out, as a missing key reads as an empty text.
    const QJsonObject docs = ini.value("AutoTask0").toObject();
    EXPECT_EQ(docs.value("Name").toString(), "");
    EXPECT_EQ(docs.value("Mode").toString(), "0");
}

// An empty slot offers nothing to edit, run or delete; a slot's "Delete" shows the emptied slot
// at once, its last backup included.
TEST_F(AutoBackupPageTest, AnEmptySlotHasNoRunDeleteOrEdit)
{
    // TDateTime counts in days, so this is the same time on the day before.
    use(0, QStringLiteral("Docs"), asLogon).LastTime = monday - 1;
    show(autoServices());
    click("sbAuto");
    const char *const buttons[] = {"bbEditTask", "btbRunAuto", "bbRemTask"};
    const auto enabled = [&](bool AOn) {
        for (const char *b : buttons)
            EXPECT_EQ(child<QPushButton>(b)->isEnabled(), AOn) << b;
    };
    const QString docsTime = child<QLabel>("LastAutoBuTime")->text();
    click("AutoTaskBtn1");
    enabled(false);
    // An empty slot's text is taken as the reference for "no backup yet", so the test does not
    // depend on the wording.
    const QString never = child<QLabel>("LastAutoBuTime")->text();
    click("AutoTaskBtn0");
    enabled(true);
    EXPECT_NE(child<QLabel>("LastAutoBuTime")->text(), never);
    EXPECT_EQ(child<QLabel>("LastAutoBuTime")->text(), docsTime);
    m_dialogs.answer(mrYes);
    click("bbRemTask");
    EXPECT_FALSE(m_slots.Slot(0)->InUse());
    EXPECT_EQ(child<QLabel>("LastAutoBuTime")->text(), never) << "at once, not when the slot is shown again";
    enabled(false);
    // The slot has just been emptied, and a click on its run button must start nothing.
    click("btbRunAuto");
    EXPECT_TRUE(m_runs.isEmpty());
}

TEST_F(AutoBackupPageTest, TheSeventeenthScheduleShowsTheMaximum)
{
    // All slots are taken, and by other tasks than the one selected on the backup page, so the new
    // schedule has nowhere to go.
    for (int i = 0; i < AutoTaskCount; ++i)
        use(i, QStringLiteral("T%1").arg(i), asLogon);
    listOf({"New"});
    show(autoServices());
    ASSERT_TRUE(m_form->BackupPage()->CurrentTask().endsWith("New.buj"));
    m_dialogs.answer(mrYes);
    click("bbBuAddSchedule");
    // The Yes to the question leads to the message about the maximum. The window then stays on the
    // backup page, and no slot is shown.
    ASSERT_EQ(m_dialogs.calls().size(), 2);
    EXPECT_EQ(messageText(0), "Add new schedule for this backup?");
    EXPECT_EQ(messageText(1), "The maximum number of 16 backup schedules is exceeded!");
    EXPECT_EQ(page()->AutoTaskNr(), -1);
    EXPECT_TRUE(child<QListView>("lbMyBackups")->isVisible());

    // With a free slot the page shows it.
    m_slots.Slot(9)->SetTaskPath(QString());
    m_slots.Slot(9)->TaskName.clear();
    m_dialogs.answer(mrYes);
    click("bbBuAddSchedule");
    EXPECT_EQ(page()->AutoTaskNr(), 9);
    EXPECT_TRUE(page()->isVisible());
    EXPECT_EQ(child<QLineEdit>("AutoTaskName")->text(), "New");
    EXPECT_EQ(m_slots.Slot(9)->TaskPath(), m_form->BackupPage()->CurrentTask());
}

TEST_F(AutoBackupPageTest, EditTimeScheduleShowsTheSlotOfTheSelectedSchedule)
{
    listOf({"Docs"});
    // Two schedules of one task in slots 4 and 7: rows 0 and 1 of the panel's list must lead to
    // these slots, so a row number taken for a slot number would show up.
    use(4, QStringLiteral("Docs"), asLogon);
    use(7, QStringLiteral("Docs"), asByRequest);
    kv::TMainWindowServices services = autoServices();
    services.Page.Slots = &m_slots; // the panel lists the task's schedules
    show(std::move(services));
    ASSERT_TRUE(m_form->BackupPage()->CurrentTask().endsWith("Docs.buj"));
    auto *schedules = child<QListWidget>("lbTimeSched");
    ASSERT_EQ(schedules->count(), 2);
    EXPECT_TRUE(child<QPushButton>("bbBuEditSchedule")->isEnabled());
    schedules->setCurrentRow(1);
    click("bbBuEditSchedule");
    EXPECT_TRUE(page()->isVisible());
    EXPECT_EQ(page()->AutoTaskNr(), 7);
    EXPECT_EQ(child<QLineEdit>("AutoTaskName")->text(), "Docs");

    // A double click on the first schedule does the same for its slot.
    click("sbBackup");
    // The first row belongs to slot 4. The signal is emitted directly with the item, in place of a
    // mouse double click.
    emit child<QListWidget>("lbTimeSched")->itemDoubleClicked(child<QListWidget>("lbTimeSched")->item(0));
    EXPECT_EQ(page()->AutoTaskNr(), 4);
}

TEST_F(AutoBackupPageTest, TheOverviewColoursItsRowsAndCopiesTheList)
{
    // The three slots differ in what the rows show: an active one with an error status, an active
    // one without, and a deactivated one with an error status.
    use(0, QStringLiteral("Docs"), asLogon).ErrStatus = 2;
    TAutoTask &alt = use(3, QStringLiteral("Photos"), asByRequest);
    alt.SchedProps.StepMode = 1;
    alt.SchedProps.AktZyk = 3;
    alt.SchedProps.NumZyk = 7;
    alt.SchedProps.SchedMode = smIncr;
    use(15, QStringLiteral("Music"), asNone).ErrStatus = 5;
    show(autoServices());
    m_form->ShowAutoBackups(0);
    auto *list = child<QTreeWidget>("lvSchedules");
    // Each slot in use takes two rows, a bold one for the task and below it the schedule line.
    // Slots 0, 3 and 15 therefore have their schedule lines at rows 1, 3 and 5.
    ASSERT_EQ(list->topLevelItemCount(), 6);
    const QColor green(0, 128, 0), red(200, 0, 0);
    struct Row {
        int index;
        QColor colour;
        bool image;
    } rows[] = {{1, green, true}, {3, green, false}, {5, red, true}};
    for (const Row &r : rows) {
        QTreeWidgetItem *item = list->topLevelItem(r.index);
        EXPECT_EQ(item->foreground(1).color(), r.colour) << r.index;
        EXPECT_EQ(!item->icon(0).isNull(), r.image) << r.index;
    }
    EXPECT_TRUE(list->topLevelItem(0)->font(0).bold());
    // A click on a schedule row shows its slot.
    list->setCurrentItem(list->topLevelItem(3));
    emit list->itemClicked(list->topLevelItem(3), 1);
    EXPECT_EQ(page()->AutoTaskNr(), 3);
    // The click was on the schedule line at row 3; the selection ends on row 2, the task row of
    // the same slot.
    EXPECT_EQ(list->currentItem(), list->topLevelItem(2));

    click("bbSchedList");
    const char *expected = "Kelvex 6.0.1 - Automatic backups\r\n"
                           "================================\r\n"
                           "     Backup task              Schedule\r\n"
                           "-----------------------------------------------------------------------\r\n"
                           " 1:  Docs                     Always on logon\r\n"
                           " 4:  Photos                   By request                         D3/7-I\r\n"
                           "16:  Music                    Deactivated";
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8(expected));
}

// What a person sees at the window's designed size: every schedule of the task on one line of the
// box, cut to its width rather than scrolled sideways, the whole line in its hint; the destination
// line cut the same way.
TEST_F(AutoBackupPageTest, TheTasksSchedulesAndDestinationFitTheirBoxesAtTheDesignedSize)
{
    listOf({"Docs"});
    task("Docs", {{"Destination", "/media/backup/Documents and letters of the whole family/Archive"}});
    // With all seven days set the daily schedule gives the long line that the width check at the
    // end relies on.
    use(0, QStringLiteral("Docs"), asDailyAt).WeekDay = 0x7F;
    use(1, QStringLiteral("Docs"), asByRequest);
    use(2, QStringLiteral("Docs"), asWeekDay).WeekDay = 0x7F;
    kv::TMainWindowServices services = autoServices();
    services.Page.Slots = &m_slots;
    services.Page.DestinationInfo = [](const QString &, int &state) {
        state = 0;
        return QStringLiteral("Backup destination on local drive (65.73 GiB free of 251.97 GiB)");
    };
    show(std::move(services));
    m_form->resize(860, 560);
    // The layout has to be worked out for the new size before any geometry is read.
    QCoreApplication::processEvents();
    auto *schedules = child<QListWidget>("lbTimeSched");
    ASSERT_EQ(schedules->count(), 3);
    EXPECT_FALSE(schedules->horizontalScrollBar()->isVisible());
    // A hidden scroll bar could still have a range to scroll through; a maximum of 0 rules that
    // out.
    EXPECT_EQ(schedules->horizontalScrollBar()->maximum(), 0) << "the box scrolls sideways";
    const int lineHeight = schedules->fontMetrics().height();
    for (int row = 0; row < schedules->count(); ++row) {
        SCOPED_TRACE(row);
        const QRect line = schedules->visualItemRect(schedules->item(row));
        // A line wrapped into two would be at least twice the font's height.
        EXPECT_LT(line.height(), 2 * lineHeight) << "one line per schedule";
        EXPECT_LE(line.right(), schedules->viewport()->width()) << "nothing beyond the box's right edge";
        EXPECT_EQ(schedules->item(row)->toolTip(), schedules->item(row)->text());
    }
    // The item keeps its whole text and is cut only when drawn. If the text fitted the box, the
    // checks in the loop would prove nothing.
    EXPECT_GT(schedules->fontMetrics().horizontalAdvance(schedules->item(0)->text()), schedules->viewport()->width())
        << "the daily line is longer than the box: the check above saw it cut";
    // The labels of the info panel show no more than they have room for.
    for (const char *name : {"pbDestHint", "laBuSync"}) {
        SCOPED_TRACE(name);
        auto *label = child<QLabel>(name);
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    }
    auto *hint = child<TElideLabel>("pbDestHint");
    ASSERT_TRUE(hint);
    // text() is what the label shows and FullText() the whole line. They must differ here, or the
    // ellipsis and the hint would not be tested.
    ASSERT_NE(hint->text(), hint->FullText()) << "the destination line fits: the case is not tested";
    EXPECT_TRUE(hint->text().endsWith(QStringLiteral("…")));
    EXPECT_EQ(hint->toolTip(), hint->FullText());
    // Wider, the whole line shows and the hint goes.
    m_form->resize(1400, 560);
    QCoreApplication::processEvents();
    EXPECT_EQ(hint->text(), hint->FullText());
    EXPECT_TRUE(hint->toolTip().isEmpty());
}

// A task with state images and one without: the info panel's controls stand at the same places.
TEST_F(AutoBackupPageTest, TheInfoPanelStaysPutFromOneTaskToTheNext)
{
    // Both tasks have the same destination, so they differ in their options and not in the length
    // of the destination line.
    task("Plain", {{"Destination", "/media/none"}});
    task("Marked", {{"Destination", "/media/none"}, {"Compress", "1"}, {"SyncFiles", "1"}, {"SendMail", "1"}});
    listOf({"Plain", "Marked"});
    show(autoServices());
    m_form->resize(860, 560);
    const auto places = [this] {
        QCoreApplication::processEvents();
        QList<QRect> rects;
        for (const char *name : {"meBackupDesc", "edBuDest", "pbDestHint", "laLastBuTime", "lbTimeSched", "bbBuStart"}) {
            const QWidget *w = child(name);
            // Positions are taken relative to the window, so a control also counts as moved when
            // one of the panels around it moves.
            rects << QRect(w->mapTo(m_form.get(), QPoint(0, 0)), w->size());
        }
        return rects;
    };
    ASSERT_TRUE(m_form->BackupPage()->ShowBackupTaskInfo(m_dir.filePath("Plain.buj")));
    // Makes sure that the two tasks really differ in a state image; otherwise equal places would
    // mean nothing.
    ASSERT_TRUE(child("imgSec")->isHidden());
    const QList<QRect> plain = places();
    ASSERT_TRUE(m_form->BackupPage()->ShowBackupTaskInfo(m_dir.filePath("Marked.buj")));
    ASSERT_FALSE(child("imgSec")->isHidden());
    EXPECT_EQ(places(), plain);
}

// Another start kind hides or shows the time, the weekdays and the catch-up box: the controls
// around them stay where they are.
TEST_F(AutoBackupPageTest, AnotherStartKindMovesNothingUnderTheMouse)
{
    use(0, QStringLiteral("Docs"), asDailyAt);
    show(autoServices());
    m_form->resize(860, 560);
    m_form->ShowAutoBackups(0);
    QCoreApplication::processEvents();
    const auto places = [this] {
        QList<QRect> rects;
        for (const char *name : {"gbAutoStart", "gbSchedInfo", "pnAutoStatus", "lvSchedules", "cbAutoStart"}) {
            const QWidget *w = child(name);
            rects << QRect(w->mapTo(m_form.get(), QPoint(0, 0)), w->size());
        }
        return rects;
    };
    // The daily kind, which shows the time, is the reference for every other kind.
    const QList<QRect> daily = places();
    const QSize window = m_form->size();
    // The round ends with asDailyAt again, so controls coming back are checked as well as controls
    // going away.
    for (TAutoStart kind : {asLogon, asWeekly, asByRequest, asNone, asDailyAt}) {
        SCOPED_TRACE(int(kind));
        page()->ChangeAutoStart(kind, true);
        QCoreApplication::processEvents();
        EXPECT_EQ(places(), daily);
        // A layout in need of more room could enlarge the window instead of moving its controls,
        // so the size is compared too.
        EXPECT_EQ(m_form->size(), window);
    }
}

// Under the dark style the green and red schedule lines stay readable on the list's background.
TEST_F(AutoBackupPageTest, TheScheduleLinesAreReadableInTheDarkStyle)
{
    // The style is named and switched on before the window is built, so the rows get their colours
    // under it.
    SetDarkStyleName(QLatin1String(DarkStyleName));
    ApplyDarkStyle(true);
    use(0, QStringLiteral("Docs"), asLogon);
    use(1, QStringLiteral("Photos"), asNone);
    show(autoServices());
    m_form->ShowAutoBackups(0);
    auto *list = child<QTreeWidget>("lvSchedules");
    ASSERT_EQ(list->topLevelItemCount(), 4);
    const QColor background = list->palette().color(QPalette::Base);
    // Rows 1 and 3 are the schedule lines, one of an active slot and one of a deactivated slot, so
    // both colours are measured against the list's own background.
    for (int row : {1, 3}) {
        SCOPED_TRACE(row);
        EXPECT_GE(ContrastRatio(list->topLevelItem(row)->foreground(1).color(), background), 4.5);
    }
    // The style applies to the whole application and has to be switched off for the tests that
    // follow.
    ApplyDarkStyle(false);
}

// Takes pictures of the page and the dialog on their own, without the main window. Slot 0 stays
// free, slot 1 runs daily and slot 2 has an alternating schedule.
class AutoBackupPageScreens : public kvtest::ScreenshotTest
{
protected:
    void SetUp() override
    {
        ScreenshotTest::SetUp();
        QLocale::setDefault(QLocale::c());
        for (int i = 0; i < AutoTaskCount; ++i)
            m_state.AutoTasks.push_back(std::make_unique<TAutoTask>(QString(), [] { return monday; }));
        TAutoTask &daily = *m_slots.Slot(1);
        daily.SetTaskPath(QStringLiteral("/t/Documents.buj"));
        daily.TaskName = QStringLiteral("Documents");
        daily.SetBuProcess(asDailyAt);
        // 0.4 of a day is 9 hours 36 minutes, so the next run is at 19:36:30 on the same Monday.
        daily.NextTime = monday + 0.4;
        TAutoTask &alt = *m_slots.Slot(2);
        alt.SetTaskPath(QStringLiteral("/t/Photos.buj"));
        alt.TaskName = QStringLiteral("Photos");
        alt.SetBuProcess(asWeekly);
        // The bits 1 and 4: the first and the third weekday of the mask.
        alt.WeekDay = 5;
        alt.ErrStatus = 2;
        // The values are given by position and must follow the order of the struct's fields.
        alt.SchedProps = {1, 1000, 3, 0, 14, 2, smDiff};
    }
    kv::TProgramIniState m_state;
    TAutoTaskList m_slots{m_state.AutoTasks};
};

TEST_F(AutoBackupPageScreens, ThePageAndTheDialog)
{
    const char *names[] = {"free", "daily-at", "alternating"};
    // The slot number also picks the picture's name, so the order of names must match the slots
    // filled in SetUp.
    for (int slot = 0; slot < 3; ++slot)
        shoot(QStringLiteral("auto-backup-page-%1").arg(QLatin1String(names[slot])), [this, slot] {
            TAutoPageServices s;
            s.Slots = &m_slots;
            s.Clock = [] { return monday; };
            auto page = std::make_unique<TAutoBackupPage>(s);
            page->resize(760, 520);
            page->ShowAutoTask(slot);
            page->UpdateSchedules(slot);
            return page;
        }, false);
    const char *recurrences[] = {"none", "daily", "weekly", "once-a-week"};
    for (int mode = 0; mode < 4; ++mode)
        shoot(QStringLiteral("schedule-dialog-%1").arg(QLatin1String(recurrences[mode])), [mode] {
            auto dialog = std::make_unique<TScheduleDialog>(3);
            // The mode is both the recurrence and the index of the picture's name. Only the daily
            // picture has 14 in the fifth field, the others 4, and only the one without recurrence
            // uses smNormal.
            TSchedule s{mode, 1000, 2, 0, mode == 1 ? 14 : 4, 1, mode == 0 ? smNormal : smDiff};
            dialog->ShowSchedule(s);
            // The size is fitted after the schedule is set, so it follows what the dialog then
            // shows.
            dialog->adjustSize();
            return dialog;
        }, false);
}

} // namespace
