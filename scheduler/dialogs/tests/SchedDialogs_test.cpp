// The advanced schedule, error-action and shortcut dialogs: their rules as tables and the
// dialogs offscreen (units, dependent boxes, masks, the starter's command line both ways).
#include "foundation/run/ScriptedDialogService.h"
#include "scheduler/dialogs/AdvancedScheduleDlg.h"
#include "scheduler/dialogs/ErrorActionDlg.h"
#include "scheduler/dialogs/SchedDlgRules.h"
#include "scheduler/dialogs/ShortcutDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace kv;

using kv::test::whenShown;
using kv::test::messages;

namespace {

// The names form one comma-separated text, with quotes around a name that has a space. The list
// shows them in this order, so rows 0, 1 and 2 in the dialog tests are Daily, My docs and Weekly.
const QString Groups = QStringLiteral("Daily,\"My docs\",Weekly");

} // namespace

TEST(SchedDlgRules, MinutesInTheirUnits)
{
    // Each row gives the unit index (0 days, 1 hours, 2 minutes), the position and the maximum.
    // The largest unit that divides the minutes evenly wins: 1440 is 1 day, not 24 hours; 1500 is
    // no whole day but 25 hours; 90 is no whole hour and stays in minutes.
    const struct {
        int minutes;
        TUnitValue limit;
    } limits[] = {{4320, {0, 3, 365}}, {90, {2, 90, 1439}}, {1500, {1, 25, 167}}, {10080, {0, 7, 365}},
                  {14400, {0, 10, 365}}, {120, {1, 2, 167}}, {1440, {0, 1, 365}}};
    for (const auto &row : limits) {
        SCOPED_TRACE(row.minutes);
        EXPECT_EQ(LimitUnitOf(row.minutes), row.limit);
        // Converting back must give the same minutes, so opening and storing a limit without an
        // edit cannot change it.
        EXPECT_EQ(LimitMinutes(row.limit.Unit, row.limit.Position), row.minutes);
    }
    // Repetition has no days, so its indexes are shifted: 0 is hours and 1 is minutes. An index
    // from the limit's unit box must not be passed to the repeat functions.
    EXPECT_EQ(RepeatUnitOf(90), (TUnitValue{1, 90, 1439}));
    EXPECT_EQ(RepeatUnitOf(120), (TUnitValue{0, 2, 167}));
    EXPECT_EQ(RepeatMinutes(0, 2), 120);
    EXPECT_EQ(RepeatMinutes(1, 45), 45);
    // The default for days has a maximum of 3650, while LimitUnitOf gives 365 for the same unit;
    // the two maximums are separate values.
    EXPECT_EQ(LimitUnitDefault(0).Maximum, 3650);
    EXPECT_EQ(LimitUnitDefault(2).Step, 10);
    EXPECT_EQ(RepeatUnitDefault(1).Position, 30);
}

TEST(SchedDlgRules, ExpiryAndPickerValues)
{
    // The start date's own year decides between 365 and 366 days. February 29 is already past on
    // March 1, 2024, so the 366 days end on March 2 and not March 1.
    EXPECT_EQ(DefaultExpiryDate(QDate(2024, 3, 1)), QDate(2025, 3, 2)) << "366 days in a leap year";
    EXPECT_EQ(DefaultExpiryDate(QDate(2026, 3, 1)), QDate(2027, 3, 1));
    const TDateTime t = DateTimeOfPickers(QDate(2026, 12, 13), QTime(23, 59, 59));
    EXPECT_EQ(DateOf(t), QDate(2026, 12, 13));
    EXPECT_EQ(TimeOf(t), QTime(23, 59)) << "seconds are dropped";
}

TEST(SchedDlgRules, StarterCommandLineBothWays)
{
    const QStringList all{QStringLiteral("Daily"), QStringLiteral("My docs"), QStringLiteral("Weekly")};
    TShortcutValues v;
    v.Groups = {QStringLiteral("Daily"), QStringLiteral("My docs")};
    v.WriteLog = true;
    v.Action = 5;
    v.Term = true;
    v.IniPath = QStringLiteral("/data/s.ini");
    // The order of the parts is fixed: groups, -force, ini file, log mode, end action, -term. The
    // group name with a space is quoted, and -force appears without being set here because it
    // belongs to the default values.
    const QString line = BuildShortcutCmdLine(v);
    EXPECT_EQ(line, QStringLiteral("Daily \"My docs\" -force -ini:/data/s.ini -logmode:1 -end:shutdown -term"));
    // Equality of the whole struct shows that the parser loses none of the values set above and
    // adds none.
    EXPECT_EQ(ParseShortcutCmdLine(line, all, false), v);
    // Standby and hibernate terminate programs too; the error actions come last.
    v.Action = 2;
    // The mask is written in decimal: 0x15 is 16 + 4 + 1, so the option reads 21.
    v.ActErr = 0x15;
    v.IniPath.clear();
    EXPECT_EQ(BuildShortcutOptions(v), QStringLiteral("-force -logmode:1 -suspend:standby -term -erractions:21"));
    v.Action = 3;
    v.ActErr = 0;
    EXPECT_EQ(BuildShortcutOptions(v), QStringLiteral("-force -logmode:1 -suspend:hibernate -term"));
    // "poweroff" is accepted on reading but written back as "shutdown", and -force is written
    // although the parsed text did not contain it.
    EXPECT_EQ(BuildShortcutOptions(ParseShortcutCmdLine(QStringLiteral("-end:poweroff"), all, false)),
              QStringLiteral("-force -end:shutdown"));
    // "None" and "Prompt" never terminate.
    v.Action = 1;
    // Term is still true in v at this point; the builder leaves -term out because of the action,
    // not because the flag was reset.
    EXPECT_EQ(BuildShortcutOptions(v), QStringLiteral("-force -logmode:1 -prompt"));
    // Prefixes, slashes, unknown groups and "force".
    EXPECT_EQ(ParseShortcutCmdLine(QStringLiteral("/p"), all, false).Action, 1);
    // Both the option and its value may be shortened: "e" matches "end" and "shut" matches
    // "shutdown".
    EXPECT_EQ(ParseShortcutCmdLine(QStringLiteral("/e:shut"), all, false).Action, 5);
    // "Monthly" is not among the known groups and is dropped, and force is already the default, so
    // the result equals untouched values.
    EXPECT_TRUE(ParseShortcutCmdLine(QStringLiteral("Monthly /force"), all, false) == TShortcutValues());
    // The last argument decides whether -lockscreen is honoured; with false the option is ignored
    // rather than reported.
    EXPECT_FALSE(ParseShortcutCmdLine(QStringLiteral("-lockscreen"), all, false).LockScreen);
    EXPECT_TRUE(ParseShortcutCmdLine(QStringLiteral("-lockscreen"), all, true).LockScreen);
}

TEST(AdvancedScheduleDlg, ShowsUnitsAndWritesEveryValueBack)
{
    TAdvancedScheduleDialog dialog;
    TAdvancedSettings set;
    set.MinutesLimit = 4320;
    set.MinutesInterval = 90;
    set.MinutesDuration = 120;
    set.UseLimit = true;
    set.PowerOnly = false;
    // Set while PowerOnly is off, so the checks below show that the dependent battery box still
    // comes up cleared and disabled.
    set.StopBattery = true;
    dialog.Prepare(set, QDate(2026, 12, 13));
    EXPECT_EQ(dialog.cbLimitUnit->currentIndex(), 0);
    EXPECT_EQ(dialog.edLimit->value(), 3) << "4320 minutes are 3 days";
    EXPECT_EQ(dialog.edLimit->maximum(), 365);
    EXPECT_EQ(dialog.cbRepUnit->currentIndex(), 1);
    EXPECT_EQ(dialog.edInterval->value(), 90);
    EXPECT_EQ(dialog.cbDurUnit->currentIndex(), 0);
    EXPECT_EQ(dialog.edDuration->value(), 2);
    EXPECT_FALSE(dialog.edInterval->isEnabled()) << "repetition off";
    EXPECT_FALSE(dialog.cbOnBatteries->isEnabled());
    EXPECT_FALSE(dialog.cbOnBatteries->isChecked());
    EXPECT_EQ(dialog.dpExpire->date(), QDate(2027, 12, 13));
    // The picker shows the last second of the day, although DateTimeOfPickers drops the seconds
    // when the value is stored.
    EXPECT_EQ(dialog.dtExpire->time(), QTime(23, 59, 59));
    EXPECT_FALSE(dialog.dpExpire->isEnabled());
    // Ticking the power box ticks both; clearing clears and disables the battery box.
    dialog.cbPower->click();
    EXPECT_TRUE(dialog.cbOnBatteries->isChecked());
    EXPECT_TRUE(dialog.cbOnBatteries->isEnabled());
    dialog.cbPower->click();
    EXPECT_FALSE(dialog.cbOnBatteries->isChecked());
    EXPECT_FALSE(dialog.cbOnBatteries->isEnabled());
    // Choosing a unit sets its default.
    dialog.cbLimitUnit->setCurrentIndex(1);
    // Qt emits activated only for a choice by the user, not for setCurrentIndex, so the test emits
    // it to reach the code that loads the unit's default.
    emit dialog.cbLimitUnit->activated(1);
    EXPECT_EQ(dialog.edLimit->value(), 6);
    EXPECT_EQ(dialog.edLimit->toolTip(), QStringLiteral("Number of hour(s)"));
    TAdvancedSettings out = set;
    // A marker value that no picker holds; it survives Store only if the end date is left alone
    // while the expiry box is off.
    out.EndDate = 12345.5;
    dialog.Store(out);
    // The default of 6 hours chosen above is stored as 6 * 60 minutes, replacing the earlier 4320.
    EXPECT_EQ(out.MinutesLimit, 360);
    EXPECT_EQ(out.MinutesInterval, 90);
    EXPECT_EQ(out.MinutesDuration, 120);
    EXPECT_EQ(out.EndDate, 12345.5) << "without an expiry the end date stays";
    EXPECT_FALSE(out.PowerOnly);
}

TEST(AdvancedScheduleDlg, OkStoresAndCancelKeeps)
{
    TAdvancedSettings set;
    const TAdvancedSettings before = set;
    // The callback has to be queued before the dialog is opened, because the modal call returns
    // only once the dialog closes. Each callback therefore ends with a click that closes it.
    whenShown<TAdvancedScheduleDialog>([](TAdvancedScheduleDialog *d) {
        d->cbRepeat->setChecked(true);
        d->CancelBtn->click();
    });
    EXPECT_FALSE(ShowAdvancedScheduleDialog(set));
    EXPECT_EQ(set.RepeatTask, before.RepeatTask);
    whenShown<TAdvancedScheduleDialog>([](TAdvancedScheduleDialog *d) {
        d->cbRepeat->setChecked(true);
        EXPECT_TRUE(d->edInterval->isEnabled());
        d->cbExpire->setChecked(true);
        d->dpExpire->setDate(QDate(2030, 1, 2));
        d->dtExpire->setTime(QTime(6, 30, 15));
        d->OKBtn->click();
    });
    ASSERT_TRUE(ShowAdvancedScheduleDialog(set));
    EXPECT_TRUE(set.RepeatTask);
    EXPECT_TRUE(set.UseEndDate);
    EXPECT_EQ(DateOf(set.EndDate), QDate(2030, 1, 2));
    // The 15 seconds entered above are gone after storing.
    EXPECT_EQ(TimeOf(set.EndDate), QTime(6, 30));
}

TEST(ErrorActionDlg, MaskTicksItsBoxesAndComesBack)
{
    // 0x15 has bits 1, 4 and 16 set, which are boxes 0, 2 and 4.
    int mask = 0x15;
    whenShown<TErrorActionDialog>([](TErrorActionDialog *d) {
        EXPECT_EQ(d->gbSettings->title(), QStringLiteral("No Shutdown on these errors"));
        EXPECT_TRUE(d->cbErr[0]->isChecked());
        EXPECT_FALSE(d->cbErr[1]->isChecked());
        EXPECT_TRUE(d->cbErr[2]->isChecked());
        EXPECT_FALSE(d->cbErr[3]->isChecked());
        EXPECT_TRUE(d->cbErr[4]->isChecked());
        // The object name carries the bit's value (16), not the box's index (4).
        EXPECT_EQ(d->cbErr[4]->objectName(), QStringLiteral("cbErr16"));
        d->cbErr[0]->setChecked(false);
        d->cbErr[3]->setChecked(true);
        d->OKBtn->click();
    });
    ASSERT_TRUE(ShowErrorActionDialog(DefaultPos, QStringLiteral("Shutdown"), mask));
    // Clearing bit 1 and setting bit 8 turns 21 into 28, which is 0x1C.
    EXPECT_EQ(mask, 0x1C);
    whenShown<TErrorActionDialog>([](TErrorActionDialog *d) {
        d->cbErr[0]->setChecked(true);
        d->CancelBtn->click();
    });
    EXPECT_FALSE(ShowErrorActionDialog(DefaultPos, QStringLiteral("Shutdown"), mask));
    EXPECT_EQ(mask, 0x1C);
}

TEST(ShortcutDlg, ReadsTheLineRefusesBadInputAndWritesTheLine)
{
    // The scope routes the dialog's message boxes to the scripted service, which records them for
    // the comparison at the end of the test.
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    TShortcutDialog dialog;
    QString name = QStringLiteral("Evening");
    QString line = QStringLiteral("Daily \"My docs\" -force -ini:/data/s.ini -logmode:1 -end:shutdown -term");
    whenShown<TShortcutDialog>([](TShortcutDialog *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Edit Scheduled Task (systemd/cron)"));
        EXPECT_EQ(d->OKBtn->text(), QStringLiteral("Next"));
        EXPECT_FALSE(d->cbLockScreen->isVisible());
        EXPECT_TRUE(d->lbConfigs->item(0)->isSelected());
        EXPECT_TRUE(d->lbConfigs->item(1)->isSelected());
        EXPECT_FALSE(d->lbConfigs->item(2)->isSelected());
        EXPECT_TRUE(d->rbAction[5]->isChecked());
        EXPECT_TRUE(d->cbTerm->isChecked());
        EXPECT_TRUE(d->cbWritelog->isChecked());
        d->rbAction[1]->setChecked(true);
        EXPECT_FALSE(d->cbTerm->isEnabled()) << "terminate needs an action above Prompt";
        EXPECT_FALSE(d->cbTerm->isChecked());
        // Moving on to an action above Prompt enables the terminate box again, but its tick was
        // lost and has to be set anew.
        d->rbAction[6]->setChecked(true);
        d->cbTerm->setChecked(true);
        d->edName->setText(QStringLiteral("a:b"));
        d->OKBtn->click();
        // A refused OK leaves the dialog open with its input, so one run can try an invalid name,
        // an empty name and an empty selection in turn.
        EXPECT_TRUE(d->isVisible());
        d->edName->clear();
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        d->lbConfigs->clearSelection();
        d->edName->setText(QStringLiteral("Night"));
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        d->lbConfigs->item(2)->setSelected(true);
        d->OKBtn->click();
    });
    ASSERT_TRUE(dialog.Execute(QStringLiteral("Edit Scheduled Task (systemd/cron)"), QStringLiteral("Name of task:"), false, Groups,
                               name, line, QStringLiteral("Next")));
    EXPECT_EQ(name, QStringLiteral("Night"));
    // The group and the action come from the edits, while the ini path and the log mode are
    // carried over from the line that was read.
    EXPECT_EQ(line, QStringLiteral("Weekly -force -ini:/data/s.ini -logmode:1 -end:restart -term"));
    // One message per refused OK, in the order of the clicks; the final accepted click adds none.
    EXPECT_EQ(messages(service),
              (QStringList{QStringLiteral("\"a:b\" contains invalid characters (* ? < > : \" / \\ |)!"),
                           QStringLiteral("Please specify a name for this task!"),
                           QStringLiteral("Please select at least one backup group!")}));
}

TEST(ShortcutDlg, StandbyKeepsTerminateAndNoneClearsIt)
{
    ScriptedDialogService service;
    DialogServiceScope scope(service);
    TShortcutDialog dialog;
    QString name;
    QString line = QStringLiteral("\"My docs\" -force -end:poweroff");
    whenShown<TShortcutDialog>([](TShortcutDialog *d) {
        EXPECT_TRUE(d->rbAction[5]->isChecked()) << "poweroff is read as shutdown";
        d->rbAction[0]->setChecked(true);
        EXPECT_FALSE(d->cbTerm->isEnabled());
        // Action 2 lies above Prompt, so the box that action 0 has just disabled becomes available
        // again.
        d->rbAction[2]->setChecked(true);
        EXPECT_TRUE(d->cbTerm->isEnabled());
        d->cbTerm->setChecked(true);
        d->edName->setText(QStringLiteral("Backups"));
        d->OKBtn->click();
    });
    ASSERT_TRUE(dialog.Execute(QStringLiteral("Create Desktop shortcut"), QStringLiteral("Name of shortcut:"), true, Groups,
                               name, line, QString()));
    EXPECT_EQ(line, QStringLiteral("\"My docs\" -force -suspend:standby -term"));
}
