/*
 * Turns the alternating schedule, the start number and the task settings into the values a run
 * plan holds. AlternatingStepMode picks the step; its result is meant for AlternatingFolderName,
 * which encodes it as the folder's last letter. Apart from SetEncrypted, which changes the plan,
 * the functions work from their arguments, plus the locale for day names and the clock as a
 * fallback.
 */
#include "backup/context/RunPlan.h"

#include "foundation/program/KvTexts.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/NumberUtils.h"

#include <QLocale>

namespace kv {

namespace {

constexpr ResString rsEncrypted{"(Encrypted)"};
constexpr ResString rsWeek{"week"};
constexpr ResString rsDay{"day"};

} // namespace

// Title and ModeSuffix must be final before the call, since RunDesc is rebuilt from both; " (F)"
// becomes " (F)+(Encrypted)". A second call would append the tag again.
void RunPlan::SetEncrypted()
{
    ModeSuffix += (ModeSuffix.isEmpty() ? QStringLiteral(" ") : QStringLiteral("+")) + rsEncrypted.text();
    RunDesc = Title + ModeSuffix;
}

int AlternatingStepMode(const TSchedule &Sched)
{
    // Only cycles of whole weeks shift the full step by FullZyk: with NumZyk 7 and FullZyk 2, step
    // 3 gives k = 1.
    const int k = Sched.NumZyk % 7 != 0 ? Sched.AktZyk : Sched.AktZyk - Sched.FullZyk;
    switch (Sched.SchedMode) {
    case smDiff: return k == 1 ? 1 : 2;
    case smIncr: return k == 1 ? 1 : 3;
    case smDiff2:
    case smIncr2: {
        // Cycles of six or more get a second full step halfway: NumZyk 8 is full at k = 1 and k =
        // 5.
        const bool full = k == 1 || (Sched.NumZyk >= 6 && Sched.NumZyk / 2 == k - 1);
        return full ? 1 : (Sched.SchedMode == smDiff2 ? 2 : 3);
    }
    default: return 0;
    }
}

QString AlternatingFolderName(const TSchedule &Sched, int StepMode)
{
    QString name = (Sched.StepMode == 1 ? QStringLiteral("BD") : QStringLiteral("BW"))
                   + IntToStrZero(Sched.AktZyk, Sched.NumZyk >= 100 ? 3 : 2);
    if (Sched.SchedMode != smNormal)
        name += StepMode == 1 ? u'F' : StepMode == 2 ? u'D' : u'I';
    return name;
}

QString AlternatingModeLabel(const TSchedule &Sched)
{
    if (Sched.StepMode != 1)
        return QStringLiteral(" (") + rsWeek.text() + u' ' + QString::number(Sched.AktZyk) + u')';
    if (Sched.NumZyk % 7 != 0)
        return QStringLiteral(" (") + rsDay.text() + u' ' + QString::number(Sched.AktZyk) + u')';
    // Step 9 of 14 gives day 2 and week 2, so "2. Tuesday" in an English locale.
    const QString day = QLocale().dayName((Sched.AktZyk - 1) % 7 + 1);
    return QStringLiteral(" (")
           + (Sched.NumZyk == 7 ? day : QString::number((Sched.AktZyk - 1) / 7 + 1) + QStringLiteral(". ") + day) + u')';
}

QString ExpandModePlaceholder(const QString &Text, int ModeIndex)
{
    static const char *const names[] = {"Updt", "Full", "Diff", "Incr"};
    QString result = Text;
    // Clamping keeps an index outside 0 to 3 within the array.
    result.replace(QStringLiteral("%mode%"), QString::fromLatin1(names[qBound(0, ModeIndex, 3)]), Qt::CaseInsensitive);
    return result;
}

QDateTime LocalQDateTime(TDateTime Time)
{
    QDate date;
    QTime time;
    if (!DateTimeToDateAndTime(Time, date, time))
        return QDateTime::currentDateTime();
    return QDateTime(date, time);
}

int RunAesKeyMode(const TBackupTaskSettings &Settings, const QByteArray &Password)
{
    switch (Settings.EncryptMode) {
    case emAes128: return 1;
    case emAes256: return 3;
    default: return PwdKeyMode(QString::fromUtf8(Password));
    }
}

TProgressOptions RunProgressOptions(int Nr, bool OffersAction)
{
    TProgressOptions options = DefaultProgressOptions;
    if (Nr < 0)
        options.include(poAction);
    if (Nr >= 1) {
        options.include(poAutoTask);
        if (OffersAction)
            options.include(poAction);
    }
    return options;
}

} // namespace kv
