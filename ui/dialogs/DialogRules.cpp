#include "ui/dialogs/DialogRules.h"

#include "foundation/crypto/PasswordStrength.h"

#include <cmath>

namespace kv {

bool FilterUsesAnd(const QString &text)
{
    return text.startsWith(u'+');
}

QString ApplyFilterEvaluation(const QString &text, bool useAnd)
{
    if (useAnd)
        return FilterUsesAnd(text) ? text : QLatin1Char('+') + text;
    return FilterUsesAnd(text) ? text.mid(1) : text;
}

QString MatchAllForKind(const QString &text, bool regular)
{
    if (regular && text.compare(QLatin1String("*"), Qt::CaseInsensitive) == 0)
        return QStringLiteral(".");
    if (!regular && text.compare(QLatin1String("."), Qt::CaseInsensitive) == 0)
        return QStringLiteral("*");
    return text;
}

QStringList FilterLines(const QString &text)
{
    return ApplyFilterEvaluation(text, false).split(u'|');
}

QString JoinFilterLines(QStringList lines, bool useAnd)
{
    if (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    return ApplyFilterEvaluation(lines.join(u'|'), useAnd);
}

QString FilterExampleA(bool regular)
{
    return regular ? QStringLiteral("\\D") : QStringLiteral("*");
}

QString FilterExampleB(bool regular)
{
    return regular ? QStringLiteral("A+[bc].") : QStringLiteral("[ab]*");
}

PasswordCheck CheckNewPassword(const QString &pwd, const QString &repeated, bool confirm, int minLen)
{
    if (!confirm || (pwd == repeated && (pwd.isEmpty() || pwd.length() >= minLen)))
        return PasswordCheck::Accepted;
    return pwd.length() < minLen ? PasswordCheck::TooShort : PasswordCheck::Mismatch;
}

PasswordCheck CheckAccountPassword(const QString &pwd, const QString &repeated, bool confirm, int minLen)
{
    if (!confirm || (pwd == repeated && (minLen == 0 || pwd.length() >= minLen)))
        return PasswordCheck::Accepted;
    return pwd.length() < minLen ? PasswordCheck::TooShort : PasswordCheck::Mismatch;
}

int PasswordQuality(const QString &pwd, int minLen)
{
    return pwd.length() < minLen ? 0 : GetPasswordStrength(pwd);
}

QRgb QualityBarColor(int x, int half)
{
    const auto mix = [](int from, int to, int step, int steps) {
        return int(std::lround(from + double(step) * (to - from) / steps));
    };
    if (half <= 0)
        return qRgb(255, 0, 0);
    if (x <= half)
        return qRgb(255, mix(0, 255, x, half), 0);
    const int step = qMin(x - half, half);
    return qRgb(mix(255, 0, step, half), mix(255, 128, step, half), 0);
}

int OneLineDialogWidth(int designWidth, int textWidth, int margin)
{
    return qMax(designWidth, textWidth + margin);
}

int ShownCompareMode(int mode)
{
    return mode >= 1 && mode <= 3 ? mode : 0;
}

bool CompareModeOffered(int mode, bool noSizeCompare)
{
    return mode < 2 || !noSizeCompare;
}

} // namespace kv
