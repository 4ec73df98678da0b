/*
 * Checks how the option text of a shortcut is parsed into TShortcutOptions and written back in one
 * normal form. Reading accepts "/" or "-" and shortened names, and fills in defaults; writing uses
 * "-" and a fixed order. Unknown switches pass through Kept.
 */
#include "taskeditor/model/ShortcutOptions.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(ShortcutOptions, ReadAndWriteBackTable)
{
    struct Row { QString in; QString out; };
    // Empty input shows the defaults, -prompt:delay and -hide. The value in /end:reboot is not
    // known, so the switch is dropped, as is a word that is no switch, but the unknown -x stays at
    // the end. Beside -end:hybrid, -noaction is not written. The third row feeds the second one's
    // result back in and must get it unchanged.
    const Row rows[] = {
        {QString(), QStringLiteral(" -prompt:delay -hide")},
        {QStringLiteral(" /prompt:silent /hide /force"), QStringLiteral(" -prompt:silent -hide -force")},
        {QStringLiteral(" -prompt:silent -hide -force"), QStringLiteral(" -prompt:silent -hide -force")},
        {QStringLiteral("/p:w"), QStringLiteral(" -prompt:wait -hide")},
        {QStringLiteral("/e:sh"), QStringLiteral(" -prompt:delay -hide -end:shutdown")},
        {QStringLiteral("/end:reboot"), QStringLiteral(" -prompt:delay -hide")},
        {QStringLiteral("mytask -x"), QStringLiteral(" -prompt:delay -hide -x")},
        {QStringLiteral("/x"), QStringLiteral(" -prompt:delay -hide -x")},
        {QStringLiteral("/suspend:h /erractions:17 /noaction"),
         QStringLiteral(" -prompt:delay -hide -noaction -suspend:hibernate -erractions:17")},
        {QStringLiteral("/prompt:nonsense /end:lockdown"), QStringLiteral(" -prompt:delay -hide -end:lockdown")},
        {QStringLiteral("\"-logdir:/my logs\" /prompt:error"), QStringLiteral(" -prompt:error -hide \"-logdir:/my logs\"")},
        {QStringLiteral("-end:hybrid -parallel -noaction"), QStringLiteral(" -prompt:delay -parallel -hide -end:hybrid")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.in.toStdString());
        EXPECT_EQ(WriteShortcutOptions(ReadShortcutOptions(row.in)), row.out);
    }
}

TEST(ShortcutOptions, ReadValues)
{
    const TShortcutOptions v = ReadShortcutOptions(QStringLiteral("/prompt:q /end:logoff /erractions:3 /hide /parallel"));
    EXPECT_EQ(v.Status, 0);
    EXPECT_EQ(v.Action, TShortcutAction::Logoff);
    EXPECT_EQ(v.ActErr, 3);
    EXPECT_TRUE(v.Parallel);
    TShortcutOptions defaults;
    defaults.NoSplash = false;
    // Kept is not inherited: " -old" disappears and only this text's own " -force" is left,
    // whereas NoSplash, which the text does not set, stays false.
    defaults.Kept = QStringLiteral(" -old");
    EXPECT_FALSE(ReadShortcutOptions(QStringLiteral("-force"), defaults).NoSplash);
    EXPECT_EQ(ReadShortcutOptions(QStringLiteral("-force"), defaults).Kept, QStringLiteral(" -force"));
}
