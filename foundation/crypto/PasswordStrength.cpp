/*
 * Scores a password by adding points for length and variety and taking points off for repetition
 * and predictable order. One pass over the text without its blanks gathers the class counts, runs
 * and repeats; countSequences then searches a lower-case copy for neighbouring characters. The sum
 * is clamped and bent through an exponential curve, so each further point adds less to the rating.
 */
#include "foundation/crypto/PasswordStrength.h"

#include "foundation/text/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kv {
namespace {

// The class tests know ASCII only; an accented letter counts as a symbol.
bool isUpper(QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); }
bool isLower(QChar c) { return c >= QLatin1Char('a') && c <= QLatin1Char('z'); }
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Triples of alphabet (forwards or backwards) that occur in text.
int countSequences(const QString &text, const QString &alphabet)
{
    // Each triple counts once however often it occurs: "abcd" scores 2 (abc, bcd), "abccba" only
    // 1.
    int count = 0;
    for (qsizetype s = 0; s + 3 <= alphabet.size(); ++s) {
        const QString forward = alphabet.mid(s, 3);
        QString backward = forward;
        std::reverse(backward.begin(), backward.end());
        if (text.contains(forward) || text.contains(backward))
            ++count;
    }
    return count;
}

} // namespace

int GetPasswordStrength(const QString &Password)
{
    const QString pwd = RemoveSpaces(Password);
    const int length = int(pwd.size());
    // Far below any position, so the first character, at i = 1, does not seem to continue a run; 0
    // would.
    constexpr int none = -100;
    int upper = 0, lower = 0, digits = 0, symbols = 0, middle = 0;
    int consecutiveUpper = 0, consecutiveLower = 0, consecutiveDigit = 0;
    int lastUpper = none, lastLower = none, lastDigit = none;
    int repeated = 0;
    double repeatPenalty = 0;

    for (int i = 1; i <= length; ++i) {
        const QChar c = pwd.at(i - 1);
        if (isUpper(c)) {
            if (lastUpper == i - 1)
                ++consecutiveUpper;
            lastUpper = i;
            ++upper;
        } else if (isLower(c)) {
            if (lastLower == i - 1)
                ++consecutiveLower;
            lastLower = i;
            ++lower;
        } else if (isDigit(c)) {
            if (i > 1 && i < length)
                ++middle;
            if (lastDigit == i - 1)
                ++consecutiveDigit;
            lastDigit = i;
            ++digits;
        } else {
            if (i > 1 && i < length)
                ++middle;
            ++symbols;
        }

        bool exists = false;
        for (int j = 1; j <= length; ++j) {
            if (j != i && pwd.at(j - 1) == c) {
                exists = true;
                // Near repeats cost more: in a password of 8, equal characters side by side add 8,
                // four places apart 2.
                repeatPenalty += double(length) / std::abs(i - j);
            }
        }
        if (exists) {
            ++repeated;
            const int unique = length - repeated;
            // The running total is divided and rounded up at every repeated character, so the
            // order of the steps matters: "aab" goes 3, 2, 5, 5. Once all characters are repeats
            // unique is 0 and the division is skipped.
            repeatPenalty = unique ? std::ceil(repeatPenalty / unique) : std::ceil(repeatPenalty);
        }
    }

    const QString lowered = pwd.toLower();
    const int sequences = countSequences(lowered, QStringLiteral("abcdefghijklmnopqrstuvwxyz"))
        + countSequences(lowered, QStringLiteral("0123456789"))
        + countSequences(lowered, QStringLiteral("!@#$%^&+-/*=?()[]{}~"));

    const int lettersOnly = (upper + lower > 0 && digits == 0 && symbols == 0) ? length : 0;
    const int digitsOnly = (upper + lower == 0 && symbols == 0 && digits > 0) ? length : 0;
    const int requirements = int(length >= 8) + int(upper >= 1) + int(lower >= 1) + int(digits >= 1) + int(symbols >= 1);

    int raw = 4 * length;
    // A class that makes up the whole password earns nothing here; the bonus rewards mixing.
    if (upper > 0 && upper < length)
        raw += 2 * (length - upper);
    if (lower > 0 && lower < length)
        raw += 2 * (length - lower);
    if (digits > 0 && digits < length)
        raw += 4 * digits;
    raw += 6 * symbols;
    if (digitsOnly == 0)
        raw += 2 * middle;
    // Takes four of the five requirements, length included.
    if (requirements > 3)
        raw += 2 * requirements;
    raw -= lettersOnly + digitsOnly + int(repeatPenalty);
    raw -= 2 * (consecutiveUpper + consecutiveLower + consecutiveDigit);
    raw -= 3 * sequences;

    raw = std::clamp(raw, 0, 500);
    // A raw 100 gives 63 and the cap of 500 gives 99. A raw 0 comes out as -1, which the last line
    // lifts to 0.
    const double strength = std::nearbyint(100.0 * (1.0 - std::exp(-raw / 100.0) / 0.993));
    return strength < 0 ? 0 : int(strength);
}

} // namespace kv
