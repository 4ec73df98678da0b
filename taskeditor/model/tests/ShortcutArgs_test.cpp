/*
 * Checks on plain strings how a shortcut's argument text is built and split again. One task
 * becomes its quoted path or a slot number, followed by -force and the options. Several tasks
 * share one text until a list file has to replace it.
 */
#include "taskeditor/model/ShortcutArgs.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(ShortcutArgs, OneTaskOrASlot)
{
    EXPECT_EQ(ShortcutTaskArgument(QStringLiteral("/t/My task.buj"), -1), QStringLiteral("\"/t/My task.buj\""));
    EXPECT_EQ(ShortcutTaskArgument(QStringLiteral("/t/x.buj"), 3), QStringLiteral("#3"));
    EXPECT_EQ(SingleShortcutArguments(QStringLiteral("#3"), QStringLiteral(" -prompt:delay -noaction")),
              QStringLiteral("#3 -force -prompt:delay -noaction"));
    EXPECT_EQ(SingleShortcutArguments(QStringLiteral("\"/t/a.buj\""), QString()), QStringLiteral("\"/t/a.buj\" -force"));
}

TEST(ShortcutArgs, TheListFileFromTextsOf1024Characters)
{
    const QString options = QStringLiteral("-prompt:quiet");
    // "\"" + name + "\"" + " -force " + options: 2 + n + 7 + 1 + 13 characters.
    const int fixed = 2 + 7 + 1 + int(options.size());
    // 1023 is the last length kept inline and 1024 the first that moves to the list file. fixed is
    // 23, so for 1023 the name gets 993 x's and has 1000 characters in all.
    for (const int length : {1023, 1024, 1500}) {
        const QString name = QStringLiteral("/t/") + QString(length - fixed - 3 - 4, u'x') + QStringLiteral(".buj");
        const TMultiShortcutArgs r = MultiShortcutArguments({name}, options, QStringLiteral("/t/Kv Bu.scopt"));
        if (length < 1024) {
            EXPECT_EQ(r.Arguments.size(), length);
            EXPECT_TRUE(r.ListFile.isEmpty());
            EXPECT_TRUE(r.ListLines.isEmpty());
        } else {
            EXPECT_EQ(r.Arguments, QStringLiteral("@\"/t/Kv Bu.scopt\"")) << length;
            EXPECT_EQ(r.ListFile, QStringLiteral("/t/Kv Bu.scopt"));
            // Each argument has its own line in the list, so the name stands without the quotes it
            // has inline.
            EXPECT_EQ(r.ListLines, (QStringList{name, QStringLiteral("-force"), options}));
        }
    }
}

TEST(ShortcutArgs, SeveralTasksAndSplitting)
{
    const TMultiShortcutArgs r =
        MultiShortcutArguments({QStringLiteral("/t/a b.buj"), QStringLiteral("/t/c.buj")}, QString(), QString());
    EXPECT_EQ(r.Arguments, QStringLiteral("\"/t/a b.buj\" \"/t/c.buj\" -force"));
    EXPECT_EQ(SplitShortcutArguments(r.Arguments),
              (QStringList{QStringLiteral("/t/a b.buj"), QStringLiteral("/t/c.buj"), QStringLiteral("-force")}));
    // A run of blanks separates only once, while a pair of quotes with nothing inside still counts
    // as an argument.
    EXPECT_EQ(SplitShortcutArguments(QStringLiteral("  a  \"\" b")), (QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")}));
}
