#include "foundation/crypto/PasswordStrength.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(PasswordStrength, RatesTheTableOfPasswords)
{
    struct Row {
        const char *password;
        int strength;
    };
    const Row rows[] = {
        {"", 0},
        {"    ", 0},
        {"a", 2},                // raw score 3
        {"aaaa", 0},             // repeats and runs drive the raw score below 0
        {"12345678", 0},         // digits only, a run and six sequences
        {"12345678Aa!", 68},     // the same digits gain every class: raw score 114
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.password);
        EXPECT_EQ(GetPasswordStrength(QString::fromUtf8(row.password)), row.strength);
    }
}

TEST(PasswordStrength, AllClassesRaiseTheRatingOfAscendingDigits)
{
    EXPECT_GT(GetPasswordStrength(QStringLiteral("12345678Aa!")), GetPasswordStrength(QStringLiteral("12345678")));
}

TEST(PasswordStrength, BlanksNeitherCountNorBreakRuns)
{
    const QString pairs[][2] = {
        {QStringLiteral("Ab1 !x"), QStringLiteral("Ab1!x")},
        {QStringLiteral("A B C x1"), QStringLiteral("ABCx1")},
        {QStringLiteral("Pa ss 12"), QStringLiteral("Pass12")},
    };
    for (const auto &pair : pairs) {
        SCOPED_TRACE(pair[0].toStdString());
        EXPECT_EQ(GetPasswordStrength(pair[0]), GetPasswordStrength(pair[1]));
    }
}

TEST(PasswordStrength, LongMixedPasswordsStopAt99)
{
    const QString longMixed = QStringLiteral("Xq7#vL2!pR9$mK4&zT6@wN1*jH8?bF3(dS5)gY0");
    EXPECT_EQ(GetPasswordStrength(longMixed), 98);  // raw score 412
    EXPECT_EQ(GetPasswordStrength(longMixed + longMixed.toLower()), 99);
}

TEST(PasswordStrength, AccentedLettersCountAsSymbols)
{
    // "é" is no letter of A to Z: a symbol, worth more than the plain "e".
    EXPECT_GT(GetPasswordStrength(QStringLiteral("abcdé")), GetPasswordStrength(QStringLiteral("abcde")));
}
