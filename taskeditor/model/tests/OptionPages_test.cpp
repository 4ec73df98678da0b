/*
 * Checks how task settings are turned into the values of the option pages and back. A test fills
 * the values from the settings with FillOptionPages, edits some of them, and has ApplyOptionPage
 * write a single page back, which returns a refusal text and the field to focus when the input is
 * not accepted. Values have to be filled before they are applied, and several tests apply the same
 * values repeatedly, so later steps build on the settings left by earlier ones.
 */
#include "taskeditor/model/OptionPages.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// The final slash belongs to the value: the part of a log path after it is what gets stored.
const QString logDir = QStringLiteral("/home/u/.local/share/Kelvane/logs/");

TOptionValues filled(const TBackupTaskSettings &s) { return FillOptionPages(s, logDir, s.TaskLogName); }

} // namespace

TEST(OptionPages, LogFileNames)
{
    struct Row {
        const char *typed;
        bool deletePrevious;
        const char *stored;
    } rows[] = {
        {"mine", true, "mine.log"},
        {"mine.txt", false, "mine.txt.log"},
        {"Mine.LOG", true, "Mine.LOG"},
        {"/home/u/.local/share/Kelvane/logs/sub/x.log", false, "sub/x.log"},
        {"/var/log/kv/x", true, "/var/log/kv/x.log"},
    };
    for (const Row &row : rows) {
        TBackupTaskSettings s;
        // Other bits are set beforehand to show that the page touches only 0x100: 0x86 becomes
        // 0x186 with the box ticked and stays 0x86 without it.
        s.TaskProtMode = 0x86;
        TOptionValues v = filled(s);
        EXPECT_FALSE(v.DeleteLogEnabled);
        v.TaskLog = true;
        v.LogName = QString::fromLatin1(row.typed);
        v.DeleteLog = row.deletePrevious;
        EXPECT_TRUE(ApplyOptionPage(opLogFile, v, s, logDir).Refusal.isEmpty());
        EXPECT_EQ(s.TaskLogName, QString::fromLatin1(row.stored));
        EXPECT_EQ(s.TaskProtMode, 0x86 | (row.deletePrevious ? 0x100 : 0));
    }
    // Unchecking the box clears the option; the default log file clears name and option.
    TBackupTaskSettings s;
    s.TaskLogName = QStringLiteral("t.log");
    s.TaskProtMode = 0x101;
    TOptionValues v = filled(s);
    EXPECT_TRUE(v.DeleteLog);
    v.DeleteLog = false;
    (void)ApplyOptionPage(opLogFile, v, s, logDir);
    EXPECT_EQ(s.TaskProtMode, 0x01);
    // The previous step has cleared 0x100, so it is set again to show that the default log file
    // clears it too.
    s.TaskProtMode = 0x101;
    v.TaskLog = false;
    (void)ApplyOptionPage(opLogFile, v, s, logDir);
    EXPECT_TRUE(s.TaskLogName.isEmpty());
    EXPECT_EQ(s.TaskProtMode, 0x01);
}

TEST(OptionPages, LogSettingsKeepDeletePrevious)
{
    TBackupTaskSettings s;
    s.TaskLogName = QStringLiteral("t.log");
    s.TaskProtMode = 0x145;
    TOptionValues v = filled(s);
    EXPECT_EQ(v.LogMode, 1);
    EXPECT_TRUE(v.Warning);
    v.LogMode = 2;
    v.Warning = false;
    v.ErrorSummary = true;
    v.Print = false;
    (void)ApplyOptionPage(opLogSettings, v, s, logDir);
    // 0x145 is 0x100 + 0x40 + 0x04 + 0x01. Switching off Warning and Print removes 0x40 and 0x04,
    // the summary adds 0x80, and the mode goes from 1 to 2. The 0x100 of the other page stays,
    // which gives 0x182.
    EXPECT_EQ(s.TaskProtMode, 0x182);
}

TEST(OptionPages, PriorityIdleShownAndSavedAsNormal)
{
    TBackupTaskSettings s;
    s.TaskPriority = tpIdle;
    TOptionValues v = filled(s);
    // The page has no entry of its own for idle and shows it as entry 0. Applying the page without
    // any edit therefore raises the task to normal.
    EXPECT_EQ(v.Priority, 0);
    (void)ApplyOptionPage(opPriority, v, s, logDir);
    EXPECT_EQ(s.TaskPriority, tpNormal);
    v.Priority = 1;
    v.ReduceLoad = true;
    (void)ApplyOptionPage(opPriority, v, s, logDir);
    EXPECT_EQ(s.TaskPriority, tpLowest);
    // The box and the setting are opposites: a reduced load means that FullSpeed is off.
    EXPECT_FALSE(s.FullSpeed);
}

TEST(OptionPages, PasswordChangeNeedsTheOldOne)
{
    TBackupTaskSettings s;
    TOptionValues v = filled(s);
    v.Password = QStringLiteral("first");
    // Differs only in the case of the last letter, which must already count as a mismatch.
    v.Confirm = QStringLiteral("firsT");
    TApplyResult r = ApplyOptionPage(opSecurity, v, s, logDir);
    EXPECT_EQ(r.Refusal, QStringLiteral("Passwords do not match!"));
    EXPECT_EQ(r.Focus, QStringLiteral("edTaskPwd"));
    v.Confirm = v.Password;
    EXPECT_TRUE(ApplyOptionPage(opSecurity, v, s, logDir).Refusal.isEmpty()) << "no password yet: taken";
    EXPECT_EQ(s.TaskPwd, QByteArray("first"));
    v.Password = v.Confirm = QStringLiteral("second");
    // The right password has to come last, since it replaces the stored one and "first" would no
    // longer be valid after it. The other rows show that case and a trailing blank both count.
    struct Row {
        const char *typed;
        const char *kept;
    } rows[] = {{"", "first"}, {"First", "first"}, {"first ", "first"}, {"first", "second"}};
    for (const Row &row : rows) {
        int asked = 0;
        r = ApplyOptionPage(opSecurity, v, s, logDir, [&] {
            ++asked;
            return QString::fromLatin1(row.typed);
        });
        // One question for each attempt: a wrong answer is refused without asking again.
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(s.TaskPwd, QByteArray(row.kept)) << row.typed;
        EXPECT_EQ(r.Refusal.isEmpty(), QByteArray(row.kept) == "second");
    }
}

TEST(OptionPages, FilenamesJunctionsAndOthers)
{
    TBackupTaskSettings s;
    s.ReplChar = u'~';
    TOptionValues v = filled(s);
    v.Replace = true;
    v.ReplChar.clear();
    v.CaseMode = tcLower;
    (void)ApplyOptionPage(opFilenames, v, s, logDir);
    EXPECT_EQ(s.ReplChar, QChar(u'~')) << "an empty field keeps the stored character";
    EXPECT_EQ(s.ReplMode, cpSimple);
    EXPECT_EQ(s.FnMode, tcLower);
    s.BuFtp = true;
    v.CaseMode = tcUpper;
    v.ReplChar = QStringLiteral("_x");
    (void)ApplyOptionPage(opFilenames, v, s, logDir);
    // For an FTP task the choice goes to the FTP settings, and the ordinary FnMode keeps tcLower
    // from the step before. Of "_x" only the first character is stored.
    EXPECT_EQ(s.FtpPar.CaseMode, tcUpper);
    EXPECT_EQ(s.FnMode, tcLower);
    EXPECT_EQ(s.ReplChar, QChar(u'_'));

    TBackupTaskSettings j;
    j.IgnoreJunctions = false;
    j.UseJunctions = true;
    j.DestMode = dmOneFolder;
    TOptionValues jv = filled(j);
    EXPECT_FALSE(jv.FollowEnabled) << "symbolic link paths need method 0 or 6";
    jv.FollowJunctions = true;
    (void)ApplyOptionPage(opJunctions, jv, j, logDir);
    // A value that the page shows as disabled is not taken over, even if it is set.
    EXPECT_FALSE(j.FollowJunctions);
    jv.IgnoreJunctions = true;
    (void)ApplyOptionPage(opJunctions, jv, j, logDir);
    EXPECT_FALSE(j.UseJunctions);

    TBackupTaskSettings d;
    d.TaskProtMode = 0x02;
    TOptionValues dv = filled(d);
    dv.ErrorList = true;
    (void)ApplyOptionPage(opDisplay, dv, d, logDir);
    EXPECT_TRUE(d.ShowErrors);
    EXPECT_EQ(d.TaskProtMode, 0x82) << "the list of errors brings the summary along";

    TBackupTaskSettings b;
    b.TaskBufferSize = 1 << 30;
    TOptionValues bv = filled(b);
    // 1 << 30 bytes are 1048576 KiB, so the page shows its upper limit of 524288 instead. On the
    // way back 256 KiB become 256 * 1024 = 262144 bytes.
    EXPECT_EQ(bv.BufferKiB, 524288);
    bv.BufferKiB = 256;
    bv.UseCache = false;
    (void)ApplyOptionPage(opCopySettings, bv, b, logDir);
    EXPECT_EQ(b.TaskBufferSize, 262144);
    EXPECT_TRUE(b.NoWriteCache);
    // Ties the list of names to the page enumeration, so a page added to only one of them is
    // noticed.
    EXPECT_EQ(OptionPageNames().size(), int(OptionPageCount));
}
