#include "taskeditor/model/PickedFiles.h"

#include <gtest/gtest.h>

using namespace kv;

// Names with wildcards, bars, brackets, dots and case variants: each picked name matches itself
// and nothing else, in a folder filter (which would append ".*") and a file filter alike.
TEST(PickedFiles, EachPickedNameMatchesOnlyItself)
{
    const QStringList picked{"x*y", "p|q", "[a]", "v1.0 (final)+.txt", "^$\\{}", "readme"};
    const QStringList others{"xay", "X*Y", "p", "q", "a", "[A]", "v1.0 (final)+.txt.bak", "readme.txt", "README",
                             "x*y.z", "p|q|r"};
    for (const bool fileFilter : {false, true}) {
        SCOPED_TRACE(fileFilter);
        TTextFilter filter(fileFilter, true);
        SetPickedFiles(filter, picked, false);
        for (const QString &name : picked)
            EXPECT_TRUE(filter.MatchesFilter(name)) << name.toStdString();
        for (const QString &name : others)
            EXPECT_FALSE(filter.MatchesFilter(name)) << name.toStdString();
        EXPECT_EQ(PickedFiles(filter), picked);
        SetPickedFiles(filter, picked, true);
        EXPECT_FALSE(filter.MatchesFilter(QStringLiteral("x*y")));
        EXPECT_TRUE(filter.MatchesFilter(QStringLiteral("xay")));
    }
}

TEST(PickedFiles, AHandWrittenMaskListReadsAsItsEntries)
{
    TTextFilter filter(false, true);
    filter.SetMode(fmExclude);
    filter.SetFilter(QStringLiteral("a|b"));
    EXPECT_EQ(PickedFiles(filter), (QStringList{"a", "b"}));
    filter.SetFilter(QString());
    EXPECT_TRUE(PickedFiles(filter).isEmpty());
    // A hand-written expression shows as itself.
    filter.SetRegular(true);
    filter.SetFilter(QStringLiteral("^a.*"));
    EXPECT_EQ(PickedFiles(filter), QStringList{"^a.*"});
    // No names: every file.
    SetPickedFiles(filter, {}, false);
    EXPECT_FALSE(filter.Regular());
    EXPECT_TRUE(filter.MatchesFilter(QStringLiteral("anything")));
}

TEST(PickedFiles, AddingKeepsOneEntryPerExactName)
{
    QStringList list{"a", "B"};
    EXPECT_EQ(AddPickedFiles(list, {"a", "b", "c", "c"}), 2);
    EXPECT_EQ(list, (QStringList{"a", "B", "b", "c"}));
}
