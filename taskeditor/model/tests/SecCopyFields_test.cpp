// The naming dialogs' fields loaded from and written back to the copy settings.
#include "taskeditor/model/SecCopyFields.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Builds copy settings with the fixed prefix "~". The default limits of 1 mean a single kept copy,
// so a row has to raise AMax to get a history.
TSecSettings sec(TSecDirMode AMode, const char *ASuffix, int AMax = 1, int AMin = 1, int AWeeks = 0)
{
    TSecSettings s;
    s.DirMode = AMode;
    s.DirPrefix = QStringLiteral("~");
    s.FileSuffix = QString::fromLatin1(ASuffix);
    s.MaxHist = AMax;
    s.MinHist = AMin;
    s.AgeInWeeks = AWeeks;
    return s;
}

} // namespace

TEST(SecCopyFields, BackupCopiesLoad)
{
    // With a maximum of 3 the field shows the stem "bak" of "bak-#", as the number part belongs to
    // the history; with a maximum of 1 the suffix is shown unchanged. A stored mode that the
    // options do not offer is shown as the subfolder choice: sdRootDir for FTP and sdSepDir for
    // zip. sdRootDrive sets ByDrive only when the drive layout is in use; without it the plain
    // root choice remains.
    struct Row {
        const char *what;
        TBakOptions options;
        bool sepDrives;
        TSecSettings in;
        TSecLocation location;
        bool byDate;
        bool byDrive;
        const char *suffix;
    } rows[] = {
        {"history shows its stem", boDefault, false, sec(sdNone, "bak-#", 3), slOriginal, false, false, "bak"},
        {"one copy shows all", boDefault, false, sec(sdSubDir, "bak-#"), slSubDir, false, false, "bak-#"},
        {"ftp has no root", boFTP, false, sec(sdRootDir, "bak"), slSubDir, false, false, "bak"},
        {"date folders", boDefault, true, sec(sdRootDate, ""), slRoot, true, true, ""},
        {"drive without drive layout", boDefault, false, sec(sdRootDrive, "bak"), slRoot, false, false, "bak"},
        {"drive", boDefault, true, sec(sdRootDrive, "bak"), slRoot, false, true, "bak"},
        {"zip offers no separate folder", boZip, false, sec(sdSepDir, "bak"), slSubDir, false, false, "bak"},
    };
    for (const Row &row : rows) {
        const TSuffixFields f = LoadBakSuffixFields(row.options, row.sepDrives, row.in);
        EXPECT_EQ(f.Location, row.location) << row.what;
        EXPECT_EQ(f.ByDate, row.byDate) << row.what;
        EXPECT_EQ(f.ByDrive, row.byDrive) << row.what;
        EXPECT_EQ(f.Suffix, QString::fromLatin1(row.suffix)) << row.what;
    }
}

TEST(SecCopyFields, BackupCopiesSave)
{
    // Saving turns the fields back into a mode and a suffix. Leading dots are dropped and a
    // history gets its number: "..bak" with a maximum of 3 becomes "bak-#", and an emptied suffix
    // becomes "#" without a dash. Where date folders are chosen, the suffix "bak" is emptied, and
    // ByDate wins over ByDrive.
    struct Row {
        const char *what;
        TSuffixFields fields;
        TSecDirMode mode;
        const char *suffix;
        const char *prefix;
    } rows[] = {
        {"history with emptied suffix", {slOriginal, false, false, "~", "", 2, 1, 0}, sdNone, "#", "~"},
        {"history with a stem", {slSubDir, false, false, "old", "..bak", 3, 2, 4}, sdSubDir, "bak-#", "old"},
        {"one copy, emptied suffix", {slSubDir, false, false, "~", "", 1, 1, 0}, sdSubDir, "", "~"},
        {"date folders empty the suffix", {slRoot, true, true, "~", "bak", 1, 1, 2}, sdRootDate, "", "~"},
        {"drive", {slRoot, false, true, "~", "bak", 1, 1, 0}, sdRootDrive, "bak", "~"},
        {"root", {slRoot, false, false, "~", "bak", 1, 1, 0}, sdRootDir, "bak", "~"},
        {"in place keeps the prefix", {slOriginal, false, false, "x", "bak", 1, 1, 0}, sdNone, "bak", "pre"},
    };
    for (const Row &row : rows) {
        // The settings start with a mode and suffix that no row expects, so a value that
        // SaveBakSuffixFields fails to write shows up as a mismatch.
        TSecSettings s = sec(sdSepDir, "zzz");
        s.DirPrefix = QStringLiteral("pre");
        // The row is picked by its text, so renaming that row means changing this string as well.
        // It alone starts with the prefix "pre" and must keep it, because the field value "x" is
        // not taken over for copies in place.
        if (QByteArray(row.what) != "in place keeps the prefix")
            s.DirPrefix.clear();
        SaveBakSuffixFields(row.fields, QStringLiteral("~"), s);
        EXPECT_EQ(s.DirMode, row.mode) << row.what;
        EXPECT_EQ(s.FileSuffix, QString::fromLatin1(row.suffix)) << row.what;
        EXPECT_EQ(s.DirPrefix, QString::fromLatin1(row.prefix)) << row.what;
        EXPECT_EQ(s.MaxHist, row.fields.MaxHist) << row.what;
        EXPECT_EQ(s.AgeInWeeks, row.fields.Weeks) << row.what;
    }
}

TEST(SecCopyFields, OkRefusesUnusableSuffixes)
{
    // An empty suffix is refused beside the original but accepted in a subfolder. Slash, question
    // mark, bar, quote and tab are refused, while the percent signs of a placeholder pass.
    struct Row {
        TSecLocation location;
        const char *suffix;
        bool valid;
    } rows[] = {
        {slOriginal, "", false}, {slSubDir, "", true},    {slSubDir, "a/b", false},
        {slSubDir, "a?", false}, {slSubDir, "a|b", false}, {slSubDir, "old-%bdate%", true},
        {slSubDir, "a\"", false}, {slSubDir, "a\tb", false},
    };
    for (const Row &row : rows) {
        // Fields not set here keep their defaults, so a row varies the location and suffix alone.
        TSuffixFields f;
        f.Location = row.location;
        f.Suffix = QString::fromLatin1(row.suffix);
        EXPECT_EQ(BakSuffixValid(f), row.valid) << row.suffix;
    }
}

TEST(SecCopyFields, SynchronisationCopies)
{
    TSecSettings in = sec(sdSepDir, "sync");
    in.DirSuffix = QStringLiteral("%bdate%");
    // The first flag withdraws the separate folder, so the stored sdSepDir appears as a subfolder.
    // The second flag stands for the drive layout: without it a stored sdRootDrive still loads as
    // the root, but ByDrive stays off.
    EXPECT_EQ(LoadSyncSuffixFields(true, false, in).Location, slSubDir);
    EXPECT_EQ(LoadSyncSuffixFields(false, false, in).Location, slSepDir);
    EXPECT_EQ(LoadSyncSuffixFields(false, false, in).DirSuffix, QStringLiteral("%bdate%"));
    in.DirMode = sdRootDrive;
    EXPECT_TRUE(LoadSyncSuffixFields(false, true, in).ByDrive);
    EXPECT_FALSE(LoadSyncSuffixFields(false, false, in).ByDrive);
    EXPECT_EQ(LoadSyncSuffixFields(false, false, in).Location, slRoot);

    TSecSettings out;
    // Nothing is left of ".." once leading dots are dropped, so the default suffix "sync" steps
    // in, just as "_" replaces the empty prefix. The folder suffix is stored as typed.
    SaveSyncSuffixFields({slOriginal, false, "", "..", "-%bdate%"}, QStringLiteral("sync"), QStringLiteral("_"), out);
    EXPECT_EQ(out.DirMode, sdNone);
    EXPECT_EQ(out.FileSuffix, QStringLiteral("sync"));
    EXPECT_EQ(out.DirPrefix, QStringLiteral("_"));
    EXPECT_EQ(out.DirSuffix, QStringLiteral("-%bdate%"));
    // Saving into the same object again shows that the earlier values are replaced: ".+prev" loses
    // its dot, and the typed prefix "old" wins over the default.
    SaveSyncSuffixFields({slRoot, true, "old", ".+prev", ""}, QStringLiteral("sync"), QStringLiteral("_"), out);
    EXPECT_EQ(out.DirMode, sdRootDrive);
    EXPECT_EQ(out.FileSuffix, QStringLiteral("+prev"));
    EXPECT_EQ(out.DirPrefix, QStringLiteral("old"));
    EXPECT_TRUE(HasSuffixPlaceholder(QStringLiteral("x%FDate%")));
    // The "#" of a history number does not count as a placeholder.
    EXPECT_FALSE(HasSuffixPlaceholder(QStringLiteral("bak-#")));
}
