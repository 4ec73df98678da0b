// The start dialog on fixture task files, the tray popup and the start confirmation, and the
// tray menu built from a task list; pictures of each dialog in both styles.
#include "shell/widgets/StartDlg.h"
#include "shell/widgets/TrayIcon.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/ScreenshotSupport.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include "shell/tests/TaskFileFixture.h"

#include <gtest/gtest.h>

#include <map>

using namespace kv;

namespace {


// The fixture behind the start dialog test, the button test and the start dialog picture, so a
// changed value here also changes what showsTheTaskOfAFixtureFile must expect. The note is stored
// as lines quoted with # and separated by commas.
const std::map<QString, QString> documentsTask{
    {"Note", "#Weekly copy of the documents#,#to the USB disk, then unplug it#"},
    {"Compress", "1"},
    {"Encrypt", "1"},
    {"DestMode", "4"},
    {"Destination", "/media/anna/Backup/"},
    {"ZipName", "Documents-%date%"},
    {"SendMail", "1"},
    {"BakFiles", "1"},
    {"PostWait", "8192"},
    {"LastBackup", "12/12/2026 18:00"},
};

// Turns the tray's requests into short text lines in calls, enum arguments as their integer
// values, so one list comparison checks the kind, the arguments and the order of the requests.
class RecordingTrayHost : public TTrayHost
{
public:
    QStringList calls;
    void ShowMainWindow() override { calls += "show"; }
    void RunBackupTasks(const QString &tasks, TSuspendMode suspend) override
    {
        calls += QString("run %1 %2").arg(tasks).arg(int(suspend));
    }
    void EndAction(TTrayEndAction action) override { calls += QString("end %1").arg(int(action)); }
    void OpenToolDialog(int kind) override { calls += QString("tool %1").arg(kind); }
    void QuitProgram() override { calls += "quit"; }
    void SaveIconStyle(int style) override { calls += QString("icon %1").arg(style); }
    // Hands out slotNames and says with the result whether the host answers for the slots at all.
    // The query is left out of calls, so opening a menu does not disturb a comparison of the
    // requests.
    bool SlotTaskNames(QStringList &names) const override
    {
        names = slotNames;
        return askedForSlots;
    }
    QStringList slotNames;
    bool askedForSlots = false;
};

// The search is recursive, so entries of child submenus are found from the top menu as well. The
// result is null when no action has that object name.
QAction *action(QMenu *menu, const QString &name)
{
    return menu->findChild<QAction *>(name);
}

} // namespace

TEST(StartDialog, showsTheTaskOfAFixtureFile)
{
    QTemporaryDir dir;
    const QString file = kvtest::writeTaskFile(dir, "Documents.buj", documentsTask);
    TStartDialog dialog;
    // The callback plays the lookup of the automatic slot for a task file; its text comes back
    // below in the tooltip of imgAuto. The assertion stops the test here because the checks that
    // follow read widgets that Prepare fills.
    ASSERT_TRUE(dialog.Prepare("Kelvane 6.4.12", file, [](const QString &) { return TAutoSlotInfo{1, true, "daily at 18:00"}; }));
    EXPECT_EQ(dialog.windowTitle(), "Kelvane 6.4.12");
    // The comma between the # quotes splits the note into two lines, while the comma inside the
    // second quoted part stays text.
    EXPECT_EQ(dialog.memNote->toPlainText(), "Weekly copy of the documents\nto the USB disk, then unplug it");
    // The dialog is never shown in this test, so isVisible() would be false for every icon.
    // isHidden() tells which of them Prepare has hidden.
    EXPECT_FALSE(dialog.imgMode->isHidden());
    EXPECT_EQ(dialog.imgMode->toolTip(), "Encrypt and compress files");
    EXPECT_FALSE(dialog.imgAuto->isHidden());
    EXPECT_EQ(dialog.imgAuto->toolTip(), "Time schedule for backup: daily at 18:00");
    EXPECT_TRUE(dialog.imgSched->isHidden());
    EXPECT_FALSE(dialog.imgExec->isHidden());
    EXPECT_FALSE(dialog.imgMail->isHidden());
    EXPECT_FALSE(dialog.imgSec->isHidden());
    // The text joins Destination, ZipName and the .zip extension; the %date% placeholder is
    // displayed as written, not replaced by a date.
    EXPECT_EQ(dialog.edBuDest->text(), "/media/anna/Backup/Documents-%date%.zip");
    EXPECT_EQ(dialog.laLastBuTime->text(), "Last backed up: 12/12/2026 18:00");
    EXPECT_EQ(dialog.StartBtn->ModalResult(), mrOk);
    EXPECT_EQ(dialog.EditBtn->ModalResult(), mrYes);
    EXPECT_EQ(dialog.PanelBtn->ModalResult(), mrNo);
    EXPECT_EQ(dialog.CancelBtn->ModalResult(), mrCancel);

    // The same dialog object is prepared again with a task that has nothing but a destination.
    // Prepare therefore has to hide what the first task had shown, and without a slot callback
    // imgAuto goes too.
    const QString plain = kvtest::writeTaskFile(dir, "Plain.buj", std::map<QString, QString>{{"Destination", "/srv/backup/"}});
    ASSERT_TRUE(dialog.Prepare("Kelvane", plain));
    EXPECT_TRUE(dialog.memNote->isHidden()) << "an empty note takes no room";
    EXPECT_TRUE(dialog.imgMode->isHidden());
    EXPECT_TRUE(dialog.imgAuto->isHidden());
}

TEST(StartDialog, aMissingTaskFileIsReportedAndCancels)
{
    // The service is declared before the scope that installs it, so it is destroyed after the
    // scope has ended. The error message is recorded in it instead of waiting for a user.
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    EXPECT_EQ(ShowStartDialog("Kelvane", "/nowhere/Missing.buj", [](const QString &) { return std::nullopt; }), mrCancel);
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_EQ(dialogs.calls()[0].message.Text, "Kelvane\r\nFile\r\n\"/nowhere/Missing.buj\"\r\nnot found!");
    EXPECT_EQ(dialogs.calls()[0].message.DlgType, mdtError);
}

TEST(StartDialog, buttonsEndTheDialogWithTheirResults)
{
    QTemporaryDir dir;
    const QString file = kvtest::writeTaskFile(dir, "Documents.buj", documentsTask);
    TStartDialog dialog;
    for (TNxButton *button : {dialog.EditBtn, dialog.PanelBtn, dialog.StartBtn}) {
        // The click is queued before Execute starts its modal loop and is delivered inside that
        // loop. A direct click would come before there is a loop to end. The one dialog object
        // serves all three rounds, so it must be able to run again after it was closed.
        QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
        EXPECT_EQ(dialog.Execute("Kelvane", file), button->ModalResult());
    }
}

TEST(InfoDialog, placesAndButtons)
{
    TShowInfoDialog dialog;
    // Of the three flags only the last two differ between this call and the next Prepare, and
    // btOpen and btStart change places with them. The empty callback leaves no list to show, so
    // btShowList stays hidden.
    dialog.Prepare("Kelvane 6.4.12.0", "Automatic backups:\r\n0 - Documents: daily at 18:00", "Control Panel", QPoint(-1, -1),
                   true, true, false, {});
    // The caller's CR LF line ends reach the label as plain LF.
    EXPECT_EQ(dialog.laInfo->text(), "Automatic backups:\n0 - Documents: daily at 18:00");
    EXPECT_FALSE(dialog.btOpen->isHidden());
    EXPECT_TRUE(dialog.btStart->isHidden());
    EXPECT_TRUE(dialog.btShowList->isHidden());
    EXPECT_TRUE(dialog.laStatus->isHidden());
    EXPECT_GE(dialog.width(), dialog.DefaultWidth);

    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // The given point lies 50 pixels from the lower right corner of the work area, closer to the
    // edge than the dialog is wide, which tests the placement near a screen border.
    dialog.Prepare("Kelvane", "Text", "Open", work.bottomRight() - QPoint(50, 50), true, false, true,
                   [](QStringList &items) { items << "a.txt"; });
    EXPECT_TRUE(dialog.btOpen->isHidden());
    EXPECT_FALSE(dialog.btStart->isHidden());
    EXPECT_EQ(dialog.btStart->ModalResult(), mrStartBackup);
    EXPECT_TRUE(work.contains(dialog.frameGeometry().topLeft()));
    // laStatus was hidden after the first Prepare and appears once there is a status; the second
    // text goes to laFiles.
    dialog.ShowStatus("Next run in 5 minutes", "12 files");
    EXPECT_FALSE(dialog.laStatus->isHidden());
    EXPECT_EQ(dialog.laFiles->text(), "12 files");
}

TEST(StartImmDialog, opensAboveTheMouseAndInsideTheWorkArea)
{
    TStartImmDialog dialog;
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // With the mouse in the top left corner there is no room above it, so the dialog has to settle
    // 10 pixels inside the work area in both directions.
    dialog.Prepare(work.topLeft(), "all");
    EXPECT_EQ(dialog.windowTitle(), "Backup task: all");
    EXPECT_EQ(dialog.pos(), work.topLeft() + QPoint(10, 10));
    EXPECT_EQ(dialog.bbStandby->text(), "Perform backup,\nthen standby");
    // The results are ordinary button codes that tell three choices apart: mrNo comes from
    // bbHibernate here and does not mean that the user declined.
    EXPECT_EQ(dialog.bbHibernate->ModalResult(), mrNo);
    EXPECT_EQ(dialog.bbStandby->ModalResult(), mrYes);
    EXPECT_EQ(dialog.bbBackup->ModalResult(), mrOk);
}

TEST(TrayMenu, builtFromATaskListAndHandedToTheHost)
{
    RecordingTrayHost host;
    TTrayIcon tray(host, "Kelvane 6.4.12");
    QMenu *menu = tray.pmTaskbar();
    QAction *startBackups = action(menu, "itStartBackup");
    ASSERT_TRUE(startBackups);
    EXPECT_FALSE(startBackups->isEnabled()) << "no slots yet";

    // The list has one entry for each slot and an empty string for a free one. Index 0 becomes "1
    // - Documents"; index 10 is slot 11, labelled with the single hexadecimal digit B. With the
    // entry for all tasks that makes three actions, as free slots get none.
    QStringList slotNames(16);
    slotNames[0] = "Documents";
    slotNames[10] = "Photos";
    tray.BuildTaskMenu(slotNames);
    EXPECT_TRUE(startBackups->isEnabled());
    const QList<QAction *> items = startBackups->menu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->objectName(), "itmAll");
    EXPECT_EQ(items[0]->text(), "All \"By request\"");
    EXPECT_EQ(items[1]->text(), "1 - Documents");
    EXPECT_EQ(items[2]->objectName(), "itmAuto11");
    EXPECT_EQ(items[2]->text(), "B - Photos");
    // The action carries the slot number counted from 1, not the list index 10.
    EXPECT_EQ(items[2]->data().toInt(), 11);
    // A second build with the same names must replace the old entries; appending would leave more
    // than three actions.
    tray.BuildTaskMenu(slotNames);
    EXPECT_EQ(startBackups->menu()->actions().size(), 3) << "rebuilt, not added twice";

    // trigger() calls the connected handlers directly, so the host's list has the order of these
    // lines. The icon style entry also checks itself, which is tested after the comparison.
    action(menu, "itShutdownOff")->trigger();
    action(menu, "itLogoffBack")->trigger();
    action(menu, "itKelvane")->trigger();
    action(menu, "itQuit")->trigger();
    action(menu, "itYellowArrow")->trigger();
    EXPECT_EQ(host.calls, QStringList({QString("end %1").arg(int(TTrayEndAction::ShutdownWithoutBackup)),
                                       QString("end %1").arg(int(TTrayEndAction::LogoffWithBackup)), "show", "quit", "icon 1"}));
    EXPECT_TRUE(action(menu, "itYellowArrow")->isChecked());
    tray.ClearTaskMenu();
    EXPECT_FALSE(startBackups->isEnabled());
}

// A slot set while the window is shown: "Start backups" offers it the next time the menu opens.
TEST(TrayMenu, opensWithTheSlotsOfNow)
{
    RecordingTrayHost host;
    host.askedForSlots = true;
    TTrayIcon tray(host, "Kelvane 6.4.12");
    QMenu *menu = tray.pmTaskbar();
    QAction *startBackups = action(menu, "itStartBackup");
    ASSERT_TRUE(startBackups);
    // Emitting the signal by hand runs what the tray does before its menu opens, without putting a
    // popup on the screen. The host answers with an empty list first, so the entry stays disabled.
    emit menu->aboutToShow();
    EXPECT_FALSE(startBackups->isEnabled()) << "no slot set";
    host.slotNames = QStringList(16);
    // Index 2 is slot 3. The submenu then holds the entry for all tasks at position 0 and this
    // task at position 1.
    host.slotNames[2] = "Documents";
    emit menu->aboutToShow();
    EXPECT_TRUE(startBackups->isEnabled());
    ASSERT_EQ(startBackups->menu()->actions().size(), 2);
    EXPECT_EQ(startBackups->menu()->actions().at(1)->text(), "3 - Documents");
}

TEST(TrayIcon, withoutATrayTheProgramRunsOn)
{
    RecordingTrayHost host;
    TTrayIcon tray(host, "Kelvane 6.4.12");
    tray.AddTaskbarIcon("Kelvane", "will remain active to perform scheduled backups!", "Kelvane 6.4.12");
    // InTaskBar is checked just where the desktop has no tray; the tip texts below must be right
    // with or without one.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        EXPECT_FALSE(tray.InTaskBar());
    tray.StartIconAnimate(u'B');
    // The tip puts the title and the action on its first line and the task with its percentage on
    // the second. Stopping the animation brings back the bare title.
    tray.SetProgressInfo("Copying", "Documents", 40);
    EXPECT_EQ(tray.Tip(), "Kelvane 6.4.12 - Copying\r\nDocuments - 40%");
    tray.StopIconAnimate(true);
    EXPECT_EQ(tray.Tip(), "Kelvane 6.4.12");
    // Without a tray the notification must report failure. Where a tray exists either result
    // passes.
    EXPECT_FALSE(tray.ShowNotification("Kelvane", "Backup started", "tip") && !QSystemTrayIcon::isSystemTrayAvailable());
}

namespace {
using ShellScreenshots = kvtest::ScreenshotTest;
}

TEST_F(ShellScreenshots, StartDialogs)
{
    QTemporaryDir dir;
    const QString file = kvtest::writeTaskFile(dir, "Documents.buj", documentsTask);
    // The lambda makes a fresh dialog on each call and hands its ownership to the caller. It
    // refers to file, whose folder is deleted with dir, so both have to live until shoot returns.
    shoot("start-dialog", [&] {
        auto dialog = std::make_unique<TStartDialog>();
        dialog->Prepare("Kelvane 6.4.12", file, [](const QString &) { return TAutoSlotInfo{1, true, "daily at 18:00"}; });
        return dialog;
    }, true, [](QWidget *form) { return QList<QWidget *>{form->findChild<QWidget *>("paTop"), form->findChild<QWidget *>("paInfo")}; });
    shoot("info-dialog", [] {
        auto dialog = std::make_unique<TShowInfoDialog>();
        dialog->Prepare("Kelvane 6.4.12.0",
                        "Automatic backups:\r\n0 - Documents: daily at 18:00\r\n3 - Photos: on Mondays at 20:00",
                        "Control Panel", QPoint(-1, -1), true, true, true, [](QStringList &items) { items << "a"; });
        dialog->ShowStatus("Next backup in 12 minutes", "1,204 files");
        return dialog;
    });
    shoot("start-confirmation", [] {
        auto dialog = std::make_unique<TStartImmDialog>();
        dialog->Prepare(QPoint(900, 700), "Documents");
        return dialog;
    });
}
