#include "taskeditor/model/DirHints.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(DirHints, OneLineBelowOrTheWholeTextInTwoLines)
{
    const QString text = QStringLiteral("/home/me/Docs\n   12 files totaling 3 MiB");
    const QString placeholder = QStringLiteral("%documents%/Work\n   2 files totaling 10 KiB");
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
