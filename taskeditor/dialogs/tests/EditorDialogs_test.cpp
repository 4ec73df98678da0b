// The profile, desktop-shortcut and file-list dialogs offscreen, found by their objectNames.
#include "taskeditor/dialogs/DesktopIconDlg.h"
#include "taskeditor/dialogs/SelectProfileDlg.h"
#include "taskeditor/dialogs/ShowFilesDlg.h"

#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace kv;
using kv::test::whenShown;

namespace {

// Only "private" has a path ending in ".default-release", while "work" ends in plain ".default".
// The tests below count on this order too: row 0 is "work" and row 2 is "other".
void fillProfiles(TProfileList &list)
{
    list.AddProfile(QStringLiteral("work"), QStringLiteral("/p/x.default"), QStringLiteral("/p/x.default"), false, false);
    list.AddProfile(QStringLiteral("private"), QStringLiteral("/p/y.default-release"),
                    QStringLiteral("/p/y.default-release"), false, false);
    list.AddProfile(QStringLiteral("other"), QStringLiteral("/p/z"), QStringLiteral("/p/z"), false, false);
}

} // namespace

TEST(SelectProfileDialog, EmptyProfilePreselectsTheDefaultEvenOnCancel)
{
    TProfileList list;
    fillProfiles(list);
    TSelectProfileDialog dialog;
    // The handler is registered before Execute, because Execute returns once the dialog is closed
    // and the click on Cancel in here is what closes it.
    whenShown<TSelectProfileDialog>([](TSelectProfileDialog *d) {
        auto *box = d->findChild<QListWidget *>(QStringLiteral("lbProfiles"));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->count(), 3);
        // Two profiles have "default" in their path; the one ending in ".default-release" is
        // expected to win over the earlier ".default".
        EXPECT_EQ(box->currentItem()->text(), QStringLiteral("private"));
        d->findChild<TNxButton *>(QStringLiteral("CancelBtn"))->click();
    });
    QString profile;
    EXPECT_FALSE(dialog.Execute(QPoint(-1, -1), list, profile));
    // Execute writes the preselected name into the variable passed by reference although it
    // returned false, so a caller has to look at the result and not at the name.
    EXPECT_EQ(profile, QStringLiteral("private"));
}

TEST(SelectProfileDialog, OkAndDoubleClickReturnTheListName)
{
    TProfileList list;
    fillProfiles(list);
    TSelectProfileDialog dialog;
    whenShown<TSelectProfileDialog>([](TSelectProfileDialog *d) {
        auto *box = d->findChild<QListWidget *>(QStringLiteral("lbProfiles"));
        // The name passed in is "OTHER", so the entry is found regardless of case. The text read
        // here is the spelling of the list.
        EXPECT_EQ(box->currentItem()->text(), QStringLiteral("other"));
        box->setCurrentRow(0);
        d->findChild<TNxButton *>(QStringLiteral("OKBtn"))->click();
    });
    QString profile = QStringLiteral("OTHER");
    EXPECT_TRUE(dialog.Execute(QPoint(10, 10), list, profile));
    EXPECT_EQ(profile, QStringLiteral("work"));

    whenShown<TSelectProfileDialog>([](TSelectProfileDialog *d) {
        auto *box = d->findChild<QListWidget *>(QStringLiteral("lbProfiles"));
        // visualItemRect gives viewport coordinates, so both mouse events have to go to the
        // viewport and not to the list widget itself.
        const QPoint at = box->visualItemRect(box->item(2)).center();
        // The click picks row 2 and the double click ends the dialog without OK. The variable
        // still holds "work" from the first run, so "other" afterwards can come from this entry
        // alone.
        QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(box->viewport(), Qt::LeftButton, {}, at);
    });
    EXPECT_TRUE(dialog.Execute(QPoint(10, 10), list, profile));
    EXPECT_EQ(profile, QStringLiteral("other"));
}

TEST(DesktopIconDialog, OptionsReadIntoControlsAndWrittenBack)
{
    QString name = QStringLiteral("Backup tb-x"), desc = QStringLiteral("Mail"),
            options = QStringLiteral(" -prompt:silent -hide -force");
    // Both numbers go in and out by reference. A runAs of -1 hides the check box and comes back as
    // -1. The 5 of autoTask comes back as -1, because the empty third argument of the call offers
    // no automatic backups.
    int runAs = -1, autoTask = 5;
    whenShown<TDesktopIconDialog>([](TDesktopIconDialog *d) {
        EXPECT_TRUE(d->findChild<QRadioButton *>(QStringLiteral("rbStatus4"))->isChecked());
        // isVisibleTo(d) tells whether the control would be seen once the dialog is, so the check
        // does not depend on the dialog already being on the screen.
        EXPECT_FALSE(d->findChild<QCheckBox *>(QStringLiteral("cbRunAs"))->isVisibleTo(d));
        EXPECT_FALSE(d->findChild<TNxButton *>(QStringLiteral("btnAutoTask"))->isVisibleTo(d));
        EXPECT_FALSE(d->findChild<TNxButton *>(QStringLiteral("btnErrAction"))->isEnabled());
        // The quotes hold the name together: one task with a blank in its name is shown as it
        // came, not as a number of tasks.
        EXPECT_EQ(d->findChild<QLineEdit *>(QStringLiteral("edTask"))->text(), QStringLiteral("\"my profile\""));
        // The error button means something for an end action only: it is disabled until shutdown
        // is chosen, and its hint then names that action.
        d->findChild<QRadioButton *>(QStringLiteral("rbShutdown"))->click();
        EXPECT_TRUE(d->findChild<TNxButton *>(QStringLiteral("btnErrAction"))->isEnabled());
        EXPECT_EQ(d->findChild<TNxButton *>(QStringLiteral("btnErrAction"))->toolTip(),
                  QStringLiteral("Disable Shutdown on errors"));
        d->findChild<QLineEdit *>(QStringLiteral("edName"))->setText(QStringLiteral("Mine"));
        d->findChild<TNxButton *>(QStringLiteral("OKBtn"))->click();
    });
    ASSERT_TRUE(ShowDesktopIconDialog(QStringLiteral("Backup"), QStringLiteral("\"my profile\""), QString(), name, desc,
                                      options, runAs, autoTask));
    // The switches are written anew in a fixed order and not appended: "-end:shutdown" lands
    // between "-hide" and "-force", which were neighbours on the way in.
    EXPECT_EQ(options, QStringLiteral(" -prompt:silent -hide -end:shutdown -force"));
    EXPECT_EQ(name, QStringLiteral("Mine"));
    EXPECT_EQ(runAs, -1);
    EXPECT_EQ(autoTask, -1);
}

TEST(DesktopIconDialog, CancelChangesNothingAndAutomaticBackupsFillTheDescription)
{
    QString name = QStringLiteral("n"), desc = QStringLiteral("incoming"), options;
    // With 0 in place of -1 the run-as box is offered but not ticked.
    int runAs = 0, autoTask = -1;
    whenShown<TDesktopIconDialog>([](TDesktopIconDialog *d) {
        EXPECT_TRUE(d->findChild<QCheckBox *>(QStringLiteral("cbRunAs"))->isVisibleTo(d));
        // Index 2 is the third entry. It gives "3: daily" in the description and, after OK in the
        // second run, the number 3 in autoTask.
        d->SelectAutoTask(2);
        EXPECT_EQ(d->findChild<QLineEdit *>(QStringLiteral("edDescription"))->text(),
                  QStringLiteral("Automatic backup 3: daily"));
        EXPECT_FALSE(d->findChild<QCheckBox *>(QStringLiteral("cbChangeable"))->isVisibleTo(d));
        // The last entry of the box brings back the description passed in, so the text replaced by
        // an automatic backup is not lost while the dialog is open.
        d->SelectAutoTask(d->findChild<QComboBox *>(QStringLiteral("cbAutoTask"))->count() - 1);
        EXPECT_EQ(d->findChild<QLineEdit *>(QStringLiteral("edDescription"))->text(), QStringLiteral("incoming"));
        // Chosen once more just before Cancel, so that there is a change which Cancel has to drop.
        d->SelectAutoTask(2);
        d->findChild<TNxButton *>(QStringLiteral("CancelBtn"))->click();
    });
    EXPECT_FALSE(ShowDesktopIconDialog(QStringLiteral("Backup"), QStringLiteral("task"), QStringLiteral("3: daily"),
                                       name, desc, options, runAs, autoTask));
    EXPECT_EQ(desc, QStringLiteral("incoming"));
    EXPECT_EQ(autoTask, -1);

    whenShown<TDesktopIconDialog>([](TDesktopIconDialog *d) {
        d->SelectAutoTask(2);
        d->findChild<QCheckBox *>(QStringLiteral("cbRunAs"))->setChecked(true);
        d->findChild<TNxButton *>(QStringLiteral("OKBtn"))->click();
    });
    // The same variables are used again. As Cancel wrote nothing, this run starts from "incoming",
    // 0 and -1 like the first one.
    ASSERT_TRUE(ShowDesktopIconDialog(QStringLiteral("Backup"), QStringLiteral("task"), QStringLiteral("3: daily"),
                                      name, desc, options, runAs, autoTask));
    EXPECT_EQ(autoTask, 3);
    EXPECT_EQ(runAs, 1);
    EXPECT_EQ(desc, QStringLiteral("Automatic backup 3: daily"));
    // The options came in empty; OK still writes the switches that the untouched controls stand
    // for.
    EXPECT_EQ(options, QStringLiteral(" -prompt:delay -hide"));
}

TEST(DesktopIconDialog, SeveralTasksWithParallelNeverWriteNoaction)
{
    QString name, desc, options = QStringLiteral("-noaction -parallel");
    int runAs = -1, autoTask = -1;
    whenShown<TDesktopIconDialog>([](TDesktopIconDialog *d) {
        // The argument a "b c" holds two names, since the quotes keep the blank inside the second
        // one. With more than one task the field shows the number instead of a name.
        EXPECT_EQ(d->findChild<QLineEdit *>(QStringLiteral("edTask"))->text(), QStringLiteral("2 selected tasks"));
        EXPECT_FALSE(d->findChild<QCheckBox *>(QStringLiteral("cbChangeable"))->isVisibleTo(d));
        d->findChild<TNxButton *>(QStringLiteral("OKBtn"))->click();
    });
    ASSERT_TRUE(ShowDesktopIconDialog(QStringLiteral("Backup"), QStringLiteral("a \"b c\""), QString(), name, desc,
                                      options, runAs, autoTask));
    // "-noaction" is dropped, "-parallel" is kept, and the prompt and hide switches are added from
    // the controls.
    EXPECT_EQ(options, QStringLiteral(" -prompt:delay -parallel -hide"));
}

TEST(ShowFilesDialog, BrowsesDownAndUpToTheRootOnly)
{
    QTemporaryDir dir;
    kvtest::writeFile(dir.path() + QStringLiteral("/sub/inner/f.txt"), "x");
    TShowFilesDialog dialog;
    // The second argument is the root of the browsing. An empty title gives the standard one, and
    // at the root the Up button is disabled.
    dialog.Prepare(QString(), dir.path());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Show files"));
    auto *up = dialog.findChild<TNxButton *>(QStringLiteral("btnUp"));
    EXPECT_FALSE(up->isEnabled());
    dialog.OpenDir(dir.path() + QStringLiteral("/sub/inner"));
    EXPECT_TRUE(up->isEnabled());
    up->click();
    // Opened two levels below the root, the first click leads to "/sub/" and the second to the
    // root, where Up is disabled again. CurrentDir ends in a slash at both levels.
    EXPECT_EQ(dialog.CurrentDir(), dir.path() + QStringLiteral("/sub/"));
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("paDir"))->text(), dir.path() + QStringLiteral("/sub/"));
    up->click();
    EXPECT_EQ(dialog.CurrentDir(), dir.path() + QLatin1Char('/'));
    EXPECT_FALSE(up->isEnabled());
}

TEST(ShowFilesDialog, MissingFolderShowsOnlyTheError)
{
    ScriptedDialogService service;
    setDialogService(&service);
    ShowFilesDialog(QStringLiteral("t"), QStringLiteral("/no/such/folder"));
    // The service is a local object, so it is taken out again before the test ends and a later
    // dialog cannot reach it.
    setDialogService(nullptr);
    EXPECT_EQ(kv::test::messages(service), QStringList{QStringLiteral("Directory not found:\r\n/no/such/folder!")});
}
