// KvMailSafe's window: its controls with their captions and hints, pictures of its four pages in
// both styles, the restore clicked through "Start restore" with the real kelvex, and the small
// dialogs of its buttons answered through the scripted dialog service.
#include "mailsafe/MailSafe.h"
#include "mailsafe/widgets/MainForm.h"

#include "foundation/program/CompanionRoutines.h"
#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace kv;

namespace {

// The name is what profiles.ini and UseProfile go by; the folder is the directory below Profiles/
// that holds the files.
const QString MainFormProfile = QStringLiteral("default-release");
const QString MainFormProfileFolder = QStringLiteral("abc.default-release");

// A private HOME with the mail client's folder and one profile (mail folders, calendar data, a
// cache, lock and session files), and the window over it. Runs of the main program go to the
// real kelvex without a display, as an unattended start would run it.
class MainFormTest : public kvtest::ScreenshotTest
{
protected:
    void SetUp() override
    {
        // The base class is set up first and torn down last, so its state covers the whole life of
        // the window.
        ScreenshotTest::SetUp();
        ASSERT_TRUE(m_home.isValid());
        const QString p = profile();
        // IsRelative=1 makes Path count from the folder of profiles.ini, which leads to the same
        // directory that profile() returns.
        kvtest::writeFile(app() + QStringLiteral("profiles.ini"),
                          QStringLiteral("[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=%1\nIsRelative=1\n"
                                         "Path=Profiles/%2\nDefault=1\n").arg(MainFormProfile, MainFormProfileFolder).toUtf8());
        kvtest::writeFile(p + QStringLiteral("/prefs.js"), "user_pref(\"mail.x\", 1);\n");
        kvtest::writeFile(p + QStringLiteral("/Mail/Local Folders/Inbox"), kvtest::randomBytes(5000, 3));
        kvtest::writeFile(p + QStringLiteral("/Mail/Local Folders/Inbox.msf"), "msf");
        kvtest::writeFile(p + QStringLiteral("/ImapMail/imap.example.org/INBOX"), kvtest::randomBytes(3000, 4));
        kvtest::writeFile(p + QStringLiteral("/calendar-data/local.sqlite"), kvtest::randomBytes(2000, 5));
        // This file and the next four are what a backup leaves out. expectedTree removes the same
        // five names, so a file added here for that purpose needs its name added there too.
        kvtest::writeFile(p + QStringLiteral("/calendar-data/backup/old.sqlite"), "old");
        kvtest::writeFile(p + QStringLiteral("/cache2/entries/A1"), "cache");
        kvtest::writeFile(p + QStringLiteral("/parent.lock"), "");
        kvtest::writeFile(p + QStringLiteral("/session.json.lz4"), "session");
        kvtest::writeFile(p + QStringLiteral("/places.sqlite-wal"), "wal");
        // Has to exist before Init and UseProfile. It gives the profile a backup directory, which
        // the first-start test later takes away again.
        kvtest::writeFile(m_home.path() + QStringLiteral("/.config/Kelvex6/KvMailSafe.ini"),
                          "[Config]\nBackupDirectory=" + backup().toUtf8() + "\n");
        m_oldHome = qgetenv("HOME");
        // Changed before TMailSafe is created, so that nothing in it can pick up the real home
        // directory.
        qputenv("HOME", m_home.path().toUtf8());
        setDialogService(&m_service);
        m_safe = std::make_unique<TMailSafe>(TMailSafeCommandLine(), hooks());
        m_safe->Init(m_home.path() + QStringLiteral("/.config/Kelvex6/"), m_home.path() + QStringLiteral("/Documents/"),
                     app(), QStringLiteral(KV_KELVEX_PATH));
        ASSERT_TRUE(m_safe->CheckPrerequisites());
        m_safe->Visible = true;
        // The profile is chosen directly here instead of through Start, which may ask questions.
        // Only the first-start test calls Start.
        m_safe->UseProfile(MainFormProfile);
        m_form = std::make_unique<TMainForm>(*m_safe);
        m_form->TaskToControls();
    }
    void TearDown() override
    {
        // The form refers to *m_safe and goes first. The dialog service is taken out next, since
        // it is a member and ends with the fixture.
        m_form.reset();
        setDialogService(nullptr);
        qputenv("HOME", m_oldHome);
        ScreenshotTest::TearDown();
    }

    // Used for m_safe and again for the TMailSafe objects of the first-start test. Both functions
    // hold a pointer to the fixture, so they must not be called after it has ended.
    TMailSafeHooks hooks()
    {
        TMailSafeHooks h;
        h.RunProcess = [this](const QString &cmd, QString *) {
            // Splitting honours quotes, so a path with blanks stays one argument.
            QStringList parts = QProcess::splitCommand(cmd);
            QProcess k;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // The child gets the test's HOME and, with XDG_CONFIG_HOME removed, also the settings
            // below it.
            env.insert(QStringLiteral("HOME"), m_home.path());
            for (const char *name : {"XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                env.remove(QString::fromLatin1(name));
            k.setProcessEnvironment(env);
            // The list is passed by reference, so start sees it without the program name,
            // whichever of the two arguments is evaluated first.
            k.start(parts.takeFirst(), parts);
            // A process that does not end in the allowed time is reported like one that could not
            // be started.
            if (!kvtest::waitForEnd(k, 120000))
                return StartFailed;
            // Success gives 0. A failing exit code gets an extra bit: exit code 2, for example,
            // becomes 0x20000002.
            return k.exitCode() == 0 ? 0 : (k.exitCode() | 0x20000000);
        };
        // Stands in for the folder dialog: it notes the title and hands out the next folder of
        // m_browsed. With none left it returns an empty text, which counts as Cancel.
        h.BrowseFolder = [this](const QString &title, const QString &) {
            m_browsedTitles.append(title);
            return m_browsed.isEmpty() ? QString() : m_browsed.takeFirst();
        };
        return h;
    }

    // Ends with a slash, which profile() and the tests rely on when they append names.
    QString app() const { return m_home.path() + QStringLiteral("/.thunderbird/"); }
    QString profile() const { return app() + QStringLiteral("Profiles/") + MainFormProfileFolder; }
    QString backup() const { return m_home.path() + QStringLiteral("/backup"); }

    // The messages shown so far, one line each, for failure output.
    QString shown() const
    {
        // Adds the message text and the selection caption of each call, whatever its kind. The
        // restore test also searches the result for "Error".
        QStringList texts;
        for (const auto &call : m_service.calls())
            texts.append(call.message.Text + call.select.Caption);
        return texts.join(QLatin1String(" | "));
    }

    // Declared first, so the folder is removed only after the window and TMailSafe are gone.
    QTemporaryDir m_home;
    QByteArray m_oldHome;
    ScriptedDialogService m_service;
    QStringList m_browsed;
    QStringList m_browsedTitles;
    // Has to stand before m_form: members are destroyed in reverse order, and the form refers to
    // this object.
    std::unique_ptr<TMailSafe> m_safe;
    std::unique_ptr<TMainForm> m_form;
};

// The profile as a backup holds it: without the caches, lock, session and excluded files.
QString expectedTree(const QString &profile, QTemporaryDir &into)
{
    // The "/." at the end copies the contents of the profile, hidden files included, and not the
    // folder itself. An empty result tells the caller that a tool failed.
    if (kvtest::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), profile + QStringLiteral("/."), into.path()}).exitCode != 0)
        return {};
    // Names that are not there do no harm, since rm -rf also succeeds on them.
    for (const char *gone : {"cache2", "parent.lock", "session.json.lz4", "places.sqlite-wal", "calendar-data/backup"})
        if (kvtest::runTool(QStringLiteral("rm"), {QStringLiteral("-rf"), into.path() + QLatin1Char('/') + QLatin1String(gone)}).exitCode != 0)
            return {};
    // The path is of use only while the caller's temporary directory exists, which is why that
    // object is passed in and not created here.
    return into.path();
}

} // namespace

// Compares the texts of the loaded window with fixed tables, so a changed caption, hint, page
// title or object name shows up here.
TEST_F(MainFormTest, ControlsCarryTheirCaptionsAndHints)
{
    struct Row { const char *name; const char *text; };
    // The text is the control's caption or, for the small buttons and fields, its hint.
    const Row rows[] = {
        {"leProfile", "Mail profile"},
        {"bbProfile", "Select Thunderbird profile"},
        {"leMailDir", "Mail directory"},
        {"bbShowFiles", "Show files"},
        {"leBackupDir", "Backup directory"},
        {"btDest", "Select backup directory"},
        {"btnVolume", "Use volume label instead of mount folder"},
        {"btnPlaceholder", "Insert placeholder"},
        {"cbCalendar", "Include calendar data"},
        {"bbBackup", "Start backup"},
        {"bbShowLog", "Show backup log file"},
        {"bbWinTask", "Create Scheduled Task (systemd/cron)"},
        {"bbBackupShortcut", "Create Desktop shortcut to start backup"},
        {"gbEncrypt", "Encrypt files"},
        {"cbFixPwd", "Use fixed password"},
        {"btnCryptPassword", "Enter fixed password for this task"},
        {"rgLog", "Log file"},
        {"cbSync", "Synchronize backup directory"},
        {"cbSyncRecycle", "Use Trash"},
        {"cbNoComp", "No compression"},
        {"cbMail", "Send mail after backup"},
        {"MailBtn", "Edit"},
        {"cbStatusOnTop", "Show always on top"},
        {"bbEditFiles", "Edit list of files to be excluded"},
        {"bbEditTypes", "Edit list of file types to be excluded"},
        {"bbRestore", "Start restore"},
        {"bbMove", "Move mail data"},
        {"bbHelp", "Program help"},
        {"bbInfo", "Info about the program"},
        {"bbQuit", "Quit program and save settings"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Looks the control up by its object name and not through the form's member, so the names
        // in the layout are checked too.
        auto *w = m_form->findChild<QWidget *>(QLatin1String(row.name));
        ASSERT_NE(w, nullptr);
        QString caption;
        // Buttons and check boxes have a text, group boxes a title. For other controls, such as
        // line edits, the caption stays empty and only the hint can match.
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            caption = b->text();
        else if (auto *g = qobject_cast<QGroupBox *>(w))
            caption = g->title();
        // Either place will do: a small button with an empty caption passes through its hint.
        EXPECT_TRUE(caption == QLatin1String(row.text) || w->toolTip() == QLatin1String(row.text))
            << caption.toStdString() << " / " << w->toolTip().toStdString();
    }
    EXPECT_EQ(m_form->windowTitle(), QStringLiteral("Backup and restore Thunderbird mail data"));
    QStringList pages;
    for (int i = 0; i < m_form->pcOptions->count(); ++i)
        pages.append(m_form->pcOptions->tabText(i));
    // The order counts as well, because other tests select pages by number, such as 2 for the
    // status window.
    EXPECT_EQ(pages, QStringList({QStringLiteral("Settings"), QStringLiteral("Options"), QStringLiteral("Status window"),
                                  QStringLiteral("Selections")}));
    for (const char *name : {"cbxStatus", "reWait", "paStat", "lbExcludedFiles", "lbExcludedTypes", "laProg", "pcOptions"})
        EXPECT_NE(m_form->findChild<QWidget *>(QLatin1String(name)), nullptr) << name;
    // The wait time shows only for "Close automatically" and "Wait only on error".
    m_form->show();
    // isVisible is true only when the window and the page around the control are shown, so both
    // steps are needed before the loop.
    m_form->pcOptions->setCurrentIndex(2);
    for (int mode = 0; mode < 5; ++mode) {
        m_form->cbxStatus->setCurrentIndex(mode);
        // Only entries 1 and 3 of the five show the wait time; for 0, 2 and 4 the panel has to be
        // hidden.
        EXPECT_EQ(m_form->paStat->isVisible(), mode == 1 || mode == 3) << mode;
    }
}

using MainFormScreenshots = MainFormTest;

// The alias puts the pictures into a suite of their own, which can be run or left out by name,
// with the same fixture behind it.
TEST_F(MainFormScreenshots, FourPagesLightAndDark)
{
    // Parts of the picture names, in the order of the pages, since the page number is the index.
    const char *pages[] = {"Settings", "Options", "StatusWindow", "Selections"};
    for (int page = 0; page < 4; ++page)
        shoot(QStringLiteral("KvMailSafe-") + QLatin1String(pages[page]), [this, page]() -> std::unique_ptr<QWidget> {
            // Each call builds a new form over the same TMailSafe, so no picture depends on what
            // happened to m_form or to an earlier picture.
            auto form = std::make_unique<TMainForm>(*m_safe);
            form->TaskToControls();
            form->pcOptions->setCurrentIndex(page);
            // Takes the size the layout asks for, so the picture does not depend on a window
            // manager.
            form->resize(form->sizeHint());
            return form;
        }, false);
}

#ifdef KV_KELVEX_PATH
// Backed up with "Start backup", restored with "Start restore": once into the profile itself
// (cleared first), once through "Other directory" into an empty folder with the profile adjusted.
TEST_F(MainFormTest, RestoreClickedThroughTheWindowWithKelvex)
{
    // The copy is taken before the backup and before the files are changed, so it holds the state
    // that a restore must bring back.
    QTemporaryDir expectedDir;
    const QString expected = expectedTree(profile(), expectedDir);
    ASSERT_FALSE(expected.isEmpty());
    m_form->bbBackup->click();
    // The click returns when the backup is over, and a failure shows as a message. The file
    // checked next proves that something was written.
    ASSERT_FALSE(shown().contains(QStringLiteral("Error"))) << shown().toStdString();
    ASSERT_TRUE(QFileInfo::exists(backup() + QStringLiteral("/bu-profiles.ini"))) << shown().toStdString();

    // Into the profile: a mail file changed since the backup comes back; "Continue" with the
    // box "Clear mail profile completely" ticked.
    kvtest::writeFile(profile() + QStringLiteral("/Mail/Local Folders/Inbox"), "changed");
    // This file is not in the backup, so only clearing the profile can make it disappear.
    kvtest::writeFile(profile() + QStringLiteral("/Mail/Local Folders/New"), "new since the backup");
    // The answer joins the button's position with the state of the box: 1 for "Continue" plus 256
    // for the tick gives 257.
    m_service.answer(1 | 256);
    m_form->bbRestore->click();
    // Has to be the last call on record: an error message after the confirmation would take its
    // place and fail the next check.
    const ScriptedDialogService::Call &confirm = m_service.calls().back();
    ASSERT_EQ(confirm.kind, ScriptedDialogService::Kind::Select) << shown().toStdString();
    EXPECT_EQ(confirm.select.Buttons, QStringList({QStringLiteral("Other directory"), QStringLiteral("Continue")}));
    // Clearing the profile deletes what the backup lacks: offered, never pre-ticked.
    EXPECT_EQ(confirm.select.Option, QStringLiteral("Clear mail profile completely prior to restoring"));
    // 1 is "Continue" without the 256 of the box.
    EXPECT_EQ(confirm.select.PreSelection, 1);
    // diff -r gives 0 only when both trees hold the same files with the same contents. This covers
    // the changed Inbox, the extra file, and the cache and lock files that went with the clearing.
    kvtest::ToolResult diff = kvtest::runTool(QStringLiteral("diff"), {QStringLiteral("-r"), expected, profile()});
    EXPECT_EQ(diff.exitCode, 0) << diff.out.constData() << shown().toStdString();

    // "Other directory", an empty folder, "Adjust Thunderbird profile?" Yes.
    QTemporaryDir target;
    // The next folder that the BrowseFolder hook hands out.
    m_browsed = {target.path()};
    // Answers are used in the order they are given: 0 picks "Other directory", then mrYes agrees
    // to adjusting the profile.
    m_service.answer(0);
    m_service.answer(mrYes);
    m_form->bbRestore->click();
    // An answer left over would mean that one of the two questions was not asked.
    EXPECT_EQ(m_service.pendingAnswers(), 0) << shown().toStdString();
    EXPECT_EQ(m_browsedTitles.value(0), QStringLiteral("Select directory to which to restore files"));
    diff = kvtest::runTool(QStringLiteral("diff"), {QStringLiteral("-r"), expected, target.path()});
    EXPECT_EQ(diff.exitCode, 0) << diff.out.constData() << shown().toStdString();
    // The entry now holds the full path of the new folder in place of the relative one from SetUp.
    EXPECT_TRUE(kvtest::readFile(app() + QStringLiteral("profiles.ini")).contains(("Path=" + target.path()).toUtf8()));
    // The window has to follow the move as well and show the new mail directory.
    EXPECT_EQ(m_form->leMailDir->text(), target.path());
}
#endif

TEST_F(MainFormTest, FixedPasswordAskedOnTickingAndClearedOnUnticking)
{
    m_form->show();
    m_form->gbEncrypt->setChecked(false);
    // Fills the controls from the task again, which also sets which of them are enabled.
    m_form->TaskToControls();
    EXPECT_FALSE(m_form->cbFixPwd->isEnabled());
    // Ticking "Encrypt files" enables the box; ticking the box asks for a password.
    // As a click on the group's check box does.
    m_form->gbEncrypt->setChecked(true);
    // setChecked alone emits toggled but not clicked, so the signal of a user's click is sent by
    // hand.
    emit m_form->gbEncrypt->clicked(true);
    EXPECT_EQ(m_safe->Task.CryptMode, 1);
    ASSERT_TRUE(m_form->cbFixPwd->isEnabled());
    EXPECT_FALSE(m_form->btnCryptPassword->isEnabled());

    m_service.answerEntry(EntryAnswer());  // Cancel
    // click() ticks the box before the handler asks, so after a cancelled entry the handler has to
    // take the tick back.
    m_form->cbFixPwd->click();
    const EntryRequest &asked = m_service.calls().back().entry;
    EXPECT_EQ(asked.Dialog, EntryDialog::NewPassword);
    EXPECT_EQ(asked.Title, QStringLiteral("File encryption"));
    EXPECT_TRUE(asked.Confirm);
    EXPECT_EQ(asked.MinLen, 8);
    EXPECT_FALSE(m_form->cbFixPwd->isChecked()) << "cancelled: the box stays unticked";

    EntryAnswer ok;
    ok.Result = mrOk;
    ok.Password = QStringLiteral("secret-pass");
    m_service.answerEntry(ok);
    // The same click with an answer keeps the tick, stores the password in the task and enables
    // the button for changing it.
    m_form->cbFixPwd->click();
    EXPECT_TRUE(m_form->cbFixPwd->isChecked());
    EXPECT_EQ(m_safe->Task.CryptPwd, QByteArray("secret-pass"));
    EXPECT_TRUE(m_form->btnCryptPassword->isEnabled());
    EXPECT_TRUE(m_safe->Changed);

    // The button asks again; unticking clears the password.
    ok.Password = QStringLiteral("another-pass");
    m_service.answerEntry(ok);
    m_form->btnCryptPassword->click();
    EXPECT_EQ(m_safe->Task.CryptPwd, QByteArray("another-pass"));
    // The box is ticked at this point, so this click unticks it. No answer is waiting, as no
    // password may be asked for now.
    m_form->cbFixPwd->click();
    EXPECT_TRUE(m_safe->Task.CryptPwd.isEmpty());
    EXPECT_FALSE(m_form->btnCryptPassword->isEnabled());
    EXPECT_EQ(m_service.pendingAnswers(), 0);
}

TEST_F(MainFormTest, ExcludedListsAreEditedInLowerCaseWithoutChangingTheTask)
{
    // The last pointer leads into the task itself, so each row sees the new text right after its
    // click.
    struct Row { TNxButton *button; QListWidget *list; QString *comma; const char *title; };
    const Row rows[] = {
        {m_form->bbEditFiles, m_form->lbExcludedFiles, &m_safe->Task.ExcludedFiles, "Excluded files"},
        {m_form->bbEditTypes, m_form->lbExcludedTypes, &m_safe->Task.ExcludedTypes, "Excluded file types"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.title);
        // Reset in each round, so that the check at the end is about this one click.
        m_safe->Changed = false;
        const QStringList before = row.comma->split(QLatin1Char(','));
        EntryAnswer answer;
        answer.Result = mrOk;
        // Keeps the old entries and adds one in mixed case: Added.DAT has to arrive as added.dat,
        // both in the task's text and in the list on the page.
        answer.List = before + QStringList{QStringLiteral("Added.DAT")};
        m_service.answerEntry(answer);
        row.button->click();
        const EntryRequest &asked = m_service.calls().back().entry;
        EXPECT_EQ(asked.Dialog, EntryDialog::SelectFromList);
        EXPECT_EQ(asked.Title, QLatin1String(row.title));
        EXPECT_EQ(asked.Desc, QStringLiteral("Filter expressions:"));
        // The dialog has to start from the entries the task held before the click.
        EXPECT_EQ(asked.List, before);
        EXPECT_TRUE(row.comma->endsWith(QStringLiteral(",added.dat"))) << row.comma->toStdString();
        EXPECT_EQ(row.list->item(row.list->count() - 1)->text(), QStringLiteral("added.dat"));
        EXPECT_FALSE(m_safe->Changed);
    }
}

TEST_F(MainFormTest, PlaceholderIsAppendedAndVolumeToggled)
{
    m_safe->Changed = false;
    EntryAnswer answer;
    answer.Result = mrOk;
    answer.Text = QStringLiteral("%date%");
    m_service.answerEntry(answer);
    m_form->btnPlaceholder->click();
    EXPECT_EQ(m_service.calls().back().entry.Dialog, EntryDialog::Placeholder);
    // The placeholder goes straight to the end with no separator: a path ending in /backup becomes
    // /backup%date%. The field and the task must agree.
    EXPECT_EQ(m_form->leBackupDir->text(), backup() + QStringLiteral("%date%"));
    EXPECT_EQ(m_safe->Task.DestDir, backup() + QStringLiteral("%date%"));
    EXPECT_TRUE(m_safe->Changed);
    // Nothing chosen: nothing appended.
    m_service.answerEntry(EntryAnswer());
    m_form->btnPlaceholder->click();
    EXPECT_EQ(m_form->leBackupDir->text(), backup() + QStringLiteral("%date%"));
}

TEST_F(MainFormTest, MailSettingsCancelledLeaveTheBoxUnticked)
{
    m_form->show();
    // The box only acts while its own page is the current one, so the page is selected first.
    m_form->pcOptions->setCurrentWidget(m_form->tsOptions);
    // Prepared before the click, because the settings dialog keeps the click from returning until
    // it is closed.
    kv::test::whenShown<QDialog>([](QDialog *d) { d->reject(); });
    m_form->cbMail->click();
    EXPECT_FALSE(m_form->cbMail->isChecked());
    EXPECT_EQ(m_safe->Task.MailMode, mmNone);
    // On another page the box does nothing.
    m_form->pcOptions->setCurrentIndex(0);
    m_form->cbMail->setChecked(false);
    // Sent by hand as above. Nothing is prepared to close a dialog here, so one that opened would
    // hold up the test.
    emit m_form->cbMail->clicked(true);
    EXPECT_EQ(m_safe->Task.MailMode, mmNone);
}

TEST_F(MainFormTest, F11DescribesTheFocusedControl)
{
    // The three controls cover the three sources of the text: the caption of a radio button's
    // group, a labelled edit, and a plain hint.
    EXPECT_EQ(TMainForm::ControlDescription(m_form->rbLong), QStringLiteral("Log file"));
    EXPECT_EQ(TMainForm::ControlDescription(m_form->leBackupDir), QStringLiteral("Backup directory"));
    EXPECT_EQ(TMainForm::ControlDescription(m_form->btnVolume), QStringLiteral("Use volume label instead of mount folder"));
}

// First start with a profile that holds no mail yet: the import question comes first, then the
// information and the choice of the backup directory; cancelling that choice ends the program.
TEST_F(MainFormTest, FirstStartAsksImportThenTheBackupDirectory)
{
    // Only the Mail folder goes. ImapMail stays, and the profile still has to count as one without
    // accounts.
    ASSERT_EQ(kvtest::runTool(QStringLiteral("rm"), {QStringLiteral("-rf"), profile() + QStringLiteral("/Mail")}).exitCode, 0);
    // The new settings have no BackupDirectory, so Start has to ask for one.
    kvtest::writeFile(m_home.path() + QStringLiteral("/.config/Kelvex6/KvMailSafe.ini"), "[Config]\nWaitTime=5\n");
    struct Row { const char *what; QString chosen; bool started; };
    const Row rows[] = {{"a folder chosen", m_home.path() + QStringLiteral("/first"), true}, {"cancelled", QString(), false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedDialogService service;
        // Each round uses a dialog service of its own, so calls()[0] is the first message of that
        // round.
        DialogServiceScope scope(service);
        // An empty folder name acts as Cancel in the folder dialog, and Start then has to return
        // false.
        m_browsed = {row.chosen};
        m_browsedTitles.clear();
        TMailSafe safe(TMailSafeCommandLine(), hooks());
        safe.Init(m_home.path() + QStringLiteral("/.config/Kelvex6/"), m_home.path() + QStringLiteral("/Documents/"), app(),
                  QStringLiteral(KV_KELVEX_PATH));
        TMainForm form(safe);
        service.answer(mrNo);  // no import
        EXPECT_EQ(form.Start(), row.started);
        // The import question and the first-start information are both expected, in this order;
        // the folder choice is noted in m_browsedTitles instead.
        ASSERT_GE(service.calls().size(), 2);
        EXPECT_EQ(service.calls()[0].message.Text,
                  QStringLiteral("The mail profile \"%1\" does not yet contain any accounts.\r\n"
                                 "Do you want to import the mail data from a backup")
                      .arg(safe.ProfileList.GetProfileName(MainFormProfile)));
        EXPECT_TRUE(service.calls()[1].message.Text.startsWith(
            QStringLiteral("The program was started on this computer for the first time.")))
            << service.calls()[1].message.Text.toStdString();
        EXPECT_EQ(m_browsedTitles, QStringList({QStringLiteral("Select destination directory")}));
        if (row.started) {
            // The chosen folder has to reach both the field and RealDir, the directory that
            // ScheduleBackupTask checks.
            EXPECT_EQ(form.leBackupDir->text(), row.chosen);
            EXPECT_EQ(safe.RealDir, row.chosen);
        }
        form.hide();
    }
}

TEST_F(MainFormTest, LogAndInformationButtons)
{
    // No backup ran yet: the task's log is not there.
    m_form->bbShowLog->click();
    ASSERT_FALSE(m_service.calls().isEmpty());
    EXPECT_TRUE(m_service.calls().back().message.Text.contains(QStringLiteral("Log file not found: ")))
        << m_service.calls().back().message.Text.toStdString();
    // Set before the click, because the date has to appear in the text that the click shows.
    m_safe->ProgVersDate = QStringLiteral("2026-12-13");
    m_form->bbInfo->click();
    const QString info = m_service.calls().back().message.Text;
    EXPECT_TRUE(info.contains(QStringLiteral("2026-12-13"))) << info.toStdString();
    // The whole text has to match, so the window may neither add to it nor leave anything out.
    EXPECT_EQ(info, ProgramInfoText(QStringLiteral(KV_KELVEX_PATH), m_safe->ProgVersDate, 3));
}
