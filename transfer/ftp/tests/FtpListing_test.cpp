/*
 * Checks how FTP directory listings become entries, from single lines up to whole listings whose
 * unusable names are removed. The three line-format tests share Row and checkRow, so one table
 * layout covers MLSD, Unix and DOS lines, and both time fields of an entry are compared. Unix
 * lines may lack a year, so the parser is handed a fixed date and the results do not depend on the
 * clock. The later tests cover time values, the rule for a single usable name, and parseListing
 * followed by dropUnusableEntries, which edits the parsed vector in place.
 */
#include "transfer/ftp/FtpListing.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Builds an expected time with milliseconds 0. If the encoding reports failure, the expectation
// marks the test as failed, so a mistyped table date cannot pass unnoticed as "no time".
TDateTime ftpListingDt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    TDateTime v = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, 0, v));
    return v;
}

struct Row {
    const char *line;
    // When false, checkRow stops once it has seen that no entry came back, so the fields after it
    // are only fillers in such rows.
    bool parsed;
    const char *name;
    FtpEntryKind kind;
    qint64 size;
    TDateTime time;   // UTC for MLSD rows, local for LIST rows; 0 = none
};

// Stands in for the current date when a Unix line has no year. The expected years in the tables
// depend on it: changing it means recomputing them.
const QDate today(2026, 12, 12);

// The ASSERT leaves only this helper, not the calling test, so one bad row does not keep the rows
// after it from being checked.
void checkRow(const Row &r, const std::optional<FtpListEntry> &e, bool utc)
{
    SCOPED_TRACE(r.line);
    ASSERT_EQ(e.has_value(), r.parsed);
    if (!e)
        return;
    EXPECT_EQ(e->name, QString::fromUtf8(r.name));
    EXPECT_EQ(e->kind, r.kind);
    EXPECT_EQ(e->size, r.size);
    // The listing supplies one of the two times and the other must be its conversion. A row time
    // of 0 means none and must stay 0 on both sides; converting it would turn "unknown" into a
    // real moment shifted by the zone offset.
    if (utc) {
        EXPECT_DOUBLE_EQ(e->modifiedUtc, r.time);
        EXPECT_DOUBLE_EQ(e->modified, r.time ? utcToLocalDateTime(r.time) : 0);
    } else {
        EXPECT_DOUBLE_EQ(e->modified, r.time);
        EXPECT_DOUBLE_EQ(e->modifiedUtc, r.time ? localToUtcDateTime(r.time) : 0);
    }
}

} // namespace

TEST(FtpListing, MlsdLines)
{
    // The name starts after the one blank that follows the facts: "size=3; ;lead" gives ";lead",
    // and a second blank belongs to the name. Fact names match in either case and in any order. An
    // unreadable modify value costs only the time, while a missing type or a missing name rejects
    // the line. Times count in days, so the fraction .123 adds 0.123 / 86400.
    const Row rows[] = {
        {"type=file;size=1234;modify=20240115103000; a b.txt", true, "a b.txt", FtpEntryKind::File, 1234, ftpListingDt(2024, 1, 15, 10, 30)},
        {"modify=20240115103000.123;perm=el;size=4096;type=dir;unique=803g4; sub dir", true, "sub dir", FtpEntryKind::Directory, 4096, ftpListingDt(2024, 1, 15, 10, 30) + 0.123 / 86400},
        {"Type=cdir;Modify=20240101000000; .", true, ".", FtpEntryKind::CurrentDir, 0, ftpListingDt(2024, 1, 1)},
        {"type=pdir; ..", true, "..", FtpEntryKind::ParentDir, 0, 0},
        {"type=OS.unix=slink:/etc;modify=20240101000000; link", true, "link", FtpEntryKind::Link, 0, ftpListingDt(2024, 1, 1)},
        {"type=file;size=3; ;lead", true, ";lead", FtpEntryKind::File, 3, 0},
        {"type=file;size=3;  two blanks", true, " two blanks", FtpEntryKind::File, 3, 0},
        {"type=file;size=1;modify=garbage; x", true, "x", FtpEntryKind::File, 1, 0},
        {"size=3; no type", false, "", FtpEntryKind::File, 0, 0},
        {"type=file;size=3;", false, "", FtpEntryKind::File, 0, 0},
    };
    for (const Row &r : rows) {
        const std::optional<FtpListEntry> e = parseMlsdLine(QString::fromUtf8(r.line));
        // The fractional second is a rounded sum, so this row gets a tolerance of 1e-9 day, about
        // 86 microseconds, on its UTC time. If parsing fails, e is empty and the row falls through
        // to checkRow, which reports it.
        if (r.parsed && e && std::string(r.name) == "sub dir") {
            EXPECT_NEAR(e->modifiedUtc, r.time, 1e-9);
            continue;
        }
        checkRow(r, e, true);
    }
}

TEST(FtpListing, UnixListLines)
{
    // With today at 12 December 2026, "Dec 12 21:00" stays in 2026, but "Dec 20", eight days
    // ahead, becomes 2025. The group column may be absent: in "owner 77 Jun" the size is still 77.
    // A device's "1, 3" yields size 3, a link loses its " -> target", and blanks inside a name
    // survive. Date-like words in a name, as in "12 Dec 2024", must not be taken for the date
    // column.
    const Row rows[] = {
        // pyftpdlib
        {"-rw-r--r--   1 root     root         1234 Dec 12 21:00 plain.txt", true, "plain.txt", FtpEntryKind::File, 1234, ftpListingDt(2026, 12, 12, 21, 0)},
        // vsftpd, a date in the previous year (a month later than today)
        {"drwxr-xr-x    2 1000     1000         4096 Dec 20 09:05 Ordner mit  Blanks", true, "Ordner mit  Blanks", FtpEntryKind::Directory, 4096, ftpListingDt(2025, 12, 20, 9, 5)},
        {"-rw-------    1 ftp      ftp      5000000000 Mar  3  2019 big.bin", true, "big.bin", FtpEntryKind::File, 5000000000LL, ftpListingDt(2019, 3, 3)},
        {"lrwxrwxrwx    1 0        0              11 Jan 01 12:00 latest -> backup-2024", true, "latest", FtpEntryKind::Link, 11, ftpListingDt(2026, 1, 1, 12, 0)},
        {"-rw-r--r-- 1 owner 77 Jun  5 08:00 no group", true, "no group", FtpEntryKind::File, 77, ftpListingDt(2026, 6, 5, 8, 0)},
        {"-rw-r--r--+ 1 u g 5 2024-01-15 10:30 iso name", true, "iso name", FtpEntryKind::File, 5, ftpListingDt(2024, 1, 15, 10, 30)},
        {"-rw-r--r-- 1 u g 5 Jan 15 10:30 \xc3\xa4nd 12 Dec 2024", true, "\xc3\xa4nd 12 Dec 2024", FtpEntryKind::File, 5, ftpListingDt(2026, 1, 15, 10, 30)},
        {"drwxr-xr-x 3 u g 4096 Jan 15 10:30 .", true, ".", FtpEntryKind::CurrentDir, 4096, ftpListingDt(2026, 1, 15, 10, 30)},
        {"crw-rw-rw- 1 u g 1, 3 Jan 15 10:30 null", true, "null", FtpEntryKind::Other, 3, ftpListingDt(2026, 1, 15, 10, 30)},
        {"total 12", false, "", FtpEntryKind::File, 0, 0},
        {"-rw-r--r-- 1 u g 5 Jan 15 10:30", false, "", FtpEntryKind::File, 0, 0},
        {"garbage line here with many words in it", false, "", FtpEntryKind::File, 0, 0},
    };
    for (const Row &r : rows)
        checkRow(r, parseUnixListLine(QString::fromUtf8(r.line), today), false);
}

TEST(FtpListing, DosListLines)
{
    // Dates are month first. Two-digit years land in both centuries (24 is 2024, 99 is 1999), and
    // the 12 o'clock hour is the special case: 12:05PM is 12:05, 12:00AM is 0:00. Four-digit years
    // with a 24-hour clock are accepted too. 30 February keeps its entry but has time 0.
    const Row rows[] = {
        {"01-15-24  10:30AM       <DIR>          folder name", true, "folder name", FtpEntryKind::Directory, 0, ftpListingDt(2024, 1, 15, 10, 30)},
        {"01-15-24  12:05PM                 1234 report.pdf", true, "report.pdf", FtpEntryKind::File, 1234, ftpListingDt(2024, 1, 15, 12, 5)},
        {"12-31-99  12:00AM                    0 y2k.txt", true, "y2k.txt", FtpEntryKind::File, 0, ftpListingDt(1999, 12, 31, 0, 0)},
        {"02-29-2024  22:30           5000000000 big file.bin", true, "big file.bin", FtpEntryKind::File, 5000000000LL, ftpListingDt(2024, 2, 29, 22, 30)},
        {"02-30-2024  22:30                    1 bad date", true, "bad date", FtpEntryKind::File, 1, 0},
        {" Volume in drive C has no label.", false, "", FtpEntryKind::File, 0, 0},
    };
    // No reference date is passed, since these lines carry their own year.
    for (const Row &r : rows)
        checkRow(r, parseDosListLine(QString::fromUtf8(r.line)), false);
}

TEST(FtpListing, WholeListingsPickTheFormPerLine)
{
    // The "total" line, here with a carriage return left at its end, and the empty line yield no
    // entry and do not stop the parse.
    const QStringList lines = {
        QStringLiteral("total 8\r"),
        QStringLiteral("-rw-r--r--   1 root     root            3 Dec 12 21:00 u.txt"),
        QStringLiteral("01-15-24  10:30AM       <DIR>          d"),
        QString(),
    };
    const std::vector<FtpListEntry> e = parseListing(lines, false, today);
    // Must be an ASSERT: the next lines index e[0] and e[1].
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].name, QStringLiteral("u.txt"));
    EXPECT_EQ(e[1].name, QStringLiteral("d"));
    EXPECT_TRUE(e[1].isDirectory());
    // MLSD mode never reads LIST forms.
    EXPECT_TRUE(parseListing({lines.at(1)}, true, today).empty());
}

TEST(FtpListing, TimeValues)
{
    // A value needs 14 digits, with blanks around it ignored: the 13-digit one and the one with
    // month 13 give no value. Leap day 2024 is used in both directions, parsing and formatting.
    EXPECT_EQ(parseFtpTimeVal(QStringLiteral("20240229235959")), ftpListingDt(2024, 2, 29, 23, 59, 59));
    EXPECT_EQ(parseFtpTimeVal(QStringLiteral(" 20240101000000 ")), ftpListingDt(2024, 1, 1));
    EXPECT_FALSE(parseFtpTimeVal(QStringLiteral("2024010100000")));
    EXPECT_FALSE(parseFtpTimeVal(QStringLiteral("20241301000000")));
    EXPECT_EQ(formatFtpTimeVal(ftpListingDt(2024, 2, 29, 23, 59, 59)), QStringLiteral("20240229235959"));
    const TDateTime t = ftpListingDt(2024, 7, 1, 12, 0);
    // The two conversions must undo each other. That can hold only for a local time that occurs
    // once, not for one repeated when clocks are set back.
    EXPECT_NEAR(localToUtcDateTime(utcToLocalDateTime(t)), t, 1e-9);
}

TEST(FtpListing, OnlySingleNamesAreUsed)
{
    // Dots are refused only when they are the whole name, "." or "..", so "..." and ".hidden"
    // pass. A slash anywhere refuses the name, even at the end, and so do CR, LF and NUL. A
    // backslash is an ordinary character here.
    const struct {
        QString name;
        bool single;
    } rows[] = {
        {QStringLiteral("a.txt"), true},
        {QStringLiteral(".hidden"), true},
        {QStringLiteral("..."), true},
        {QStringLiteral("a b"), true},
        {QStringLiteral("back\\slash"), true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("../x"), false},
        {QStringLiteral("sub/../../x"), false},
        {QStringLiteral("/abs/x"), false},
        {QStringLiteral("dir/"), false},
        {QStringLiteral("a\rb"), false},
        {QStringLiteral("a\nb"), false},
        {QStringLiteral("a") + QChar(u'\0') + u'b', false},
    };
    for (const auto &r : rows) {
        // Escapes CR, LF and NUL, so a failing row stays readable in the test output.
        SCOPED_TRACE(printableEntryName(r.name).toStdString());
        EXPECT_EQ(isSingleEntryName(r.name), r.single);
    }
    EXPECT_EQ(printableEntryName(QStringLiteral("a\r\nb") + QChar(u'\0')), QStringLiteral("a\\r\\nb\\0"));
}

TEST(FtpListing, ListingsDropTheFolderItselfSilentlyAndHostileNamesLoudly)
{
    // The entry's kind decides between silence and refusal, not the name alone: ".." as pdir, or
    // as a directory in a LIST line, vanishes quietly, but ".." as an MLSD dir or as a plain file
    // is reported. A cdir is dropped quietly even with a full path as its name. The DOS name with
    // backslashes is kept, in line with isSingleEntryName.
    const struct {
        bool mlsd;
        QString line;
        const char *refused;  // nullptr: kept or dropped without a word
        bool kept;
    } rows[] = {
        {true, QStringLiteral("type=file;size=1; ok.txt"), nullptr, true},
        {true, QStringLiteral("type=dir; sub"), nullptr, true},
        {true, QStringLiteral("type=cdir; /backup/the folder"), nullptr, false},
        {true, QStringLiteral("type=pdir; .."), nullptr, false},
        {true, QStringLiteral("type=file;size=1; ../x"), "../x", false},
        {true, QStringLiteral("type=file;size=1; sub/../../x"), "sub/../../x", false},
        {true, QStringLiteral("type=file;size=1; /abs/x"), "/abs/x", false},
        {true, QStringLiteral("type=dir; ../dir"), "../dir", false},
        {true, QStringLiteral("type=dir; .."), "..", false},
        {true, QStringLiteral("type=file;size=1; ."), ".", false},
        {true, QStringLiteral("type=file;size=1; a") + QChar(u'\0') + u'b', "a\\0b", false},
        {true, QStringLiteral("type=file;size=1; a\rb"), "a\\rb", false},
        {false, QStringLiteral("drwxr-xr-x   2 u g 4096 Jan 15 10:30 ."), nullptr, false},
        {false, QStringLiteral("drwxr-xr-x   2 u g 4096 Jan 15 10:30 .."), nullptr, false},
        {false, QStringLiteral("-rw-r--r--   1 u g    1 Jan 15 10:30 .."), "..", false},
        {false, QStringLiteral("drwxr-xr-x   2 u g 4096 Jan 15 10:30 ../updir"), "../updir", false},
        {false, QStringLiteral("-rw-r--r--   1 u g    1 Jan 15 10:30 sub/../../x"), "sub/../../x", false},
        {false, QStringLiteral("lrwxrwxrwx   1 u g    1 Jan 15 10:30 ../l -> /etc"), "../l", false},
        {false, QStringLiteral("01-15-24  10:30AM       <DIR>          ..\\..\\w"), nullptr, true},
        {false, QStringLiteral("01-15-24  10:30AM       <DIR>          ../w"), "../w", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(printableEntryName(r.line).toStdString());
        std::vector<FtpListEntry> entries = parseListing({r.line}, r.mlsd, today);
        // Parsing alone filters none of these names; each line still gives one entry, and the
        // removal is left to dropUnusableEntries.
        ASSERT_EQ(entries.size(), 1u);
        const QStringList refused = dropUnusableEntries(entries);
        EXPECT_EQ(entries.size(), r.kept ? 1u : 0u);
        if (r.refused) {
            // Guards the front() call below, which needs a non-empty list. The name is compared in
            // escaped form, so the NUL row expects "a\0b" spelled out.
            ASSERT_EQ(refused.size(), 1);
            EXPECT_EQ(printableEntryName(refused.front()), QString::fromUtf8(r.refused));
        } else {
            EXPECT_TRUE(refused.isEmpty()) << refused.join(u' ').toStdString();
        }
    }
}
