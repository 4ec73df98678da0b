/*
 * Checks what the restore, verify and cleanup page shows for a task file, how its list of files
 * behaves, and the desktop entry that starts a task. Task files are written either by the
 * program's own writers or by hand with chosen keys, then read through RvcSummary. The list tests
 * work on plain names and touch no files. The shortcut test writes a desktop entry and reads it
 * back, so both directions must agree on the quoting.
 */
#include "mainwindow/model/RvcListPage.h"

#include "foundation/ini/IniFileUtils.h"
#include "restore/cleanup/CleanupTask.h"
#include "restore/restorerun/RestoreTask.h"
#include "restore/verify/VerifyTask.h"
#include "foundation/system/WinShell.h"
#include "testsupport/TestSupport.h"

#include <QFile>
#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

using Keys = QList<std::pair<const char *, const char *>>;

// A fixed day handed to the summaries, so that no expected text depends on the date of the run.
const QDate today(2025, 6, 11);

class RvcListPageTest : public ::testing::Test
{
protected:
    // The summaries print dates in the default locale's short form. Without this, "3/1/24" for
    // 2024-03-01 would depend on the machine's settings.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // A task file written by hand: section ASection with AKeys.
    QString byHand(const QString &AName, const char *ASection, const Keys &AKeys)
    {
        const QString file = m_dir.filePath(AName);
        auto ini = TUnicodeIniFile::CreateForWrite(file);
        for (const auto &[key, value] : AKeys)
            ini->WriteString(QLatin1String(ASection), QLatin1String(key), QString::fromUtf8(value));
        // An EXPECT and not an ASSERT, because ASSERT can only be used in functions that return
        // void.
        EXPECT_FALSE(ini->Close().failed());
        return file;
    }
    QTemporaryDir m_dir;
};

TEST_F(RvcListPageTest, RestoreSummaries)
{
    // This one goes through the program's own writer, so its row also shows that writer and reader
    // agree on the keys. The other files are written by hand to leave keys out or give them values
    // the run refuses.
    TRestoreTask written;
    written.Source = QStringLiteral("/media/backup/all.zip");
    written.DestDir = QStringLiteral("/home/u/back");
    written.RestoreMode = 2;
    written.Mode = 4;
    written.TimeCount = 500;
    written.Overwrite = 1;
    written.FilterMode = fmInclude;
    written.Filter = QStringLiteral("*.txt");
    const QString writer = m_dir.filePath("written.rsj");
    ASSERT_TRUE(WriteRestoreTask(writer, written));
    // For a file that cannot be used, Shown is false and both paths are empty. A missing file
    // gives no label either, while a bad date still gives the label and the reason.
    struct Row {
        QString file;
        bool shown;
        const char *from, *to, *label, *info;
    } rows[] = {
        {writer, true, "/media/backup/all.zip", "/home/u/back", "Restore from single zip archive:",
         "All files not older than 500 days\r\nmatching to \"*.txt\"\r\noverwrite older files"},
        // a folder: separate files whatever the layout key says
        {byHand("folder.rsj", "Restore", {{"Source", "/media/b"}, {"DestDir", "/x"}, {"RestoreMode", "1"}, {"Mode", "2"},
                                           {"Date", "2024-03-01"}}),
         true, "/media/b", "/x", "Restore separated files from:", "All files since 3/1/24\r\noverwrite no files"},
        {byHand("origin.rsj", "Restore", {{"Source", "/m/p.zip"}, {"Origin", "1"}, {"RestoreMode", "1"}, {"Mode", "11"},
                                           {"Date", "2024-03-01"}, {"Overwrite", "0"}, {"FilterMode", "2"},
                                           {"Filter", "a.*"}, {"Regular", "1"}}),
         true, "/m/p.zip", "Orginal source", "Restore from zip archives per directory:",
         "All files from 3/1/24\r\nnot matching to \"a.*\" (RE)\r\noverwrite all files"},
        // keys missing: the reader's defaults
        {byHand("bare.rsj", "Restore", {{"Source", "/b"}}), true, "/b", "", "Restore separated files from:",
         "All files \r\noverwrite no files"},
        // a date the run refuses: an invalid task, not a year ago
        {byHand("baddate.rsj", "Restore", {{"Source", "/b"}, {"Mode", "2"}, {"Date", "13/45/20xx"}}), false, "", "",
         "Restore separated files from:", "Invalid task!\r\n"},
        {m_dir.filePath("missing.rsj"), false, "", "", "", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.file.toStdString());
        const TRvcSummary s = RvcSummary(rkRestore, r.file, today);
        EXPECT_EQ(s.Shown, r.shown);
        EXPECT_EQ(s.From, QString::fromUtf8(r.from));
        EXPECT_EQ(s.To, QString::fromUtf8(r.to));
        EXPECT_EQ(s.Label, QString::fromUtf8(r.label));
        if (*r.info)
            EXPECT_TRUE(s.Info.startsWith(QString::fromUtf8(r.info))) << s.Info.toStdString();
        // An expected text that ends in a line break is only the beginning. Such a row must also
        // quote the refused date, and all other rows must match to the last character.
        if (QString::fromUtf8(r.info).endsWith(u'\n'))
            EXPECT_TRUE(s.Info.contains(QStringLiteral("13/45/20xx"))) << s.Info.toStdString();
        else
            EXPECT_EQ(s.Info, QString::fromUtf8(r.info));
    }
    // The name is the file name without its folder and extension.
    EXPECT_EQ(RvcSummary(rkRestore, writer, today).Name, "written");
}

TEST_F(RvcListPageTest, VerifyAndCleanupSummaries)
{
    TVerifyTask verify;
    verify.Source = QStringLiteral("/media/backup");
    verify.DestDir = QStringLiteral("/home/u");
    verify.Origin = false;
    // The unit follows the mode and the number: mode 5 with 1 gives "1 week" here, and the
    // cleanup's mode 3 with 2 gives "2 months" below.
    verify.AgeMode = 5;
    verify.TimeCount = 1;
    const QString vfj = m_dir.filePath("v.vfj");
    ASSERT_TRUE(verify.WriteTaskFile(vfj));
    TRvcSummary v = RvcSummary(rkVerify, vfj, today);
    EXPECT_TRUE(v.Shown);
    EXPECT_EQ(v.From, "/media/backup");
    EXPECT_EQ(v.To, "/home/u");
    EXPECT_EQ(v.Label, "Verify separated files from:");
    EXPECT_EQ(v.Info, "All files older than 1 week");

    TCleanupTask cleanup;
    cleanup.Directory = QStringLiteral("/media/old");
    cleanup.Mode = 3;
    cleanup.TimeCount = 2;
    // Subject, name filter, age and type list each add their part to the text, in the order in
    // which the expected string below has them.
    cleanup.Subject = csRootDirs;
    cleanup.FilterMode = fmInclude;
    cleanup.Filter = QStringLiteral("200*");
    cleanup.Types = 2;
    cleanup.TypeList = QStringLiteral("tmp;bak");
    const QString cuj = m_dir.filePath("c.cuj");
    ASSERT_TRUE(SaveCleanupTask(cuj, cleanup));
    TRvcSummary c = RvcSummary(rkCleanup, cuj, today);
    EXPECT_TRUE(c.Shown);
    EXPECT_EQ(c.From, "/media/old");
    EXPECT_EQ(c.Info, "Only root directories matching to \"200*\"\r\nolder than 2 months\r\n"
                      "all except these file types: \"tmp;bak\"");
    // By hand with keys missing: the reader's defaults.
    c = RvcSummary(rkCleanup, byHand("bare.cuj", "Cleanup", {{"Directory", "/d"}, {"Sync", "1"}, {"Mode", "0"}}), today);
    EXPECT_EQ(c.Info, "All files\r\nSynchronize with source directory");
    // A file that cannot be read: nothing to start.
    const QString locked = byHand("locked.vfj", "Verify", {{"Source", "/s"}});
    // Root can read a file without any permission bits. The test therefore first tries to open it
    // and checks the error text only where reading really fails.
    QFile::setPermissions(locked, QFileDevice::Permissions());
    if (!QFile(locked).open(QIODevice::ReadOnly)) {
        v = RvcSummary(rkVerify, locked, today);
        EXPECT_FALSE(v.Shown);
        EXPECT_EQ(v.Info, "Error reading task!");
        EXPECT_EQ(v.From, "");
    }
}

TEST_F(RvcListPageTest, TheListKeepsTwentyFiveAndOpensInOrder)
{
    QStringList many;
    // Thirty names, t0 to t29, are five more than the list keeps. The surplus is dropped from the
    // end, so t24 is the last one left.
    for (int i = 0; i < 30; ++i)
        many << QStringLiteral("t%1.rsj").arg(i);
    TRvcList list(many);
    EXPECT_EQ(list.Count(), 25);
    EXPECT_EQ(list.Entries().last(), "t24.rsj");
    // A full list makes room at its end: the new entry pushes out t24 and the count stays at 25.
    list.AddOnTop(QStringLiteral("new.rsj"));
    EXPECT_EQ(list.Count(), 25);
    EXPECT_EQ(list.Entries().first(), "new.rsj");
    EXPECT_FALSE(list.Entries().contains("t24.rsj"));

    TRvcList small({"a.rsj", "b.rsj", "c.rsj"});
    // One listed file stays where it is; an unlisted one goes at the selection.
    EXPECT_EQ(small.Open({"c.rsj"}, 0), "c.rsj");
    EXPECT_EQ(small.Entries(), (QStringList{"a.rsj", "b.rsj", "c.rsj"}));
    small.Open({"d.rsj"}, 1);
    EXPECT_EQ(small.Entries(), (QStringList{"a.rsj", "d.rsj", "b.rsj", "c.rsj"}));
    // Several go to the top in the order of the selection.
    EXPECT_EQ(small.Open({"x.rsj", "c.rsj", "y.rsj"}, 2), "x.rsj");
    // c.rsj was already listed and is moved, not doubled, so four entries plus two new ones make
    // six. Open returned the first of the chosen files.
    EXPECT_EQ(small.Entries(), (QStringList{"x.rsj", "c.rsj", "y.rsj", "a.rsj", "d.rsj", "b.rsj"}));
    // Moving returns the entry's new index, which the caller can select again. At either end
    // nothing moves and the index comes back unchanged: 0 at the top and 5 for the last of six.
    // From 1 the entry c.rsj changes places with y.rsj and is then at 2.
    EXPECT_EQ(small.MoveUp(0), 0);
    EXPECT_EQ(small.MoveDown(5), 5);
    EXPECT_EQ(small.MoveDown(1), 2);
    EXPECT_EQ(small.Entries().mid(0, 3), (QStringList{"x.rsj", "y.rsj", "c.rsj"}));
    small.Sort();
    EXPECT_EQ(small.Entries(), (QStringList{"a.rsj", "b.rsj", "c.rsj", "d.rsj", "x.rsj", "y.rsj"}));
    // Removing the last entry leaves nothing to show.
    TRvcList one({"only.rsj"});
    // Remove returns the index to show next. It is -1 for an empty list, and taking out index 2 of
    // three entries gives 1, the new last one.
    EXPECT_EQ(one.Remove(0), -1);
    EXPECT_EQ(one.Count(), 0);
    TRvcList three({"a", "b", "c"});
    EXPECT_EQ(three.Remove(2), 1);
    // Removal by name reports whether the entry was there, so the second call returns false.
    EXPECT_TRUE(three.RemoveEntry("a"));
    EXPECT_FALSE(three.RemoveEntry("a"));
}

TEST_F(RvcListPageTest, TheFamilyTable)
{
    EXPECT_STREQ(RvcFamily(rkRestore).Extension, "rsj");
    EXPECT_STREQ(RvcFamily(rkVerify).Section, "Verify");
    EXPECT_STREQ(RvcFamily(rkCleanup).LinkPrefix, "Kv-Clean-");
    // Each family has its own number here, so a swapped row in the table would fail. The suffix u
    // keeps the comparison unsigned.
    EXPECT_EQ(RvcFamily(rkRestore).EventId, 0xC000000Fu);
    EXPECT_EQ(RvcFamily(rkVerify).EventId, 0xC0000014u);
    EXPECT_EQ(RvcFamily(rkCleanup).EventId, 0xC0000010u);
    EXPECT_EQ(RvcFamily(rkCleanup).OpenResult, 3);
}

} // namespace

namespace {

TEST_F(RvcListPageTest, TheDesktopEntryRunsExactlyItsTask)
{
    const QString taskDir = m_dir.filePath("tasks");
    QDir().mkpath(taskDir);
    // The name gathers characters with a meaning of their own in an Exec line: quotes, percent,
    // dollar, backtick, backslash and spaces. If one is not escaped, the path read back below is a
    // different one.
    const QString task = taskDir + QStringLiteral("/my \"100%\" $HOME `x` back\\slash.rsj");
    kvtest::writeFile(task, "[Restore]\n");
    const QString desktop = m_dir.filePath("Desktop");
    const QString dataHome = m_dir.filePath("data");
    // The data folder is a temporary one too, so the icon is not installed among the user's own. A
    // result of 0 means success.
    ASSERT_EQ(CreateRvcShortcut(rkRestore, task, QStringLiteral("/opt/kv/kelvex"), taskDir, desktop, dataHome), 0);
    const TRvcShortcut s = RvcShortcut(rkRestore, task, desktop);
    EXPECT_EQ(QFileInfo(s.LinkFile).fileName(), QStringLiteral("Kv-Rest-my \"100%\" $HOME `x` back\\slash.desktop"));
    EXPECT_EQ(s.Description, QStringLiteral("Restore: my \"100%\" $HOME `x` back\\slash"));
    ASSERT_TRUE(QFileInfo::exists(s.LinkFile));
    EXPECT_TRUE(QFileInfo::exists(dataHome + "/icons/hicolor/scalable/apps/kelvane-restore.svg"));
    // The outside check of the format runs only where the tool is found; the read-back below does
    // not need it.
    if (kvtest::havePeer("desktop-file-validate")) {
        const kvtest::ToolResult r = kvtest::runTool("desktop-file-validate", {s.LinkFile});
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    }
    // Read back by the desktop entry rules: the program and exactly these three arguments.
    QString target, arguments, workDir, description;
    // Starts as true so that the false expected at the end can only come from the call.
    bool admin = true;
    ASSERT_EQ(ReadShellLinkEx(s.LinkFile, target, arguments, workDir, description, admin), 0);
    EXPECT_EQ(target, "/opt/kv/kelvex");
    // Split again, the arguments must give the whole path as one item, in spite of its spaces and
    // quotes, followed by the two options.
    EXPECT_EQ(QProcess::splitCommand(arguments), (QStringList{task, "-restore", "-hide"}));
    EXPECT_EQ(workDir, taskDir);
    EXPECT_FALSE(admin);
    // Verify and cleanup name their own option and icon.
    EXPECT_TRUE(RvcShortcut(rkVerify, task, desktop).Arguments.endsWith("\" -verify -hide"));
    EXPECT_TRUE(RvcShortcut(rkCleanup, task, desktop).LinkFile.contains("/Kv-Clean-my"));
    EXPECT_EQ(RvcShortcut(rkCleanup, task, desktop).Icon, "kelvane-cleanup");
}

} // namespace
