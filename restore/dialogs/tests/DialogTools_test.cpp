// The tool buttons of the restore, verify and cleanup dialogs: each click opens its dialog with the
// task's values, and what that dialog answers goes into the task.
#include "restore/dialogs/CleanupDlg.h"
#include "restore/dialogs/RestoreDlg.h"
#include "restore/dialogs/VerifyDlg.h"

#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedDialogService.h"
#include "platform/tests/MountFixture.h"
#include "testsupport/TestSupport.h"
#include "ui/browser/ShellDirDlg.h"
#include "ui/dialogs/AccountDlg.h"
#include "ui/dialogs/TextDlg.h"
#include "ui/dialogs/TimeCompareDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/viewer/ShowMemo.h"
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/NxButtons.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace kv;
using kv::test::whenShown;

namespace {

class DialogToolsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        setDialogService(&m_service);
        m_defaultLog = ProgramEnvironment()->DefaultLogName;
        ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.DefaultLogName = m_dir.filePath(QStringLiteral("logs/Kelvex.log")); });
    }
    void TearDown() override
    {
        ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.DefaultLogName = m_defaultLog; });
        if (TextViewer)
            TextViewer->close();
        setDialogService(nullptr);
    }

    QString lastMessage() const { return m_service.calls().isEmpty() ? QString() : m_service.calls().back().message.Text; }

    // The tools menu of a dialog: the account dialog with ATitle and the location in its hint,
    // whose answer ARead gives back from the task; the volume form of a labelled stick and back.
    void expectLocationTools(TNxButton *ATools, QMenu *AMenu, QComboBox *ALocation, const QString &ATitle,
                             const std::function<std::pair<QString, QString>()> &ARead)
    {
        ATools->click();
        EXPECT_TRUE(AMenu->isVisible());
        AMenu->hide();
        ALocation->setEditText(QStringLiteral("/srv/backup"));
        QString hint;
        whenShown<TAccountDialog>([&](TAccountDialog *d) {
            EXPECT_EQ(d->windowTitle(), ATitle);
            hint = d->laHint->text();
            d->edtName->setText(QStringLiteral("bob"));
            d->edtPwd->setText(QStringLiteral("pw-1"));
            d->OKBtn->click();
        });
        AMenu->findChild<QAction *>(QStringLiteral("pmiUser"))->trigger();
        EXPECT_TRUE(hint.contains(QStringLiteral("User account for connection to"))) << hint.toStdString();
        EXPECT_TRUE(hint.contains(QStringLiteral("/srv/backup"))) << hint.toStdString();
        EXPECT_EQ(ARead(), std::make_pair(QStringLiteral("bob"), QStringLiteral("pw-1")));

        kvtest::MountFixture fx;
        fx.addMountAt(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/vda1"));
        const QString stick = fx.addMount(QStringLiteral("stick"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"),
                                          kvtest::FixtureDevice{QStringLiteral("sdb1"), QStringLiteral("BACKUP"),
                                                                QStringLiteral("1A2B-3C4D"), true, true});
        QAction *volume = AMenu->findChild<QAction *>(QStringLiteral("pmiVolName"));
        ALocation->setEditText(stick + QStringLiteral("/kv"));
        volume->trigger();
        EXPECT_EQ(ALocation->currentText(), QStringLiteral(":BACKUP:/kv"));
        volume->trigger();
        EXPECT_EQ(ALocation->currentText(), stick + QStringLiteral("/kv"));
    }

    // "Version info" shows the version box; "Show" opens the task's log in the viewer, and a
    // missing log is said.
    void expectInfoAndLog(TNxButton *AInfo, TNxButton *AShowLog, const QString &ALogTemplate, const QString &ATaskFile)
    {
        AInfo->click();
        EXPECT_TRUE(lastMessage().contains(QStringLiteral("Version"))) << lastMessage().toStdString();
        EXPECT_TRUE(lastMessage().startsWith(QCoreApplication::applicationName())) << lastMessage().toStdString();

        // A task without a log name of its own logs into the program's default log.
        QString log = MakeLogPathName(ALogTemplate, ATaskFile, true);
        if (log.isEmpty())
            log = ProgramEnvironment()->DefaultLogName;
        QFile::remove(log);
        AShowLog->click();
        EXPECT_TRUE(lastMessage().startsWith(QStringLiteral("No log available!"))) << lastMessage().toStdString();
        EXPECT_TRUE(!TextViewer || !TextViewer->isVisible());
        QDir().mkpath(QFileInfo(log).path());
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << log.toStdString();
        f.write("Kelvane - a run\n");
        f.close();
        AShowLog->click();
        ASSERT_TRUE(TextViewer);
        EXPECT_TRUE(TextViewer->isVisible());
        EXPECT_TRUE(TextViewer->windowTitle().contains(u'[' + log + u']')) << TextViewer->windowTitle().toStdString();
        TextViewer->close();
        QFile::remove(log);
    }

    QTemporaryDir m_dir;
    ScriptedDialogService m_service;
    QString m_defaultLog;
};

} // namespace

TEST_F(DialogToolsTest, RestoreDialog)
{
    TRestoreDialog d;
    d.PrepareDir(QString());
    const QString task = m_dir.filePath(QStringLiteral("tools.rsj"));
    ASSERT_TRUE(d.WriteTaskFile(task));
    expectLocationTools(d.btnTools, d.pmDest, d.cbSource, QStringLiteral("Restore files"), [&d] {
        return std::make_pair(d.Task().UserName, QString::fromLatin1(d.Task().UserPwd));
    });
    EXPECT_EQ(d.EditStatus(), esChanged);

    // The time tolerance belongs to "existing files when older" only.
    d.OverwriteGroup->button(0)->click();
    EXPECT_FALSE(d.btnTimeSettings->isEnabled());
    d.OverwriteGroup->button(1)->click();
    ASSERT_TRUE(d.btnTimeSettings->isEnabled());
    int shownDiff = -1;
    bool modeShown = true;
    whenShown<TTimeCompareDialog>([&](TTimeCompareDialog *t) {
        shownDiff = t->seDiff->value();
        modeShown = t->gbMode->isVisible();
        t->seDiff->setValue(7);
        t->cbDlSt->setChecked(true);
        t->OKBtn->click();
    });
    d.btnTimeSettings->click();
    EXPECT_EQ(shownDiff, TRestoreTask().Timespan);
    EXPECT_FALSE(modeShown);
    EXPECT_EQ(d.Task().Timespan, 7);
    EXPECT_TRUE(d.Task().IgnoreDst);
    ASSERT_TRUE(d.WriteTaskFile(task));
    TRestoreTask back;
    ASSERT_TRUE(ReadRestoreTask(task, back).Ok);
    EXPECT_EQ(back.Timespan, 7);
    EXPECT_EQ(back.UserName, QStringLiteral("bob"));

    expectInfoAndLog(d.bbtInfo, d.bbtShowLog, back.LogName, task);
}

TEST_F(DialogToolsTest, VerifyDialog)
{
    TVerifyDialog d;
    d.PrepareNew(QString());
    const QString task = m_dir.filePath(QStringLiteral("tools.vfj"));
    ASSERT_TRUE(d.WriteTaskFile(task));
    expectLocationTools(d.btnTools, d.pmDest, d.cbSource, QStringLiteral("Verify files"), [&d] {
        return std::make_pair(d.Task().UserAccount, d.Task().UserPwd);
    });
    EXPECT_EQ(d.EditStatus(), esChanged);
    expectInfoAndLog(d.bbtInfo, d.bbtShowLog, d.Task().TaskLogName, task);
}

TEST_F(DialogToolsTest, CleanupDialog)
{
    TCleanUpDialog d;
    d.PrepareNew(QString());
    const QString task = m_dir.filePath(QStringLiteral("tools.cuj"));
    ASSERT_TRUE(d.SaveTask(task));
    expectLocationTools(d.btnTools, d.pmDest, d.cbDir, QStringLiteral("Delete files"), [&d] {
        return std::make_pair(d.Task().Username, d.Task().UserPwd);
    });

    // The drive identifier of a synchronisation with the source folders.
    QString shownId;
    whenShown<TTextEingabe>([&](TTextEingabe *t) {
        shownId = t->TextFeld1->text();
        t->TextFeld1->setText(QStringLiteral("Disk-"));
        t->OKBtn->click();
    });
    const QString before = d.Task().DriveId;
    d.bbtDriveId->click();
    EXPECT_EQ(shownId, before.contains(u'?') ? before : before + u'?');
    EXPECT_TRUE(shownId.contains(u'?')) << shownId.toStdString();
    EXPECT_EQ(d.Task().DriveId, QStringLiteral("Disk-?"));
    EXPECT_EQ(d.bbtDriveId->toolTip(), QStringLiteral("Drive identifier = Disk-?"));

    // The synchronisation folder chosen in the folder browser goes to the head of its history.
    const QString syncDir = m_dir.filePath(QStringLiteral("sync"));
    ASSERT_TRUE(QDir().mkpath(syncDir));
    QString title;
    whenShown<TShellDirDialog>([&](TShellDirDialog *b) {
        title = b->windowTitle();
        b->cbxSelectedDir->setEditText(syncDir);
        b->btbOK->click();
    });
    d.btSyncDir->click();
    EXPECT_TRUE(title.contains(QStringLiteral("Select backup directory"))) << title.toStdString();
    // The browser answers a folder with its trailing "/".
    EXPECT_EQ(d.cbSyncDir->currentText().toStdString(), (syncDir + u'/').toStdString());
    EXPECT_EQ(d.cbSyncDir->itemText(0).toStdString(), (syncDir + u'/').toStdString());
    ASSERT_TRUE(d.SaveTask(task));
    const TCleanupTask back = LoadCleanupTask(task, 0, QDate::currentDate());
    EXPECT_EQ(back.DriveId, QStringLiteral("Disk-?"));
    EXPECT_EQ(back.SyncDir, syncDir + u'/');
    EXPECT_EQ(back.Username, QStringLiteral("bob"));

    expectInfoAndLog(d.bbtInfo, d.bbtShowLog, back.LogName, task);
}
