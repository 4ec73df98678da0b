#include "ui/dialogs/DialogRules.h"

#include "foundation/crypto/PasswordStrength.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(DialogRules, FilterEvaluationAndKindSwitches)
{
    EXPECT_EQ(ApplyFilterEvaluation(QStringLiteral("*.txt|*.doc"), true), QStringLiteral("+*.txt|*.doc"));
    EXPECT_EQ(ApplyFilterEvaluation(QStringLiteral("+*.txt|*.doc"), true), QStringLiteral("+*.txt|*.doc"));
    EXPECT_EQ(ApplyFilterEvaluation(QStringLiteral("+*.txt|*.doc"), false), QStringLiteral("*.txt|*.doc"));
    EXPECT_EQ(ApplyFilterEvaluation(QStringLiteral("*.txt"), false), QStringLiteral("*.txt"));
    EXPECT_TRUE(FilterUsesAnd(QStringLiteral("+a")));
    EXPECT_FALSE(FilterUsesAnd(QStringLiteral("a+")));
    const struct {
        const char *text;
        bool regular;
        const char *expected;
    } kinds[] = {
        {"*", true, "."},  {".", false, "*"},      {"*", false, "*"},
        {".", true, "."},  {"*.txt", true, "*.txt"}, {"a.b", false, "a.b"},
    };
    for (const auto &row : kinds) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MatchAllForKind(QLatin1String(row.text), row.regular), QLatin1String(row.expected));
    }
}

TEST(DialogRules, FilterLinesRoundTrip)
{
    EXPECT_EQ(FilterLines(QStringLiteral("+*.txt|*.doc")), (QStringList{QStringLiteral("*.txt"), QStringLiteral("*.doc")}));
    EXPECT_EQ(FilterLines(QString()), QStringList{QString()});
    EXPECT_EQ(JoinFilterLines({QString(), QStringLiteral("a"), QString(), QStringLiteral("b")}, false),
              QStringLiteral("a||b"));
    EXPECT_EQ(JoinFilterLines({QStringLiteral("a"), QStringLiteral("b")}, true), QStringLiteral("+a|b"));
    EXPECT_EQ(FilterExampleA(true) + FilterExampleB(true), QStringLiteral("\\DA+[bc]."));
    EXPECT_EQ(FilterExampleA(false) + FilterExampleB(false), QStringLiteral("*[ab]*"));
}

TEST(DialogRules, PasswordClosingChecks)
{
    using C = PasswordCheck;
    const struct {
        const char *name;
        const char *pwd;
        const char *rep;
        bool confirm;
        int minLen;
        C newPwd;
        C account;
    } rows[] = {
        {"no confirm: anything", "abc", "xyz", false, 8, C::Accepted, C::Accepted},
        {"equal and long enough", "abcdefgh", "abcdefgh", true, 8, C::Accepted, C::Accepted},
        {"different", "abcdefgh", "abcdefgi", true, 8, C::Mismatch, C::Mismatch},
        {"equal but short", "abcde", "abcde", true, 8, C::TooShort, C::TooShort},
        {"short and different", "abc", "xyz", true, 8, C::TooShort, C::TooShort},
        {"equal empty", "", "", true, 8, C::Accepted, C::TooShort},
        {"equal empty without minimum", "", "", true, 0, C::Accepted, C::Accepted},
        {"different without minimum", "a", "b", true, 0, C::Mismatch, C::Mismatch},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString pwd = QString::fromUtf8(row.pwd), rep = QString::fromUtf8(row.rep);
        EXPECT_EQ(CheckNewPassword(pwd, rep, row.confirm, row.minLen), row.newPwd);
        EXPECT_EQ(CheckAccountPassword(pwd, rep, row.confirm, row.minLen), row.account);
    }
}

TEST(DialogRules, QualityAndItsBar)
{
    const QString strong = QStringLiteral("Tr0ub4dor&3x!");
    EXPECT_EQ(PasswordQuality(QStringLiteral("Ab1!"), 8), 0);
    EXPECT_EQ(PasswordQuality(strong, 8), GetPasswordStrength(strong));
    EXPECT_GT(PasswordQuality(strong, 8), 0);
    EXPECT_EQ(QualityBarColor(0, 100), qRgb(255, 0, 0));
    EXPECT_EQ(QualityBarColor(50, 100), qRgb(255, 128, 0));
    EXPECT_EQ(QualityBarColor(100, 100), qRgb(255, 255, 0));
    EXPECT_EQ(QualityBarColor(200, 100), qRgb(0, 128, 0));
    EXPECT_EQ(QualityBarColor(150, 100), qRgb(128, 192, 0));
}

TEST(DialogRules, OneLineWidth)
{
    EXPECT_EQ(OneLineDialogWidth(360, 100, 20), 360);
    EXPECT_EQ(OneLineDialogWidth(360, 500, 20), 520);
}

TEST(DialogRules, CompareModeButtons)
{
    const struct {
        int mode;
        int shown;
    } rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 0}, {-1, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        EXPECT_EQ(ShownCompareMode(row.mode), row.shown);
    }
    EXPECT_TRUE(CompareModeOffered(0, true));
    EXPECT_TRUE(CompareModeOffered(1, true));
    EXPECT_FALSE(CompareModeOffered(2, true));
    EXPECT_FALSE(CompareModeOffered(3, true));
    EXPECT_TRUE(CompareModeOffered(3, false));
}
