/*
 * Checks the wording shown for a directory entry of a task, with tables of inputs and expected
 * texts. DirListHint turns an entry's text into a hint with a flag, and SubDirMarkHint explains
 * the bracketed mark, which must also appear in what SelectionSummary gives for the same list.
 */
#include "taskeditor/model/DirHints.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(DirHints, OneLineBelowOrTheWholeTextInTwoLines)
{
    const QString text = QStringLiteral("/home/me/Docs\n   12 files totaling 3 MiB");
    const QString placeholder = QStringLiteral("%documents%/Work\n   2 files totaling 10 KiB");
    // An unavailable directory wins over the shortened flag. Otherwise the second line alone,
    // without its indent, is enough, unless the text was shortened or its path holds a
    // placeholder; then both lines come back and the flag is true.
    const struct {
        QString text;
        bool available, shortened;
        TDirHint hint;
    } cases[] = {
        {text, true, false, {QStringLiteral("12 files totaling 3 MiB"), false}},
        {text, true, true, {text, true}},
        {placeholder, true, false, {placeholder, true}},
        {text, false, true, {QStringLiteral("not available"), false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(DirListHint(c.text, c.available, c.shortened), c.hint);
    }
}

// The folder mark of an entry in words: its sign is the mode, its number the tagged folders.
TEST(DirHints, TheFolderMarkInWords)
{
    // In the sdmFiles row the two tagged folders do not count: the mode alone decides the mark.
    const struct {
        TSubDirMode mode;
        bool includeDirs;
        int tagged;
        const char *hint;
    } cases[] = {
        {sdmNormal, false, 0, ""},
        {sdmNormal, false, 1, "[-1]: 1 tagged subdirectory is not backed up"},
        {sdmNormal, false, 3, "[-3]: 3 tagged subdirectories are not backed up"},
        {sdmNormal, true, 0, "[+0]: no subdirectory is tagged to be backed up"},
        {sdmNormal, true, 1, "[+1]: only 1 tagged subdirectory is backed up"},
        {sdmNormal, true, 2, "[+2]: only 2 tagged subdirectories are backed up"},
        {sdmFiles, false, 2, "[F]: single files chosen in this directory"},
        {sdmPortable, false, 0, "[P]: a portable program directory"},
    };
    for (const auto &c : cases) {
        TExtensionList dir(TTimePeriod{}, c.mode);
        dir.SPath = QStringLiteral("/src");
        dir.IncludeDirs = c.includeDirs;
        for (int i = 0; i < c.tagged; ++i)
            dir.SubDirList.Add(QStringLiteral("/src/d%1").arg(i));
        SCOPED_TRACE(c.hint);
        EXPECT_EQ(SubDirMarkHint(dir), QString::fromLatin1(c.hint));
        // The entry text carries the mark the hint explains.
        const QString mark = QString::fromLatin1(c.hint).section(u':', 0, 0);
        // The first row has no mark, and a search for an empty string would succeed in whatever
        // text it got.
        if (!mark.isEmpty())
            EXPECT_TRUE(SelectionSummary(dir, false).contains(mark)) << qPrintable(SelectionSummary(dir, false));
    }
}
