// The two naming dialogs of security copies offscreen: what OK stores, the refused suffix, the
// controls that follow the user; pictures in both styles.
#include "taskeditor/dialogs/SuffixDlg.h"

#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/ScreenshotSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/FormUtils.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace kv;
using kv::test::whenShown;

namespace {

// Goes through the button as a user does, so that the checks of OK run; a suffix refused there
// leaves the dialog open.
void suffixDlgPressOk(QDialog *ADialog) { ADialog->findChild<QPushButton *>(QStringLiteral("OKBtn"))->click(); }

// Common starting values: prefix "~" and suffix "bak" for folders, at least one copy. The tests
// vary the file suffix and the highest number of copies.
TSecSettings bakSec(const char *ASuffix, int AMax)
{
    TSecSettings s;
    s.DirPrefix = QStringLiteral("~");
    s.DirSuffix = QStringLiteral("bak");
    s.FileSuffix = QString::fromLatin1(ASuffix);
    s.MaxHist = AMax;
    s.MinHist = 1;
    return s;
}

} // namespace

TEST(SuffixDialog, HistoryWithAnEmptiedSuffixStoresTheNumberAlone)
{
    // The "#" in the stored suffix is the place of the copy's number. The field shows "bak" alone,
    // since the number is kept apart from the text being edited.
    TSecSettings sec = bakSec("bak-#", 2);
    sec.DirMode = sdSubDir; // left in place an empty suffix would be refused
    whenShown<TSuffixDialog>([](TSuffixDialog *d) {
        EXPECT_EQ(d->edSuffix->text(), QStringLiteral("bak"));
        EXPECT_EQ(d->seMaxHist->value(), 2);
        EXPECT_FALSE(d->SuffixButtons[1]->isEnabled()) << "no date placeholders with history copies";
        d->edSuffix->clear();
        suffixDlgPressOk(d);
    });
    ASSERT_TRUE(ShowSuffixDialog(boDefault, false, sec));
    // With two copies the number has to stay even when the text is gone, so "bak-#" becomes "#"
    // and not an empty suffix.
    EXPECT_EQ(sec.FileSuffix, QStringLiteral("#"));
    EXPECT_EQ(sec.MaxHist, 2);
    EXPECT_EQ(sec.DirMode, sdSubDir);
}

TEST(SuffixDialog, OneCopyInASubfolderMayKeepItsName)
{
    TSecSettings sec = bakSec("bak", 1);
    whenShown<TSuffixDialog>([](TSuffixDialog *d) {
        // The subfolder is what allows the empty suffix: the copy lies in another place than its
        // original and can have the same name. The prefix field belongs to this choice and appears
        // with it.
        d->Locations[slSubDir]->click();
        EXPECT_TRUE(d->edPrefix->isVisible());
        d->edSuffix->clear();
        suffixDlgPressOk(d);
    });
    ASSERT_TRUE(ShowSuffixDialog(boDefault, false, sec));
    EXPECT_EQ(sec.FileSuffix, QString());
    EXPECT_EQ(sec.DirMode, sdSubDir);
}

TEST(SuffixDialog, AnUnusableSuffixIsRefusedWithTheFocusOnIt)
{
    ScriptedDialogService dialogs;
    // Puts the scripted service in place for this test, so the refusal is recorded instead of
    // opening a message window.
    DialogServiceScope scope(dialogs);
    TSecSettings sec = bakSec("bak", 1);
    whenShown<TSuffixDialog>([&dialogs](TSuffixDialog *d) {
        // A slash cannot be part of a file name. OK reports that and keeps the dialog open, so the
        // same handler can correct the text and press OK again.
        d->edSuffix->setText(QStringLiteral("a/b"));
        suffixDlgPressOk(d);
        EXPECT_TRUE(d->isVisible());
        ASSERT_EQ(dialogs.calls().size(), 1);
        EXPECT_EQ(dialogs.calls()[0].message.Text, QStringLiteral("Invalid suffix for backup copies!"));
        d->edSuffix->setText(QStringLiteral("old-%bdate%"));
        // The reverse of the history test: a date placeholder in the suffix rules out numbered
        // copies, just as numbered copies rule out the date buttons.
        EXPECT_FALSE(d->seMaxHist->isEnabled());
        suffixDlgPressOk(d);
    });
    ASSERT_TRUE(ShowSuffixDialog(boDefault, false, sec));
    EXPECT_EQ(sec.FileSuffix, QStringLiteral("old-%bdate%"));
}

TEST(SuffixDialog, DateFoldersHideTheSuffixAndTakeTheDrive)
{
    TSecSettings sec = bakSec("bak", 1);
    whenShown<TSuffixDialog>([](TSuffixDialog *d) {
        EXPECT_FALSE(d->findChild<QGroupBox *>(QStringLiteral("gbAge"))->isVisible()) << "no ageing on FTP";
        // On FTP the location at the root is not offered; the second run, with a local
        // destination, picks it.
        EXPECT_FALSE(d->Locations[slRoot]->isVisible());
        d->findChild<QPushButton *>(QStringLiteral("CancelBtn"))->click();
    });
    EXPECT_FALSE(ShowSuffixDialog(boFTP, false, sec));
    whenShown<TSuffixDialog>([](TSuffixDialog *d) {
        d->Locations[slRoot]->click();
        d->cbByDate->click();
        EXPECT_FALSE(d->gbSuffix->isVisible());
        // Folders by date tick the division by drive and lock it, so the user cannot take it back.
        EXPECT_TRUE(d->cbByDrive->isChecked());
        EXPECT_FALSE(d->cbByDrive->isEnabled());
        EXPECT_EQ(d->gbAge->title(), QStringLiteral("Maximum age of backup"));
        d->seWeeks->setValue(3);
        suffixDlgPressOk(d);
    });
    ASSERT_TRUE(ShowSuffixDialog(boDefault, true, sec));
    // Location and date box together make one mode: the root with date folders is sdRootDate. The
    // suffix "bak" that came in is dropped, because its group was hidden.
    EXPECT_EQ(sec.DirMode, sdRootDate);
    EXPECT_EQ(sec.AgeInWeeks, 3);
    EXPECT_TRUE(sec.FileSuffix.isEmpty());
}

TEST(SyncSuffixDialog, PrefixIsSharedAndFoldersRenamedInPlace)
{
    TSecSettings sec;
    // A separate folder does not exist as a choice on FTP, so this value has to be mapped to
    // another one when the dialog opens.
    sec.DirMode = sdSepDir;
    sec.DirPrefix = QStringLiteral("_");
    sec.FileSuffix = QStringLiteral("sync");
    whenShown<TSyncSuffixDialog>([](TSyncSuffixDialog *d) {
        EXPECT_TRUE(d->Locations[slSubDir]->isChecked()) << "a separate folder becomes a subfolder on FTP";
        EXPECT_FALSE(d->Locations[slSepDir]->isVisible());
        EXPECT_FALSE(d->FileButtons[0]->isEnabled());
        d->Locations[slOriginal]->click();
        EXPECT_TRUE(d->gbDirs->isVisible());
        // Typed by key events and not with setText, so the dialog sees it as the user's editing.
        // "_" grows to "_old", and the other prefix field has to follow.
        QTest::keyClicks(d->edDirPrefix, QStringLiteral("old"));
        EXPECT_EQ(d->edPrefix->text(), QStringLiteral("_old"));
        // The leading dots are removed on the way out: "..+prev" is stored as "+prev".
        d->edFileSuffix->setText(QStringLiteral("..+prev"));
        // This button puts the date placeholder into the folder suffix, which is stored as
        // "%bdate%" below.
        d->FolderButtons[1]->click();
        suffixDlgPressOk(d);
    });
    ASSERT_TRUE(ShowSyncSuffixDialog(true, false, sec));
    // Leaving the files in their original place is stored as sdNone, whatever the mode was before.
    EXPECT_EQ(sec.DirMode, sdNone);
    EXPECT_EQ(sec.DirPrefix, QStringLiteral("_old"));
    EXPECT_EQ(sec.FileSuffix, QStringLiteral("+prev"));
    EXPECT_EQ(sec.DirSuffix, QStringLiteral("%bdate%"));
}

class SuffixScreens : public kvtest::ScreenshotTest
{
};

TEST_F(SuffixScreens, BothDialogsLightAndDark)
{
    shoot(QStringLiteral("SuffixDialog"), [] {
        auto d = std::make_unique<TSuffixDialog>();
        // The pictures need no task: the controls are filled by hand, and the dialogs are shown
        // without Execute.
        d->Locations[slSubDir]->setChecked(true);
        d->edPrefix->setText(QStringLiteral("~"));
        d->edDirSuffix->setText(QStringLiteral("bak"));
        d->edSuffix->setText(QStringLiteral("bak"));
        return d;
    }, false);
    shoot(QStringLiteral("SyncSuffixDialog"), [] {
        auto d = std::make_unique<TSyncSuffixDialog>();
        d->Locations[slOriginal]->setChecked(true);
        d->edFileSuffix->setText(QStringLiteral("sync"));
        d->edDirPrefix->setText(QStringLiteral("_"));
        return d;
    }, false);
}

// Hints of controls with a tool-tip, as the dialog shows them: whether each one would show.
template <class T> QList<bool> hintsShown(const std::function<bool(T &)> &AExecute)
{
    QList<bool> shown;
    whenShown<T>([&shown](T *d) {
        // Gives one entry for each widget that has a hint text; widgets without one would say
        // nothing about the setting. The word template is needed because the type of d depends on
        // T.
        for (const QWidget *w : d->template findChildren<QWidget *>())
            if (!w->toolTip().isEmpty())
                shown << ShowsHints(w);
        // Closes the dialog, so AExecute returns false and the settings passed in are left alone.
        d->reject();
    });
    T dialog;
    EXPECT_FALSE(AExecute(dialog));
    return shown;
}

// The tool-tips of both dialogs follow the program setting "ShowToolTips".
TEST(SecCopyDialogs, ToolTipsFollowTheProgramSetting)
{
    // The setting belongs to the whole program, so it is remembered here and put back at the end
    // for the tests that follow.
    const bool before = ProgramEnvironment()->ProgramSettings.ViewSettings.ShowToolTips;
    for (const bool show : {false, true}) {
        SCOPED_TRACE(show);
        ChangeProgramEnvironment([show](TProgramEnvironment &e) { e.ProgramSettings.ViewSettings.ShowToolTips = show; });
        TSecSettings bak = bakSec("bak", 1), sync;
        const QList<bool> suffix = hintsShown<TSuffixDialog>(
            [&bak](TSuffixDialog &d) { return d.Execute(boDefault, false, bak); });
        const QList<bool> syncHints = hintsShown<TSyncSuffixDialog>(
            [&sync](TSyncSuffixDialog &d) { return d.Execute(false, false, sync); });
        // The lower limits keep the two comparisons below from holding merely because no hint was
        // found.
        EXPECT_GE(suffix.size(), 4);
        EXPECT_GE(syncHints.size(), 3);
        // Counts the entries equal to the setting: with hints off every entry must be false, with
        // hints on every entry must be true.
        EXPECT_EQ(suffix.count(show), suffix.size());
        EXPECT_EQ(syncHints.count(show), syncHints.size());
    }
    ChangeProgramEnvironment([before](TProgramEnvironment &e) { e.ProgramSettings.ViewSettings.ShowToolTips = before; });
}
