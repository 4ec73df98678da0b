#include "backup/task/SecCopyNaming.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/tests/FoundationTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kv;

namespace {

// 5 March 2024, 14:07:09.
class FixedClock : public PlaceholderEnvironment
{
public:
    QDateTime currentDateTime() const override { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)); }
    QString userName() const override { return QStringLiteral("u"); }
    QString computerName() const override { return QStringLiteral("c"); }
    QString folder(PlaceholderFolder) const override { return {}; }
    QString environmentVariable(const QString &) const override { return {}; }
};

FILETIME fileTime(int y, int mo, int d, int h, int mi)
{
    TDateTime dt = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, 0, 0, dt));
    return DateTimeToFileTime(dt);
}

} // namespace

TEST(SecCopyNaming, DecodesAndEncodesTheStoredSuffix)
{
    struct Row {
        const char *stored;
        const char *suffix;
        int maxHist, minHist, age;
        const char *encoded; // what the values encode to
    };
    const Row rows[] = {
        {"bak-#3/4/2", "bak-#", 3, 2, 4, "bak-#3/4/2"},
        {"bak/4/1", "bak", 1, 1, 4, "bak/4/1"},
        {"bak", "bak", 1, 1, 0, "bak"},
        {"bak-#12", "bak-#", 12, 1, 0, "bak-#12"},
        {"bak-#0", "bak-#", 1, 1, 0, "bak-#"},
        {"bak-#3", "bak-#", 3, 1, 0, "bak-#3"},
        {"bak-#3/x/2", "bak-#", 3, 2, 0, "bak-#3"},
        {"bak-#3/4/", "bak-#", 3, 1, 4, "bak-#3/4/1"},
        {"bak/4", "bak", 1, 1, 0, "bak"},
        {"", "", 1, 1, 0, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.stored);
        QString suffix = QString::fromLatin1(row.stored);
        int maxHist = -1, minHist = -1, age = -1;
        DecodeSecSuffix(suffix, maxHist, minHist, age);
        EXPECT_EQ(suffix, QString::fromLatin1(row.suffix));
        EXPECT_EQ(maxHist, row.maxHist);
        EXPECT_EQ(minHist, row.minHist);
        EXPECT_EQ(age, row.age);
        EXPECT_EQ(EncodeSecSuffix(suffix, maxHist, minHist, age), QString::fromLatin1(row.encoded));
    }
}

TEST(SecCopyNaming, MasksFixedPartsAndSuffixTests)
{
    const kvtest::ProgramEnvironmentChange defaults(
        [](TProgramEnvironment &e) { e.CurrentFileDateFormat = FileDateFormats[0]; });
    EXPECT_EQ(MakeSuffixMask(QStringLiteral(".bak-%FDATE%")), QStringLiteral(R"(.bak-????-??-??-??-??)"));
    EXPECT_EQ(MakeSuffixMask(QStringLiteral("%bdate%_%btime%")), QStringLiteral(R"(????-??-??_??-??-??)"));
    EXPECT_EQ(MakeSuffixMask(QString()), QString());
    EXPECT_EQ(MakeSyncSuffixMask(QString()),
              ProgramEnvironment()->ProgramSettings.SecCopySettings.SyncSuffix);
    EXPECT_EQ(MakeSyncSuffixMask(QStringLiteral("s-%bdate%")), QStringLiteral(R"(s-????-??-??)"));

    EXPECT_EQ(FixedSuffixPart(QStringLiteral("bak-%fdate%")), QStringLiteral("bak-"));
    EXPECT_EQ(FixedSuffixPart(QStringLiteral("bak-#")), QStringLiteral("bak-"));
    EXPECT_EQ(FixedSuffixPart(QStringLiteral("%bdate%-bak")), QString());
    EXPECT_EQ(FixedSuffixPart(QStringLiteral("bak")), QStringLiteral("bak"));

    EXPECT_FALSE(HasSecSuffix(QStringLiteral("a.2024-01-01-bak.txt"), QStringLiteral("%bdate%-bak"), false));
    EXPECT_TRUE(HasSecSuffix(QStringLiteral("report.BAK.docx"), QStringLiteral("bak"), true));
    EXPECT_FALSE(HasSecSuffix(QStringLiteral("report.bak"), QStringLiteral("bak"), true));
    EXPECT_TRUE(HasSecSuffix(QStringLiteral("report.bak"), QStringLiteral("bak"), false));
}

TEST(SecCopyNaming, RemovesTheSuffix)
{
    struct Row {
        const char *name, *suffix, *original;
    };
    const Row rows[] = {
        {"report.bak.docx", "bak", "report.docx"},
        {"report.bak-2024-03-05-14-07.docx", "bak-%fdate%", "report.docx"},
        {"report.bak-2.docx", "bak-#", "report.docx"},
        {"report.docx", "bak", "report.docx"},
        {"a.bak.tar.gz", "bak", "a.tar.gz"},
        {"a.BAK", "bak", "a"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RemoveSecSuffix(QString::fromLatin1(row.name), QString::fromLatin1(row.suffix)),
                  QString::fromLatin1(row.original));
    }
}

TEST(SecCopyNaming, ExpandsPlaceholdersWithTheFileTimeAndTheClock)
{
    const FixedClock clock;
    const FILETIME ft = fileTime(2023, 12, 31, 23, 5);
    const struct {
        int format;
        const char *expected;
    } formats[] = {{0, "bak-2023-12-31-23-05"}, {1, "bak-2023-12-31_23-05"}, {2, "bak-20231231_2305"}};
    for (const auto &f : formats) {
        SCOPED_TRACE(f.format);
        TProgramEnvironment program;
        program.CurrentFileDateFormat = FileDateFormats[size_t(f.format)];
        EXPECT_EQ(ExpandBakFileSuffix(QStringLiteral("bak-%FDate%"), ft, program, clock),
                  QString::fromLatin1(f.expected));
        const kvtest::ProgramEnvironmentChange published([&](TProgramEnvironment &e) { e = program; });
        EXPECT_EQ(ExpandBakFileSuffix(QStringLiteral("bak-%FDate%"), ft, clock), QString::fromLatin1(f.expected));
    }
    EXPECT_EQ(ExpandBakSuffix(QStringLiteral("b_%bdate%_%btime%"), clock), QStringLiteral("b_2024-03-05_14-07-09"));
    EXPECT_EQ(ExpandBakSuffix(QStringLiteral("%fdate%"), clock), QStringLiteral("%fdate%"));
    EXPECT_EQ(ExpandBakSuffix(QString(), clock),
              ProgramEnvironment()->ProgramSettings.SecCopySettings.BakSuffix);
    EXPECT_EQ(ExpandBakFileSuffix(QString(), ft, clock),
              ProgramEnvironment()->ProgramSettings.SecCopySettings.BakSuffix);
    EXPECT_EQ(ExpandSyncDirSuffix(QStringLiteral("old-%bdate%"), ft, clock), QStringLiteral("-old-2024-03-05"));
    EXPECT_EQ(ExpandSyncDirSuffix(QString(), ft, clock), QString());
    EXPECT_EQ(ExpandFtpSyncDirSuffix(QStringLiteral("%fdate%-%bdate%"), clock), QStringLiteral("-%fdate%-2024-03-05"));
    EXPECT_EQ(ExpandSyncFileSuffix(QStringLiteral("s"), ft, clock), QStringLiteral(".s"));
    EXPECT_EQ(ExpandSyncFileSuffix(QString(), ft, clock), QString());
}

TEST(SecCopyNaming, SyncCopyNamesAndTheirRecognition)
{
    const FixedClock clock;
    const FILETIME ft = fileTime(2024, 1, 2, 3, 4);
    EXPECT_EQ(MakeSyncCopyName(QStringLiteral("report.docx"), QStringLiteral("+old"), ft, clock),
              QStringLiteral("report.docx.old"));
    EXPECT_EQ(MakeSyncCopyName(QStringLiteral("report.docx"), QStringLiteral("sync"), ft, clock),
              QStringLiteral("report.sync.docx"));
    EXPECT_EQ(MakeSyncCopyName(QStringLiteral("report.docx"), QStringLiteral("sync-%bdate%"), ft, clock),
              QStringLiteral("report.sync-2024-03-05.docx"));
    EXPECT_EQ(MakeSyncCopyName(QStringLiteral("report.docx"), QString(), ft, clock), QStringLiteral("report.docx"));
    EXPECT_EQ(MakeSyncCopyName(QStringLiteral("report.docx"), QStringLiteral("+"), ft, clock),
              QStringLiteral("report.docx"));

    struct Row {
        const char *name, *suffix;
        bool zip, gz, enc;
        bool notCopy;
    };
    const Row rows[] = {
        {"report.sync.docx", "sync", false, false, false, false},
        {"report.sync", "sync", false, false, false, false},
        {"report.docx", "sync", false, false, false, true},
        {"report.docx.old.gz", "+old", false, true, false, false},
        {"report.docx.old.gze", "+old", false, true, false, false},
        {"report.docx.old", "+old", false, false, false, false},
        {"report.docx.old.zip", "+old", true, false, false, false},
        {"report.docx.zip", "+old", true, false, false, true},
        {"report.docx.old.enc", "+old", false, false, true, false},
        {"r.sync-2024-01-01.txt", "sync-%bdate%", false, false, false, false},
        {"r.sync-2024.txt", "sync-%bdate%", false, false, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(NotSyncSecCopy(QString::fromLatin1(row.name), QString::fromLatin1(row.suffix), row.zip, row.gz,
                                 row.enc),
                  row.notCopy);
    }
}

TEST(SecCopyNaming, ExtractsDates)
{
    TDateTime d = -1;
    EXPECT_FALSE(TryExtractDate(QStringLiteral("~bak-2024-02-30"), 6, d));
    EXPECT_EQ(d, 0);
    EXPECT_TRUE(TryExtractDate(QStringLiteral("~bak-2024x03y05"), 6, d));
    TDateTime expected = 0;
    ASSERT_TRUE(TryEncodeDateTime(2024, 3, 5, 0, 0, 0, 0, expected));
    EXPECT_EQ(d, expected);
    EXPECT_FALSE(TryExtractDate(QStringLiteral("~bak-2024-03"), 6, d));
    EXPECT_FALSE(TryExtractDate(QStringLiteral("abcd-ef-gh"), 1, d));
    quint32 unix = 1;
    EXPECT_TRUE(TryExtractUnixDate(QStringLiteral("1970-01-02"), 1, unix));
    EXPECT_EQ(unix, 86400u);
    EXPECT_FALSE(TryExtractUnixDate(QStringLiteral("1970-13-02"), 1, unix));
    EXPECT_EQ(unix, 0u);
}

TEST(SecCopyNaming, DefaultsAndTaskPresets)
{
    TSecSettings bak;
    InitBakSecSettings(bak);
    EXPECT_EQ(bak.DirMode, sdNone);
    EXPECT_EQ(bak.DirPrefix, QStringLiteral("~"));
    EXPECT_EQ(bak.DirSuffix, QStringLiteral("bak"));
    EXPECT_EQ(bak.FileSuffix, QStringLiteral("bak"));
    EXPECT_EQ(bak.MaxHist, 1);
    TSecSettings sync;
    InitSyncSecSettings(sync);
    EXPECT_EQ(sync.DirPrefix, QStringLiteral("_"));
    EXPECT_TRUE(sync.DirSuffix.isEmpty());
    EXPECT_EQ(sync.FileSuffix, QStringLiteral("sync"));

    struct Row {
        const char *global;
        const char *bakPrefix, *bakSuffix, *syncPrefix, *syncSuffix;
    };
    const Row rows[] = {
        {"", "~bak", "bak", "_sync", "sync"},
        {"BakPrefix=@\r\nBakSuffix=old-#3/4/2\r\nSyncPrefix=$\r\nSyncSuffix=gone\r\n", "@bak", "old-#3", "$sync", "gone"},
        {"BakSuffix=v/2/1\r\n", "~bak", "v", "_sync", "sync"},
        {"BakSuffix=v-#5\r\n", "~bak", "v-#", "_sync", "sync"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.global);
        const QString text = QStringLiteral("[Global]\r\n") + QString::fromLatin1(row.global);
        auto ini = std::make_unique<TMemIniFile>(QString{});
        ini->LoadFromData(QByteArray("\xFF\xFE", 2)
                          + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2));
        TSecSettings b, s;
        b.MaxHist = 7;
        b.Selection = TSecSelections{ssDirs};
        ReadTaskSecSettings(*ini, b, s);
        EXPECT_EQ(b.DirPrefix, QString::fromLatin1(row.bakPrefix));
        EXPECT_EQ(b.FileSuffix, QString::fromLatin1(row.bakSuffix));
        EXPECT_EQ(s.DirPrefix, QString::fromLatin1(row.syncPrefix));
        EXPECT_EQ(s.FileSuffix, QString::fromLatin1(row.syncSuffix));
        EXPECT_EQ(b.MaxHist, 7);
        EXPECT_TRUE(b.Selection.isEmpty());
    }
}

// A run names its security copies with the settings it started with: a file-date format and
// presets the program publishes meanwhile reach only the next run.
TEST(SecCopyNaming, ARunKeepsTheEnvironmentItCaptured)
{
    const kvtest::ProgramEnvironmentChange restore([](TProgramEnvironment &e) {
        e.CurrentFileDateFormat = FileDateFormats[0];
        e.ProgramSettings.SecCopySettings.BakSuffix = QStringLiteral("bak");
    });
    const FixedClock clock;
    const FILETIME ft = fileTime(2023, 12, 31, 23, 5);
    const TProgramEnvironmentPtr run = ProgramEnvironment(); // what a run captures at its start

    TKvSecCopySettings settings; // the settings dialog: another format, another suffix
    settings.SetFileDateFormat(2);
    ChangeProgramEnvironment(
        [](TProgramEnvironment &e) { e.ProgramSettings.SecCopySettings.BakSuffix = QStringLiteral("old"); });

    const QString suffix = QStringLiteral("bak-%fdate%");
    EXPECT_EQ(ExpandBakFileSuffix(suffix, ft, *run, clock), QStringLiteral("bak-2023-12-31-23-05"));
    EXPECT_EQ(MakeSuffixMask(suffix, *run), QStringLiteral(R"(bak-????-??-??-??-??)"));
    EXPECT_EQ(ExpandBakSuffix(QString(), *run, clock), QStringLiteral("bak"));
    // The next run sees the new ones.
    EXPECT_EQ(ExpandBakFileSuffix(suffix, ft, clock), QStringLiteral("bak-20231231_2305"));
    EXPECT_EQ(ExpandBakSuffix(QString(), clock), QStringLiteral("old"));
    // Routines without a parameter read the run's environment on the run's thread.
    {
        const TProgramEnvironmentScope scope(run);
        EXPECT_EQ(ExpandBakFileSuffix(suffix, ft, clock), QStringLiteral("bak-2023-12-31-23-05"));
        EXPECT_EQ(MakeSyncSuffixMask(QStringLiteral("%fdate%")), QStringLiteral(R"(????-??-??-??-??)"));
    }
    EXPECT_EQ(MakeSyncSuffixMask(QStringLiteral("%fdate%")), QStringLiteral(R"(????????_????)"));
}
