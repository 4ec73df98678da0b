/*
 * Checks how BackupTask reads, writes and updates task files, using real files in a temporary
 * folder. Most tests produce a file, either with WriteTaskFile or as raw UTF-16 text, read it into
 * a fresh BackupTask and compare the model, the file or the log lines with what is expected. The
 * fixture resets the process-wide program settings first and offers fill(), a task with settings
 * far from their defaults. RecordingEditor stands in for the editor window and keeps the calls it
 * receives. Two tests pass the file through iconv and Python, so the format is also judged by a
 * reader that shares no code with the program.
 */
#include "backup/task/BackupTask.h"

#include "backup/task/SecCopyNaming.h"
#include "foundation/crypto/Crypt.h"
#include "foundation/tests/FoundationTestSupport.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kv;

namespace {

// Puts the byte order mark FF FE in front of the text's code units in host order, so mark and text
// agree on a little-endian machine. size() counts 16-bit units, hence the doubling: "[A]" gives 2
// + 6 = 8 bytes.
void writeUtf16(const QString &path, const QString &text)
{
    kvtest::writeFile(path, QByteArray("\xFF\xFE", 2)
                                + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2));
}

// Expects a file that begins with the two-byte mark, and skips those bytes without looking at
// them. A file of 8 bytes gives (8 - 2) / 2 = 3 code units.
QString readUtf16(const QString &path)
{
    const QByteArray bytes = kvtest::readFile(path);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
}

// An impossible date marks the test as failed but still returns a value. EXPECT_ is used because
// the ASSERT_ macros return without a value and so need a void function.
TDateTime dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    TDateTime v = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, 0, v));
    return v;
}

unsigned modeOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask removes the file type and leaves the permission bits with setuid, setgid and
    // sticky: a regular file's 0100600 becomes 0600, which can be compared directly.
    return st.st_mode & 07777;
}

// Records what the editor would be told.
class RecordingEditor : public TaskEditorListener
{
public:
    void showError(const QString &text) override { errors << text; }
    // Caption and text are joined with "|" into one entry, and closing the window adds "closed" to
    // the same list. A test can therefore check the order of the calls as well as their contents
    // with a single comparison.
    void showStatus(const QString &caption, const QString &info) override { status << caption + u'|' + info; }
    void setStatusText(const QString &text) override { status << text; }
    void closeStatus() override { status << QStringLiteral("closed"); }
    bool dirFilterStep(const QString &folder) override
    {
        ++steps;
        // False asks for the walk to be cancelled. The default pattern is a line break, which ends
        // none of the folder names used here, so a test that leaves it alone gets a complete walk.
        return !folder.endsWith(cancelIn);
    }
    void taskLoaded() override { ++loaded; }
    void showLastBackup(const QString &text, TBuResult result) override
    {
        lastBackup = text;
        lastResult = result;
    }
    QStringList errors, status;
    int loaded = 0;
    int steps = 0;
    QString cancelIn = QStringLiteral("\n"); // the pattern walk is cancelled when it lists a folder ending so
    QString lastBackup;
    // Starts as success, so a test that expects brError also proves that showLastBackup was
    // called.
    TBuResult lastResult = brOK;
};

// googletest builds a new fixture for each test, so each one works in its own temporary folder,
// which QTemporaryDir removes together with the fixture.
class TaskFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // usable folder.
        ASSERT_TRUE(m_dir.isValid());
        // The writer puts this version into the [Unicode] section, where several tests look for
        // exactly this text.
        QCoreApplication::setApplicationVersion(QStringLiteral("6.0.1"));
        // The program environment belongs to the process and outlives a test. NewTaskDefaults
        // changes the compression and log settings in it, for example, and without this reset
        // those values would reach whichever test runs next. The log paths are moved into the
        // temporary folder as well.
        ChangeProgramEnvironment([this](TProgramEnvironment &e) {
            e.ProgramSettings = TKvSettings();
            e.DefaultLogName = path(QStringLiteral("logs/Kelvex.log"));
            e.ProgramSettings.Directories.LogDir = path(QStringLiteral("logs"));
        });
        src1 = path(QStringLiteral("src one"));
        src2 = path(QStringLiteral("src2"));
        // mkpath also creates the parents, so this makes the first source itself. The blanks in
        // "src one" and "tagged dir" exercise the quoting of names, and "masked" is there to be
        // found by a folder pattern.
        QDir().mkpath(src1 + "/tagged dir/deep");
        QDir().mkpath(src1 + "/masked");
        QDir().mkpath(src2);
        // Lies outside both sources, so a tag on it has to be stored with its full path instead of
        // relative to a source.
        QDir().mkpath(path(QStringLiteral("elsewhere")));
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A task that sets almost every setting away from its default.
    void fill(BackupTask &t)
    {
        // The values must agree with each other, because the reader switches off settings that
        // lack their basis: encrypted file names need encryption and a zip layout, a fixed
        // password needs encryption and a password, and CompressAsZip needs Compress. A
        // combination it corrects would make the round trip compare unequal.
        TBackupTaskSettings &s = t.Settings;
        s.Destination = QStringLiteral("/mnt/backup/%date%");
        s.TaskNote = QStringLiteral("weekly \"full\" set");
        s.TaskPwd = QByteArray("guard");
        s.DriveId = QStringLiteral("Disk?");
        s.FtpPar.Host = QStringLiteral("ftp.example.org");
        s.FtpPar.Username = QStringLiteral("bu");
        s.FtpPar.Password = QByteArray("ftp-secret");
        s.FtpPar.Directory = QStringLiteral("/save");
        s.FtpPar.SecureMode = 1;
        s.FtpPar.Proxy.Server = QStringLiteral("proxy");
        s.MaxRate = 750;
        s.TaskPriority = tpLower;
        s.FullSpeed = false;
        s.MailData.SMTP = QStringLiteral("smtp.example.org");
        s.MailData.Recipients = QStringLiteral("a@x.org,#b@x.org");
        s.MailData.Password = QStringLiteral("mailpw");
        s.MailMode = mmError;
        s.DeleteFile = true;
        s.DelSourceDelDir = 3;
        s.Verify = true;
        s.NoArchive = true;
        s.UseVss = true;
        s.Compress = true;
        s.CompressAsZip = true;
        s.AktNoComp = QStringList{"zip", "jpg"};
        s.EncryptMode = emAes256;
        s.LastCrypt = emAes256;
        s.EncryptFilenames = true;
        s.FixPassword = true;
        // The byte E4 lies outside ASCII, so the password tests more than plain letters. The blank
        // after it ends the hex escape; a hex digit in its place would be taken as part of the
        // number.
        s.CryptPwd = QByteArray("crypt \xE4 pw");
        s.FnMode = tcLower;
        s.TaskBufferSize = 65536;
        s.CopyTimeout = 120;
        s.TimeOutMax = 7;
        s.TaskProtMode = 0x43;
        s.ShowErrors = true;
        s.TaskLogName = QStringLiteral("%taskname%.log");
        s.DeltaTime = 5;
        s.DstIgnore = 1;
        s.CompareMode = 2;
        s.IgnoreJunctions = false;
        s.UseJunctions = true;
        s.FollowJunctions = true;
        s.ScanDirs = s.NoWriteCache = s.WriteTsFile = s.SkipDir = s.DisplayOff = s.NoVolCheck = true;
        s.ReplMode = cpSimple;
        s.ReplChar = u'_';
        s.UserAccount = QStringLiteral("backupuser");
        s.UserPwd = QStringLiteral("net pw");
        s.DestMode = dmOneZip;
        s.UserZipName = QStringLiteral("Set-%date%");
        s.ZipName = QStringLiteral("Weekly-%date%");
        // Above 4294967295, so the size survives only if it is kept in 64 bits on the way through
        // the file. The upper size limit of the first folder below serves the same purpose.
        s.MaxZipSize = 5000000000LL;
        s.SyncMode = 2;
        s.SyncBefore = s.UseRecycler = s.SyncFiles = s.BakFiles = true;
        s.BakSec.DirMode = sdSubDir;
        s.BakSec.DirPrefix = QStringLiteral("~");
        s.BakSec.FileSuffix = QStringLiteral("bak-#");
        s.BakSec.MaxHist = 3;
        s.BakSec.MinHist = 2;
        s.BakSec.AgeInWeeks = 4;
        s.SyncSec.DirMode = sdRootDir;
        s.SyncSec.DirPrefix = QStringLiteral("_");
        s.SyncSec.DirSuffix = QStringLiteral("gone-%bdate%");
        s.SyncSec.FileSuffix = QStringLiteral("+old");
        s.CopySummary = s.CopyAltStreams = s.CopyPermissions = s.CopyNoAttributes = s.EmptyDirs = true;
        s.CreationTime = false;
        s.CmdEnc = 1;
        s.BuPreCmd = TExternalProg{QStringLiteral("/opt/pre.sh \"a b\""), 2, true};
        s.BuPostCmd = TExternalProg{QStringLiteral("/opt/post.sh"), 3, true};
        s.UseArch = true;
        s.OnlyArch = true;
        s.BackupCount = 12;
        s.MaskExprs = QStringList{"cache*", "tmp dir"};

        // Each folder is built in a unique_ptr and then moved into SourceDirs, which owns it from
        // there on; the local pointer is empty afterwards.
        auto one = std::make_unique<TExtensionList>(t.DefaultTimePeriod(), sdmNormal);
        one->VPath = src1;
        one->SPath = src1;
        one->InclMode = buInclude;
        // Three entries, the last of which is not an ordinary extension. The round-trip test looks
        // it up by its index, 2.
        one->Include.SetCommaText(QStringLiteral("DOC,XLS,<ohne>"));
        one->FFilter.SetFilter(QStringLiteral("*.doc|report*.*"));
        one->FFilter.SetMode(fmExclude);
        one->TmPeriod.Mode = tmSpan;
        one->TmPeriod.TmRef = trBoth;
        one->TmPeriod.Days = 3;
        // Times of day are fractions of a day: 7.5 / 24 is 0.3125, which the file holds as
        // 07:30:00.
        one->TmPeriod.DayTime = 7.5 / 24;
        one->TmPeriod.Dat1 = dt(2024, 3, 1);
        one->TmPeriod.Dat2 = dt(2024, 3, 31);
        one->SizeLimits = TSizeLimits{szBetween, 100, 9000000000LL};
        one->Attributes = TAttributes{amInclude, amExclude, amIgnore, amExclude};
        one->ICount = 42;
        // The count is stored under two keys, ByteCountH and ByteCountL. This value needs both:
        // the upper 32 bits are 1 and the lower ones 0x23456789.
        one->IBytes = 0x1'2345'6789LL;
        one->SyncCount = 5;
        one->DirMask = QStringList{"masked", "c d"};
        one->IncludeDirs = true;
        // Two tags lie inside the source, one of them below the other, and the third lies outside
        // it, so nested, relative and absolute entries all pass through the file.
        one->SubDirList.Add(src1 + "/tagged dir");
        one->SubDirList.Add(src1 + "/tagged dir/deep");
        one->SubDirList.Add(path(QStringLiteral("elsewhere")));
        t.SourceDirs.push_back(std::move(one));

        auto two = std::make_unique<TExtensionList>(t.DefaultTimePeriod(), sdmFiles);
        two->VPath = src2;
        two->SPath = src2;
        // The second folder takes the opposite choices: not selected, an exclude list instead of
        // an include list, a regular expression instead of wildcards, and a single-sided size
        // limit.
        two->Selected = false;
        two->Exclude.SetCommaText(QStringLiteral("TMP,BAK"));
        two->FFilter.SetRegular(true);
        two->FFilter.SetFilter(QStringLiteral("^[a-c].*\\.txt$"));
        two->FFilter.SetMode(fmInclude);
        two->EFilter.SetFilter(QStringLiteral("X*"));
        two->EFilter.SetMode(fmExclude);
        two->TmPeriod.Mode = tmToday;
        two->TmPeriod.DayTime = 18.0 / 24;
        two->SizeLimits = TSizeLimits{szSmaller, 0, 1024};
        // Zero is a known count and must come back as zero. A folder section without FileCount is
        // read as -1 instead.
        two->ICount = 0;
        two->IBytes = 0;
        t.SourceDirs.push_back(std::move(two));
    }

    // Compares field by field, so that a failure names the field that differs. It does not look at
    // SPath, DoUpdate, IsAvailable or Optional; tests that depend on those check them directly.
    static void expectSameFolder(const TExtensionList &a, const TExtensionList &b)
    {
        EXPECT_EQ(a.Selected, b.Selected);
        EXPECT_EQ(a.VPath, b.VPath);
        EXPECT_EQ(a.VName, b.VName);
        EXPECT_EQ(a.SubDirMode, b.SubDirMode);
        EXPECT_EQ(a.InclMode, b.InclMode);
        EXPECT_EQ(a.Include.Names(), b.Include.Names());
        EXPECT_EQ(a.Exclude.Names(), b.Exclude.Names());
        EXPECT_EQ(a.FFilter.Filter(), b.FFilter.Filter());
        EXPECT_EQ(a.FFilter.Mode(), b.FFilter.Mode());
        EXPECT_EQ(a.FFilter.Regular(), b.FFilter.Regular());
        EXPECT_EQ(a.EFilter.Filter(), b.EFilter.Filter());
        EXPECT_EQ(a.EFilter.Mode(), b.EFilter.Mode());
        EXPECT_EQ(a.TmPeriod.Mode, b.TmPeriod.Mode);
        EXPECT_EQ(a.TmPeriod.TmRef, b.TmPeriod.TmRef);
        EXPECT_EQ(a.TmPeriod.Days, b.TmPeriod.Days);
        // The file holds the time as text in whole seconds, so the fraction may come back slightly
        // different. A second is about 1.16e-5 of a day, so this tolerance is less than a tenth of
        // a second.
        EXPECT_NEAR(a.TmPeriod.DayTime, b.TmPeriod.DayTime, 1e-6);
        EXPECT_EQ(a.TmPeriod.Dat1, b.TmPeriod.Dat1);
        EXPECT_EQ(a.TmPeriod.Dat2, b.TmPeriod.Dat2);
        EXPECT_EQ(a.SizeLimits, b.SizeLimits);
        EXPECT_EQ(a.Attributes, b.Attributes);
        EXPECT_EQ(a.ICount, b.ICount);
        EXPECT_EQ(a.IBytes, b.IBytes);
        EXPECT_EQ(a.SyncCount, b.SyncCount);
        EXPECT_EQ(a.DirMask, b.DirMask);
        EXPECT_EQ(a.IncludeDirs, b.IncludeDirs);
        EXPECT_EQ(a.SubDirList, b.SubDirList);
    }

    // Every line of the two files, with encoded values compared by what they decode to (the
    // codec pads with random characters, so their bytes differ from write to write).
    static void expectSameFile(const QString &a, const QString &b)
    {
        const QStringList la = readUtf16(a).split(QStringLiteral("\r\n"));
        const QStringList lb = readUtf16(b).split(QStringLiteral("\r\n"));
        // Must be fatal: the loop below uses the index of the first list for the second one too.
        ASSERT_EQ(la.size(), lb.size());
        const QStringList encoded = {"TaskPwd=", "Password=", "Encrypt=", "PreCommand=", "PostCommand="};
        for (qsizetype i = 0; i < la.size(); ++i) {
            SCOPED_TRACE(la[i].toStdString());
            // For "Password=abc" this is 8, so head is "Password=" and the value starts at 9.
            // Section headers and empty lines give -1, which makes head empty and leads to the
            // plain comparison at the end of the loop.
            const qsizetype eq = la[i].indexOf(u'=');
            const QString head = la[i].left(eq + 1);
            // Only lines that differ are decoded. A listed key whose two lines are already equal,
            // such as an empty value, takes the plain comparison.
            if (eq > 0 && encoded.contains(head) && la[i] != lb[i]) {
                // Decoding compares only the values, so the key names have to be compared on their
                // own first.
                ASSERT_EQ(head, lb[i].left(eq + 1));
                // Only PreCommand= and PostCommand= use the hex form. Both conditions are needed,
                // because "Password=" also begins with a P.
                const bool hex = head.startsWith(QStringLiteral("P")) && head.endsWith(QStringLiteral("Command="));
                const QByteArray key = DecodeHexKey(SettingsKeyMaterial());
                EXPECT_EQ(DecryptPasswordStr(key, la[i].mid(eq + 1).toLatin1(), hex),
                          DecryptPasswordStr(key, lb[i].mid(eq + 1).toLatin1(), hex));
                continue;
            }
            EXPECT_EQ(la[i], lb[i]);
        }
    }

    QTemporaryDir m_dir;
    QString src1, src2;
};

} // namespace

// Compares twice: first the model that was read with the one that was written, then the two files.
// The second step also catches values that reading changes in a way the comparison of the models
// does not cover.
TEST_F(TaskFileTest, RoundTripReadsBackEqualAndWritesTheSameFileAgain)
{
    BackupTask written;
    fill(written);
    const QString first = path(QStringLiteral("task.buj"));
    ASSERT_TRUE(written.WriteTaskFile(first));
    // Saving also makes the file name the task's current one.
    EXPECT_EQ(written.ActTaskName, first);

    BackupTask read;
    RecordingEditor editor;
    // The listener has to be set before the read, since the pattern walk and the taskLoaded call
    // happen inside ReadTaskFile.
    read.setListener(&editor);
    ASSERT_TRUE(read.ReadTaskFile(first, true, iaNone));
    EXPECT_EQ(editor.loaded, 1);
    EXPECT_EQ(read.Settings, written.Settings);
    ASSERT_EQ(read.SourceDirs.size(), 2u);
    // The patterns of the checked folder tag "masked" as they are read; the task file holds
    // only the hand-set tags.
    written.SourceDirs[0]->SubDirList.Add(src1 + "/masked", true);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        expectSameFolder(*read.SourceDirs[i], *written.SourceDirs[i]);
    }
    // The section held a file count and byte counts, so the folder does not have to be counted
    // again.
    EXPECT_FALSE(read.SourceDirs[0]->DoUpdate);
    EXPECT_EQ(*read.SourceDirs[0]->Include.Data(2), (TExtListData{2, 0, 0}));
    // The log name "%taskname%.log" takes the base name of task.buj and, having no path of its
    // own, is placed in the log folder from the settings.
    EXPECT_EQ(read.LastLogFile, path(QStringLiteral("logs/task.log")));
    // Only the selected folder with folder masks has them applied, inside the status window.
    EXPECT_EQ(editor.status, (QStringList{"Kelvane - Backup task: task|Applying directory filters", src1, "closed"}));

    const QString second = path(QStringLiteral("again.buj"));
    // Written from the model that was read, which now also holds the pattern's "masked" tag. The
    // files agree only if the writer leaves such tags out.
    ASSERT_TRUE(read.WriteTaskFile(second));
    expectSameFile(first, second);
}

// Commands come back exactly as typed, whatever they hold; an old file (double quotes as "#")
// reads as it always did, and an exact text left stale by an older version that changed the
// command gives way to the command that version wrote.
TEST_F(TaskFileTest, CommandsComeBackExactlyAsTyped)
{
    // Under the old key a typed "#" and a double quote look the same: "##" read from there alone
    // would come back as two quotes. The samples therefore mix both characters, and add percent
    // signs, which the separate exact text uses for its escapes, as well as characters inside and
    // outside Windows-1252.
    const QStringList commands = {
        QStringLiteral("\"/opt/scripts dir/post#1.sh\" \"%dest%\" #tag"),
        QStringLiteral("/bin/sh -c 'echo \"a # b\" > \"$HOME/out %taskname%.txt\"'"),
        QStringLiteral("##"),
        QStringLiteral("\"plain quoted\" 100% $PATH"),
        QStringLiteral("/usr/bin/true"),
        QStringLiteral("\u00e4\u00df # \u20ac"),
        QStringLiteral("/opt/\u65e5\u672c/post.sh \"\u65e5\u672c #1\""),
    };
    for (const QString &command : commands) {
        SCOPED_TRACE(command.toStdString());
        // 0 stores the commands as readable text and 1 stores them encrypted; both forms must give
        // back the same text.
        for (const int enc : {0, 1}) {
            BackupTask written;
            fill(written);
            written.Settings.CmdEnc = enc;
            written.Settings.BuPreCmd.Command = command;
            // The prefix makes the two commands differ, so mixing up their keys would show.
            written.Settings.BuPostCmd.Command = QStringLiteral("post ") + command;
            const QString file = path(QStringLiteral("cmd.buj"));
            ASSERT_TRUE(written.WriteTaskFile(file));
            BackupTask read;
            ASSERT_TRUE(read.ReadTaskFile(file, true, iaNone));
            EXPECT_EQ(read.Settings.BuPreCmd.Command, command);
            EXPECT_EQ(read.Settings.BuPostCmd.Command, QStringLiteral("post ") + command);
            // Older readers still find the command under its old key, quotes as "#".
            if (enc == 0)
                EXPECT_TRUE(readUtf16(file).contains(
                    QStringLiteral("PreCommand=") + QString(command).replace(u'"', u'#') + QStringLiteral("\r\n")));
        }
    }

    BackupTask old;
    fill(old);
    old.Settings.CmdEnc = 0;
    const QString file = path(QStringLiteral("old.buj"));
    ASSERT_TRUE(old.WriteTaskFile(file));
    QString text = readUtf16(file);
    const qsizetype at = text.indexOf(QStringLiteral("PreCommand="));
    ASSERT_GE(at, 0);
    // Replaces the whole line with its line end: if the line starts at 100 and its CR stands at
    // 120, then 120 + 2 - 100 = 22 characters go. The new PreCommandText decodes to "stale#",
    // which does not fit the command beside it, so the expected result comes from PreCommand with
    // each "#" turned into a quote.
    text.replace(at, text.indexOf(QStringLiteral("\r\n"), at) + 2 - at,
                 QStringLiteral("PreCommand=#/opt/a b/run.sh# #x#\r\nPreCommandText=stale%23\r\n"));
    writeUtf16(file, text);
    BackupTask read;
    ASSERT_TRUE(read.ReadTaskFile(file, true, iaNone));
    EXPECT_EQ(read.Settings.BuPreCmd.Command, QStringLiteral("\"/opt/a b/run.sh\" \"x\""));

    // An encrypted command of an older version holds Windows-1252 bytes: it reads as it did.
    BackupTask ansi;
    fill(ansi);
    ansi.Settings.CmdEnc = 1;
    ASSERT_TRUE(ansi.WriteTaskFile(file));
    text = readUtf16(file);
    const qsizetype pre = text.indexOf(QStringLiteral("PreCommand="));
    ASSERT_GE(pre, 0);
    const QByteArray key = DecodeHexKey(SettingsKeyMaterial());
    // E4, DF and 80 are ä, ß and € in Windows-1252. The last one tells that code page from
    // Latin-1, where 80 is a control character. The sequence is not valid UTF-8, since DF cannot
    // continue a character begun by E4.
    const QByteArray cp1252 = "/opt/\xe4\xdf/run.sh \x80";
    // The line is swapped for one encrypted here with the settings key and in hex form, as
    // commands are stored, so the reader meets the bytes exactly as given above.
    text.replace(pre, text.indexOf(QStringLiteral("\r\n"), pre) + 2 - pre,
                 QStringLiteral("PreCommand=") + QString::fromLatin1(EncryptPasswordPad32(key, cp1252, true).value())
                     + QStringLiteral("\r\n"));
    writeUtf16(file, text);
    BackupTask readAnsi;
    ASSERT_TRUE(readAnsi.ReadTaskFile(file, true, iaNone));
    EXPECT_EQ(readAnsi.Settings.BuPreCmd.Command, QStringLiteral("/opt/\u00e4\u00df/run.sh \u20ac"));
}

// The editor serves its window during the pattern walk and may cancel it: the folder being
// walked keeps the tags it was read with, the folders after it are not walked, the task loads.
TEST_F(TaskFileTest, ACancelledPatternWalkLeavesTheTagsAsRead)
{
    // Gives the second source the same two names as the first, but no folder called "deep"; the
    // cancel cases rely on that difference.
    QDir().mkpath(src2 + "/masked/inner");
    QDir().mkpath(src2 + "/tagged dir");
    BackupTask written;
    for (const QString &src : {src1, src2}) {
        auto dir = std::make_unique<TExtensionList>(written.DefaultTimePeriod(), sdmNormal);
        dir->VPath = dir->SPath = src;
        dir->DirMask = QStringList{"masked"};
        // Set by hand and therefore stored in the file. It has to be there after reading, whether
        // or not the walk is cancelled.
        dir->SubDirList.Add(src + "/tagged dir");
        written.SourceDirs.push_back(std::move(dir));
    }
    const QString file = path(QStringLiteral("walk.buj"));
    ASSERT_TRUE(written.WriteTaskFile(file));

    struct Case {
        QString cancelIn;
        QStringList tagged1, tagged2; // "*" after a tag set by a pattern
    };
    // The line break cancels nothing. "/deep" exists only in the first source, so that walk stops
    // halfway: its pattern tags are dropped and the second source is not walked. "src2" stops the
    // walk as the second folder itself is listed, when the first one is already finished and keeps
    // its "masked" tag.
    const std::vector<Case> cases = {
        {QStringLiteral("\n"), {"masked*", "tagged dir"}, {"masked*", "tagged dir"}},
        {QStringLiteral("/deep"), {"tagged dir"}, {"tagged dir"}},
        {QStringLiteral("src2"), {"masked*", "tagged dir"}, {"tagged dir"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cancelIn.toStdString());
        BackupTask read;
        RecordingEditor editor;
        editor.cancelIn = c.cancelIn;
        read.setListener(&editor);
        ASSERT_TRUE(read.ReadTaskFile(file, true, iaNone));
        EXPECT_EQ(editor.loaded, 1);
        // Proves that the walk ran and asked the editor. Without it, the rows that expect only
        // hand-set tags would also pass if no walk took place.
        EXPECT_GT(editor.steps, 0);
        // The status window must be closed after a cancelled walk too.
        EXPECT_EQ(editor.status.last(), QStringLiteral("closed"));
        ASSERT_EQ(read.SourceDirs.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            QStringList tagged;
            // Entries() pairs each folder with a flag that says whether a pattern set it. Only the
            // last path part is kept, so the expected lists do not depend on the temporary folder.
            for (const auto &[dir, byMask] : read.SourceDirs[i]->SubDirList.Entries())
                tagged << QFileInfo(dir).fileName() + (byMask ? "*" : "");
            EXPECT_EQ(tagged, i == 0 ? c.tagged1 : c.tagged2) << i;
        }
    }
}

TEST_F(TaskFileTest, AnIndependentReaderSeesTheSectionsAndKeysInOrder)
{
    // With KV_REQUIRE_PEERS set to 1, a missing tool makes the test fail instead of being skipped,
    // so an environment that must have the tools cannot lose this check unnoticed.
    const bool require = qEnvironmentVariableIntValue("KV_REQUIRE_PEERS") == 1;
    if (!kvtest::haveTool(QStringLiteral("iconv")) || !QFile::exists(QStringLiteral("/usr/bin/python3"))) {
        if (require)
            FAIL() << "iconv or /usr/bin/python3 missing";
        GTEST_SKIP() << "iconv or python3 missing";
    }
    BackupTask t;
    fill(t);
    const QString file = path(QStringLiteral("peer.buj"));
    ASSERT_TRUE(t.WriteTaskFile(file));
    const QByteArray bytes = kvtest::readFile(file);
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    // Because the byte order is named, iconv treats the mark as an ordinary character and passes
    // it on as the UTF-8 mark. The script's utf-8-sig decoding then removes it; otherwise it would
    // stand in front of the first section header.
    const kvtest::ToolResult utf8 = kvtest::runTool(QStringLiteral("iconv"), {"-f", "UTF-16LE", "-t", "UTF-8", file});
    ASSERT_EQ(utf8.exitCode, 0) << utf8.err.constData();
    // Interpolation is off because values such as %date% would be taken as references. Strict mode
    // rejects a section or key that occurs twice, and setting optionxform to str keeps the case of
    // the keys, which the parser would otherwise lower.
    const char *script = R"PY(
import configparser, sys
text = sys.stdin.buffer.read().decode('utf-8-sig')
cp = configparser.ConfigParser(interpolation=None, strict=True)
cp.optionxform = str
cp.read_string(text)
print(' '.join(cp.sections()))
for name in ('Unicode', 'Global', 'Ftp', 'Proxy', 'Mail', 'User', 'DirFilter', 'Dir000', 'Dir001'):
    print(name + ':' + ' '.join(cp[name].keys()))
print('values:' + cp['Global']['Destination'] + '|' + cp['Dir000']['DateFrom'] + '|' + cp['Dir000']['DayTime']
      + '|' + cp['Dir000']['SubDir000'] + '|' + cp['Global']['NoCompTypes'] + '|' + cp['Unicode']['Version'])
)PY";
    const kvtest::ToolResult py = kvtest::runTool(QStringLiteral("/usr/bin/python3"), {"-c", script}, utf8.out);
    ASSERT_EQ(py.exitCode, 0) << py.err.constData();
    const QStringList lines = QString::fromUtf8(py.out).split(u'\n', Qt::SkipEmptyParts);
    // One line with the section names, one for each of the nine sections the script lists, and one
    // with sample values.
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], QStringLiteral("Unicode Global Ftp Proxy Mail User DirFilter Dir000 Dir001"));
    EXPECT_EQ(lines[1], QStringLiteral("Unicode:Encoding Program Version"));
    EXPECT_EQ(lines[2],
              QStringLiteral(
                  "Global:FtpBackup Destination Note TaskPwd DriveId Speed MaxLoad Priority SendMail DeleteFile "
                  "DeleteDirs Verify NoArchive UseVss Compress CompressAsZip NoCompTypes Encrypt EncryptFilenames "
                  "ChangedEnc FixPassword Password ChangeNames BufferSize Timeout TimeoutMax LogFile LogName Timespan "
                  "IgnoreDst CompareMode IgnoreJunctions AllowJunctions FollowJunctions ScanDirectories NoWriteCache "
                  "TimestampFile SkipUnavailDir AllowDisplayOff NoVolumeCheck ReplMode ReplChar DestMode ZipDefault "
                  "ZipName ZipSize SyncMode SyncBefore UseRecycler BakFiles BakSecMode BakPrefix BakSuffix SyncFiles "
                  "SyncSecMode SyncPrefix DirSuffix SyncSuffix CopySummary CopyAltStreams CopyPermissions "
                  "CreationTime CopyNoAttributes EmptyDirs EncryptCommands PreCommand PreWait PreErrorLevel "
                  "PostCommand PostWait PostConditions ClearDest ArchBit UseArch OnlyArch BackupCount DirCount"));
    // Only the beginning of the key list is fixed here and for [Mail]; further keys may follow.
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Ftp:Host Port Username Password SubDir UseFTPS")));
    EXPECT_EQ(lines[4], QStringLiteral("Proxy:Server Port Username Password ProxyType"));
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("Mail:SMTP Port Username Password")));
    EXPECT_EQ(lines[6], QStringLiteral("User:Username Password"));
    EXPECT_EQ(lines[7], QStringLiteral("DirFilter:Mask000 Mask001 Count"));
    EXPECT_EQ(lines[8],
              QStringLiteral("Dir000:Enabled Source Volume FileMode Regular FilterMode Filter ExtRegular ExtFilterMode "
                             "ExtFilter TimeMode UseCreationTime Days DayTime DateFrom DateTo SizeMode MinSize MaxSize "
                             "Attributes FileCount ByteCountH ByteCountL SyncCount BackupMode Include DirFilter "
                             "IncludeDirs SubDir000 SubDir001 SubDir002 SubCount"));
    // The second folder excludes extensions and has no tagged subfolders, so Exclude stands where
    // the first has Include, and SubCount follows IncludeDirs directly.
    EXPECT_TRUE(lines[9].contains(QStringLiteral(" BackupMode Exclude DirFilter IncludeDirs SubCount")));
    // The first tag in the file is the folder outside the source, although fill() added it last.
    // The list is stored in its own order, not in the order of the calls.
    EXPECT_EQ(lines[10], QStringLiteral("values:/mnt/backup/%date%|2024-03-01|07:30:00|") + path("elsewhere")
                             + QStringLiteral("|zip,jpg|6.0.1"));
}

TEST_F(TaskFileTest, OlderKeysAndForcedValues)
{
    struct Row {
        const char *name;
        const char *text;
        std::function<void(const BackupTask &)> check;
    };
    // Three folders for the rows that bring none of their own. The middle one has no counts, which
    // the row "Dir without FileCount" relies on.
    const QString dirs = QStringLiteral("DirCount=3\r\n[Dir000]\r\nSource=/a\r\nFileCount=1\r\nByteCountH=0\r\n"
                                        "ByteCountL=5\r\n[Dir001]\r\nSource=/b\r\n[Dir002]\r\nSource=/c\r\n"
                                        "FileCount=2\r\nByteCountH=0\r\nByteCountL=1\r\n");
    // Each row is the start of a [Global] section together with a check on the model read from it.
    // They fix which key wins when an old and a new one are both present, and which settings are
    // forced off when their basis is missing. For example, CompareExact and CompareSize together
    // give mode 2, CompareExact alone gives 1, and an explicit CompareMode=3 beats CompareExact=1.
    const Row rows[] = {
        {"EncrypFilenames", "Encrypt=1\r\nDestMode=4\r\nEncrypFilenames=1\r\nEncryptFilenames=0\r\n",
         [](const BackupTask &t) { EXPECT_TRUE(t.Settings.EncryptFilenames); }},
        {"EncryptFilenames needs a zip layout", "Encrypt=1\r\nDestMode=1\r\nEncryptFilenames=1\r\n",
         [](const BackupTask &t) { EXPECT_FALSE(t.Settings.EncryptFilenames); }},
        {"CompareExact and CompareSize", "CompareExact=1\r\nCompareSize=1\r\n",
         [](const BackupTask &t) { EXPECT_EQ(t.Settings.CompareMode, 2); }},
        {"CompareExact alone", "CompareExact=1\r\n", [](const BackupTask &t) { EXPECT_EQ(t.Settings.CompareMode, 1); }},
        {"CompareSize alone", "CompareSize=1\r\n", [](const BackupTask &t) { EXPECT_EQ(t.Settings.CompareMode, 0); }},
        {"CompareMode wins", "CompareMode=3\r\nCompareExact=1\r\n",
         [](const BackupTask &t) { EXPECT_EQ(t.Settings.CompareMode, 3); }},
        {"Speed in Ftp", "Speed=0\r\n[Ftp]\r\nSpeed=50\r\n", [](const BackupTask &t) { EXPECT_EQ(t.Settings.MaxRate, 50); }},
        {"Speed only in Ftp", "[Ftp]\r\nSpeed=50\r\n", [](const BackupTask &t) { EXPECT_EQ(t.Settings.MaxRate, 50); }},
        {"Speed in Global wins", "Speed=20\r\n[Ftp]\r\nSpeed=50\r\n",
         [](const BackupTask &t) { EXPECT_EQ(t.Settings.MaxRate, 20); }},
        {"NoCompTypes #", "NoCompTypes=#\r\n", [](const BackupTask &t) { EXPECT_TRUE(t.Settings.AktNoComp.isEmpty()); }},
        {"NoCompTypes absent", "Verify=1\r\n",
         [](const BackupTask &t) {
             // A missing key means the default list, while the "#" of an earlier row means a
             // deliberately empty one. The two must not be confused.
             EXPECT_EQ(t.Settings.AktNoComp.join(u','), QString::fromLatin1(DefaultNoCompress));
         }},
        {"NoCompTypes list", "NoCompTypes=doc,xls\r\n",
         [](const BackupTask &t) { EXPECT_EQ(t.Settings.AktNoComp, (QStringList{"doc", "xls"})); }},
        {"FixPassword without a password", "Encrypt=1\r\nFixPassword=1\r\n",
         [](const BackupTask &t) {
             // Encryption itself stays on; only the claim that a password is stored is withdrawn,
             // as there is none.
             EXPECT_EQ(t.Settings.EncryptMode, 1);
             EXPECT_FALSE(t.Settings.FixPassword);
         }},
        {"FixPassword without encryption", "Encrypt=0\r\nFixPassword=1\r\n",
         [](const BackupTask &t) { EXPECT_FALSE(t.Settings.FixPassword); }},
        {"ClearDest with a zip layout", "ClearDest=1\r\nDestMode=4\r\n",
         [](const BackupTask &t) { EXPECT_FALSE(t.Settings.ClearDest); }},
        {"ClearDest with one folder and two sources",
         "ClearDest=1\r\nDestMode=2\r\nDirCount=2\r\n[Dir000]\r\nSource=/a\r\n[Dir001]\r\nSource=/b\r\n",
         [](const BackupTask &t) { EXPECT_FALSE(t.Settings.ClearDest); }},
        {"ClearDest with one folder and one source", "ClearDest=1\r\nDestMode=2\r\nDirCount=1\r\n[Dir000]\r\nSource=/a\r\n",
         [](const BackupTask &t) { EXPECT_TRUE(t.Settings.ClearDest); }},
        {"archive bits without a backup mode", "ArchBit=1\r\nOnlyArch=1\r\n",
         [](const BackupTask &t) {
             // Neither bit has a meaning without a backup mode that uses it, so both are cleared.
             EXPECT_FALSE(t.Settings.ArchBit);
             EXPECT_FALSE(t.Settings.OnlyArch);
         }},
        {"CompressAsZip absent", "Compress=1\r\n", [](const BackupTask &t) { EXPECT_FALSE(t.Settings.CompressAsZip); }},
        {"CompressAsZip without Compress", "Compress=0\r\nCompressAsZip=1\r\n",
         [](const BackupTask &t) { EXPECT_FALSE(t.Settings.CompressAsZip); }},
        {"SendMail without recipients", "SendMail=1\r\n[Mail]\r\nSMTP=s\r\n",
         [](const BackupTask &t) { EXPECT_EQ(t.Settings.MailMode, mmNone); }},
        {"root-folder archive name", "DestMode=5\r\nZipName=-%date%\r\n",
         [](const BackupTask &t) { EXPECT_EQ(t.Settings.ZipName, QStringLiteral("<root directory>-%date%")); }},
        {"empty archive name", "ZipDefault=Def\r\nZipName=\r\n",
         [](const BackupTask &t) { EXPECT_EQ(t.Settings.ZipName, QStringLiteral("Def")); }},
        {"sync suffix default", "SyncSuffix=\r\n",
         [](const BackupTask &t) { EXPECT_EQ(t.Settings.SyncSec.FileSuffix, QStringLiteral("sync")); }},
        {"Dir without FileCount", "",
         [](const BackupTask &t) {
             // Leaves only this lambda when it fails, which is enough to keep the index accesses
             // below within the list. The third folder has counts in the file and is still
             // expected to be marked for an update.
             ASSERT_EQ(t.SourceDirs.size(), 3u);
             EXPECT_FALSE(t.SourceDirs[0]->DoUpdate);
             EXPECT_TRUE(t.SourceDirs[1]->DoUpdate);
             EXPECT_EQ(t.SourceDirs[1]->ICount, -1);
             EXPECT_TRUE(t.SourceDirs[2]->DoUpdate);
         }},
        {"folder filters and unreadable dates",
         "DirCount=2\r\n[Dir000]\r\nSource=/a\r\nFilter=*.*\r\nTimeMode=3\r\nDayTime=06:00:00\r\nDateFrom=2024-03-01\r\n"
         "DateTo=31/31/31\r\n[Dir001]\r\nSource=/b\r\nRegular=1\r\nFilter=(\r\nTimeMode=9\r\n",
         [](const BackupTask &t) {
             // Values that cannot be used fall back to harmless ones instead of failing the read.
             // "*.*" filters nothing and so turns the filter off, the lone "(" is no regular
             // expression and becomes ".", and both an unreadable end date and the unknown time
             // mode 9 select files of any date.
             ASSERT_EQ(t.SourceDirs.size(), 2u);
             EXPECT_EQ(t.SourceDirs[0]->FFilter.Mode(), fmOff);
             EXPECT_EQ(t.SourceDirs[0]->TmPeriod.Mode, tmAll);
             EXPECT_EQ(t.SourceDirs[1]->FFilter.Filter(), QStringLiteral("."));
             EXPECT_EQ(t.SourceDirs[1]->TmPeriod.Mode, tmAll);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString file = path(QStringLiteral("old.buj"));
        QString text = QStringLiteral("[Global]\r\n") + QString::fromLatin1(row.text);
        // The folders are appended only while the text is still in [Global]. After an [Ftp] or
        // [Mail] header, DirCount would land in that section, and a row with its own DirCount
        // would get a second one.
        if (!text.contains(QStringLiteral("DirCount")) && !text.contains(QStringLiteral("[Ftp]"))
            && !text.contains(QStringLiteral("[Mail]")))
            text += dirs;
        writeUtf16(file, text);
        BackupTask t;
        ASSERT_TRUE(t.ReadTaskFile(file, true, iaNone));
        row.check(t);
    }
}

TEST_F(TaskFileTest, SavingDropsOlderKeysAndKeepsTheirMeaning)
{
    const QString file = path(QStringLiteral("old.buj"));
    // An older file with the misspelt key, an archive name that begins after the root folder's
    // name, and the record of an earlier run.
    writeUtf16(file, QStringLiteral("[Global]\r\nEncrypt=1\r\nEncrypFilenames=1\r\nDestMode=5\r\n"
                                    "ZipName=-%date%\r\nLastBackup=2024-01-01 10:00:00\r\nLastResult=5\r\n"
                                    "NoCompTypes=#\r\nDirCount=1\r\n[Dir000]\r\nSource=/a\r\n"));
    BackupTask t;
    RecordingEditor editor;
    t.setListener(&editor);
    ASSERT_TRUE(t.ReadTaskFile(file, true, iaNone));
    // The editor gets the stored text unchanged, while the model holds the same moment as a
    // TDateTime. The stored result 5 is brError.
    EXPECT_EQ(editor.lastBackup, QStringLiteral("2024-01-01 10:00:00"));
    EXPECT_EQ(editor.lastResult, brError);
    EXPECT_EQ(t.Settings.LastBackupTime, dt(2024, 1, 1, 10));
    ASSERT_TRUE(t.WriteTaskFile(file));
    TMemIniFile ini(file);
    const QString g = QStringLiteral("Global");
    EXPECT_FALSE(ini.ValueExists(g, QStringLiteral("EncrypFilenames")));
    EXPECT_TRUE(ini.ReadBool(g, QStringLiteral("EncryptFilenames"), false));
    // In the model this name reads "<root directory>-%date%". The placeholder is taken off again
    // on saving, so it does not get into the file.
    EXPECT_EQ(ini.ReadString(g, QStringLiteral("ZipName"), QString()), QStringLiteral("-%date%"));
    // The empty list is written as "#", because leaving the key out would bring back the default
    // list at the next read.
    EXPECT_EQ(ini.ReadString(g, QStringLiteral("NoCompTypes"), QString()), QStringLiteral("#"));
    // What the runs recorded stays, as the file held it.
    EXPECT_EQ(ini.ReadString(g, QStringLiteral("LastBackup"), QString()), QStringLiteral("2024-01-01 10:00:00"));
    EXPECT_EQ(ini.ReadInteger(g, QStringLiteral("LastResult"), -1), 5);
}

// An editor holds the task while runs record their outcome in the file: its save keeps what the
// file holds at that moment (time, result, counter), not what the editor read; "Reset count"
// alone sets the counter; a save under a new name takes the record the model holds.
TEST_F(TaskFileTest, ASaveKeepsWhatTheRunsRecordedInTheFile)
{
    BackupTask first;
    fill(first);
    const QString file = path(QStringLiteral("held.buj"));
    ASSERT_TRUE(first.WriteTaskFile(file));
    // Three objects now share one file: first created it, editor holds it open, and runs records
    // outcomes behind the editor's back.
    BackupTask editor;
    ASSERT_TRUE(editor.ReadTaskFile(file, true, iaNone));
    const int readCount = editor.Settings.BackupCount;
    BackupTask runs;
    ASSERT_TRUE(runs.ReadTaskFile(file, true, iaNone));
    // The successful run sets time, result and counter; the failed one a day later changes only
    // result and counter. The file then holds 1 June as the last backup, an error as the last
    // result, and a counter raised by two.
    runs.UpdateTaskFile(file, brOK, dt(2024, 6, 1, 8));
    runs.UpdateTaskFile(file, brError, dt(2024, 6, 2, 8));
    // The fallback "none" keeps a missing key apart from an empty or zero value.
    const auto record = [](const QString &AFile) {
        const TMemIniFile ini(AFile);
        return QStringList{ini.ReadString(QStringLiteral("Global"), QStringLiteral("LastBackup"), QStringLiteral("none")),
                           ini.ReadString(QStringLiteral("Global"), QStringLiteral("LastResult"), QStringLiteral("none")),
                           ini.ReadString(QStringLiteral("Global"), QStringLiteral("BackupCount"), QStringLiteral("none"))};
    };
    const QStringList recorded = record(file);
    ASSERT_EQ(recorded.at(2), QString::number(readCount + 2));

    editor.Settings.TaskNote = QStringLiteral("edited");
    ASSERT_TRUE(editor.WriteTaskFile(file));
    EXPECT_EQ(record(file), recorded);
    EXPECT_EQ(TMemIniFile(file).ReadString(QStringLiteral("Global"), QStringLiteral("Note"), QString()), QStringLiteral("edited"));
    // Without taking the values over, the next save under a new name would write the outdated
    // ones, since there the record comes from the model.
    EXPECT_EQ(editor.Settings.BackupCount, readCount + 2) << "the model takes what it wrote";
    EXPECT_EQ(editor.Settings.LastResult, brError);
    EXPECT_EQ(editor.Settings.LastBackupTime, dt(2024, 6, 1, 8));

    editor.ResetBackupCount();
    ASSERT_TRUE(editor.WriteTaskFile(file));
    // The counter restarts at 1, not 0, and the other two values stay as the runs left them.
    EXPECT_EQ(record(file), (QStringList{recorded.at(0), recorded.at(1), QStringLiteral("1")}));

    const QString copy = path(QStringLiteral("copy.buj"));
    // No file of this name exists yet, so there is nothing to keep and the record comes from the
    // editor's model.
    ASSERT_TRUE(editor.WriteTaskFile(copy));
    EXPECT_EQ(record(copy), record(file));
}

TEST_F(TaskFileTest, TaskWithoutFoldersWritesTheShortGlobalSection)
{
    BackupTask t;
    t.Settings.Destination = QStringLiteral("/d");
    // Leaves the list empty on purpose; NoCompTypes is still among the expected keys below, since
    // an empty list has to be stated.
    t.Settings.AktNoComp.clear();
    const QString file = path(QStringLiteral("empty.buj"));
    ASSERT_TRUE(t.WriteTaskFile(file));
    TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadSections(), (QStringList{"Unicode", "Global"}));
    // The exact list also proves the reverse: settings left at their defaults add no key, and
    // [Ftp], [Mail] and [User] are absent altogether.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("Global")),
              (QStringList{"Destination", "Compress", "CompressAsZip", "NoCompTypes", "DestMode", "ZipDefault",
                           "ZipName", "LastResult", "LastBackup", "DirCount"}));
    // The folder count is written even when it is zero.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Global"), QStringLiteral("DirCount"), -1), 0);
}

TEST_F(TaskFileTest, TaggedSubfoldersAsWrittenAndRead)
{
    BackupTask t;
    auto dir = std::make_unique<TExtensionList>(t.DefaultTimePeriod(), sdmNormal);
    dir->VPath = dir->SPath = src1;
    // Four kinds of tag: a folder inside the source, one set by a pattern, one that does not exist
    // on disk, and one outside the source. Only the first and the last are stored, which gives a
    // SubCount of 2.
    dir->SubDirList.Add(src1 + "/tagged dir");
    dir->SubDirList.Add(src1 + "/masked", true);
    dir->SubDirList.Add(src1 + "/vanished");
    dir->SubDirList.Add(path(QStringLiteral("elsewhere")));
    t.SourceDirs.push_back(std::move(dir));
    const QString file = path(QStringLiteral("tags.buj"));
    ASSERT_TRUE(t.WriteTaskFile(file));
    TMemIniFile ini(file);
    const QString d = QStringLiteral("Dir000");
    EXPECT_EQ(ini.ReadInteger(d, QStringLiteral("SubCount"), -1), 2);
    EXPECT_EQ(ini.ReadString(d, QStringLiteral("SubDir000"), QString()), path(QStringLiteral("elsewhere")));
    // A folder inside the source is stored relative to it, here in quotes because of the blank.
    // The outside folder above keeps its full path.
    EXPECT_EQ(ini.ReadString(d, QStringLiteral("SubDir001"), QString()), QStringLiteral("\"tagged dir\""));

    BackupTask read;
    ASSERT_TRUE(read.ReadTaskFile(file, true, iaNone));
    TSubDirList expected;
    expected.Add(src1 + "/tagged dir");
    expected.Add(path(QStringLiteral("elsewhere")));
    EXPECT_EQ(read.SourceDirs[0]->SubDirList, expected);
}

// A damaged count reads what is there: two billion subfolders, masks or folders named in a task
// file once hung every start that read it.
TEST_F(TaskFileTest, CountsBeyondTheEntriesReadTheEntriesThatAreThere)
{
    BackupTask t;
    auto dir = std::make_unique<TExtensionList>(t.DefaultTimePeriod(), sdmNormal);
    dir->VPath = dir->SPath = src1;
    dir->SubDirList.Add(src1 + "/tagged dir");
    t.SourceDirs.push_back(std::move(dir));
    t.Settings.MaskExprs << QStringLiteral("*.tmp");
    const QString file = path(QStringLiteral("counts.buj"));
    ASSERT_TRUE(t.WriteTaskFile(file));
    // The first entry names std::pair so that the element type of the list can be deduced; the
    // entries after it are converted to that type.
    for (const auto &[section, key] : {std::pair{"Dir000", "SubCount"}, {"DirFilter", "Count"}, {"Global", "DirCount"}}) {
        SCOPED_TRACE(key);
        TMemIniFile ini(file);
        // Remembered so that it can be put back at the end of the round. Only one count is damaged
        // at a time, and a failure points to that key alone.
        const int count = ini.ReadInteger(QLatin1String(section), QLatin1String(key), 0);
        // The largest 32-bit signed number: it still reads as a valid integer, so the reader has
        // to stop at the missing entries and cannot rely on a failed conversion.
        ini.WriteString(QLatin1String(section), QLatin1String(key), QStringLiteral("2147483647"));
        ASSERT_FALSE(ini.UpdateFile().failed());
        BackupTask read;
        ASSERT_TRUE(read.ReadTaskFile(file, true, iaNone));
        ASSERT_EQ(read.SourceDirs.size(), 1u);
        EXPECT_EQ(read.SourceDirs[0]->SubDirList.Count(), 1);
        EXPECT_EQ(read.Settings.MaskExprs, QStringList{QStringLiteral("*.tmp")});
        TMemIniFile back(file);
        back.WriteInteger(QLatin1String(section), QLatin1String(key), count);
        ASSERT_FALSE(back.UpdateFile().failed());
    }
}

TEST_F(TaskFileTest, DatesWrittenUnderOneLocaleReadUnderAnother)
{
    const QString file = path(QStringLiteral("dates.buj"));
    // Writes a one-folder task with the given start date and returns the resulting time mode and
    // start date. TimeMode=3 asks for a date span, so tmAll in the result means that the date
    // could not be read.
    const auto readMode = [&](const QString &from) {
        writeUtf16(file, QStringLiteral("[Global]\r\nDirCount=1\r\n[Dir000]\r\nSource=/a\r\nTimeMode=3\r\n"
                                        "DayTime=06:00:00\r\nDateFrom=%1\r\nDateTo=2024-04-01\r\n")
                             .arg(from));
        BackupTask t;
        EXPECT_TRUE(t.ReadTaskFile(file, true, iaNone));
        return std::make_pair(t.SourceDirs.at(0)->TmPeriod.Mode, t.SourceDirs.at(0)->TmPeriod.Dat1);
    };
    // setDefault applies to the whole process, so the locale in force is kept here and restored on
    // the last line for the tests that follow.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString german = QLocale().toString(QDate(2024, 3, 5), QLocale::ShortFormat);
    const auto inGerman = readMode(german);
    // For the German text only the mode is checked; the ISO form below must give the exact date
    // under both locales.
    EXPECT_EQ(inGerman.first, tmSpan);
    EXPECT_EQ(readMode(QStringLiteral("2024-03-05")), std::make_pair(tmSpan, dt(2024, 3, 5)));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(readMode(QStringLiteral("2024-03-05")), std::make_pair(tmSpan, dt(2024, 3, 5)));
    // Under the US locale the same German text is no date, and the folder falls back to files of
    // any date.
    EXPECT_EQ(readMode(german).first, tmAll);
    QLocale::setDefault(saved);
}

TEST_F(TaskFileTest, StatusUpdateAfterRuns)
{
    BackupTask t;
    fill(t);
    const QString file = path(QStringLiteral("status.buj"));
    // Saving also ties the file to this object. UpdateTaskFile refuses a task file that the object
    // has neither read nor written.
    ASSERT_TRUE(t.WriteTaskFile(file));
    QStringList log;
    t.setLogWriter([&log](const QString &line) { log << line; });

    // SaveCounters and RestoreCounters enclose a run: the counts set in between, 99 and 999, are
    // gone again after the restore.
    t.SaveCounters();
    t.SourceDirs[0]->ICount = 99;
    t.SourceDirs[0]->IBytes = 999;
    t.UpdateTaskFile(file, brError, dt(2024, 5, 1, 8));
    t.RestoreCounters();
    EXPECT_EQ(t.SourceDirs[0]->ICount, 42);
    EXPECT_EQ(t.SourceDirs[0]->IBytes, 0x1'2345'6789LL);
    {
        TMemIniFile ini(file);
        // The failed run raises the counter from 12 to 13 and stores its result, but it writes no
        // LastBackup and leaves the folder's FileCount at 42, although the model held 99 at that
        // moment.
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("Global"), QStringLiteral("BackupCount"), 0), 13);
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("Global"), QStringLiteral("LastResult"), 0), 5);
        EXPECT_FALSE(ini.ValueExists(QStringLiteral("Global"), QStringLiteral("LastBackup")));
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("Dir000"), QStringLiteral("FileCount"), 0), 42);
    }

    // A read-only task must still get its status. The update keeps it read-only for the owner and
    // drops the rights of group and others, so 0444 becomes 0400.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    t.SourceDirs[0]->ICount = 7;
    // Needs both byte count keys again, with 2 in the upper half and 1 in the lower.
    t.SourceDirs[0]->IBytes = 0x2'0000'0001LL;
    t.UpdateTaskFile(file, brOK, dt(2024, 5, 2, 9, 30));
    // Still read-only, and no longer readable by others.
    EXPECT_EQ(modeOf(file), 0400u);
    EXPECT_TRUE(log.isEmpty());
    BackupTask read;
    ASSERT_TRUE(read.ReadTaskFile(file, true, iaNone));
    EXPECT_EQ(read.Settings.BackupCount, 14);
    EXPECT_EQ(read.Settings.LastResult, brOK);
    EXPECT_EQ(read.Settings.LastBackupTime, dt(2024, 5, 2, 9, 30));
    EXPECT_EQ(read.SourceDirs[0]->ICount, 7);
    EXPECT_EQ(read.SourceDirs[0]->IBytes, 0x2'0000'0001LL);
    EXPECT_FALSE(read.Settings.EncChg);
    EXPECT_EQ(TMemIniFile(file).ReadString(QStringLiteral("Unicode"), QStringLiteral("Version"), QString()),
              QStringLiteral("6.0.1"));

    // A run with file errors or a cancel counts, but stays no last backup.
    t.UpdateTaskFile(file, brOK, dt(2024, 5, 4, 7), BackupTask::TLastBackup::Keep);
    BackupTask kept;
    ASSERT_TRUE(kept.ReadTaskFile(file, true, iaNone));
    EXPECT_EQ(kept.Settings.BackupCount, 15);
    EXPECT_EQ(kept.Settings.LastBackupTime, dt(2024, 5, 2, 9, 30));

    const QString gone = path(QStringLiteral("gone.buj"));
    t.UpdateTaskFile(gone, brOK, dt(2024, 5, 3));
    // A file that has disappeared leads to one log line, and the update does not create it anew.
    EXPECT_EQ(log, QStringList{QStringLiteral("  *** Could not update task file: \"%1\"").arg(gone)});
    EXPECT_FALSE(QFile::exists(gone));
}

TEST_F(TaskFileTest, FilesThatAreNoTasksAreRefusedAndNeverWritten)
{
    // The contents are held as QByteArray because some of them contain zero bytes, at which a C
    // string would end. For the same reason the UTF-16 row states its length explicitly.
    const struct {
        const char *name;
        QByteArray bytes;
    } rows[] = {
        {"empty.buj", QByteArray()},
        {"random.buj", kvtest::randomBytes(500, 7)},
        {"text.buj", "hello\nthis is no task\n"},
        {"other.ini", QByteArray("\xFF\xFE[\0O\0t\0h\0e\0r\0]\0\r\0\n\0", 18)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString file = path(QLatin1String(row.name));
        kvtest::writeFile(file, row.bytes);
        BackupTask t;
        RecordingEditor editor;
        t.setListener(&editor);
        QStringList log;
        t.setLogWriter([&log](const QString &line) { log << line; });
        EXPECT_FALSE(t.ReadTaskFile(file, true, iaNone));
        // The refusal is reported twice: as text in the model and as exactly one message to the
        // editor.
        EXPECT_TRUE(t.TaskFileError.contains(QStringLiteral("no task file"))) << t.TaskFileError.toStdString();
        EXPECT_EQ(editor.errors.size(), 1);
        EXPECT_EQ(editor.loaded, 0);
        // A status update after such a start leaves the file as it was.
        t.UpdateTaskFile(file, brError, dt(2024, 5, 1));
        // Compares the raw bytes, so a rewrite with the same meaning would fail as well.
        EXPECT_EQ(kvtest::readFile(file), row.bytes);
        // Must be fatal, since front() needs an entry in the list.
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log.front().contains(QStringLiteral("not read as a task"))) << log.front().toStdString();
    }
}

TEST_F(TaskFileTest, StatusUpdateKeepsAHandWrittenTaskAsItIs)
{
    // Hand-written tasks: UTF-8 with comments (and a misspelt key), and one in the program's
    // encoding that holds a comment. Both run; neither is rewritten.
    const QByteArray utf8 = "; nightly backup\r\n[Global]\r\nDestination=/mnt/b\r\nDestMode=2\r\nDirCount=1\r\n"
                            "[Dir000]\r\nSource=" + src2.toUtf8() + "\r\nEnabld=1\r\n";
    const QString comment = QStringLiteral("[Unicode]\r\nEncoding=UTF-16LE\r\n[Global]\r\n; keep me\r\n"
                                           "Destination=/mnt/b\r\nDirCount=1\r\n[Dir000]\r\nSource=") + src2 + "\r\n";
    const QString written = path(QStringLiteral("utf8.buj"));
    const QString commented = path(QStringLiteral("comment.buj"));
    kvtest::writeFile(written, utf8);
    writeUtf16(commented, comment);
    for (const QString &file : {written, commented}) {
        SCOPED_TRACE(file.toStdString());
        // Read before the task is loaded, so the comparison below covers both the reading and the
        // status update.
        const QByteArray before = kvtest::readFile(file);
        BackupTask t;
        QStringList log;
        t.setLogWriter([&log](const QString &line) { log << line; });
        ASSERT_TRUE(t.ReadTaskFile(file, true, iaNone));
        // Shows that the file was really understood as a task. The refusal below therefore
        // concerns only the rewriting, not the contents.
        EXPECT_EQ(t.Settings.Destination, QStringLiteral("/mnt/b"));
        t.UpdateTaskFile(file, brOK, dt(2024, 5, 2));
        EXPECT_EQ(kvtest::readFile(file), before);
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log.front().contains(QStringLiteral("was not recorded"))) << log.front().toStdString();
    }

    // The same task saved by the program is updated from then on.
    BackupTask t;
    ASSERT_TRUE(t.ReadTaskFile(written, true, iaNone));
    // An explicit save may rewrite the file, and it puts it into the program's own form. Status
    // updates are possible from then on.
    ASSERT_TRUE(t.WriteTaskFile(written));
    BackupTask again;
    ASSERT_TRUE(again.ReadTaskFile(written, true, iaNone));
    again.UpdateTaskFile(written, brOK, dt(2024, 5, 3));
    // The hand-written file had no counter. It starts at 1, so the first recorded run makes it 2.
    EXPECT_EQ(TMemIniFile(written).ReadInteger(QStringLiteral("Global"), QStringLiteral("BackupCount"), 0), 2);
    // A file that another task object read is not this one's to update.
    BackupTask stranger;
    // This object has neither read nor written the file, so its update must leave the counter at
    // 2.
    stranger.UpdateTaskFile(written, brOK, dt(2024, 5, 4));
    EXPECT_EQ(TMemIniFile(written).ReadInteger(QStringLiteral("Global"), QStringLiteral("BackupCount"), 0), 2);
}

// A task that holds no password now may get one with its next save: every task file is the
// owner's alone.
TEST_F(TaskFileTest, TaskFilesAreForTheOwnerOnly)
{
    const QString withPwd = path(QStringLiteral("pwd.buj"));
    kvtest::writeFile(withPwd, QByteArray("old"));
    // The existing file begins as 0644, which shows that a save narrows the rights of the file it
    // replaces instead of taking them over.
    QFile::setPermissions(withPwd, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                       | QFileDevice::ReadOther);
    BackupTask t;
    fill(t);
    ASSERT_TRUE(t.WriteTaskFile(withPwd));
    EXPECT_EQ(modeOf(withPwd), 0600u);
    const QString fresh = path(QStringLiteral("fresh.buj"));
    ASSERT_TRUE(t.WriteTaskFile(fresh));
    EXPECT_EQ(modeOf(fresh), 0600u);

    // The same rule for a task without any password: the file begins as 0640 and must end as 0600.
    BackupTask plain;
    plain.SourceDirs.push_back(std::make_unique<TExtensionList>(plain.DefaultTimePeriod(), sdmNormal));
    plain.SourceDirs[0]->VPath = src2;
    const QString open = path(QStringLiteral("open.buj"));
    kvtest::writeFile(open, QByteArray("old"));
    QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    ASSERT_TRUE(plain.WriteTaskFile(open));
    EXPECT_EQ(modeOf(open), 0600u);
}

TEST_F(TaskFileTest, MissingFilesAndCancelledVolumePrompts)
{
    BackupTask t;
    RecordingEditor editor;
    t.setListener(&editor);
    EXPECT_FALSE(t.ReadTaskFile(path(QStringLiteral("none.buj")), true, iaPrompt));
    // A missing file makes the read fail without a message, unlike a file that exists but holds no
    // task.
    EXPECT_TRUE(editor.errors.isEmpty());

    // Stands in for the volume check: it accepts each source path as it is, returns an error for
    // "/b", and notes for each call whether a prompt was allowed.
    class CancelSecond : public TaskDriveServices
    {
    public:
        int checkSourceVolume(const QString &sPath, const QString &, bool prompt, QString &dir) override
        {
            prompts << prompt;
            dir = sPath;
            return sPath == QStringLiteral("/b") ? 1223 : 0;
        }
        QList<bool> prompts;
    } drives;
    t.setDriveServices(&drives);
    const QString file = path(QStringLiteral("vol.buj"));
    writeUtf16(file, QStringLiteral("[Global]\r\nDirCount=3\r\n[Dir000]\r\nSource=/a\r\nVolume=USB\r\n"
                                    "[Dir001]\r\nSource=/b\r\n[Dir002]\r\nSource=/c\r\n"));
    EXPECT_FALSE(t.ReadTaskFile(file, true, iaPrompt));
    // The error at the second folder ends the read. The first folder stays in the list, the third
    // is not asked for, as the two recorded prompts show, and the editor is not told that a task
    // was loaded.
    ASSERT_EQ(t.SourceDirs.size(), 1u);
    EXPECT_EQ(t.SourceDirs[0]->VName, QStringLiteral("USB"));
    EXPECT_EQ(drives.prompts, (QList<bool>{true, true}));
    EXPECT_EQ(editor.loaded, 0);
}

TEST_F(TaskFileTest, ImportAppendsFoldersAndACommandLineFolderReplacesThem)
{
    const QString file = path(QStringLiteral("import.buj"));
    writeUtf16(file, QStringLiteral("[Global]\r\nVerify=1\r\nDirCount=2\r\n[Dir000]\r\nSource=/a\r\nFileCount=1\r\n"
                                    "ByteCountH=0\r\nByteCountL=1\r\n[Dir001]\r\nSource=/b\r\n"));
    BackupTask t;
    t.SourceDirs.push_back(std::make_unique<TExtensionList>(t.DefaultTimePeriod(), sdmNormal));
    // With false as the second argument only the folders are taken over. Verify=1 in the file does
    // not reach the settings, and the two folders are added behind the existing one, which makes
    // three.
    ASSERT_TRUE(t.ReadTaskFile(file, false, iaNone));
    EXPECT_FALSE(t.Settings.Verify);
    ASSERT_EQ(t.SourceDirs.size(), 3u);
    EXPECT_EQ(t.SourceDirs[1]->VPath, QStringLiteral("/a"));

    BackupTask replaced;
    // A folder from the command line takes the place of both folders in the file. It has no stored
    // counts, so it is marked for counting.
    replaced.CmdSourceDir = src2;
    ASSERT_TRUE(replaced.ReadTaskFile(file, true, iaNone));
    ASSERT_EQ(replaced.SourceDirs.size(), 1u);
    EXPECT_EQ(replaced.SourceDirs[0]->VPath, src2);
    EXPECT_TRUE(replaced.SourceDirs[0]->IsAvailable);
    EXPECT_TRUE(replaced.SourceDirs[0]->DoUpdate);
}

TEST_F(TaskFileTest, NewTaskDefaults)
{
    // New tasks take part of their defaults from the program settings, so these are changed before
    // SetTaskDefaults is called.
    ChangeProgramEnvironment([](TProgramEnvironment &e) {
        e.ProgramSettings.CopySettings.CompMode = 2;
        e.ProgramSettings.LogSettings.LogMode = 0x239;
    });
    BackupTask t;
    // Archive handling, encrypted file names and the user's zip name outlast SetTaskDefaults, and
    // the zip name is also used as the archive name. Verify is set as a counterexample: it goes
    // back to false.
    t.Settings.NoArchive = true;
    t.Settings.OnlyArch = true;
    t.Settings.EncryptFilenames = true;
    t.Settings.UserZipName = QStringLiteral("Mine");
    t.Settings.Verify = true;
    t.SetTaskDefaults();
    const TBackupTaskSettings &s = t.Settings;
    EXPECT_TRUE(s.NoArchive);
    EXPECT_TRUE(s.OnlyArch);
    EXPECT_TRUE(s.EncryptFilenames);
    EXPECT_EQ(s.UserZipName, QStringLiteral("Mine"));
    EXPECT_EQ(s.ZipName, QStringLiteral("Mine"));
    EXPECT_FALSE(s.Verify);
    EXPECT_TRUE(s.Compress);
    EXPECT_FALSE(s.CompressAsZip);
    EXPECT_EQ(s.TaskProtMode, 0x01);
    EXPECT_EQ(s.TaskLogName, QStringLiteral("%taskname%.log"));
    EXPECT_EQ(s.DriveId, QStringLiteral("Drv?"));
    EXPECT_EQ(s.BakSec.FileSuffix, QStringLiteral("bak"));
    EXPECT_EQ(s.SyncSec.FileSuffix, QStringLiteral("sync"));
    EXPECT_EQ(s.TaskPriority, tpNormal);
    EXPECT_EQ(s.ReplChar, QChar(u'~'));
    // An object without a call of SetTaskDefaults shows the built-in zip name, which "Mine" hid
    // above.
    BackupTask fresh;
    EXPECT_EQ(fresh.Settings.UserZipName, QStringLiteral("KV-Zip-%date%"));
}

TEST_F(TaskFileTest, BackupModesOfTheSeparateFileLayouts)
{
    TBackupTaskSettings s;
    for (TBackupMode mode : {bmUpdate, bmFull, bmDifferential, bmIncremental}) {
        // The same settings object goes through all four modes, so each call also has to clear the
        // flags that the previous mode set.
        SetBackupMode(s, mode);
        EXPECT_EQ(GetBackupMode(s), mode);
    }
    SetBackupMode(s, bmIncremental);
    EXPECT_TRUE(s.ClearDest && s.ArchBit && s.UseArch);
    EXPECT_TRUE(IsZipDestMode(dmOneZip));
    EXPECT_FALSE(IsZipDestMode(dmSepRootDirs));
}

TEST_F(TaskFileTest, MailProfileTask)
{
    BackupTask t;
    t.Settings.DriveId = QStringLiteral("Drv?");
    const QString file = path(QStringLiteral("tb.buj"));
    // Ends in a slash on purpose; the folder read back below is expected without it.
    const QString profile = src1 + u'/';
    // The client's own folders, and mail folders and accounts whose names look like them.
    for (const char *dir : {"/startupCache/x", "/logs", "/calendar-data/backup", "/ImapMail/login.example.org",
                            "/ImapMail/imap.cachefly.net", "/Mail/Local Folders/Logistics.sbd/backup"})
        QDir().mkpath(src1 + QLatin1String(dir));
    ASSERT_TRUE(t.WriteTbTaskFile(file, profile, QStringLiteral("/backup"), src2));
    TMemIniFile ini(file);
    // The quotes in the note are stored as "#" and turned back into quotes on reading, as the
    // check of TaskNote below shows.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Global"), QStringLiteral("Note"), QString()),
              QStringLiteral("#Thunderbird mail backup#"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Dir000"), QStringLiteral("Filter"), QString()),
              QStringLiteral("parent.lock|global-messages-db.sqlite"));
    // The default mode is not written, so FileMode is missing for the first folder. The third has
    // 1, which is read as sdmFiles.
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Dir000"), QStringLiteral("FileMode")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Dir001"), QStringLiteral("Filter")));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Dir002"), QStringLiteral("FileMode"), 0), 1);
    // Masks are numbered from 000, so Mask005 is the last of the six.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("DirFilter"), QStringLiteral("Count"), 0), 6);
    EXPECT_EQ(ini.ReadString(QStringLiteral("DirFilter"), QStringLiteral("Mask005"), QString()),
              QStringLiteral("datareporting"));

    BackupTask read;
    ASSERT_TRUE(read.ReadTaskFile(file, true, iaNone));
    // Returns std::string because googletest prints that as readable text when a comparison fails.
    const auto tags = [](const TSubDirList &list) {
        QStringList entries;
        for (const auto &[dir, byMask] : list.Entries())
            entries << dir + (byMask ? "*" : "");
        return entries.join(", ").toStdString();
    };
    // Only the profile's first level is left out: mail below it is taken whatever its name.
    EXPECT_EQ(tags(read.SourceDirs[0]->SubDirList),
              (src1 + "/calendar-data, " + src1 + "/logs, " + src1 + "/startupCache").toStdString());
    EXPECT_EQ(tags(read.SourceDirs[1]->SubDirList), (src1 + "/calendar-data/backup").toStdString());
    EXPECT_EQ(read.Settings.TaskNote, QStringLiteral("\"Thunderbird mail backup\""));
    EXPECT_EQ(read.Settings.DstIgnore, 1);
    EXPECT_TRUE(read.Settings.EmptyDirs);
    ASSERT_EQ(read.SourceDirs.size(), 3u);
    EXPECT_EQ(read.SourceDirs[0]->VPath, src1);
    EXPECT_EQ(read.SourceDirs[1]->VPath, src1 + QStringLiteral("/calendar-data"));
    EXPECT_EQ(read.SourceDirs[2]->SubDirMode, sdmFiles);
    EXPECT_EQ(read.SourceDirs[0]->Exclude.Names(), (QStringList{"SQLITE-SHM", "SQLITE-WAL", "LZ4", "BAK", "LOCK"}));
    EXPECT_EQ(read.SourceDirs[1]->FFilter.Mode(), fmOff);
    // The generated file holds no counts, so each folder still has to be counted.
    for (const auto &dir : read.SourceDirs)
        EXPECT_TRUE(dir->DoUpdate);
    // Only the calendar data may be missing; the mark survives the editor's save.
    EXPECT_FALSE(read.SourceDirs[0]->Optional);
    EXPECT_TRUE(read.SourceDirs[1]->Optional);
    EXPECT_FALSE(read.SourceDirs[2]->Optional);
    const QString saved = path(QStringLiteral("saved.buj"));
    ASSERT_TRUE(read.WriteTaskFile(saved));
    TMemIniFile again(saved);
    EXPECT_FALSE(again.ValueExists(QStringLiteral("Dir000"), QStringLiteral("Optional")));
    EXPECT_EQ(again.ReadString(QStringLiteral("Dir001"), QStringLiteral("Optional"), QString()), QStringLiteral("1"));
}

TEST_F(TaskFileTest, RunLogNameOfTheLoadedTask)
{
    const QString file = path(QStringLiteral("daily.buj"));
    // Puts the log name into a small task file, reads it and returns the resulting log path. arg()
    // replaces only the %1, so placeholders such as %date% in the name reach the file unchanged.
    const auto logOf = [&](const QString &logName) {
        writeUtf16(file, QStringLiteral("[Global]\r\nLogName=%1\r\nDirCount=1\r\n[Dir000]\r\nSource=/a\r\n").arg(logName));
        BackupTask t;
        EXPECT_TRUE(t.ReadTaskFile(file, true, iaNone));
        return t.LastLogFile;
    };
    // An empty name selects the program's default log. The next cases show that placeholders
    // ignore case, that a bare name is placed in the log folder, and that a full path is used as
    // it stands.
    EXPECT_EQ(logOf(QString()), ProgramEnvironment()->DefaultLogName);
    EXPECT_EQ(logOf(QStringLiteral("%TaskName%-%date%.log")),
              path(QStringLiteral("logs/daily-")) + QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".log"));
    EXPECT_EQ(logOf(path(QStringLiteral("own/%taskname%.txt"))), path(QStringLiteral("own/daily.txt")));
}

TEST_F(TaskFileTest, UnknownSectionsAndKeysSurviveASave)
{
    const bool require = qEnvironmentVariableIntValue("KV_REQUIRE_PEERS") == 1;
    if (!kvtest::haveTool(QStringLiteral("iconv")) || !QFile::exists(QStringLiteral("/usr/bin/python3"))) {
        if (require)
            FAIL() << "iconv or /usr/bin/python3 missing";
        GTEST_SKIP() << "iconv or python3 missing";
    }
    // Written by hand: task keys, a key and a section of a later version, an older spelling.
    const QString file = path(QStringLiteral("hand.buj"));
    // The text mixes what a save has to keep with what it has to drop: an unknown key in known
    // sections, a whole unknown section, names that merely begin with "Dir", a stray folder
    // section, and a note in a folder that is about to be removed.
    writeUtf16(file, QStringLiteral("[Global]\r\nDestination=/mnt/bu\r\nDestMode=1\r\nFutureOption=7\r\n"
                                    "EncrypFilenames=1\r\nLastResult=5\r\nDirCount=2\r\n"
                                    "[Ftp]\r\nHost=ftp.example.org\r\nKeyFile=/etc/kv/key\r\n"
                                    "[Later]\r\nColour=blue\r\nWeight=3\r\n"
                                    "[DirNotes]\r\nText=kept\r\n[Dir]\r\nText=kept too\r\n[dir0042]\r\nSource=/gone\r\n"
                                    "[Dir000]\r\nSource=") + src1 + QStringLiteral("\r\nFolderNote=old\r\n"
                                    "[Dir001]\r\nSource=") + src2 + QStringLiteral("\r\n"));
    BackupTask t;
    ASSERT_TRUE(t.ReadTaskFile(file, true, iaNone));
    // The second source moves up and is written as Dir000. The FolderNote in the old Dir000
    // belonged to the removed folder and must not pass to the one that takes its number.
    t.SourceDirs.erase(t.SourceDirs.begin()); // the editor removed the first folder
    ASSERT_TRUE(t.WriteTaskFile(file));

    const kvtest::ToolResult utf8 = kvtest::runTool(QStringLiteral("iconv"), {"-f", "UTF-16LE", "-t", "UTF-8", file});
    ASSERT_EQ(utf8.exitCode, 0) << utf8.err.constData();
    const char *script = R"PY(
import configparser, sys
cp = configparser.ConfigParser(interpolation=None, strict=True)
cp.optionxform = str
cp.read_string(sys.stdin.buffer.read().decode('utf-8-sig'))
g = cp['Global']
print(g.get('FutureOption'), cp['Ftp'].get('KeyFile'), cp['Ftp'].get('Host'), dict(cp['Later']) if 'Later' in cp else None)
print(g.get('EncrypFilenames'), g.get('LastResult'), g.get('DirCount'), 'Dir001' in cp, cp['Dir000'].get('FolderNote'))
)PY";
    const kvtest::ToolResult py = kvtest::runTool(QStringLiteral("/usr/bin/python3"), {"-c", script}, utf8.out);
    ASSERT_EQ(py.exitCode, 0) << py.err.constData();
    const QStringList lines = QString::fromUtf8(py.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("7 /etc/kv/key ftp.example.org {'Colour': 'blue', 'Weight': '3'}"));
    // Keys the model knows keep the model's meaning (what the runs recorded stays as the file
    // holds it); the folder sections are the list's.
    EXPECT_EQ(lines[1], QStringLiteral("None 5 1 False None"));
    // Only "Dir" and digits name a folder section, in any case.
    const TMemIniFile saved(file);
    EXPECT_EQ(saved.ReadString(QStringLiteral("DirNotes"), QStringLiteral("Text"), QString()), QStringLiteral("kept"));
    EXPECT_EQ(saved.ReadString(QStringLiteral("Dir"), QStringLiteral("Text"), QString()), QStringLiteral("kept too"));
    // Has the form of a folder section but no folder in the list, so the save removes it.
    EXPECT_FALSE(saved.SectionExists(QStringLiteral("dir0042")));

    // A new task starts without what the last file held.
    t.SetTaskDefaults();
    const QString fresh = path(QStringLiteral("fresh.buj"));
    ASSERT_TRUE(t.WriteTaskFile(fresh));
    TMemIniFile ini(fresh);
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("Later")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Global"), QStringLiteral("FutureOption")));
}

TEST(TaskDateTime, ReadsTheWrittenFormAndRefusesImpossibleTimes)
{
    struct Case {
        const char *text;
        bool ok;
        QDate date;
        QTime time;
    };
    // Blanks and line ends around the text are accepted. 29 February is valid in 2024 but not in
    // 2026, hour 24 is refused rather than carried into the next day, and a stray character in the
    // seconds spoils the whole text.
    const Case cases[] = {
        {"2026-12-14 20:02:58", true, {2026, 12, 14}, {20, 2, 58}},
        {"  2024-02-29 00:00:00\r\n", true, {2024, 2, 29}, {0, 0, 0}},
        {"2026-02-29 10:00:00", false, {}, {}},
        {"2026-12-14 24:00:00", false, {}, {}},
        {"2026-12-14 20:02:5x", false, {}, {}},
        {"no date", false, {}, {}},
    };
    for (const Case &c : cases) {
        TDateTime dt = -1;
        EXPECT_EQ(ReadTaskDateTime(QString::fromLatin1(c.text), dt), c.ok) << c.text;
        // The value is compared only after a successful read; for refused texts just the return
        // value counts.
        if (c.ok)
            EXPECT_EQ(dt, DateAndTimeToDateTime(c.date, c.time)) << c.text;
    }
    // What the program writes, it reads back.
    const TDateTime written = DateAndTimeToDateTime(QDate(2031, 7, 9), QTime(5, 6, 7));
    TDateTime back = 0;
    ASSERT_TRUE(ReadTaskDateTime(TaskDateTimeText(written), back));
    EXPECT_EQ(back, written);
}
