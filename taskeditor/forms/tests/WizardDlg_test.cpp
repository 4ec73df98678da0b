// The new-task wizard driven by its buttons with scripted answers: every check of its pages, the
// schedule slot, the password and the three ways out.
#include "taskeditor/forms/WizardDlg.h"

#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>

using namespace kv;

namespace {

const QString a = QStringLiteral("/mnt/a"), b = QStringLiteral("/mnt/b");

// Two mounts, /mnt/a and /mnt/b, on the root file system.
QString fakeDriveRoot(const QString &path)
{
    // The match stops at a slash, so /mnt/ab is not taken for a folder on /mnt/a and falls through
    // to "/". /mnt/b/Old/Work gives /mnt/b/, and the mount root gives the same with or without its
    // slash.
    for (const QString &m : {a, b})
        if (path == m || path == m + u'/' || path.startsWith(m + u'/'))
            return m + u'/';
    return QStringLiteral("/");
}

class WizardTest : public ::testing::Test
{
protected:
    // Members are built in the order they are declared: dialogs exists before scope refers to it.
    // wizard comes after both and is destroyed first, while the scripted service is still in
    // place.
    WizardTest() : scope(dialogs) {}

    // Stands in for what the wizard would take from the machine: mounts, clock, free slot, save
    // dialog and user folders. The lambdas hold the fixture and read freeSlot and saveName when
    // they are called, so a test may change these after open.
    TWizardEnv env()
    {
        TWizardEnv e;
        e.DriveRoot = fakeDriveRoot;
        e.GetFreeAutoTask = [this] { return freeSlot; };
        e.SelectSaveName = [this](QString &name) {
            ++saveDialogs;
            name = saveName;
            return !name.isEmpty();
        };
        e.Now = [] { return QDateTime(QDate(2026, 3, 4), QTime(13, 47, 20)); };
        e.UserFolder = [](int i) { return i == 0 ? QStringLiteral("/home/u/Documents") : QString(); };
        e.CompMode = 2;
        return e;
    }
    // EXPECT_TRUE rather than ASSERT_TRUE, which needs a function returning void: a missing widget
    // is named in the log, and null is returned.
    template <class T> T *child(const char *name)
    {
        T *w = wizard->findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    void click(const char *name) { child<QAbstractButton>(name)->click(); }
    // Queues the answer for the next entry dialog, so it comes before the click that opens the
    // dialog.
    void pickFolder(const QString &dir)
    {
        EntryAnswer answer;
        answer.Result = mrOk;
        answer.Text = dir;
        dialogs.answerEntry(answer);
    }
    // Texts of the message boxes shown since the last call.
    QStringList messages()
    {
        QStringList texts;
        for (int i = seen; i < dialogs.calls().size(); ++i)
            if (dialogs.calls()[i].kind == ScriptedDialogService::Kind::Message)
                texts.append(dialogs.calls()[i].message.Text);
        // Moves past entry dialogs too, which the loop skips. After three calls, entry, message,
        // entry, one text is returned and seen is 3, so the next call starts at index 3.
        seen = int(dialogs.calls().size());
        return texts;
    }
    void open()
    {
        wizard = std::make_unique<TWizardDialog>(env());
        wizard->Prepare(TBackupTask());
        wizard->show();
    }
    // Destination /mnt/b/Backup (picked as the mount root) and two folders named Work.
    void toMethodPage()
    {
        open();
        click("btStartWizard");
        ASSERT_EQ(wizard->PageIndex(), 1);
        pickFolder(b);
        click("btDir");
        EXPECT_EQ(child<QLineEdit>("edDir")->text(), QStringLiteral("/mnt/b/Backup"));
        click("btNext");
        ASSERT_EQ(wizard->PageIndex(), 2);
        // Work on /mnt/a and Work on /mnt/b set off both method checks: the same last folder name
        // twice, and two source drives. The third pick is the second with a trailing slash and
        // must be seen as the same folder.
        pickFolder(QStringLiteral("/mnt/a/Data/Work"));
        click("btAddDir");
        pickFolder(QStringLiteral("/mnt/b/Old/Work"));
        click("btAddDir");
        pickFolder(QStringLiteral("/mnt/b/Old/Work/"));
        click("btAddDir");
        EXPECT_EQ(child<QListWidget>("lbDirectories")->count(), 2) << "a folder listed is not added again";
        click("btNext");
        ASSERT_EQ(wizard->PageIndex(), 3);
        // Drops the messages so far, so that a test's first messages() holds what its own clicks
        // caused.
        messages();
    }

    ScriptedDialogService dialogs;
    DialogServiceScope scope;
    std::unique_ptr<TWizardDialog> wizard;
    int freeSlot = 4;
    int saveDialogs = 0;
    QString saveName = QStringLiteral("/tasks/new.buj");
    int seen = 0;
};

} // namespace

TEST_F(WizardTest, ThroughAllFivePagesWithTheMethodChecks)
{
    toMethodPage();
    const QString unique = QStringLiteral("The selected method \"Separated by root directory\" requires\r\n"
                                          "unique names of the last subdirectory of each selected path!");
    click("rbRoot");
    click("btNext");
    EXPECT_EQ(messages(), QStringList{unique});
    EXPECT_EQ(wizard->PageIndex(), 3);
    EXPECT_TRUE(child<QRadioButton>("rbDrives")->isChecked()) << "the wizard switches to the first method";
    // The sources lie on /mnt/a/ and /mnt/b/, so this method is refused as well and the choice
    // falls back to rbDrives again.
    click("rbOrigin");
    click("btNext");
    const QStringList shown = messages();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QLatin1String("If a task contains more than one source drive"))) << qPrintable(shown[0]);
    EXPECT_TRUE(child<QRadioButton>("rbDrives")->isChecked());
    EXPECT_TRUE(child<QRadioButton>("rbGz")->isChecked()) << "processing from the program's CompMode";
    click("cbVerify");
    click("cbEncrypt");
    EntryAnswer cancelled; // the password dialog cancelled
    dialogs.answerEntry(cancelled);
    // The password is asked for by Next, not when cbEncrypt is clicked, hence the answer queued in
    // between. Cancelling does not hold the page back: the task ends with boEncrypt set and an
    // empty EncPwd.
    click("btNext");
    ASSERT_EQ(wizard->PageIndex(), 4);
    EXPECT_TRUE(messages().isEmpty());
    ASSERT_FALSE(dialogs.calls().isEmpty());
    EXPECT_EQ(dialogs.calls().last().entry.Dialog, EntryDialog::NewPassword);
    EXPECT_EQ(dialogs.calls().last().entry.Title, QStringLiteral("File encryption"));

    EXPECT_FALSE(child<QComboBox>("cbAutoStart")->isEnabled());
    click("rbSchedule");
    EXPECT_TRUE(child<QComboBox>("cbAutoStart")->isEnabled());
    EXPECT_EQ(child<QComboBox>("cbAutoStart")->currentIndex(), int(asDailyAt));
    EXPECT_EQ(child<QTimeEdit>("dtpTime")->time(), QTime(13, 47));
    EXPECT_TRUE(child<QCheckBox>("cbResume")->isVisibleTo(wizard.get()));
    // setCurrentIndex from code does not emit activated, which Qt reserves for a choice by the
    // user, so the signal is emitted by hand to make the page follow.
    child<QComboBox>("cbAutoStart")->setCurrentIndex(0);
    emit child<QComboBox>("cbAutoStart")->activated(0); // "Never"
    EXPECT_FALSE(child<QTimeEdit>("dtpTime")->isVisibleTo(wizard.get()));

    click("btBack");
    EXPECT_EQ(wizard->PageIndex(), 3);
    EXPECT_TRUE(child<QCheckBox>("cbEncrypt")->isChecked()) << "going back keeps every entry";
    click("btNext");
    ASSERT_EQ(wizard->PageIndex(), 4);
    click("btDone");
    EXPECT_EQ(saveDialogs, 1);
    EXPECT_EQ(wizard->result(), ModalResultNumber(mrYes));
    TBackupTask task;
    wizard->TakeResult(task);
    EXPECT_EQ(task.NewTaskName, saveName);
    EXPECT_EQ(task.TargetDir, QStringLiteral("/mnt/b/Backup"));
    EXPECT_FALSE(task.FtpTarget);
    EXPECT_EQ(task.DirList, QStringLiteral("/mnt/a/Data/Work,/mnt/b/Old/Work"));
    EXPECT_EQ(task.TargetMode, dmSepDrives);
    EXPECT_TRUE(task.Has(boEncrypt));
    EXPECT_TRUE(task.Has(boVerify));
    EXPECT_TRUE(task.Has(boGzComp));
    EXPECT_FALSE(task.Has(boZipComp));
    EXPECT_TRUE(task.EncPwd.isEmpty());
    // rbSchedule was chosen, so slot 4 is kept, although "Never" in the list makes the start mode
    // asNone.
    EXPECT_EQ(task.AutoNr, 4) << "the slot stays reserved";
    EXPECT_EQ(task.AutoMode, asNone);
    // Four folder picks and the cancelled password make five queued answers; none may be left
    // over.
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
}

TEST_F(WizardTest, ZipMethodsScheduleAndPassword)
{
    toMethodPage();
    click("rbZipArchive");
    click("rbZipRoot");
    EXPECT_EQ(child<QLineEdit>("edZipName")->text(), QStringLiteral("<root directory>"));
    EXPECT_FALSE(child<QLineEdit>("edZipName")->isEnabled());
    // rbZipRoot has put a fixed text in the name field and locked it. rbZip must clear that text,
    // or it would stand as the name of the archive.
    click("rbZip");
    EXPECT_TRUE(child<QLineEdit>("edZipName")->text().isEmpty());
    // one archive of two mounts: the zip page's fallback
    child<QLineEdit>("edZipName")->setText(QStringLiteral("all"));
    click("btNext");
    EXPECT_EQ(messages().size(), 1);
    EXPECT_TRUE(child<QRadioButton>("rbZipDir")->isChecked());
    click("cbEncrypt");
    EntryAnswer pwd;
    pwd.Result = mrOk;
    pwd.Password = QStringLiteral("Secret-77");
    dialogs.answerEntry(pwd);
    click("btNext");
    ASSERT_EQ(wizard->PageIndex(), 4);
    click("rbSchedule");
    child<QComboBox>("cbAutoStart")->setCurrentIndex(int(asWeekly));
    emit child<QComboBox>("cbAutoStart")->activated(int(asWeekly));
    EXPECT_TRUE(child<QListWidget>("ccWeekdays")->isVisibleTo(wizard.get()));
    click("btDone");
    TBackupTask task;
    wizard->TakeResult(task);
    EXPECT_EQ(task.TargetMode, dmZipDriveSubdirs);
    EXPECT_EQ(task.ZipName, QStringLiteral("all"));
    EXPECT_EQ(task.EncPwd, QStringLiteral("Secret-77"));
    EXPECT_EQ(task.AutoNr, 4);
    EXPECT_EQ(task.AutoMode, asWeekly);
    // The test selects no weekday, so 1, the lowest bit alone, is what the wizard offers by
    // itself.
    EXPECT_EQ(task.AutoDays, 1u) << "Monday only";
    EXPECT_TRUE(task.Resume);
}

TEST_F(WizardTest, SeventeenthScheduleIsRefused)
{
    freeSlot = -1;
    open();
    // ShowPage goes straight to the last page without the checks of the pages between, so no
    // destination or folder is needed.
    wizard->ShowPage(4);
    click("rbSchedule");
    EXPECT_EQ(messages(), QStringList{QStringLiteral("The maximum number of 16 backup schedules is exceeded!")});
    EXPECT_TRUE(child<QRadioButton>("rbNoSchedule")->isChecked());
    TBackupTask task;
    // The result is taken here without Done: after the refusal the page already stands at no
    // schedule, which gives -1 and asNone.
    wizard->TakeResult(task);
    EXPECT_EQ(task.AutoNr, -1);
    EXPECT_EQ(task.AutoMode, asNone);
}

TEST_F(WizardTest, DestinationAndFolderChecks)
{
    open();
    click("btStartWizard");
    click("btNext");
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Please select a destination directory for your backup!")});
    EXPECT_EQ(wizard->PageIndex(), 1);
    // Not a full path: the backup would land below whatever folder the run starts in.
    child<QLineEdit>("edDir")->setText(QStringLiteral("relative/dir"));
    click("btNext");
    EXPECT_EQ(messages(), QStringList{QStringLiteral("The destination directory \"relative/dir\" is not a full path!\r\n"
                                                     "Please give the whole path, beginning with \"/\".")});
    EXPECT_EQ(wizard->PageIndex(), 1);
    // Typed, not picked, so no Backup is added: /mnt/a is the root of a mount, and the wizard asks
    // before it goes on.
    child<QLineEdit>("edDir")->setText(a);
    dialogs.answer(mrNo);
    click("btNext");
    const QStringList root = messages();
    ASSERT_EQ(root.size(), 1);
    EXPECT_TRUE(root[0].startsWith(QLatin1String("Root folder selected as backup destination!")));
    EXPECT_EQ(wizard->PageIndex(), 1) << "No keeps the page";
    child<QLineEdit>("edDir")->setText(QStringLiteral("/data2"));
    click("btNext");
    ASSERT_EQ(wizard->PageIndex(), 2);
    click("btNext");
    EXPECT_EQ(messages(), QStringList{QStringLiteral("You must select at least one directory for backup!")});
    // the user folders: Documents found, the others checked by default have no folder here
    click("btAddUser");
    EXPECT_EQ(messages().size(), 4) << "Program data, Music, Pictures and Videos are not found";
    EXPECT_EQ(child<QListWidget>("lbDirectories")->count(), 1);
    // /data is a plain text prefix of /data2 but not a parent folder of it, so Next lets the pair
    // pass.
    pickFolder(QStringLiteral("/data"));
    click("btAddDir");
    click("btNext");
    EXPECT_EQ(wizard->PageIndex(), 3) << "/data2 does not overlap /data";
    click("btBack");
    // Back makes no check: the empty destination draws no message, and the list compared below
    // holds just the overlap text.
    child<QLineEdit>("edDir")->clear();
    click("btBack");
    child<QLineEdit>("edDir")->setText(QStringLiteral("/data/backup"));
    click("btNext");
    click("btNext");
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Overlapping of source and destination directories is not allowed!"
                                                     "\r\nSource directory: /data\r\nDestination directory: /data/backup")});
    EXPECT_EQ(wizard->PageIndex(), 2);
    // removal after the question
    auto *list = child<QListWidget>("lbDirectories");
    list->item(0)->setSelected(true);
    dialogs.answer(mrYes);
    click("btRemove");
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("/data"));
}

TEST_F(WizardTest, WaysOut)
{
    open();
    click("btConfigure");
    EXPECT_EQ(wizard->result(), ModalResultNumber(mrNo));
    open();
    click("btCancel");
    EXPECT_EQ(wizard->result(), ModalResultNumber(mrCancel));
    // Esc cancels as the button does, on any page
    for (int page : {0, 2, 4}) {
        SCOPED_TRACE(page);
        open();
        wizard->ShowPage(page);
        // Cleared so that the result read below comes from the key press.
        wizard->setResult(0);
        QTest::keyClick(wizard.get(), Qt::Key_Escape);
        EXPECT_FALSE(wizard->isVisible());
        EXPECT_EQ(wizard->result(), ModalResultNumber(mrCancel));
    }
    // Enter goes on from the button it was on, to "Done" on the last page, never to "Cancel"
    open();
    // The focus is put on btNext and the page is then changed beneath it, as when a user presses
    // Enter again and again: the key must now reach Done.
    wizard->ShowPage(3);
    child<QPushButton>("btNext")->setFocus();
    wizard->ShowPage(4);
    QTest::keyClick(wizard.get(), Qt::Key_Return);
    EXPECT_EQ(saveDialogs, 1) << "Enter on the last page is Done";
    EXPECT_EQ(wizard->result(), ModalResultNumber(mrYes));
    saveDialogs = 0;
    // a cancelled save dialog keeps the wizard open
    open();
    // The hook reads saveName when Done calls it, so clearing it after open still makes the save
    // dialog count as cancelled.
    saveName.clear();
    wizard->ShowPage(4);
    click("btDone");
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(saveDialogs, 1);
}

TEST_F(WizardTest, FtpDestinationKeepsTheSettings)
{
    TWizardEnv e = env();
    int edits = 0;
    // Sets the host alone and answers as accepted. The Directory "Backup" checked at the end is
    // therefore not from this stub.
    e.EditFtp = [&edits](TFtpParams &p) {
        ++edits;
        p.Host = QStringLiteral("ftp.example");
        return true;
    };
    // Built here and not by open(), which would use a plain env() without EditFtp.
    wizard = std::make_unique<TWizardDialog>(e);
    TBackupTask start;
    wizard->Prepare(start);
    wizard->show();
    click("btStartWizard");
    click("rbFtp");
    EXPECT_EQ(edits, 1) << "an empty FTP field opens the settings at once";
    EXPECT_TRUE(child<QLineEdit>("edFtp")->text().contains(QLatin1String("ftp.example")));
    click("btNext");
    EXPECT_EQ(wizard->PageIndex(), 2) << "the FTP folder is \"Backup\", no root";
    pickFolder(QStringLiteral("/data"));
    click("btAddDir");
    click("btNext");
    click("btNext");
    click("btDone");
    TBackupTask task;
    wizard->TakeResult(task);
    EXPECT_TRUE(task.FtpTarget);
    EXPECT_EQ(task.FtpSettings.Host, QStringLiteral("ftp.example"));
    EXPECT_EQ(task.FtpSettings.Directory, QStringLiteral("Backup"));
}

class WizardScreenshots : public kvtest::ScreenshotTest
{
};

TEST_F(WizardScreenshots, EveryPage)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    for (int page = 0; page < 5; ++page) {
        shoot(QStringLiteral("Wizard-%1").arg(page + 1), [page] {
            TWizardEnv e;
            e.DriveRoot = fakeDriveRoot;
            // A free slot, so that the click on rbSchedule for the last page is not refused as it
            // is with -1.
            e.GetFreeAutoTask = [] { return 0; };
            e.Now = [] { return QDateTime(QDate(2026, 3, 4), QTime(9, 30)); };
            auto w = std::make_unique<TWizardDialog>(e);
            TBackupTask t;
            t.TargetDir = QStringLiteral("/media/u/BACKUP/Backup");
            w->Prepare(t);
            w->lbDirectories->addItems({QStringLiteral("/home/u/Documents"), QStringLiteral("/home/u/Pictures")});
            w->ShowPage(page);
            if (page == 4)
                w->rbSchedule->click();
            w->resize(w->sizeHint());
            return w;
        }, false);
    }
}

namespace {

// HOME and XDG_CONFIG_HOME of this process pointed at a fresh home while the object lives.
class FreshHome
{
public:
    // The old values are read in the initializer list, before the body changes them. With
    // XDG_CONFIG_HOME unset the configuration folder falls back to .config under the new HOME,
    // where the test writes user-dirs.dirs.
    FreshHome()
        : m_home(qgetenv("HOME")), m_config(qgetenv("XDG_CONFIG_HOME")), m_hadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("HOME", m_dir.path().toLocal8Bit());
        qunsetenv("XDG_CONFIG_HOME");
    }
    // Runs before m_dir removes the folder, so HOME does not point at a deleted one.
    ~FreshHome()
    {
        qputenv("HOME", m_home);
        if (m_hadConfig)
            qputenv("XDG_CONFIG_HOME", m_config);
    }
    [[nodiscard]] QString path(const QString &AName) const { return m_dir.filePath(AName); }

private:
    QTemporaryDir m_dir;
    QByteArray m_home, m_config;
    // qgetenv gives an empty array both for an unset and for an empty variable; this flag tells
    // them apart, so a variable that was unset stays unset.
    bool m_hadConfig;
};

} // namespace

// The user-folder boxes in a home without user-dirs.dirs take the usual folders that exist, never
// the whole home folder; with the file its folders count, except one it turns off (the home).
TEST(WizardUserFolders, TheUsualFoldersStandInForUnconfiguredOnes)
{
    for (const bool configured : {false, true}) {
        SCOPED_TRACE(configured ? "with user-dirs.dirs" : "without user-dirs.dirs");
        FreshHome h;
        for (const char *d : {"Documents", "Music", "Pictures", "Tunes"})
            ASSERT_TRUE(QDir().mkpath(h.path(QLatin1String(d))));
        if (configured)
            kvtest::writeFile(h.path(".config/user-dirs.dirs"),
                              "XDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_PICTURES_DIR=\"$HOME/\"\n");
        // Box 2 shows the difference: with the file the music folder is Tunes, although ~/Music
        // exists too. Box 1 is .config in both runs, though the test creates nothing there in the
        // first, so that folder need not exist.
        const struct
        {
            int box;
            QString expected;
        } rows[] = {
            {0, h.path("Documents")},
            {1, h.path(".config")},
            {2, h.path(configured ? "Tunes" : "Music")},
            {3, h.path("Pictures")}, // turned off in the file: the usual folder is there
            {4, QString()},          // no ~/Videos: none, not the home folder
            {6, QString()},
            {7, QString()},
        };
        for (const auto &r : rows) {
            SCOPED_TRACE(r.box);
            EXPECT_EQ(WizardUserFolder(r.box), r.expected);
        }
    }
}
