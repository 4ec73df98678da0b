/*
 * Drives the restore and delete confirmation form, and the dialog that picks external programs,
 * without a user. A fixture swaps the program launcher, the password prompt and the message
 * service for recorders, so a test reads back what would have been started, asked or said. The
 * entries sit in a TFileTransferList that belongs to the test: the form shows them as rows and
 * writes the selection back into it. A round is either Prepare, row actions and Finish, or one
 * blocking Execute whose clicks have to be queued beforehand. Temporary copies unpacked for
 * viewing or comparing live until Finish.
 */
#include "restore/dialogs/ConfirmFilesDlg.h"
#include "restore/dialogs/ExtViewDlg.h"

#include "copyengine/ExtFileTools.h"
#include "copyengine/GzipFiles.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/program/KvTexts.h"
#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/StyleUtils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

using namespace kv;

namespace {

// One call of the form's Launcher as the fixture records it. The callback's third string is
// dropped, so no test can check it.
struct Launch {
    QString program;
    QStringList args;
};

class ConfirmFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        setDialogService(&m_service);
        m_backup = m_dir.filePath(QStringLiteral("backup"));
        m_orig = m_dir.filePath(QStringLiteral("orig"));
        m_temp = m_dir.filePath(QStringLiteral("temp"));
        for (const QString &d : {m_backup, m_orig, m_temp})
            QDir().mkpath(d);
        m_form = std::make_unique<TConfirmFiles>();
        m_form->TempDir = m_temp;
        // Nothing is really started: both callbacks capture this and write to fixture members, so
        // the form must not call them once those members are gone.
        m_form->Launcher = [this](const QString &p, const QStringList &a, const QString &) { m_launches.push_back({p, a}); };
        m_form->AskPassword = [this](const QString &, const QString &, QByteArray &pwd) {
            ++m_asked;
            // An empty queue acts like a user who cancels the prompt. The attempt is counted
            // before this check, so m_asked includes refused prompts too.
            if (m_passwords.isEmpty())
                return false;
            pwd = m_passwords.takeFirst();
            return true;
        };
    }
    void TearDown() override
    {
        // The form goes first, while the message service is still set and the members its
        // callbacks use exist. Left to the destructor, it would outlive m_launches and
        // m_passwords, which are declared after it and so destroyed before it.
        m_form.reset();
        setDialogService(nullptr);
    }

    // Returns the path so that a call can stand in place of one. The check is EXPECT because
    // GoogleTest's ASSERT macros need a function returning void.
    QString write(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }

    // A ".gz" or, with a password, ".gze" copy made by the copy engine.
    QString packed(const QString &name, const QByteArray &data, const QByteArray &pwd = {})
    {
        const QString src = write(QDir(m_orig).filePath(name), data);
        const QString dest = QDir(m_backup).filePath(name + (pwd.isEmpty() ? QStringLiteral(".gz") : QStringLiteral(".gze")));
        // Declared before the worker so that it is destroyed after it: the worker gets only the
        // raw pointer. It stays null without a password, and the copy is then packed but not
        // encrypted.
        std::unique_ptr<TEncryption> crypt;
        if (!pwd.isEmpty())
            crypt = std::make_unique<TEncryption>(pwd, PwdKeyMode(QString::fromUtf8(pwd)), 65536);
        std::unique_ptr<TCopyThread> w = std::make_unique<TGZipThread>(src, dest, crypt.get(), true, 65536);
        w->Start();
        // The worker runs on its own after Start, so dest may be used only after this wait. Zero
        // is the result of a good copy.
        EXPECT_EQ(WaitForWorker(w, 30000), 0);
        return dest;
    }

    // One folder with the given files (name, backup path, flags).
    TConfirmRequest folderList(std::initializer_list<std::tuple<QString, QString, bool, bool>> files)
    {
        // Entry 0 is the heading and entry 1 the folder, so files start at entry 2: the first file
        // is row 0 in the form but m_list.Selected(2) in the list. Call this once per test, since
        // it appends to m_list.
        m_list.AddItem(m_backup, ftRoot, m_backup, m_orig, 0, 0);
        m_list.AddAndSelectItem(QStringLiteral("./"), ftDir, m_backup, m_orig, 0, 0);
        for (const auto &[name, path, comp, enc] : files)
            m_list.AddItem(name, ftFile, path, QDir(m_orig).filePath(name), 45000.0, 0, 0, 10, 10, comp, false, enc,
                           true);
        TConfirmRequest r;
        r.CMode = cmRestore;
        r.ContextMode = cmAll;
        r.Source = m_backup + QLatin1Char('/');
        r.sDest = m_orig;
        r.Anzahl = int(files.size());
        return r;
    }

    QTemporaryDir m_dir;
    QString m_backup, m_orig, m_temp;
    ScriptedDialogService m_service;
    std::unique_ptr<TConfirmFiles> m_form;
    TFileTransferList m_list;
    std::vector<Launch> m_launches;
    QList<QByteArray> m_passwords;
    int m_asked = 0;
};

// Gives an empty text when nothing was said yet, so a comparison simply fails where back() on an
// empty container would be undefined.
QString lastMessage(const ScriptedDialogService &s)
{
    return s.calls().isEmpty() ? QString() : s.calls().back().message.Text;
}

} // namespace

TEST_F(ConfirmFilesTest, TextsFollowTheKindOfList)
{
    struct Case {
        TConfMode mode;
        const char *caption;
        const char *source;
        const char *question;
    } cases[] = {
        {cmRestore, "Restore files [Docs ]", "From directory:", "Should all selected files be restored?"},
        {cmRestoreZip, "Restore files [Docs ]", "From zip archive:", "Should all selected files be restored?"},
        {cmCleanupFiles, "Delete files [Docs ]", "Root directory:", "Should all selected files be deleted?"},
        {cmCleanUpDirs, "Delete directories [Docs ]", "Root directory:", "Should all selected directories be deleted?"},
    };
    for (const Case &c : cases) {
        TFileTransferList list;
        list.AddItem(QStringLiteral("/b"), ftRoot, QStringLiteral("/b"), QString(), 0, 0);
        list.AddAndSelectItem(QStringLiteral("old"), ftDir, QStringLiteral("/b/old"), QString(), 0, 0);
        list.AddItem(QStringLiteral("a"), ftFile, QStringLiteral("/b/old/a"), QString(), 0, 0, 0, 5, 5, false, false,
                     false, true);
        TConfirmRequest r;
        r.CMode = c.mode;
        r.Taskname = QStringLiteral("Docs");
        r.Source = QStringLiteral("/b/");
        r.sAlter = QStringLiteral("older than 30 days");
        r.sFilter = QStringLiteral("*.tmp");
        r.Anzahl = 1;
        ASSERT_TRUE(m_form->Prepare(r, list));
        EXPECT_EQ(m_form->windowTitle(), QLatin1String(c.caption));
        EXPECT_EQ(m_form->lbSource->text(), QLatin1String(c.source));
        EXPECT_EQ(m_form->lbQuestion->text(), QLatin1String(c.question));
        EXPECT_EQ(m_form->edSource->text(), QStringLiteral("/b"));
        EXPECT_EQ(m_form->lbInfo->text(), QStringLiteral("older than 30 days\n*.tmp"));
        // isHidden asks about the panel's own flag. isVisible would be false in each case, because
        // the form itself is not shown here.
        EXPECT_EQ(m_form->pnTree->isHidden(), c.mode == cmCleanUpDirs);
        EXPECT_EQ(m_form->lbCount->text(),
                  c.mode == cmCleanUpDirs ? QStringLiteral("1 directory selected") : QStringLiteral("1 file selected"));
        m_form->Finish();
    }
}

TEST_F(ConfirmFilesTest, NoCandidatesSaysSoWithoutTheDialog)
{
    TFileTransferList list;
    TConfirmRequest r;
    r.CMode = cmCleanUpDirs;
    // No click is queued, so a form opened here would wait forever; returning at all shows that
    // only the message was given.
    EXPECT_FALSE(m_form->Execute(r, list));
    EXPECT_EQ(lastMessage(m_service), QStringLiteral("No matching directories found!"));
    r.CMode = cmRestore;
    EXPECT_FALSE(m_form->Execute(r, list));
    EXPECT_EQ(lastMessage(m_service), QStringLiteral("No matching files found!"));
}

TEST_F(ConfirmFilesTest, YesNeedsASelectionAndKeepsTheChoice)
{
    TConfirmRequest r = folderList({{QStringLiteral("a.txt"), m_backup + QStringLiteral("/a.txt"), false, false},
                                    {QStringLiteral("b.txt"), m_backup + QStringLiteral("/b.txt"), false, false}});
    bool result = true;
    // Execute blocks in its own event loop, so the clicks are queued first and run once that loop
    // starts.
    QTimer::singleShot(0, m_form.get(), [&] {
        m_form->btDeselectAll->click();
        m_form->YesBtn->click(); // refused: nothing selected, the form stays open
        EXPECT_EQ(lastMessage(m_service), QStringLiteral("No files selected!"));
        EXPECT_TRUE(m_form->isVisible());
        m_form->ClickRow(1);
        EXPECT_EQ(m_form->lbCount->text(), QStringLiteral("1 file selected"));
        m_form->YesBtn->click();
    });
    result = m_form->Execute(r, m_list);
    EXPECT_TRUE(result);
    // Entries 2 and 3 are a.txt and b.txt behind the heading and the folder, which gives the four
    // entries counted below.
    EXPECT_FALSE(m_list.Selected(2));
    EXPECT_TRUE(m_list.Selected(3));
    EXPECT_EQ(m_list.Count(), 4); // nothing added, removed or reordered
    EXPECT_TRUE(m_form->tvDirs->topLevelItemCount() == 0); // the rows are cleared on return
    QTimer::singleShot(0, m_form.get(), [&] { m_form->NoBtn->click(); });
    EXPECT_FALSE(m_form->Execute(r, m_list));
}

TEST_F(ConfirmFilesTest, ColumnClicksSortTheRows)
{
    TConfirmRequest r = folderList({{QStringLiteral("b"), QStringLiteral("/x/b"), false, false},
                                    {QStringLiteral("a"), QStringLiteral("/x/a"), false, false},
                                    {QStringLiteral("c"), QStringLiteral("/x/c"), false, false}});
    // folderList gives each file the same date, so the test sets its own: b is 3, a is 1 and c is
    // 2, an order that matches neither the list nor the names.
    m_list.Item(2)->FTimeStamp = 3;
    m_list.Item(3)->FTimeStamp = 1;
    m_list.Item(4)->FTimeStamp = 2;
    ASSERT_TRUE(m_form->Prepare(r, m_list));
    EXPECT_EQ(m_form->FileIndex(), (std::vector<int>{2, 3, 4})); // list order first
    m_form->ClickColumn(ccName); // "Name" counts as sorted last: descending
    EXPECT_EQ(m_form->FileIndex(), (std::vector<int>{4, 2, 3}));
    // A first click on another column sorts it upwards, here a, c, b by the dates 1, 2, 3. The
    // second click on the same column turns the order round.
    m_form->ClickColumn(ccDate);
    EXPECT_EQ(m_form->FileIndex(), (std::vector<int>{3, 4, 2}));
    m_form->ClickColumn(ccDate);
    EXPECT_EQ(m_form->FileIndex(), (std::vector<int>{2, 4, 3}));
    EXPECT_EQ(m_form->lvFiles->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    m_form->Finish();
}

TEST_F(ConfirmFilesTest, PlainCopyIsShownAsItIsPackedCopyThroughATemporaryFile)
{
    const QByteArray text("the report of March\n");
    const QString plain = write(QDir(m_backup).filePath(QStringLiteral("plain.txt")), "plain");
    const QString gz = packed(QStringLiteral("report.txt"), text);
    TConfirmRequest r = folderList({{QStringLiteral("plain.txt"), plain, false, false},
                                    {QStringLiteral("report.txt"), gz, true, false}});
    r.Anzahl = 2;
    m_form->ViewProg = QStringLiteral("/usr/bin/viewer");
    m_form->CompProg = QStringLiteral("/usr/bin/meld");
    // The quotes keep the space: the option text splits into two arguments, --diff and a b, and
    // the quotes themselves are dropped.
    m_form->CompOpt = QStringLiteral("--diff \"a b\"");
    ASSERT_TRUE(m_form->Prepare(r, m_list));
    m_form->ViewRow(0);
    ASSERT_EQ(m_launches.size(), 1u);
    // A plain file can be opened where it is, so the viewer gets the backup path itself and no
    // temporary copy is made.
    EXPECT_EQ(m_launches[0].args, QStringList{plain});
    EXPECT_TRUE(m_form->TempFileList().isEmpty());

    m_form->CompareRow(1);
    ASSERT_EQ(m_launches.size(), 2u);
    const QString copy = QDir(m_temp).filePath(QStringLiteral("report.txt"));
    EXPECT_EQ(m_launches[1].program, QStringLiteral("/usr/bin/meld"));
    EXPECT_EQ(m_launches[1].args,
              (QStringList{QDir(m_orig).filePath(QStringLiteral("report.txt")), copy, QStringLiteral("--diff"),
                           QStringLiteral("a b")}));
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), text);
    f.close();
    m_form->Finish();
    EXPECT_FALSE(QFileInfo::exists(copy)); // deleted when the confirmation ends
}

TEST_F(ConfirmFilesTest, WrongPasswordIsSaidAndAskedAgain)
{
    const QString gze = packed(QStringLiteral("secret.txt"), "classified", "right-pass-1");
    TConfirmRequest r = folderList({{QStringLiteral("secret.txt"), gze, true, true}});
    ASSERT_TRUE(m_form->Prepare(r, m_list));
    // Passwords are handed out from the front, so the first view gets the wrong one and the second
    // the right one.
    m_passwords = {"wrong-pass", "right-pass-1"};
    m_form->ViewRow(0);
    // One view asks once. A wrong password ends that view with a message instead of a new prompt,
    // and nothing is launched.
    EXPECT_EQ(m_asked, 1);
    EXPECT_TRUE(m_launches.empty());
    EXPECT_TRUE(lastMessage(m_service).startsWith(QStringLiteral("The password entered for file:")));
    m_form->ViewRow(0); // the wrong password was forgotten: asked again
    EXPECT_EQ(m_asked, 2);
    ASSERT_EQ(m_launches.size(), 1u);
    QFile f(m_launches[0].args.value(0));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("classified"));
    m_form->Finish();
    EXPECT_FALSE(QFileInfo::exists(m_launches[0].args.value(0)));
}

TEST_F(ConfirmFilesTest, ArchiveEntryIsExtractedForViewing)
{
    if (!kvtest::havePeer(QStringLiteral("zip")))
        GTEST_SKIP() << "zip is missing";
    write(QDir(m_orig).filePath(QStringLiteral("in.txt")), "inside the archive");
    const QString zipName = m_dir.filePath(QStringLiteral("b.zip"));
    QProcess zip;
    // Running inside the folder stores the entry as plain in.txt, the same path the list names
    // below.
    zip.setWorkingDirectory(m_orig);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), zipName, QStringLiteral("in.txt")});
    ASSERT_TRUE(kvtest::waitForEnd(zip, 30000));
    // An archive list has one entry more than a folder list: the archive's own path follows the
    // heading. The file is therefore entry 3, but still row 0.
    m_list.AddItem(QStringLiteral("b.zip"), ftRoot, m_dir.path(), m_orig, 0, 0);
    m_list.AddItem(QStringLiteral("./"), ftZipName, zipName, m_orig + QLatin1Char('/'), 0, 0);
    m_list.AddAndSelectItem(QStringLiteral("./"), ftDir, QString(), m_orig, 0, 0);
    m_list.AddItem(QStringLiteral("in.txt"), ftZipFile, QStringLiteral("in.txt"), QDir(m_orig).filePath(QStringLiteral("in.txt")),
                   0, 0, 0, 18, 18, false, false, false, true);
    TConfirmRequest r;
    r.CMode = cmRestoreZip;
    r.ContextMode = cmAll;
    r.Anzahl = 1;
    r.CryptPwd = "given-by-the-caller";
    ASSERT_TRUE(m_form->Prepare(r, m_list));
    m_form->ViewRow(0);
    ASSERT_EQ(m_launches.size(), 1u);
    QFile f(m_launches[0].args.value(0));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("inside the archive"));
    f.close();
    m_form->Finish();
    EXPECT_FALSE(QFileInfo::exists(m_launches[0].args.value(0)));
}

TEST_F(ConfirmFilesTest, ExternalProgramsDialog)
{
    TExternalViewerDialog d;
    d.Prepare(QString(), QString(), QStringLiteral("typed by hand"));
    EXPECT_EQ(d.edOptions->text(), QStringLiteral("typed by hand"));
    // Choosing a compare program replaces the options, even typed ones: the WinMergeU path brings
    // its own set, meld an empty one.
    d.CompareChosen(QStringLiteral("/opt/WinMerge/WinMergeU"));
    EXPECT_EQ(d.edOptions->text(), QStringLiteral("/e /x /s /u /wl /wr"));
    d.CompareChosen(QStringLiteral("/usr/bin/meld"));
    EXPECT_EQ(d.edOptions->text(), QString());
    EXPECT_EQ(TExternalViewerDialog::StartFolder(QString()), QStringLiteral("/usr/bin"));
    EXPECT_EQ(TExternalViewerDialog::StartFolder(QStringLiteral("/opt/x/viewer")), QStringLiteral("/opt/x"));

    QString view = QStringLiteral("v"), comp = QStringLiteral("c"), opt = QStringLiteral("o");
    QTimer::singleShot(0, &d, [&] {
        d.edViewer->setText(QStringLiteral("changed"));
        d.reject();
    });
    EXPECT_FALSE(d.Execute(view, comp, opt));
    EXPECT_EQ(view, QStringLiteral("v"));
    QTimer::singleShot(0, &d, [&] {
        d.edViewer->setText(QStringLiteral("/usr/bin/less"));
        d.OKBtn->click();
    });
    EXPECT_TRUE(d.Execute(view, comp, opt));
    EXPECT_EQ(view, QStringLiteral("/usr/bin/less"));
    EXPECT_EQ(comp, QStringLiteral("c"));
}

TEST_F(ConfirmFilesTest, ProgramSettingsLiveInTheProgramIni)
{
    const QString ini = m_dir.filePath(QStringLiteral("Kelvex.ini"));
    {
        // No save is called: the settings have to be in the ini by the time this form is
        // destroyed. The inner scope forces that before the second form reads the file.
        TConfirmFiles form;
        form.Init(ini);
        EXPECT_EQ(form.ViewProg, QString());
        form.ViewProg = QStringLiteral("/usr/bin/less");
        form.CompOpt = QStringLiteral("-u");
    }
    TConfirmFiles again;
    again.Init(ini);
    EXPECT_EQ(again.ViewProg, QStringLiteral("/usr/bin/less"));
    EXPECT_EQ(again.CompOpt, QStringLiteral("-u"));
}

TEST_F(ConfirmFilesTest, PicturesInLightAndDark)
{
    // Without the variable the pictures land in the temporary folder and vanish with it; set, it
    // keeps them for viewing.
    const QString out = qEnvironmentVariable("KV_SCREENSHOT_DIR", m_dir.filePath(QStringLiteral("shots")));
    QDir().mkpath(out);
    SetDarkStyleName(QLatin1String(DarkStyleName));
    TConfirmRequest r = folderList({{QStringLiteral("a.txt"), QStringLiteral("/x/a.txt"), false, false},
                                    {QStringLiteral("b.txt"), QStringLiteral("/x/b.txt"), true, false}});
    m_list.AddAndSelectItem(QStringLiteral("./docs"), ftDir, m_backup + QStringLiteral("/docs"), m_orig, 0, 0);
    m_list.AddItem(QStringLiteral("c.txt"), ftFile, QStringLiteral("/x/c.txt"), QString(), 45000.5, 0, 0, 2048, 100,
                   false, false, false, true);
    r.Taskname = QStringLiteral("Documents");
    r.sAlter = QStringLiteral("All files");
    for (const TConfMode mode : {cmRestore, cmCleanUpDirs})
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(int(mode) * 10 + dark);
            ApplyDarkStyle(dark);
            r.CMode = mode;
            ASSERT_TRUE(m_form->Prepare(r, m_list));
            m_form->show();
            // Layout and painting of a shown window happen through events; the geometry checks
            // need them handled first.
            QCoreApplication::processEvents();
            kvtest::expectChildrenInside(m_form.get());
            kvtest::expectNoOverlap(m_form->pnTree);
            // Mode and style in the name give four files. The extview name below holds only the
            // style, so the second mode writes over the pictures of the first.
            const QString file = QDir(out).filePath(QStringLiteral("confirm-%1-%2.png")
                                                        .arg(mode == cmRestore ? "restore" : "dirs",
                                                             dark ? "dark" : "light"));
            EXPECT_TRUE(m_form->grab().save(file));
            m_form->hide();
            m_form->Finish();
            TExternalViewerDialog d;
            d.show();
            QCoreApplication::processEvents();
            kvtest::expectChildrenInside(&d);
            kvtest::expectNoOverlap(&d);
            EXPECT_TRUE(d.grab().save(QDir(out).filePath(QStringLiteral("extview-%1.png").arg(dark ? "dark" : "light"))));
        }
    // The style applies to the whole application, so light is set again for tests that follow.
    ApplyDarkStyle(false);
}
