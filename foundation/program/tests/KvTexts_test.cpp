/*
 * Pins the exact wording of texts that the programs show and log, such as sizes, time stamps,
 * counts, log modes and backup modes. Fixed inputs go to a text function and the whole returned
 * string is compared, so changing a single blank in a text fails its row. Some results also depend
 * on the program environment or on a task file, so those tests change the environment or write the
 * file before they call the function. The fixture fixes the locale and undoes the environment
 * changes, which keeps the tests independent of each other.
 */
#include "foundation/paths/TextFilter.h"
#include "foundation/program/KvTexts.h"
#include "foundation/tests/FoundationTestSupport.h"
#include "foundation/text/NumberUtils.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <tuple>
#include <utility>

using namespace kv;

namespace {

// Number and day names in English, and the program environment restored after each test.
class KvTexts : public ::testing::Test
{
protected:
    // gtest builds a new fixture for each test. Members are destroyed in reverse order, so the
    // environment change ends before the locale scope does.
    kvtest::LocaleScope m_locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    kvtest::ProgramEnvironmentChange m_savedEnvironment;
};

// The setting is program-wide and outlives this call, up to the end of the test. Tests that expect
// KiB or kB texts therefore set it first and do not rely on a default.
void setDecimalSizes(bool Decimal)
{
    ChangeProgramEnvironment(
        [Decimal](TProgramEnvironment &e) { e.ProgramSettings.LogSettings.DecimalSizes = Decimal; });
}

} // namespace

// Quiet mode and error messages are separate answers: iaQuietError gives both, iaNone and iaDelay
// give neither.
TEST_F(KvTexts, InteractionRules)
{
    struct Row {
        TInteraction mode;
        bool quiet, errors;
    } rows[] = {
        {iaPrompt, false, true},      {iaDelay, false, false},     {iaQuiet, true, false},
        {iaErrorPrompt, false, true}, {iaQuietError, true, true},  {iaNone, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.mode));
        EXPECT_EQ(IsQuietMode(r.mode), r.quiet);
        EXPECT_EQ(ShowErrorMessages(r.mode), r.errors);
    }
}

TEST_F(KvTexts, SizesFollowTheLogSettings)
{
    setDecimalSizes(false);
    // 1536 / 1024 = 1.50. With the second argument true the decimals are dropped, so 2048 reads "2
    // KiB".
    EXPECT_EQ(SizeToStr(1536), "1.50 KiB");
    EXPECT_EQ(SizeToStr(2048, true), "2 KiB");
    setDecimalSizes(true);
    // The first check ties SizeToStr to the formatter it must agree with. The literal below
    // catches a change in the formatter itself, which would alter both sides here.
    EXPECT_EQ(SizeToStr(1500), FormatByteSize(1500, true, false));
    EXPECT_EQ(SizeToStr(1500), "1.50 kB");
}

TEST_F(KvTexts, TimeStamps)
{
    // Values are days since 1899-12-30 with the time as a fraction, so 1.0 is 1899-12-31 and .5 is
    // noon. The rows pin both ends of the accepted range: 0.999 is refused and 1.0 taken, the last
    // minute of 2499 is taken and 219148.0, the start of 2500, is refused.
    struct Row {
        TDateTime value;
        const char *text;
    } rows[] = {
        {0.0, "Invalid timestamp"},
        {0.999, "Invalid timestamp"},
        {-5.0, "Invalid timestamp"},
        {1.0, "1899-12-31 00:00:00"},
        {45000.5, "2023-03-15 12:00:00"},
        {219147.0 + (23 * 60 + 59) / 1440.0, "2499-12-31 23:59:00"},
        {219148.0, "Invalid timestamp"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(TimeStampToStr(r.value), r.text);
    }
    EXPECT_EQ(IniDateSuffix(45000.5), " ; 2023-03-15");

    // The patterns come from the environment, and the lower limit is later than above: 36526.0 is
    // 2000-01-01, and anything just before it gives an empty text. Fractions such as 7 / 1440 have
    // no exact binary form, so the value may lie slightly off the minute, yet 09:07 must appear.
    const std::tuple<const char *, const char *, TDateTime, const char *> display[] = {
        {"yyyy-mm-dd", "hh:nn", 45000.5 + 5 / 1440.0, "2023-03-15 12:05"},
        {"MM/dd/yyyy", "hh:nn am/pm", 45000.75, "03/15/2023 06:00 PM"},
        {"dd.MM.yyyy", "hh:nn", 45000.0 + 9 / 24.0 + 7 / 1440.0, "15.03.2023 09:07"},
        {"yyyy-mm-dd", "hh:nn", 36525.99, ""},  // 1999
        {"yyyy-mm-dd", "hh:nn", 36526.0, "2000-01-01 00:00"},
    };
    for (const auto &[date, time, value, text] : display) {
        ChangeProgramEnvironment([date, time](TProgramEnvironment &e) {
            e.DateDisplayFormat = QString::fromLatin1(date);
            e.ShortTimeFormat = QString::fromLatin1(time);
        });
        EXPECT_EQ(DateTimeToDisplayStr(value), text) << date << ' ' << time;
    }
    // A zero date gives no suffix at all, not the "Invalid timestamp" text, so nothing is appended
    // to an ini value.
    EXPECT_EQ(IniDateSuffix(0.0), QString());
}

TEST_F(KvTexts, CountsAndDays)
{
    // Monday is bit 0 and Sunday bit 6, so 0x41 = 0x40 + 0x01 names these two.
    EXPECT_EQ(WeekDaysToStr(0x41), "Mon,Sun");
    EXPECT_EQ(WeekDaysToStr(0x7F), "Mon,Tue,Wed,Thu,Fri,Sat,Sun");
    EXPECT_EQ(WeekDaysToStr(0), QString());

    setDecimalSizes(false);
    // Digit grouping starts at 10,000: 9999 stays plain while 10000 gets its separator.
    EXPECT_EQ(CopiedFilesText(9999, 9999, 1024, 2048), "9999 of 9999 files copied (1.00 KiB of 2.00 KiB)");
    EXPECT_EQ(CopiedFilesText(5, 10000, 0, 1536), "5 of 10,000 files copied (0 B of 1.50 KiB)");

    struct Row {
        int count;
        bool brackets;
        const char *text;
    } rows[] = {
        {0, false, "No files"}, {1, false, "1 file"}, {2, true, " (2 files)"},
        {9999, false, "9999 files"}, {12345, false, "12,345 files"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.count);
        EXPECT_EQ(FileCountText(r.count, r.brackets), r.text);
    }

    const std::pair<int, const char *> ordinals[] = {
        {0, "no "}, {1, "1st "}, {2, "2nd "}, {3, "3rd "}, {4, "4th "}, {11, "11th "}, {21, "21th "}, {22, "22th "}, {23, "23th "},
    };
    for (const auto &[n, text] : ordinals)
        EXPECT_EQ(OrdinalText(n), text) << n;
}

TEST_F(KvTexts, RunAndLogTexts)
{
    // The %s marks stay in the result for the caller to fill. Reversing changes the verb only when
    // compression or encryption is on; a plain copy reads the same both ways.
    struct Action {
        bool reverse, compress, encrypt;
        const char *verb;
    } actions[] = {
        {false, false, false, "Copying"},      {false, true, false, "Compressing"},
        {false, false, true, "Encrypting"},    {false, true, true, "Compressing and encrypting"},
        {true, false, false, "Copying"},       {true, true, false, "Uncompressing"},
        {true, false, true, "Decrypting"},     {true, true, true, "Uncompressing and decrypting"},
    };
    for (const Action &a : actions)
        EXPECT_EQ(CopyActionText(a.reverse, a.compress, a.encrypt), QString::fromLatin1(a.verb) + " of \"%s\" (%s) to \"%s\"");

    EXPECT_EQ(DirErrorText(2), "Directory \"%s\" not found!");
    EXPECT_EQ(DirErrorText(3), "Directory \"%s\" not found!");
    EXPECT_EQ(DirErrorText(5), "Error accessing directory: \"%s\"");

    // Codes outside 1 to 6, here 7 and -1, fall back to the text of code 0.
    const std::pair<int, const char *> exits[] = {
        {0, "Unexpected error!"},
        {1, "Task not found!"},
        {2, "Destination path not found!"},
        {3, "Source directory not found!"},
        {4, "Errors during backup!"},
        {5, "The backup was aborted by the user or due to an error!"},
        {6, "Invalid task configuration!"},
        {7, "Unexpected error!"},
        {-1, "Unexpected error!"},
    };
    for (const auto &[code, text] : exits)
        EXPECT_EQ(ExitCodeText(code), text) << code;

    // An empty extension and a lone dot share one placeholder; otherwise the leading dot is
    // dropped.
    EXPECT_EQ(ExtToText(QString()), "<ohne>");
    EXPECT_EQ(ExtToText(QStringLiteral(".")), "<ohne>");
    EXPECT_EQ(ExtToText(QStringLiteral(".txt")), "txt");
    EXPECT_EQ(LogIndent(3), "     -> ");
    EXPECT_EQ(LogIndent(1), "      ");

    // The two lowest bits choose Off, Short, Long or Verbose; the others add letters. Bit 2 is W
    // for Short, S for Long and nothing for Verbose, 0x80 is E and 0x40 is P. So 0xC5 = 0x80 +
    // 0x40 + 0x04 + 0x01 reads "Short (WEP)", while 0xC4 is Off despite its extra bits.
    const std::pair<int, const char *> modes[] = {
        {0x00, "Off"},        {0xC4, "Off"},         {0x01, "Short"},          {0x41, "Short (P)"},
        {0x05, "Short (W)"},  {0xC5, "Short (WEP)"}, {0xC6, "Long (SEP)"},     {0x06, "Long (S)"},
        {0x82, "Long (E)"},   {0x07, "Verbose"},     {0xC7, "Verbose (EP)"},
    };
    for (const auto &[mode, text] : modes)
        EXPECT_EQ(LogModeText(mode), text) << mode;

    // The argument is a bit looked up in LogMode. 0x100 is set in 0x1C6, so the low bits come back
    // without 0x80: 0x46. 0x200 is not set, which gives 0.
    ChangeProgramEnvironment([](TProgramEnvironment &e) { e.ProgramSettings.LogSettings.LogMode = 0x1C6; });
    EXPECT_EQ(GetActionLogMode(0x100), 0x46);
    EXPECT_EQ(GetActionLogMode(0x200), 0);

    // The first name in a comma-separated list decides, and the case of its extension does not
    // matter. An empty list counts as a backup task.
    EXPECT_EQ(GetTaskTypeName(QStringLiteral("a.VFJ,b.buj")), "Verify task");
    EXPECT_EQ(GetTaskTypeName(QStringLiteral("/t/x.rsj")), "Restore task");
    EXPECT_EQ(GetTaskTypeName(QStringLiteral("x.cuj")), "Cleanup task");
    EXPECT_EQ(GetTaskTypeName(QStringLiteral("x.buj,y.vfj")), "Backup task");
    EXPECT_EQ(GetTaskTypeName(QString()), "Backup task");
}

TEST_F(KvTexts, FilterTexts)
{
    // One filter is changed step by step, so the last text combines the exclude mode with the
    // regular expression mark.
    TTextFilter filter(true, true);
    EXPECT_EQ(FilterToText(filter), "All files");
    filter.SetMode(fmInclude);
    filter.SetFilter(QStringLiteral("*.doc|*.txt"));
    EXPECT_EQ(FilterToText(filter), "only *.doc|*.txt");
    filter.SetMode(fmExclude);
    filter.SetRegular(true);
    filter.SetFilter(QStringLiteral("^tmp"));
    EXPECT_EQ(FilterToText(filter), "RE: all except ^tmp");
}

TEST_F(KvTexts, ProgramTexts)
{
    ChangeProgramEnvironment([](TProgramEnvironment &e) { e.UserName = QStringLiteral("alice"); });
    EXPECT_EQ(UserNameText(), "User name: alice");
    EXPECT_EQ(BitnessText(), sizeof(void *) == 8 ? " - 64-bit" : " - 32-bit");
}

TEST_F(KvTexts, DirModes)
{
    setDecimalSizes(false);
    // A size limit shows only in modes 6 and 8; mode 1 ignores its 5000.
    const std::tuple<int, qint64, const char *> rows[] = {
        {0, 0, "Separate files - Separate directories for drives"},
        {1, 5000, "Separate files - Full original directory structure"},
        {2, 0, "Separate files - One directory without full path"},
        {3, 0, "Separate files - Separated by root directory"},
        {4, 0, "Zip archive(s) - All files into one zip archive"},
        {5, 0, "Zip archive(s) - Separated by root directory"},
        {6, 1LL << 30, "Zip archive(s) - Separated by drive and subdirectory (<= 1.00 GiB)"},
        {7, 0, "Zip archive(s) - Separated by subdirectory"},
        {8, 2048, "Zip archive(s) (<= 2.00 KiB)"},
    };
    for (const auto &[mode, size, text] : rows)
        EXPECT_EQ(DirModeText(mode, size), text) << mode;
}

TEST_F(KvTexts, BackupModes)
{
    QTemporaryDir dir;
    // ArchBit and UseArch count here together with ClearDest=1: the first alone means full, the
    // second alone differential, both incremental. The incremental row also carries SyncMode=2,
    // which must not win. An unknown SyncMode such as 9 reads as Off.
    const std::pair<const char *, const char *> rows[] = {
        {"", "Backup mode: Update"},
        {"ClearDest=1\n", "Backup mode: Update"},
        {"ClearDest=1\nArchBit=1\n", "Backup mode: Full (new)"},
        {"ClearDest=1\nUseArch=1\n", "Backup mode: Differential"},
        {"ClearDest=1\nArchBit=1\nUseArch=1\nSyncMode=2\n", "Backup mode: Incremental"},
        {"SyncMode=0\n", "Backup mode: Update"},
        {"SyncMode=1\n", "Update/Synchronize - All files"},
        {"SyncMode=2\n", "Update/Synchronize - Selected files, retain other"},
        {"SyncMode=3\n", "Update/Synchronize - Selected files, delete other"},
        {"SyncMode=9\n", "Update/Synchronize - Off"},
    };
    int i = 0;
    for (const auto &[keys, text] : rows) {
        SCOPED_TRACE(keys);
        // A new file per row keeps keys of an earlier row out of the next one.
        const QString file = kvtest::writeTaskFile(dir, QStringLiteral("t%1.buj").arg(i++), QStringLiteral("[Global]\n") + QString::fromLatin1(keys));
        EXPECT_EQ(BackupModeText(file), text);
    }
}

TEST_F(KvTexts, PasswordKeyModes)
{
    // Lengths 15 and 16 sit on both sides of the step from mode 1 to mode 3.
    EXPECT_EQ(PwdKeyMode(QString()), 0);
    EXPECT_EQ(PwdKeyMode(QStringLiteral("a")), 1);
    EXPECT_EQ(PwdKeyMode(QString(15, u'x')), 1);
    EXPECT_EQ(PwdKeyMode(QString(16, u'x')), 3);
}

TEST_F(KvTexts, WaitSecondsKeepsEventsFlowing)
{
    // A zero timer fires only when events are processed, so a wait that merely slept would leave
    // this false.
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    WaitSeconds(1);
    EXPECT_TRUE(fired);
}
