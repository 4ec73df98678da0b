/*
 * Builds and runs a three-page wizard (program, schedule, account) that creates or edits a
 * scheduled task, next to small operations that run, delete or report on stored tasks. Execute
 * finds or creates a task definition, copies it into the controls through showOptions and
 * showSchedule, opens the dialog, then reads the controls back through OptionValues and
 * ScheduleValues and registers the task. Values without an editable control of their own, such as
 * the task list, the error mask, the advanced settings and the logon user, are kept in members
 * between these steps. Task numbers passed in count from 1, while the numbers handed back and all
 * trigger indexes count from 0.
 */
#include "scheduler/dialogs/TaskSchedDlg.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "scheduler/dialogs/AdvancedScheduleDlg.h"
#include "scheduler/dialogs/ErrorActionDlg.h"
#include "scheduler/dialogs/SchedDlgRules.h"
#include "scheduler/dialogs/SelSchedTaskDlg.h"
#include "scheduler/dialogs/ShortcutDlg.h"
#include "ui/browser/ShellDirDlg.h"
#include "ui/controls/CheckBoxes.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/EditFileListDlg.h"
#include "foundation/text/GnuGetText.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace kv {

namespace {

// A task file as exported here (UTF-8 with a byte-order mark) or by other tools (UTF-16).
QString DecodeXmlFile(const QByteArray &AData)
{
    // Nothing is detected when the data has no byte-order mark, and the decoder then falls back to
    // UTF-8.
    auto encoding = QStringConverter::encodingForData(AData);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    QString text = decoder.decode(AData);
    // An XML declaration has to be the very first thing in the text, so a mark that is still there
    // after decoding is cut off.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// Returns the widget it was given, so that creating, naming and assigning a control fit into one
// expression. The names are used later: schedLabel derives a label's name from its buddy, and
// updateUserControls looks a label up by name.
template <class T>
T *schedNamed(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QDateEdit *datePicker(QWidget *parent, const char *name)
{
    auto *picker = schedNamed(new QDateEdit(parent), name);
    picker->setCalendarPopup(true);
    return picker;
}

QTimeEdit *timePicker(QWidget *parent, const char *name)
{
    auto *picker = schedNamed(new QTimeEdit(parent), name);
    picker->setDisplayFormat(QStringLiteral("HH:mm"));
    return picker;
}

// The order of the items matters more than their text: the callers store and compare the index, so
// an item may be reworded but not moved without changing the code that reads the index.
QComboBox *combo(QWidget *parent, const char *name, std::initializer_list<const char *> items)
{
    auto *box = schedNamed(new QComboBox(parent), name);
    for (const char *item : items)
        box->addItem(QLatin1String(item));
    return box;
}

QSpinBox *spin(QWidget *parent, const char *name, int min, int max)
{
    auto *box = schedNamed(new QSpinBox(parent), name);
    box->setRange(min, max);
    return box;
}

// With a buddy the label is named after it by swapping the first two letters for "la": edPwd gives
// laPwd, reWait gives laWait. The buddy therefore needs its object name before this call. A label
// without a buddy stays unnamed.
QLabel *schedLabel(QWidget *parent, const char *caption, QWidget *buddy = nullptr)
{
    auto *l = new QLabel(QLatin1String(caption), parent);
    if (buddy) {
        l->setObjectName(QStringLiteral("la") + buddy->objectName().mid(2));
        l->setBuddy(buddy);
    }
    return l;
}

// "Start:" with a page's date and time pickers.
QHBoxLayout *startRow(QWidget *parent, QDateEdit *date, QTimeEdit *time)
{
    auto *row = new QHBoxLayout;
    row->addWidget(schedLabel(parent, "Start:", date));
    row->addWidget(date);
    row->addWidget(time);
    row->addStretch(1);
    return row;
}

// The steps of the schedule kinds: daily, weekly, monthly, one time, and one page for logon and
// waking up.
int stepPage(int kind)
{
    // The first four kinds equal their page index. Everything from skLogon on shares the last
    // page, so "On waking up the computer", index 5 in rgCycle, also shows page 4.
    return kind >= sched::skLogon ? 4 : kind;
}

// Used for the text of the error message; the check itself is IsValidFileName, so the two have to
// be kept in step by hand.
const QString InvalidChars = QStringLiteral("* ? < > : \" / \\ |");

// Logon errors of a registration (a wrong password and the like): the user corrects the account.
bool isLogonError(quint32 code)
{
    // The low 16 bits hold the plain system error even if the code arrives in the HRESULT form:
    // 0x8007052E gives 0x052E, which is 1326 and lies in the range below. 87 counts as well.
    const quint32 low = code & 0xFFFF;
    return (low >= 1326 && low <= 1332) || low == 87;
}

} // namespace

// Creates every control and connection once; the values come later from PreparePages or Execute,
// which may fill the same dialog again and again. Without a parent the main form takes that place.
// Three orders must match code elsewhere: the pages of pcMain (setStep), the pages of pcSteps
// (stepPage, datePickers, timePickers) and the items of the combo boxes, whose indexes are stored
// as values.
TTaskScheduleDialog::TTaskScheduleDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel"), QStringLiteral("arrow-rev-green")}))
{
    setObjectName(QStringLiteral("TTaskScheduleDialog"));
    setHelpTopic(QStringLiteral("kv-sched.html"));
    setWindowTitle(QStringLiteral("Scheduled Task Wizard"));
    const int m = ScaleByFormDpi(10, this);
    edJobName = schedNamed(new QLineEdit(this), "edJobName");
    edJobName->setReadOnly(true);
    pcMain = schedNamed(new QStackedWidget(this), "pcMain");

    // Program page.
    auto *tsProgram = schedNamed(new QWidget(pcMain), "tsProgram");
    edTasks = schedNamed(new QLineEdit(tsProgram), "edTasks");
    laTasks = schedLabel(tsProgram, "Tasks:", edTasks);
    btnEditTaskList = schedNamed(new TNxButton(tsProgram), "btnEditTaskList");
    btnEditTaskList->setText(QStringLiteral("..."));
    btnEditTaskList->setToolTip(QStringLiteral("Edit task list"));
    btnEditTaskList->setFixedWidth(ScaleByFormDpi(34, this));
    edOptions = schedNamed(new QLineEdit(tsProgram), "edOptions");
    // Shows the options built from the other controls and is rewritten by OptionsChanged, hence
    // read-only. Free parameters go into edUserOptions, which is kept as a separate value.
    edOptions->setReadOnly(true);
    edOptions->setToolTip(QStringLiteral("Fixed parameters"));
    edUserOptions = schedNamed(new QLineEdit(tsProgram), "edUserOptions");
    edUserOptions->setToolTip(QStringLiteral("User defined parameters"));
    edUserOptions->setPlaceholderText(QStringLiteral("User defined parameters"));
    edWorkDir = schedNamed(new QLineEdit(tsProgram), "edWorkDir");
    btWorkDir = schedNamed(new TNxButton(tsProgram), "btWorkDir");
    btWorkDir->setText(QStringLiteral("..."));
    btWorkDir->setToolTip(QStringLiteral("Select backup directory"));
    btWorkDir->setFixedWidth(ScaleByFormDpi(34, this));
    edIniFile = schedNamed(new QLineEdit(tsProgram), "edIniFile");
    // OptionsChanged tests for index 1 and 3 here, the two entries with a closing time, and
    // showOptions limits a read index to 0 to 4. A new or moved entry needs a change in both.
    cbxPrompt = combo(tsProgram, "cbxPrompt", {"Wait for prompt", "Close automatically", "Not visible", "Wait only on errors",
                                               "Not visible except on errors"});
    reWait = spin(tsProgram, "reWait", 1, 99);
    reWait->setToolTip(QStringLiteral("Number of seconds"));
    reWait->setSuffix(QStringLiteral(" seconds"));
    cbHide = schedNamed(new QCheckBox(QStringLiteral("No splash screen"), tsProgram), "cbHide");
    // Index 0 has to remain "None": OptionsChanged enables the error handling button for any index
    // above 0.
    rgEnd = combo(tsProgram, "rgEnd", {"None", "Standby", "Hibernate", "Logoff", "Shutdown", "Restart"});
    bbErrorAction = schedNamed(new TNxButton(tsProgram), "bbErrorAction");
    bbErrorAction->setText(QStringLiteral("Error handling"));
    cbLog = combo(tsProgram, "cbLog", {"As in task", "Short", "Long", "Verbose"});
    cbParallel = schedNamed(new QCheckBox(QStringLiteral("Parallel processing of tasks"), tsProgram), "cbParallel");
    cbxPriority = combo(tsProgram, "cbxPriority", {"Normal", "Low", "High"});
    cbxPriority->setToolTip(QStringLiteral("Process priority for automatic backup"));
    {
        auto *g = new QGridLayout(tsProgram);
        g->setContentsMargins(0, 0, 0, 0);
        g->addWidget(laTasks, 0, 0, 1, 4);
        g->addWidget(edTasks, 1, 0, 1, 3);
        g->addWidget(btnEditTaskList, 1, 3);
        g->addWidget(schedLabel(tsProgram, "Command line parameters:", edOptions), 2, 0, 1, 4);
        g->addWidget(edOptions, 3, 0, 1, 4);
        g->addWidget(edUserOptions, 4, 0, 1, 4);
        g->addWidget(schedLabel(tsProgram, "Start in (optional):", edWorkDir), 5, 0, 1, 2);
        g->addWidget(schedLabel(tsProgram, "Ini file:", edIniFile), 5, 2, 1, 2);
        auto *workDir = new QHBoxLayout;
        workDir->addWidget(edWorkDir, 1);
        workDir->addWidget(btWorkDir);
        g->addLayout(workDir, 6, 0, 1, 2);
        g->addWidget(edIniFile, 6, 2, 1, 2);
        g->addWidget(schedLabel(tsProgram, "Status window", cbxPrompt), 7, 0);
        g->addWidget(cbxPrompt, 7, 1);
        g->addWidget(schedLabel(tsProgram, "Close after:", reWait), 7, 2);
        g->addWidget(reWait, 7, 3);
        g->addWidget(schedLabel(tsProgram, "Subsequent action", rgEnd), 8, 0);
        g->addWidget(rgEnd, 8, 1);
        g->addWidget(bbErrorAction, 8, 2, 1, 2);
        g->addWidget(schedLabel(tsProgram, "Log mode", cbLog), 9, 0);
        g->addWidget(cbLog, 9, 1);
        g->addWidget(schedLabel(tsProgram, "Process priority", cbxPriority), 9, 2);
        g->addWidget(cbxPriority, 9, 3);
        g->addWidget(cbHide, 10, 0, 1, 2);
        g->addWidget(cbParallel, 10, 2, 1, 2);
        g->setColumnStretch(1, 1);
        g->setColumnStretch(3, 1);
    }

    // Schedule page.
    auto *tsSchedule = schedNamed(new QWidget(pcMain), "tsSchedule");
    // The text is more than a heading: ScheduleValues hands it on as the title of the schedule,
    // and Execute sets it from the trigger that was read.
    laTrigger = schedNamed(new QLabel(tsSchedule), "laTrigger");
    QFont bold = laTrigger->font();
    bold.setBold(true);
    laTrigger->setFont(bold);
    // The index is cast to TScheduleKind and back, so the entries must stay in the order of that
    // enumeration.
    rgCycle = combo(tsSchedule, "rgCycle", {"Daily", "Weekly", "Monthly", "One time only", "On logon",
                                            "On waking up the computer"});
    cbEnabled = schedNamed(new QCheckBox(QStringLiteral("Schedule enabled"), tsSchedule), "cbEnabled");
    pcSteps = schedNamed(new QStackedWidget(tsSchedule), "pcSteps");
    auto *tsDaily = schedNamed(new QWidget(pcSteps), "tsDaily");
    auto *tsWeekly = schedNamed(new QWidget(pcSteps), "tsWeekly");
    auto *tsMonthly = schedNamed(new QWidget(pcSteps), "tsMonthly");
    auto *tsOneTime = schedNamed(new QWidget(pcSteps), "tsOneTime");
    auto *tsEvent = schedNamed(new QWidget(pcSteps), "tsEvent");
    dpStartDaily = datePicker(tsDaily, "dpStartDaily");
    tpStartDaily = timePicker(tsDaily, "tpStartDaily");
    dpStartWeekly = datePicker(tsWeekly, "dpStartWeekly");
    tpStartWeekly = timePicker(tsWeekly, "tpStartWeekly");
    dpStartMonthly = datePicker(tsMonthly, "dpStartMonthly");
    tpStartMonthly = timePicker(tsMonthly, "tpStartMonthly");
    dpOneTime = datePicker(tsOneTime, "dpOneTime");
    tpOneTime = timePicker(tsOneTime, "tpOneTime");
    dpEventTime = datePicker(tsEvent, "dpEventTime");
    tpEventTime = timePicker(tsEvent, "tpEventTime");
    rbEveryDay = schedNamed(new QRadioButton(QStringLiteral("Every day"), tsDaily), "rbEveryDay");
    rbSkipDays = schedNamed(new QRadioButton(QStringLiteral("Every"), tsDaily), "rbSkipDays");
    // Starts at 2 because an interval of one day is expressed by rbEveryDay instead.
    reDays = spin(tsDaily, "reDays", 2, 99);
    reDays->setSuffix(QStringLiteral(" days"));
    {
        auto *g = new QGridLayout(tsDaily);
        g->addWidget(schedLabel(tsDaily, "Settings for daily schedule:"), 0, 0, 1, 2);
        g->addLayout(startRow(tsDaily, dpStartDaily, tpStartDaily), 1, 0, 1, 3);
        g->addWidget(rbEveryDay, 2, 0, 1, 2);
        g->addWidget(rbSkipDays, 3, 0);
        g->addWidget(reDays, 3, 1);
        g->setRowStretch(4, 1);
    }
    reWeeks = spin(tsWeekly, "reWeeks", 1, 99);
    reWeeks->setSuffix(QStringLiteral(" weeks"));
    {
        const char *const days[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
        const char *const names[7] = {"cbMonday", "cbTuesday", "cbWednesday", "cbThursday", "cbFriday", "cbSaturday",
                                      "cbSunday"};
        auto *g = new QGridLayout(tsWeekly);
        g->addWidget(schedLabel(tsWeekly, "Settings for weekly schedule:"), 0, 0, 1, 4);
        g->addLayout(startRow(tsWeekly, dpStartWeekly, tpStartWeekly), 1, 0, 1, 4);
        g->addWidget(schedLabel(tsWeekly, "Every", reWeeks), 2, 0);
        g->addWidget(reWeeks, 2, 1);
        g->addWidget(schedLabel(tsWeekly, "On the following days of the week"), 3, 0, 1, 4);
        for (int i = 0; i < 7; ++i) {
            cbDays[i] = schedNamed(new QCheckBox(QLatin1String(days[i]), tsWeekly), names[i]);
            // Four boxes to a row, starting in grid row 4: Friday with i = 4 goes to row 5, column
            // 0, and Sunday with i = 6 to row 5, column 2.
            g->addWidget(cbDays[i], 4 + i / 4, i % 4);
            // The visibility asked for is that of the dialog. While showSchedule fills a dialog
            // not yet open, the boxes may pass through a state with none ticked: with Monday
            // ticked and Friday to be shown, Monday is cleared first. Without the test Monday
            // would be ticked again at that moment and the result would be both days.
            connect(cbDays[i], &QCheckBox::toggled, this, [this] {
                // At least one day: clearing the last one ticks Monday again.
                if (!isVisible())
                    return;
                for (QCheckBox *day : cbDays)
                    if (day->isChecked())
                        return;
                // Ticking the box calls this handler a second time; it then finds Monday checked
                // and returns, so there is no endless loop.
                cbDays[0]->setChecked(true);
            });
        }
    }
    rbDayOfMonth = schedNamed(new QRadioButton(QStringLiteral("Days:"), tsMonthly), "rbDayOfMonth");
    ccMonthDays = schedNamed(new TCheckComboBox(tsMonthly), "ccMonthDays");
    {
        QStringList days;
        for (int d = 1; d <= 31; ++d)
            days.append(QString::number(d));
        // Day d stands at index d - 1, which puts "Last" at index 31, right after the 31st.
        days.append(QStringLiteral("Last"));
        ccMonthDays->SetItems(days);
    }
    rbSpecialday = schedNamed(new QRadioButton(QStringLiteral("On:"), tsMonthly), "rbSpecialday");
    ccMonthStart = schedNamed(new TCheckComboBox(tsMonthly), "ccMonthStart");
    ccMonthStart->SetItems({QStringLiteral("First|1st"), QStringLiteral("Second|2nd"), QStringLiteral("Third|3rd"),
                            QStringLiteral("Fourth|4th"), QStringLiteral("Last")});
    ccWeekdays = schedNamed(new TCheckComboBox(tsMonthly), "ccWeekdays");
    ccWeekdays->SetItems({QStringLiteral("Monday|Mo"), QStringLiteral("Tuesday|Tu"), QStringLiteral("Wednesday|We"),
                          QStringLiteral("Thursday|Th"), QStringLiteral("Friday|Fr"), QStringLiteral("Saturday|Sa"),
                          QStringLiteral("Sunday|Su")});
    {
        const char *const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        auto *g = new QGridLayout(tsMonthly);
        g->addWidget(schedLabel(tsMonthly, "Settings for monthly schedule:"), 0, 0, 1, 6);
        g->addLayout(startRow(tsMonthly, dpStartMonthly, tpStartMonthly), 1, 0, 1, 6);
        g->addWidget(rbDayOfMonth, 2, 0);
        g->addWidget(ccMonthDays, 2, 1, 1, 5);
        g->addWidget(rbSpecialday, 3, 0);
        g->addWidget(ccMonthStart, 3, 1, 1, 2);
        g->addWidget(ccWeekdays, 3, 3, 1, 3);
        g->addWidget(schedLabel(tsMonthly, "of the following months:"), 4, 0, 1, 6);
        for (int i = 0; i < 12; ++i) {
            cbMonths[i] = schedNamed(new QCheckBox(QLatin1String(months[i]), tsMonthly), "cbMonth");
            // Replaces the common name given in the line above by one of its own for each month,
            // such as cbJan.
            cbMonths[i]->setObjectName(QStringLiteral("cb") + QLatin1String(months[i]));
            // Six months to a row: July with i = 6 begins grid row 6.
            g->addWidget(cbMonths[i], 5 + i / 6, i % 6);
            // Same rule as for the weekdays: the user cannot clear the last month, January is
            // ticked instead. Filling the boxes before the dialog is open is left alone.
            connect(cbMonths[i], &QCheckBox::toggled, this, [this] {
                if (!isVisible())
                    return;
                for (QCheckBox *month : cbMonths)
                    if (month->isChecked())
                        return;
                cbMonths[0]->setChecked(true);
            });
        }
    }
    cbRandom = schedNamed(new QCheckBox(QStringLiteral("Delay task for up to (random delay):"), tsOneTime), "cbRandom");
    // The limit of 24 fits hours. showSchedule sets another maximum when the value it shows is in
    // minutes or seconds.
    reRandom = spin(tsOneTime, "reRandom", 1, 24);
    // The index is cast to TDelayUnit, here and in cbDelUnit, so the units must keep the order of
    // that enumeration.
    cbRndUnit = combo(tsOneTime, "cbRndUnit", {"hour(s)", "minute(s)", "seconds(s)"});
    {
        auto *g = new QGridLayout(tsOneTime);
        g->addWidget(schedLabel(tsOneTime, "Settings for one time trigger:"), 0, 0, 1, 3);
        g->addLayout(startRow(tsOneTime, dpOneTime, tpOneTime), 1, 0, 1, 3);
        g->addWidget(cbRandom, 2, 0);
        g->addWidget(reRandom, 2, 1);
        g->addWidget(cbRndUnit, 2, 2);
        g->setRowStretch(3, 1);
    }
    laEvent = schedNamed(new QLabel(QStringLiteral("On logon of:"), tsEvent), "laEvent");
    // Has no text yet: ShowTriggerPage fills in the user, or "any user", and hides the label for
    // the wake-up kind.
    laUser = schedNamed(new QLabel(tsEvent), "laUser");
    cbActivate = schedNamed(new QCheckBox(QStringLiteral("Activate:"), tsEvent), "cbActivate");
    cbDelay = schedNamed(new QCheckBox(QStringLiteral("Delay task for:"), tsEvent), "cbDelay");
    reDelay = spin(tsEvent, "reDelay", 1, 24);
    cbDelUnit = combo(tsEvent, "cbDelUnit", {"hour(s)", "minute(s)", "seconds(s)"});
    {
        auto *g = new QGridLayout(tsEvent);
        g->addWidget(laEvent, 0, 0);
        g->addWidget(laUser, 0, 1, 1, 2);
        g->addWidget(cbActivate, 1, 0);
        g->addWidget(dpEventTime, 1, 1);
        g->addWidget(tpEventTime, 1, 2);
        g->addWidget(cbDelay, 2, 0);
        g->addWidget(reDelay, 2, 1);
        g->addWidget(cbDelUnit, 2, 2);
        g->setRowStretch(3, 1);
    }
    // The order in this list is the page index that stepPage returns.
    for (QWidget *page : {tsDaily, tsWeekly, tsMonthly, tsOneTime, tsEvent})
        pcSteps->addWidget(page);
    btAdvanced = schedNamed(new TNxButton(tsSchedule), "btAdvanced");
    btAdvanced->setText(QStringLiteral("Advanced settings ..."));
    {
        auto *g = new QGridLayout(tsSchedule);
        g->setContentsMargins(0, 0, 0, 0);
        g->addWidget(laTrigger, 0, 0, 1, 4);
        g->addWidget(schedLabel(tsSchedule, "Perform this task:", rgCycle), 1, 0);
        g->addWidget(rgCycle, 1, 1);
        g->addWidget(cbEnabled, 1, 2, 1, 2);
        g->addWidget(pcSteps, 2, 0, 1, 4);
        g->addWidget(btAdvanced, 3, 0, 1, 2, Qt::AlignLeft);
        g->setColumnStretch(3, 1);
    }

    // Account page.
    auto *tsUser = schedNamed(new QWidget(pcMain), "tsUser");
    leDesc = schedNamed(new QLineEdit(tsUser), "leDesc");
    auto *gbStart = schedNamed(new QGroupBox(QStringLiteral("Start this task:"), tsUser), "gbStart");
    rbLoggedUser = schedNamed(new QRadioButton(QStringLiteral("As logged-on user"), gbStart), "rbLoggedUser");
    rbAnyUser = schedNamed(new QRadioButton(QStringLiteral("As any user with password"), gbStart), "rbAnyUser");
    edUser = schedNamed(new QLineEdit(gbStart), "edUser");
    edPwd = schedNamed(new QLineEdit(gbStart), "edPwd");
    edPwd->setEchoMode(QLineEdit::Password);
    cbRunLevel = schedNamed(new QCheckBox(QStringLiteral("Run with highest privileges"), gbStart), "cbRunLevel");
    {
        auto *g = new QGridLayout(gbStart);
        g->addWidget(rbLoggedUser, 0, 0, 1, 2);
        g->addWidget(rbAnyUser, 1, 0, 1, 2);
        g->addWidget(schedLabel(gbStart, "User name:", edUser), 2, 0);
        g->addWidget(edUser, 2, 1);
        // The name derived from edPwd, laPwd, is what updateUserControls searches for to hide this
        // label together with the field; renaming edPwd would break that search.
        auto *laPwd = schedLabel(gbStart, "Password:", edPwd);
        g->addWidget(laPwd, 3, 0);
        g->addWidget(edPwd, 3, 1);
        g->addWidget(cbRunLevel, 4, 0, 1, 2);
    }
    laBackend = schedNamed(new QLabel(tsUser), "laBackend");
    laBackend->setWordWrap(true);
    {
        auto *l = new QVBoxLayout(tsUser);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(schedLabel(tsUser, "Description:", leDesc));
        l->addWidget(leDesc);
        l->addWidget(gbStart);
        l->addWidget(laBackend);
        l->addStretch(1);
    }
    // The order in this list is the step number: 0 for program, 1 for schedule, 2 for account.
    for (QWidget *page : {tsProgram, tsSchedule, tsUser})
        pcMain->addWidget(page);

    btnBack = schedNamed(new TNxButton(this), "btnBack");
    btnBack->setText(QStringLiteral("Back"));
    btnNext = schedNamed(new TNxButton(this), "btnNext");
    btnNext->setText(QStringLiteral("Next"));
    // Enter therefore moves on to the next page, and on the last page it finishes the wizard.
    btnNext->setDefault(true);
    btnCancel = schedNamed(new TNxButton(this), "btnCancel");
    SetupImageButton(btnCancel, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    btnCancel->SetCancel(true);
    for (TNxButton *b : {btnBack, btnNext})
        b->setMinimumWidth(btnCancel->minimumWidth());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    // The window keeps to the size its layout asks for and cannot be resized by the user, so it
    // also adapts when controls are shown or hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(schedLabel(this, "Name of scheduled task:", edJobName));
    layout->addWidget(edJobName);
    layout->addWidget(pcMain);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnBack);
    buttons->addWidget(btnNext);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    setMinimumWidth(ScaleByFormDpi(560, this));

    // Next and Back get no modal result of their own, as they mostly change the page; NextClick
    // ends the dialog itself on the last step.
    connect(btnNext, &QAbstractButton::clicked, this, &TTaskScheduleDialog::NextClick);
    connect(btnBack, &QAbstractButton::clicked, this, &TTaskScheduleDialog::BackClick);
    connect(rgCycle, &QComboBox::currentIndexChanged, this, &TTaskScheduleDialog::ShowTriggerPage);
    // A change in one of these controls rebuilds the options line. showOptions silences the same
    // controls while it fills them, so a control added here belongs in its list of blockers too.
    for (QComboBox *box : {cbxPrompt, rgEnd, cbLog, cbxPriority})
        connect(box, &QComboBox::currentIndexChanged, this, &TTaskScheduleDialog::OptionsChanged);
    connect(cbHide, &QCheckBox::toggled, this, &TTaskScheduleDialog::OptionsChanged);
    connect(reWait, &QSpinBox::valueChanged, this, &TTaskScheduleDialog::OptionsChanged);
    // Listening to one button of the pair is enough, since the other one always has the opposite
    // state. The same holds for rbDayOfMonth below.
    connect(rbEveryDay, &QRadioButton::toggled, this, [this](bool every) { reDays->setEnabled(!every); });
    connect(rbDayOfMonth, &QRadioButton::toggled, this, [this](bool days) {
        ccMonthDays->setEnabled(days);
        ccMonthStart->setEnabled(!days);
        ccWeekdays->setEnabled(!days);
    });
    connect(cbRandom, &QCheckBox::toggled, this, [this](bool on) {
        reRandom->setEnabled(on);
        cbRndUnit->setEnabled(on);
    });
    // All start pickers follow each other, so a date or time entered for one kind of schedule is
    // still there when the user switches to another kind.
    for (QDateEdit *picker : datePickers())
        connect(picker, &QDateEdit::dateChanged, this, &TTaskScheduleDialog::syncDates);
    for (QTimeEdit *picker : timePickers())
        connect(picker, &QTimeEdit::timeChanged, this, &TTaskScheduleDialog::syncTimes);
    connect(cbActivate, &QCheckBox::toggled, this, [this](bool on) {
        dpEventTime->setEnabled(on);
        tpEventTime->setEnabled(on);
    });
    connect(cbDelay, &QCheckBox::toggled, this, [this](bool on) {
        reDelay->setEnabled(on);
        cbDelUnit->setEnabled(on);
    });
    connect(rbLoggedUser, &QRadioButton::toggled, this, &TTaskScheduleDialog::updateUserControls);
    connect(btAdvanced, &QAbstractButton::clicked, this, [this] { ShowAdvancedScheduleDialog(AdvSet); });
    connect(bbErrorAction, &QAbstractButton::clicked, this, [this] {
        // Works on a copy, so that ActErr stays as it was unless the error dialog is confirmed.
        int mask = ActErr;
        if (ShowErrorActionDialog(bbErrorAction->mapToGlobal(bbErrorAction->rect().bottomRight()), rgEnd->currentText(),
                                  mask)) {
            ActErr = mask;
            OptionsChanged();
        }
    });
    connect(btWorkDir, &QAbstractButton::clicked, this, [this] {
        const QString programDir = QCoreApplication::applicationDirPath();
        // An empty working directory lets the selection begin in the program's own directory.
        QString dir = edWorkDir->text().trimmed().isEmpty() ? programDir : edWorkDir->text().trimmed();
        if (BrowseForDirectory(QStringLiteral("Select backup directory"), true, true, programDir, dir)) {
            edWorkDir->setText(dir);
            edWorkDir->setToolTip(dir);
        }
    });
    connect(btnEditTaskList, &QAbstractButton::clicked, this, [this] {
        TEntryList list;
        // FTasks is comma text, but the list editor gets one entry per task. A name with a blank
        // or comma is put in quotes for it, such as "My files", and the quotes are removed again
        // before the list is joined, because ListToCommaText does its own quoting. Cancelling
        // leaves FTasks unchanged.
        for (const QString &task : CommaTextToList(FTasks))
            list.append({QuoteIfContains(task, QStringLiteral(" ,")), nullptr});
        if (EditFileList(btnEditTaskList->mapToGlobal(btnEditTaskList->rect().bottomRight()),
                         QStringLiteral("Edit task list"), laTasks->text(), SafeFormat(_("%s task"), {ActionText}),
                         FPath, TaskFileFilter(KvAction), list, {eoAdd, eoDelete, eoEdit, eoOrder})) {
            QStringList tasks;
            for (const TListEntry &entry : list)
                tasks.append(UnquoteText(entry.Text));
            FTasks = ListToCommaText(tasks);
            ShowTaskList();
        }
    });
    connectModalButtons();
    // The captions above are set in English, so the translation has to run after the last control
    // has been created.
    TranslateComponent(this, QStringLiteral("sched"));
}

TTaskScheduleDialog::~TTaskScheduleDialog() = default;

// Adapts titles and visible controls to KvAction, which must be set before the call. ActionText is
// also used afterwards by the task selection, the name prompt and the task list editor.
void TTaskScheduleDialog::initCaptions()
{
    static const char *const texts[] = {"Backup", "Restore", "Cleanup", "Alternating schedule", "Verify", "Start backups",
                                        "Thunderbird mail backup"};
    // The texts are in the order of TKvAction. The bounds keep the index inside the array of
    // seven: a value of 9 would give the last text.
    ActionText = QLatin1String(texts[qBound(0, int(KvAction), 6)]);
    // Stays empty for the starter, which has no program page to show the label on.
    QString tasksLabel;
    if (KvAction == sched::paSchedule)
        tasksLabel = QStringLiteral("Name of alternating schedule:");
    else if (KvAction == sched::paKvMailSafe)
        tasksLabel = QStringLiteral("Thunderbird mail profile:");
    else if (KvAction != sched::paStarter)
        tasksLabel = SafeFormat(QStringLiteral("Tasks (%s):"), {ActionText});
    laTasks->setText(tasksLabel);
    setWindowTitle(QStringLiteral("Scheduled Task Wizard (systemd/cron)") + QStringLiteral(" (") + ActionText + u')');
    // Error handling is offered for backups and for no other action.
    bbErrorAction->setVisible(KvAction == sched::paBackup);
    btnEditTaskList->setVisible(KvAction != sched::paSchedule && KvAction != sched::paStarter && KvAction != sched::paKvMailSafe);
    edTasks->setReadOnly(true);
}

// The counterpart of OptionValues: puts a set of options into the controls, and into ActErr and
// FTasks, which have no editable control. Call it after resetSchedule, because that one sets
// ActErr back to 0.
void TTaskScheduleDialog::showOptions(const sched::TScheduleOptions &o)
{
    // Each of these controls would otherwise call OptionsChanged and build the options line from
    // half-filled controls with the former ActErr and FTasks. The single call at the end works on
    // the complete set, and it is a direct call, so the blockers do not hold it back.
    const QSignalBlocker b1(cbxPrompt), b2(rgEnd), b3(cbLog), b4(cbxPriority), b5(cbHide), b6(reWait);
    cbHide->setChecked(o.cbHide);
    // The indexes may come from a command line, so they are limited to the existing entries: 9
    // becomes 4 and -1 becomes 0. Unlimited, an index out of range would leave the combo box
    // without a selection.
    cbxPrompt->setCurrentIndex(qBound(0, o.cbxPrompt, 4));
    reWait->setValue(o.reWait);
    cbParallel->setChecked(o.cbParallel);
    cbLog->setCurrentIndex(qBound(0, o.cbLog, 3));
    cbxPriority->setCurrentIndex(qBound(0, o.cbxPriority, 2));
    rgEnd->setCurrentIndex(qBound(0, o.rgEnd, 5));
    edIniFile->setText(o.edIniFile);
    edUserOptions->setText(o.edUserOptions);
    ActErr = o.ActErr;
    FTasks = o.FTasks;
    ShowTaskList();
    OptionsChanged();
}

// The field is just a view of FTasks, in which the real list is kept. Whoever changes FTasks has
// to call this, and nothing is ever read back from the field.
void TTaskScheduleDialog::ShowTaskList()
{
    const TTaskListText shown = TaskListText(FTasks);
    edTasks->setText(shown.Text);
    edTasks->setToolTip(shown.Hint);
}

sched::TScheduleOptions TTaskScheduleDialog::OptionValues() const
{
    // Starting from the fresh options gives a defined value to whatever has no control in this
    // dialog.
    sched::TScheduleOptions o = sched::TScheduleOptions::Fresh();
    o.KvAction = KvAction;
    o.FPath = FPath;
    o.cbHide = cbHide->isChecked();
    o.cbParallel = cbParallel->isChecked();
    o.cbxPrompt = cbxPrompt->currentIndex();
    o.reWait = reWait->value();
    o.ActErr = ActErr;
    o.cbxPriority = cbxPriority->currentIndex();
    o.edIniFile = edIniFile->text().trimmed();
    o.cbLog = cbLog->currentIndex();
    o.rgEnd = rgEnd->currentIndex();
    o.FTasks = FTasks;
    o.edUserOptions = edUserOptions->text().trimmed();
    return o;
}

// Brings everything that depends on the options up to date: the preview line, the closing time and
// the error button. It reads the controls anew and keeps no state, so an extra call does no harm.
void TTaskScheduleDialog::OptionsChanged()
{
    edOptions->setText(OptionValues().BuildOptions(false).trimmed());
    // Index 1 is "Close automatically" and 3 is "Wait only on errors"; for the other entries the
    // number of seconds has no use and is greyed out.
    const bool wait = cbxPrompt->currentIndex() == 1 || cbxPrompt->currentIndex() == 3;
    reWait->setEnabled(wait);
    bbErrorAction->setEnabled(rgEnd->currentIndex() > 0);
    bbErrorAction->setToolTip(rgEnd->currentIndex() > 0
                                  ? SafeFormat(QStringLiteral("Disable %s on errors"), {rgEnd->currentText()})
                                  : QString());
}

// Sets the schedule and account pages to the defaults of a new task, with AStart as the start. It
// also replaces AdvSet and clears ActErr, so it has to run before showOptions and before a trigger
// is read into AdvSet.
void TTaskScheduleDialog::resetSchedule(TDateTime AStart)
{
    sched::TScheduleValues v;
    v.Start = AStart;
    // Bit 0 of the list form is Monday, the first box on the weekly page. The task itself keeps
    // its days in another form, hence the conversion.
    v.WeekDays = sched::ListToTaskDays(1);
    // Twelve bits set, one for each month from January as bit 0 to December as bit 11.
    v.Months = 0xFFF;
    v.MonthDays = 0;
    v.MonthWeeks = 1;
    v.MonthWeekdays = 1;
    // In seconds, as is the delay below; showSchedule splits the number into a value and a unit.
    v.RandomDelay = 30;
    v.Delay = 30;
    v.Activate = true;
    v.LogonUser = GetCurrentUserName();
    showSchedule(v);
    AdvSet = sched::TAdvancedSettings::Fresh(AStart);
    ActErr = 0;
    rbLoggedUser->setChecked(true);
    cbRunLevel->setChecked(false);
    // A password typed for an earlier task must not be carried over to the next one.
    edPwd->clear();
    // Needed as a direct call: if rbLoggedUser was already checked, setting it again sends no
    // signal and the account fields would keep their former state.
    updateUserControls();
}

// The counterpart of ScheduleValues: spreads one set of values over all the pages, including those
// of the kinds not selected. Enabled states are set explicitly next to the values, because a box
// that already has the wanted state sends no toggled signal.
void TTaskScheduleDialog::showSchedule(const sched::TScheduleValues &v)
{
    rgCycle->setCurrentIndex(int(v.Kind));
    cbEnabled->setChecked(v.Enabled);
    // Read values set all five starts; only a change by the user is synchronised.
    m_syncing = true;
    for (QDateEdit *picker : datePickers())
        picker->setDate(DateOf(v.Start));
    for (QTimeEdit *picker : timePickers())
        picker->setTime(TimeOf(v.Start));
    m_syncing = false;
    // The account page does not change this user. The member carries it from the trigger that was
    // read through to ScheduleValues, and ShowTriggerPage displays it.
    m_logonUser = v.LogonUser;
    cbActivate->setChecked(v.Activate);
    dpEventTime->setEnabled(v.Activate);
    tpEventTime->setEnabled(v.Activate);
    (v.DaysInterval <= 1 ? rbEveryDay : rbSkipDays)->setChecked(true);
    // The spin box begins at 2. An interval of 1 selects rbEveryDay and leaves a greyed 2 here, an
    // interval of 3 selects rbSkipDays and shows 3.
    reDays->setValue(qMax(2, v.DaysInterval));
    reDays->setEnabled(v.DaysInterval > 1);
    reWeeks->setValue(qMax(1, v.WeeksInterval));
    // In the list form bit i belongs to cbDays[i]: a value of 5, binary 101, ticks Monday and
    // Wednesday.
    const qint32 days = sched::TaskDaysToList(v.WeekDays);
    for (int i = 0; i < 7; ++i)
        cbDays[i]->setChecked((days & (1 << i)) != 0);
    (v.MonthlyOnDays ? rbDayOfMonth : rbSpecialday)->setChecked(true);
    ccMonthDays->SetSelected(v.MonthDays);
    ccMonthStart->SetSelected(quint32(v.MonthWeeks));
    ccWeekdays->SetSelected(quint32(v.MonthWeekdays));
    ccMonthDays->setEnabled(v.MonthlyOnDays);
    ccMonthStart->setEnabled(!v.MonthlyOnDays);
    ccWeekdays->setEnabled(!v.MonthlyOnDays);
    for (int i = 0; i < 12; ++i)
        cbMonths[i]->setChecked((v.Months & (1 << i)) != 0);
    cbRandom->setChecked(v.RandomDelayOn);
    // The delay is stored in seconds and shown as a number with a unit; ScheduleValues turns the
    // pair into seconds again.
    const sched::TDelayValue random = sched::DelayToValue(v.RandomDelay);
    cbRndUnit->setCurrentIndex(int(random.Unit));
    // The maximum has to be set before the value, since a spin box cuts a value down to its range:
    // 90 minutes set while the limit is still 24 would end up as 24.
    reRandom->setMaximum(random.Unit == sched::duHours ? 24 : random.Unit == sched::duMinutes ? 719 : 599);
    reRandom->setValue(random.Value);
    reRandom->setEnabled(v.RandomDelayOn);
    cbRndUnit->setEnabled(v.RandomDelayOn);
    cbDelay->setChecked(v.DelayOn);
    const sched::TDelayValue delay = sched::DelayToValue(v.Delay);
    cbDelUnit->setCurrentIndex(int(delay.Unit));
    reDelay->setMaximum(delay.Unit == sched::duHours ? 24 : delay.Unit == sched::duMinutes ? 719 : 599);
    reDelay->setValue(delay.Value);
    reDelay->setEnabled(v.DelayOn);
    cbDelUnit->setEnabled(v.DelayOn);
    // Called directly because rgCycle reports nothing if the kind is the same as before, while the
    // logon user on the page may have changed.
    ShowTriggerPage();
}

// Collects the values of all pages, not just those of the selected kind; Kind tells which of them
// count. Nothing is checked or changed here, so it can be called at any time.
sched::TScheduleValues TTaskScheduleDialog::ScheduleValues() const
{
    sched::TScheduleValues v;
    v.Kind = sched::TScheduleKind(rgCycle->currentIndex());
    v.Enabled = cbEnabled->isChecked();
    // The date and time come from the page of the selected kind. Waking up has no pickers of its
    // own and uses those of the logon page, so the index stops at skLogon.
    const int page = qMin(int(v.Kind), int(sched::skLogon));
    v.Start = DateTimeOfPickers(datePickers().at(page)->date(), timePickers().at(page)->time());
    v.Activate = cbActivate->isChecked();
    // The spin box keeps its number while it is greyed out, so the radio button decides: with
    // rbEveryDay checked the interval is 1 even if the box shows 5.
    v.DaysInterval = rbEveryDay->isChecked() ? 1 : reDays->value();
    v.WeeksInterval = reWeeks->value();
    qint32 days = 0;
    for (int i = 0; i < 7; ++i)
        if (cbDays[i]->isChecked())
            days |= 1 << i;
    v.WeekDays = sched::ListToTaskDays(days);
    v.MonthlyOnDays = rbDayOfMonth->isChecked();
    v.MonthDays = const_cast<TCheckComboBox *>(ccMonthDays)->Selected();
    v.MonthWeeks = qint32(const_cast<TCheckComboBox *>(ccMonthStart)->Selected());
    v.MonthWeekdays = qint32(const_cast<TCheckComboBox *>(ccWeekdays)->Selected());
    for (int i = 0; i < 12; ++i)
        if (cbMonths[i]->isChecked())
            v.Months |= 1 << i;
    v.RandomDelayOn = cbRandom->isChecked();
    v.RandomDelay = sched::DelayValueToSeconds({reRandom->value(), sched::TDelayUnit(cbRndUnit->currentIndex())});
    v.DelayOn = cbDelay->isChecked();
    v.Delay = sched::DelayValueToSeconds({reDelay->value(), sched::TDelayUnit(cbDelUnit->currentIndex())});
    v.EventQuery = sched::DefaultWakeUpQuery();
    v.LogonUser = m_logonUser;
    v.Title = laTrigger->text();
    return v;
}

// Fills the pages for a new task without opening the dialog and without using TaskSchedule. The
// steps follow the order Execute uses: action and path first, then captions, schedule defaults,
// options and finally the first page.
void TTaskScheduleDialog::PreparePages(sched::TKvAction AKvAction, const QString &APath, const QString &ATaskName,
                                       const QString &ATasks)
{
    FPath = AddPathDelimiter(APath);
    KvAction = AKvAction;
    // The starter and the mail backup skip the program page, so for them the wizard begins with
    // step 1.
    ShowProgPage = KvAction != sched::paStarter && KvAction != sched::paKvMailSafe;
    initCaptions();
    resetSchedule(NowDateTime());
    sched::TScheduleOptions options = sched::TScheduleOptions::Fresh();
    options.KvAction = KvAction;
    options.FTasks = ATasks;
    showOptions(options);
    edJobName->setText(ATaskName);
    laTrigger->setText(QStringLiteral("New schedule"));
    setStep(ShowProgPage ? 0 : 1);
}

// Must have the order of the pages in pcSteps, because ScheduleValues picks an entry by page
// index. The same applies to timePickers.
QList<QDateEdit *> TTaskScheduleDialog::datePickers() const
{
    return {dpStartDaily, dpStartWeekly, dpStartMonthly, dpOneTime, dpEventTime};
}

QList<QTimeEdit *> TTaskScheduleDialog::timePickers() const
{
    return {tpStartDaily, tpStartWeekly, tpStartMonthly, tpOneTime, tpEventTime};
}

// Copies a date changed in one picker to all the others. Setting them sends dateChanged again,
// which would call this slot for every picker; the flag makes those calls return at once.
// syncTimes works the same way.
void TTaskScheduleDialog::syncDates(QDate Date)
{
    if (m_syncing)
        return;
    m_syncing = true;
    for (QDateEdit *picker : datePickers())
        picker->setDate(Date);
    m_syncing = false;
}

void TTaskScheduleDialog::syncTimes(QTime Time)
{
    if (m_syncing)
        return;
    m_syncing = true;
    for (QTimeEdit *picker : timePickers())
        picker->setTime(Time);
    m_syncing = false;
}

// Lets the user edit a starter task's name and command line before the wizard pages open. The new
// arguments go into the definition in memory and are stored when Execute registers the task;
// Execute does not write them itself, since the starter has no program page. False means the user
// cancelled.
bool TTaskScheduleDialog::editStarter(int ATaskIndex, const QString &AGroups)
{
    sched::TWinTask *definition = TaskSchedule->TaskFolder()->GetTask(ATaskIndex)->Definition();
    const int index = definition->IndexOfNextExecAction(0);
    // Without a program to run there is no command line to edit. The wizard goes on, and as
    // m_starterName remains empty, Execute uses the task's own name.
    if (index < 0)
        return true;
    sched::TWinTaskAction *action = definition->GetAction(index);
    QString name = TaskSchedule->TaskFolder()->GetTask(ATaskIndex)->TaskName();
    QString arguments = action->GetArguments();
    TShortcutDialog dialog(this);
    if (!dialog.Execute(QStringLiteral("Edit Scheduled Task (systemd/cron)"), QStringLiteral("Name of task:"), false, AGroups,
                        name, arguments, QStringLiteral("Next")))
        return false;
    action->SetArguments(arguments);
    // Another name registers the task under it; the task of the former name stays.
    m_starterName = name;
    m_taskName = name;
    return true;
}

// Brings the schedule page in line with the selected kind. Logon and waking up share one page, so
// the caption has to change with the kind and the user is shown for logon alone.
void TTaskScheduleDialog::ShowTriggerPage()
{
    const int kind = rgCycle->currentIndex();
    pcSteps->setCurrentIndex(stepPage(kind));
    laEvent->setText(kind == sched::skWakeUp ? QStringLiteral("On waking up the computer:") : QStringLiteral("On logon of:"));
    laUser->setVisible(kind == sched::skLogon);
    laUser->setText(m_logonUser.isEmpty() ? QStringLiteral("any user") : m_logonUser);
}

// For the logged-on user the name is overwritten with the current one and locked, and the password
// field disappears. For another user the name in the field is left as it is, so a caller with a
// stored user sets it after this call.
void TTaskScheduleDialog::updateUserControls()
{
    const bool logged = rbLoggedUser->isChecked();
    if (logged)
        edUser->setText(GetCurrentUserName());
    edUser->setEnabled(!logged);
    edPwd->setVisible(!logged);
    if (QWidget *laPwd = findChild<QWidget *>(QStringLiteral("laPwd")))
        laPwd->setVisible(!logged);
}

// The one place where m_step and the visible page change, which keeps the two together with the
// state of the buttons.
void TTaskScheduleDialog::setStep(int step)
{
    m_step = step;
    pcMain->setCurrentIndex(step);
    // Back is off on the first page, which is step 1 when the program page is left out.
    btnBack->setEnabled(step == 2 || (step == 1 && ShowProgPage));
    btnNext->setText(step == 2 ? QStringLiteral("Done") : QStringLiteral("Next"));
    // The field counts as visible once its page is in front, the dialog is open and a password is
    // asked for; so the page has to be switched before this test.
    if (step == 2 && edPwd->isVisible())
        edPwd->setFocus();
}

// Checks the task list before the program page may be left. It stops at the first missing file and
// names it in the message.
bool TTaskScheduleDialog::checkTasks()
{
    if (FTasks.trimmed().isEmpty()) {
        ErrorDialog(QStringLiteral("No tasks specified!"));
        return false;
    }
    // For these two actions the entry is the name of a schedule or a mail profile, so there is no
    // file to look for.
    if (KvAction == sched::paSchedule || KvAction == sched::paKvMailSafe)
        return true;
    // The reading function takes each field off the front of the string, so it works on a copy and
    // FTasks stays complete.
    QString rest = FTasks;
    while (!rest.isEmpty()) {
        QString name = ReadNextQuotedField(rest, u',', u'"').trimmed();
        if (name.isEmpty())
            continue;
        // The name is completed for the check alone: an entry docs becomes FPath plus docs plus
        // the extension of the action, while FTasks keeps the short form.
        if (QFileInfo(name).isRelative())
            name = AddPathDelimiter(FPath) + name;
        if (QFileInfo(name).suffix().isEmpty())
            name += sched::KvActionExtension(KvAction);
        if (!QFileInfo::exists(name)) {
            ErrorDialog(QStringLiteral("File not found:") + QStringLiteral("\r\n") + name);
            return false;
        }
    }
    return true;
}

void TTaskScheduleDialog::NextClick()
{
    if (m_step == 0) {
        if (checkTasks())
            setStep(1);
        return;
    }
    if (m_step == 1) {
        setStep(2);
        return;
    }
    endModal(mrOk);
}

// On the first page this does nothing, in agreement with the disabled button.
void TTaskScheduleDialog::BackClick()
{
    if (m_step == 2)
        setStep(1);
    else if (m_step == 1 && ShowProgPage)
        setStep(0);
}

// AIndex selects the task: above 0 it is the number of a stored task counted from 1, 0 lets the
// user pick one, -2 creates a task from the XML file ATask, and another negative number creates a
// new one. Retry keeps the entries of the previous run in the controls. Returns mrOk after
// registering, mrRetry after a logon error, on which the caller may call again with Retry set, and
// mrYes or mrNo as the outcome of the selection.
TModalResult TTaskScheduleDialog::Execute(int AIndex, int ATrgIndex, sched::TKvAction AKvAction,
                                          const QString &APath, const QString &ATask, const QString &AOptions,
                                          int &ATaskNr, int &ATrgNr, bool Retry)
{
    ATaskNr = 0;
    // Left over from an earlier run, this name would make a stored task be registered under the
    // wrong name further down.
    m_starterName.clear();
    if (!IsAvailable()) {
        ErrorDialog(QStringLiteral("Scheduled tasks are not available on this computer!"));
        return mrCancel;
    }
    FPath = AddPathDelimiter(APath);
    KvAction = AKvAction;
    ShowProgPage = KvAction != sched::paStarter && KvAction != sched::paKvMailSafe;
    initCaptions();
    sched::TWinTaskFolder *folder = TaskSchedule->TaskFolder();
    const QString program = QCoreApplication::applicationFilePath();
    // Owns the definition of a new task until the method ends. For a stored task it stays empty
    // and definition points into the folder, so a test of created also tells the two cases apart.
    std::unique_ptr<sched::TWinTask> created;
    sched::TWinTask *definition = nullptr;
    int taskIndex = -1;
    // -1 means that no existing schedule is edited and a new one will be added.
    int trigger = -1;
    QString arguments;

    if (AIndex == 0) {
        int picked = -1, pickedTrigger = 0;
        const TModalResult result = ShowSelectSchedTaskDialog(
            ActionText, TaskSchedule, QFileInfo(program).fileName(), picked, pickedTrigger);
        // Passed on as it is: the caller handles this choice, and the wizard does not open.
        if (result == mrYes)
            return mrYes;
        // Nothing to choose from. A new task is offered instead, except for the starter, which
        // ends here with a message.
        if (result == mrNo) {
            if (KvAction == sched::paStarter) {
                ErrorDialog(SafeFormat(QStringLiteral("No scheduled tasks using %s found!"), {QStringLiteral("KvStarter")}));
                return mrNo;
            }
            const QString who = KvAction == sched::paSchedule ? QStringLiteral("KvPlaner")
                                : KvAction == sched::paKvMailSafe ? QStringLiteral("KvMailSafe")
                                                           : QStringLiteral("Kelvane");
            if (!ConfirmDialog(SafeFormat(QStringLiteral("No scheduled tasks using %s found!\r\nCreate new task?"), {who})))
                return mrCancel;
            AIndex = -1;
        } else if (result != mrOk) {
            ATaskNr = picked;
            ATrgNr = 0;
            return mrCancel;
        } else {
            // The selection counts from 0 and AIndex from 1: the third task is picked = 2 and
            // becomes 3, and the branch below takes 1 off again.
            AIndex = picked + 1;
            ATrgIndex = pickedTrigger;
            if (KvAction == sched::paStarter && !editStarter(picked, AOptions)) {
                ATaskNr = picked;
                ATrgNr = 0;
                return mrCancel;
            }
        }
    }
    if (AIndex > 0) {
        if (AIndex > folder->TaskCount())
            return mrCancel;
        sched::TWinRegisteredTask *task = folder->GetTask(AIndex - 1);
        // A name entered in editStarter takes precedence over the stored one.
        if (m_starterName.isEmpty())
            m_taskName = task->TaskName();
        definition = task->Definition();
        // A schedule number past the end means the last one: with two triggers, 5 becomes 1.
        taskIndex = AIndex - 1;
        // A negative trigger number adds a schedule ("Add new schedule").
        trigger = ATrgIndex < 0 || definition->TriggerCount() == 0 ? -1 : qMin(ATrgIndex, definition->TriggerCount() - 1);
    } else {
        // The pages are always filled for a task that has no number yet, whatever the caller
        // passed.
        Retry = false;
        m_taskName = sched::NewTaskName(KvAction, ATask);
        arguments = sched::NewTaskArguments(KvAction, ATask, AOptions, APath);
        // Refreshing replaces the folder object: the one taken above is gone.
        TaskSchedule->Refresh();
        folder = TaskSchedule->TaskFolder();
        const int found = folder->IndexOfTask(m_taskName);
        if (found < 0) {
            if (KvAction != sched::paStarter && KvAction != sched::paSchedule) {
                // Asks until the name is usable. The rejected name is offered again for
                // correction, and cancelling ends the whole method. Starter and alternating
                // schedule skip this and keep the generated name.
                for (;;) {
                    EntryRequest request;
                    request.Title = ActionText;
                    request.Desc = QStringLiteral("Name of new scheduled task:");
                    request.Text = m_taskName;
                    const EntryAnswer answer = dialogService().inputEntry(request);
                    if (answer.Result != mrOk)
                        return mrCancel;
                    m_taskName = answer.Text.trimmed();
                    if (!m_taskName.isEmpty() && IsValidFileName(m_taskName))
                        break;
                    ErrorDialog(QStringLiteral("Task Scheduler") + QStringLiteral("\r\n")
                                + SafeFormat(QStringLiteral("\"%s\" contains invalid characters (%s)!"),
                                             {m_taskName, InvalidChars}));
                }
            }
            created = TaskSchedule->NewTask();
            definition = created.get();
            if (AIndex == -2) {
                QFile file(ATask);
                // Collects the error of either step, opening the file or parsing it, so that one
                // message below serves both. An empty string means the file was taken over.
                QString problem;
                if (!file.open(QIODevice::ReadOnly))
                    problem = file.errorString();
                else
                    try {
                        definition->SetXmlText(DecodeXmlFile(file.readAll()));
                    } catch (const sched::EOleSysError &e) {
                        problem = e.Message;
                    }
                if (!problem.isEmpty()) {
                    ErrorDialog(QStringLiteral("Error creating new scheduled task!") + QStringLiteral("\r\n- ") + problem);
                    return mrCancel;
                }
                trigger = definition->TriggerCount() > 0 ? 0 : -1;
            } else {
                sched::InitNewDefinition(*definition, program, arguments, NowDateTime());
                definition->SetUserData(sched::TaskUserData(KvAction, ATask));
            }
        } else {
            if (!ConfirmDialog(SafeFormat(QStringLiteral("Task \"%s\" already exists - edit?"), {m_taskName})))
                return mrCancel;
            // From here on this is an edit of the stored task under that name; the arguments
            // composed above are not used.
            definition = folder->GetTask(found)->Definition();
            taskIndex = found;
            trigger = definition->TriggerCount() > 0 ? 0 : -1;
        }
    }

    // The first action that runs a program is the one edited here; if the definition has none, one
    // is added.
    int actionIndex = definition->IndexOfNextExecAction(0);
    sched::TWinTaskAction *action = actionIndex >= 0 ? definition->GetAction(actionIndex) : definition->NewAction(sched::taExec);
    if (!Retry) {
        resetSchedule(NowDateTime());
        edJobName->setText(m_taskName);
        leDesc->setText(definition->GetDescription());
        (definition->GetLogonType() == sched::ltToken ? rbLoggedUser : rbAnyUser)->setChecked(true);
        // Enters the current user for a logged-on task. The stored user id is therefore written
        // afterwards, and just for a task that runs with a password.
        updateUserControls();
        if (!rbLoggedUser->isChecked())
            edUser->setText(definition->GetUserId());
        cbRunLevel->setChecked(definition->GetHighestRunLevel());
        edWorkDir->setText(QString(action->GetWorkingDirectory()).remove(u'"'));
        sched::TScheduleOptions options = sched::TScheduleOptions::Fresh();
        if (ShowProgPage && !action->GetArguments().isEmpty()) {
            // A new task starts from the wizard's defaults; a stored one shows what it says.
            if (!created)
                options = sched::TScheduleOptions::Absent();
            options.KvAction = KvAction;
            options.FPath = FPath;
            options.ParseArguments(action->GetArguments());
        }
        showOptions(options);
        if (trigger < 0) {
            laTrigger->setText(QStringLiteral("New schedule"));
            rgCycle->setCurrentIndex(sched::skDaily);
        } else {
            sched::TScheduleValues values;
            QString refusal;
            // A trigger that cannot be shown ends the method with the reason before the dialog
            // opens, so it is not overwritten with other values. AdvSet is filled by this call,
            // which is why resetSchedule had to come earlier.
            if (!sched::ReadTrigger(*definition->GetTrigger(trigger), trigger + 1, *definition->Settings(), NowDateTime(), values,
                             AdvSet, &refusal)) {
                ErrorDialog(refusal);
                return mrCancel;
            }
            showSchedule(values);
            laTrigger->setText(values.Title);
        }
    }
    // Set before the dialog opens, so the caller also gets them when the user cancels; the task
    // number is -1 for a new task.
    ATaskNr = taskIndex;
    ATrgNr = ATrgIndex;
    laBackend->setText(QStringLiteral("Fired by: ") + TaskSchedule->BackendName()
                       + (TaskSchedule->BackendNote().isEmpty() ? QString() : QStringLiteral("\n") + TaskSchedule->BackendNote()));
    setStep(ShowProgPage ? 0 : 1);
    if (execModal() != mrOk)
        return mrCancel;

    // Done: the definition, the action and the trigger, then the registration.
    if (ShowProgPage)
        action->SetArguments(OptionValues().ComposeArguments());
    // Actions without a program page keep the arguments already in the action; the working
    // directory is written for all of them.
    action->SetWorkingDirectory(edWorkDir->text().trimmed());
    definition->SetDescription(leDesc->text());
    // The definition stores just the kind of logon. The password itself is handed to RegisterTask
    // and is not kept in the definition.
    definition->SetLogonType(rbLoggedUser->isChecked() ? sched::ltToken : sched::ltPassword);
    definition->SetHighestRunLevel(cbRunLevel->isChecked());
    QString deleteMessage;
    // A trigger of -1 adds a schedule, any other number replaces the values of the existing one.
    // The message is shown but does not stop the registration.
    sched::WriteTrigger(*definition, trigger, ScheduleValues(), AdvSet, m_taskName, &deleteMessage);
    if (!deleteMessage.isEmpty())
        ErrorDialog(deleteMessage);
    sched::WriteTaskSettings(*definition->Settings(), AdvSet);
    // An added schedule is the last one: with three triggers after writing, its index is 2.
    ATrgNr = trigger < 0 ? definition->TriggerCount() - 1 : trigger;
    const int registered = folder->RegisterTask(m_taskName, definition, edUser->text().trimmed(), edPwd->text());
    if (registered < 0) {
        // Code and message are read before the refresh below, which might reset them.
        const quint32 code = folder->ErrorCode();
        ErrorDialog(QStringLiteral("Could not create or modify scheduled task!") + QStringLiteral("\r\n")
                    + SystemErrorMessage(int(code)) + QStringLiteral(" - ") + folder->ErrorMessage());
        // The stored definition was already changed in memory, so the folder is read again. A new
        // definition does not belong to the folder and is dropped with created.
        if (!created)
            folder->Refresh();
        // Only a logon error is asked again: what the backend cannot do stays refused.
        return isLogonError(code) ? mrRetry : mrCancel;
    }
    ATaskNr = registered;
    return mrOk;
}

QString GetTaskSchedulerError(quint32 Code)
{
    if (Code == 0xA0001322u)
        return QStringLiteral("Task Scheduler (systemd/cron) is not available");
    return SafeFormat(QStringLiteral("Error on connecting to Task Scheduler (systemd/cron):\r\n%s"),
                      {SystemErrorMessage(int(Code))});
}

// Takes the task number counted from 1 and returns three lines for display, or an empty string if
// there is no folder or the number is out of range.
QString TTaskScheduleDialog::GetStatus(int AIndex) const
{
    sched::TWinTaskFolder *folder = TaskSchedule ? TaskSchedule->TaskFolder() : nullptr;
    if (!folder || AIndex < 1 || AIndex > folder->TaskCount())
        return QString();
    const sched::TWinRegisteredTask *task = folder->GetTask(AIndex - 1);
    return QStringLiteral("Status") + QStringLiteral(": ") + task->StatusAsString() + QStringLiteral("\r\n")
           + QStringLiteral("Last run time") + QStringLiteral(": ") + task->LastRunTimeAsString() + QStringLiteral("\r\n")
           + QStringLiteral("Next run time") + QStringLiteral(": ") + task->NextRunTimeAsString();
}

void TTaskScheduleDialog::RunTask(int AIndex)
{
    sched::TWinTaskFolder *folder = TaskSchedule ? TaskSchedule->TaskFolder() : nullptr;
    if (!folder || AIndex < 1 || AIndex > folder->TaskCount())
        return;
    // Whatever running the task throws ends here as a message with the task's name, so callers
    // need no handling of their own.
    try {
        folder->GetTask(AIndex - 1)->Run();
    } catch (...) {
        ErrorDialog(QStringLiteral("Could not start task: ") + folder->GetTask(AIndex - 1)->TaskName());
    }
}

void TTaskScheduleDialog::DeleteTask(int AIndex)
{
    sched::TWinTaskFolder *folder = TaskSchedule ? TaskSchedule->TaskFolder() : nullptr;
    if (!folder || AIndex < 1 || AIndex > folder->TaskCount())
        return;
    // The folder deletes by name, not by number, so the number is translated first.
    if (!folder->DeleteTask(folder->GetTask(AIndex - 1)->TaskName()))
        ErrorDialog(folder->ErrorMessage());
}

// Returns the name and position of each task in which IndexOfApp finds AFilter. The positions
// count from 0, while GetStatus, RunTask and DeleteTask expect them from 1, so a caller has to add
// 1. Without a folder the list is empty.
QList<QPair<QString, int>> TTaskScheduleDialog::GetActiveTasks(const QString &AFilter) const
{
    QList<QPair<QString, int>> list;
    sched::TWinTaskFolder *folder = TaskSchedule ? TaskSchedule->TaskFolder() : nullptr;
    for (int i = 0; folder && i < folder->TaskCount(); ++i)
        if (folder->GetTask(i)->IndexOfApp(AFilter) >= 0)
            list.append({folder->GetTask(i)->TaskName(), i});
    return list;
}

// Removes one schedule from the definition and registers the task again under the same name, since
// the change counts for the stored task only after that. AIndex counts from 1 and ATrgIndex from
// 0. mrRetry reports a logon error, so the caller can ask for the password again.
TModalResult TTaskScheduleDialog::DeleteTrigger(int AIndex, int ATrgIndex)
{
    sched::TWinTaskFolder *folder = TaskSchedule ? TaskSchedule->TaskFolder() : nullptr;
    if (!folder || AIndex < 1 || AIndex > folder->TaskCount())
        return mrCancel;
    sched::TWinRegisteredTask *task = folder->GetTask(AIndex - 1);
    sched::TWinTask *definition = task->Definition();
    if (!definition->DeleteTrigger(ATrgIndex)) {
        ErrorDialog(SafeFormat(QStringLiteral("Error deleting schedule %u"), {unsigned(ATrgIndex + 1)}));
        return mrCancel;
    }
    QByteArray password;
    // Registering again needs the password if the task does not run as the logged-on user;
    // cancelling the prompt leaves the stored task unregistered with the change.
    if (definition->GetLogonType() != sched::ltToken
        && InputPassword(task->TaskName(), QStringLiteral("To change this scheduled task requires a password!"), false,
                         password) != mrOk)
        return mrCancel;
    const QString name = task->TaskName();
    if (folder->RegisterTask(name, definition, definition->GetUserId(), QString::fromUtf8(password)) >= 0)
        return mrOk;
    const quint32 code = folder->ErrorCode();
    // The same range as in isLogonError, but 87 does not count here. The text differs too: a logon
    // error gets the general sentence, another error the folder's own message.
    const bool retry = (code & 0xFFFF) >= 1326 && (code & 0xFFFF) <= 1332;
    ErrorDialog(retry ? SystemErrorMessage(int(code)) + QStringLiteral("\r\n") + QStringLiteral("Could not create or modify scheduled task!")
                      : SystemErrorMessage(int(code)) + QStringLiteral(" - \"") + folder->ErrorMessage() + u'"');
    folder->Refresh();
    return retry ? mrRetry : mrCancel;
}

namespace {
// Not owned: setting another wizard does not delete the former one, and the destructor does not
// clear the pointer. Whoever registers a wizard has to set null before destroying it.
TTaskScheduleDialog *g_programWizard = nullptr;
} // namespace

// Null until a wizard has been set, so callers must test the result.
TTaskScheduleDialog *ProgramScheduleWizard()
{
    return g_programWizard;
}

void SetProgramScheduleWizard(TTaskScheduleDialog *AWizard)
{
    g_programWizard = AWizard;
}

} // namespace kv

#include "moc_TaskSchedDlg.cpp"
