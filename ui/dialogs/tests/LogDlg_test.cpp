// The log settings dialog offscreen: what it returns for a word and a name, the controls of each
// kind, the proposals of its buttons, and pictures in both styles.
#include "ui/dialogs/LogDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "testsupport/ScreenshotSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace kv;
using namespace kv::test;

namespace {

// Finds a control by its object name. A missing one is reported with that name, which tells the
// failing lookup apart from the others in a test.
template <class T> T *child(QWidget *dialog, const char *name)
{
    T *w = dialog->findChild<T *>(QString::fromLatin1(name));
    EXPECT_TRUE(w) << name;
    return w;
}

} // namespace

TEST(LogDlg, OkReturnsTheWordWithForeignBits)
{
    // The two words differ only in bit 0x400, which must survive OK untouched. In both the low
    // digit 7 comes back as 3, so bit 0x04 is dropped while the warning box is hidden.
    struct Row {
        int word;
        int expected;
    } rows[] = {{0x1C7, 0x1C3}, {0x5C7, 0x5C3}};
    for (const auto &row : rows) {
        whenShown<TLogDialog>([](TLogDialog *d) {
            EXPECT_TRUE(child<QCheckBox>(d, "cbWarning")->isHidden());
            child<QPushButton>(d, "OKBtn")->click();
        });
        int word = row.word;
        QString name = QStringLiteral("own");
        ASSERT_TRUE(ShowLogDialog(DefaultPos, lkBackup, word, name));
        EXPECT_EQ(word, row.expected);
        // A name without an extension gets .log added.
        EXPECT_EQ(name, QStringLiteral("own.log"));
    }
}

TEST(LogDlg, CancelChangesNothing)
{
    whenShown<TLogDialog>([](TLogDialog *d) {
        // Changes a setting first, so that Cancel has something to discard.
        child<QRadioButton>(d, "rbMode0")->click();
        child<QPushButton>(d, "CancelBtn")->click();
    });
    int word = 0x86;
    QString name = QStringLiteral("x.log");
    EXPECT_FALSE(ShowLogDialog(DefaultPos, lkRestore, word, name));
    EXPECT_EQ(word, 0x86);
    EXPECT_EQ(name, QStringLiteral("x.log"));
}

TEST(LogDlg, KindsAndProposals)
{
    TLogDialog verify;
    verify.Setup(lkVerify, true, 0x01, QString());
    EXPECT_EQ(verify.windowTitle(), QStringLiteral("Settings for Verify log"));
    // The box is disabled for the log chosen by Setup and becomes available once the task's own
    // log is chosen below.
    EXPECT_FALSE(child<QCheckBox>(&verify, "cbDelLog")->isEnabled());
    child<QRadioButton>(&verify, "rbTaskLog")->click();
    // Setup got an empty name, so choosing the task log proposes one. Its prefix depends on the
    // kind: V- here, R- for the restore log further down. Going back to the default log empties
    // the field again.
    EXPECT_EQ(child<QLineEdit>(&verify, "edLogname")->text(), QStringLiteral("V-%taskname%.log"));
    EXPECT_TRUE(child<QCheckBox>(&verify, "cbDelLog")->isEnabled());
    child<QRadioButton>(&verify, "rbDefLog")->click();
    EXPECT_TRUE(child<QLineEdit>(&verify, "edLogname")->text().isEmpty());

    TLogDialog cleanup;
    cleanup.Setup(lkCleanup, false, 0x06, QString());
    for (const char *mode : {"rbMode1", "rbMode2", "rbMode3"}) {
        child<QRadioButton>(&cleanup, mode)->click();
        // isHidden() reads the control's own flag and therefore works in a dialog that was never
        // shown, where isVisible() is false for every control.
        EXPECT_TRUE(child<QCheckBox>(&cleanup, "cbWarning")->isHidden()) << mode;
    }
    EXPECT_TRUE(child<QGroupBox>(&cleanup, "gbLogFile")->isHidden());
    int word = 0;
    QString name;
    // The loop ended on rbMode3, so the word set up as 0x06 comes back as 0x03, without bit 0x04.
    cleanup.Result(word, name);
    EXPECT_EQ(word, 0x03);

    TLogDialog restore;
    restore.Setup(lkRestore, true, 0x02, QString());
    // The button does two things: it fills in the proposal and switches the choice to the task
    // log.
    child<QPushButton>(&restore, "btnTaskName")->click();
    EXPECT_EQ(child<QLineEdit>(&restore, "edLogname")->text(), QStringLiteral("R-%taskname%.log"));
    EXPECT_TRUE(child<QRadioButton>(&restore, "rbTaskLog")->isChecked());
}

class LogDlgScreens : public kvtest::ScreenshotTest
{
};

TEST_F(LogDlgScreens, BackupAndCleanupLightAndDark)
{
    // shoot gets a function that builds the dialog, not a finished dialog, so each picture can
    // start from the state Setup leaves.
    shoot(QStringLiteral("LogDlg-backup"), [] {
        auto d = std::make_unique<TLogDialog>();
        d->Setup(lkBackup, true, 0x186, QStringLiteral("%taskname%.log"));
        return d;
    });
    shoot(QStringLiteral("LogDlg-cleanup-mode"), [] {
        auto d = std::make_unique<TLogDialog>();
        d->Setup(lkCleanup, false, 0x01, QString());
        return d;
    });
}
