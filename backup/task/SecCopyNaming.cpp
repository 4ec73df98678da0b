#include "backup/task/SecCopyNaming.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/text/StringUtils.h"

namespace kv {

namespace {

const QString fdateTag = QStringLiteral("%fdate%");
const QString bdateTag = QStringLiteral("%bdate%");
const QString btimeTag = QStringLiteral("%btime%");
const QString bdateMask = QStringLiteral(R"(????-??-??)");
const QString btimeMask = QStringLiteral(R"(??-??-??)");

// The program's presets; the returned reference lives as long as the snapshot the caller holds.
const TKvSecCopySettings &programSec(const TProgramEnvironment &program)
{
    return program.ProgramSettings.SecCopySettings;
}

// The file-date formats are written in the suite's notation (mm month, nn minute, hh hour).
QString qtFormat(QString fmt)
{
    fmt.replace(QStringLiteral("mm"), QStringLiteral("MM"));
    fmt.replace(QStringLiteral("nn"), QStringLiteral("mm"));
    fmt.replace(QStringLiteral("hh"), QStringLiteral("HH"));
    return fmt;
}

QString fileDateText(FILETIME fileTime, const TFileDateFormat &format)
{
    QDate date;
    QTime time;
    if (!DateTimeToDateAndTime(FileTimeToDateTime(fileTime), date, time))
        return {};
    return QDateTime(date, time).toString(qtFormat(format.Fmt));
}

QString expandRunPlaceholders(QString s, const PlaceholderEnvironment &env)
{
    if (!s.contains(u'%'))
        return s;
    const QDateTime now = env.currentDateTime();
    s.replace(bdateTag, now.toString(QStringLiteral("yyyy-MM-dd")), Qt::CaseInsensitive);
    s.replace(btimeTag, now.toString(QStringLiteral("HH-mm-ss")), Qt::CaseInsensitive);
    return s;
}

QString expandAll(QString s, FILETIME fileTime, const TProgramEnvironment &program,
                  const PlaceholderEnvironment &env)
{
    if (s.contains(fdateTag, Qt::CaseInsensitive))
        s.replace(fdateTag, fileDateText(fileTime, program.CurrentFileDateFormat), Qt::CaseInsensitive);
    return expandRunPlaceholders(s, env);
}

QString maskOf(QString s, const TProgramEnvironment &program)
{
    s.replace(fdateTag, program.CurrentFileDateFormat.Mask, Qt::CaseInsensitive);
    s.replace(bdateTag, bdateMask, Qt::CaseInsensitive);
    s.replace(btimeTag, btimeMask, Qt::CaseInsensitive);
    return s;
}

bool matchesMask(const QString &mask, const QString &name)
{
    try {
        return FileMatchesMask(mask, name);
    } catch (const EFilterError &) {
        return false;
    }
}

// The decimal number S[from, to) (0-based, end exclusive); Default when it is none.
int numberBetween(const QString &s, qsizetype from, qsizetype to, int Default)
{
    bool ok = false;
    const int n = s.mid(from, to - from).toInt(&ok);
    return ok ? n : Default;
}

// The stored form cut to the file suffix: before the first "/", or without "/" up to and
// including the first "#".
QString storedSuffixPart(const QString &stored)
{
    const qsizetype slash = stored.indexOf(u'/');
    if (slash >= 0)
        return stored.left(slash);
    const qsizetype hash = stored.indexOf(u'#');
    return hash >= 0 ? stored.left(hash + 1) : stored;
}

} // namespace

QString FixedSuffixPart(const QString &Suffix)
{
    qsizetype p = Suffix.indexOf(u'%');
    if (p < 0)
        p = Suffix.indexOf(u'#');
    return p < 0 ? Suffix : Suffix.left(p);
}

QString MakeSuffixMask(const QString &Suffix)
{
    return MakeSuffixMask(Suffix, *ProgramEnvironment());
}

QString MakeSuffixMask(const QString &Suffix, const TProgramEnvironment &Program)
{
    return maskOf(Suffix, Program);
}

bool HasSecSuffix(const QString &Name, const QString &Suffix, bool StripExt)
{
    const QString fixed = FixedSuffixPart(Suffix);
    if (fixed.isEmpty())
        return false;
    return TextPos(u'.' + fixed, StripExt ? RemoveExt(Name) : Name) > 0;
}

QString RemoveSecSuffix(const QString &Name, const QString &Suffix)
{
    const QString tag = u'.' + FixedSuffixPart(Suffix);
    const qsizetype p = TextPos(tag, Name); // 1-based
    if (p == 0)
        return Name;
    const qsizetype start = p - 1;
    qsizetype end = Name.indexOf(u'.', start + tag.size());
    if (end < 0)
        end = Name.size();
    return Name.left(start) + Name.mid(end);
}

void InitBakSecSettings(TSecSettings &Settings)
{
    const TProgramEnvironmentPtr program = ProgramEnvironment();
    Settings.DirMode = sdNone;
    Settings.DirPrefix = programSec(*program).BakPrefix;
    Settings.DirSuffix = programSec(*program).BakSuffix;
    Settings.FileSuffix = programSec(*program).BakSuffix;
    Settings.MaxHist = 1;
    Settings.MinHist = 1;
    Settings.AgeInWeeks = 0;
}

void InitSyncSecSettings(TSecSettings &Settings)
{
    const TProgramEnvironmentPtr program = ProgramEnvironment();
    Settings.DirMode = sdNone;
    Settings.DirPrefix = programSec(*program).SyncPrefix;
    Settings.DirSuffix.clear();
    Settings.FileSuffix = programSec(*program).SyncSuffix;
    Settings.MaxHist = 1;
    Settings.MinHist = 1;
    Settings.AgeInWeeks = 0;
}

void DecodeSecSuffix(QString &FileSuffix, int &MaxHist, int &MinHist, int &AgeInWeeks)
{
    MaxHist = 1;
    MinHist = 1;
    AgeInWeeks = 0;
    const QString s = FileSuffix;
    const auto isDigit = [&s](qsizetype i, char lowest) {
        return i < s.size() && s.at(i) >= QLatin1Char(lowest) && s.at(i) <= u'9';
    };
    const qsizetype p = s.indexOf(u'#');
    if (p >= 0) {
        qsizetype q = -1;
        if (isDigit(p + 1, '1')) {
            MaxHist = s.at(p + 1).digitValue();
            q = p + 1;
            if (isDigit(p + 2, '0')) {
                MaxHist = 10 * MaxHist + s.at(p + 2).digitValue();
                q = p + 2;
            }
        }
        if (q >= 0 && q + 1 < s.size() && s.at(q + 1) >= u'/') {
            const qsizetype from = q + 1;
            const qsizetype t = s.indexOf(u'/', from + 1);
            if (t >= 0) {
                AgeInWeeks = numberBetween(s, from + 1, t, 0);
                if (t + 1 < s.size())
                    MinHist = numberBetween(s, t + 1, s.size(), 1);
            }
        }
        FileSuffix = s.left(p + 1);
        return;
    }
    const qsizetype from = s.indexOf(u'/');
    if (from < 0)
        return;
    const qsizetype t = s.indexOf(u'/', from + 1);
    if (t >= 0)
        AgeInWeeks = numberBetween(s, from + 1, t, 0);
    FileSuffix = s.left(from);
}

QString EncodeSecSuffix(const QString &FileSuffix, int MaxHist, int MinHist, int AgeInWeeks)
{
    QString s = FileSuffix;
    if (MaxHist >= 2)
        s += QString::number(MaxHist);
    if (AgeInWeeks > 0)
        s += u'/' + QString::number(AgeInWeeks) + u'/' + QString::number(MinHist);
    return s;
}

QString ExpandBakSuffix(const QString &Suffix, const PlaceholderEnvironment &env)
{
    return ExpandBakSuffix(Suffix, *ProgramEnvironment(), env);
}

QString ExpandBakSuffix(const QString &Suffix, const TProgramEnvironment &Program,
                        const PlaceholderEnvironment &env)
{
    if (Suffix.isEmpty())
        return programSec(Program).BakSuffix;
    return expandRunPlaceholders(Suffix, env);
}

QString ExpandBakFileSuffix(const QString &Suffix, FILETIME FileTime, const PlaceholderEnvironment &env)
{
    return ExpandBakFileSuffix(Suffix, FileTime, *ProgramEnvironment(), env);
}

QString ExpandBakFileSuffix(const QString &Suffix, FILETIME FileTime, const TProgramEnvironment &Program,
                            const PlaceholderEnvironment &env)
{
    if (Suffix.isEmpty())
        return programSec(Program).BakSuffix;
    return expandAll(Suffix, FileTime, Program, env);
}

bool TryExtractDate(const QString &S, int Index, TDateTime &Date)
{
    Date = 0;
    const qsizetype i = qsizetype(Index) - 1;
    if (i < 0 || i + 10 > S.size())
        return false;
    bool okY = false, okM = false, okD = false;
    const int year = S.mid(i, 4).toInt(&okY);
    const int month = S.mid(i + 5, 2).toInt(&okM);
    const int day = S.mid(i + 8, 2).toInt(&okD);
    if (!okY || !okM || !okD || !QDate::isValid(year, month, day))
        return false;
    Date = DateAndTimeToDateTime(QDate(year, month, day), QTime(0, 0));
    return Date != 0;
}

bool TryExtractUnixDate(const QString &S, int Index, quint32 &UnixDate)
{
    UnixDate = 0;
    TDateTime date = 0;
    if (!TryExtractDate(S, Index, date))
        return false;
    const qint64 unix = DateTimeToUnixTime(date);
    if (unix < 0 || unix > qint64(0xFFFFFFFFu))
        return false;
    UnixDate = quint32(unix);
    return true;
}

QString ExpandSyncDirSuffix(const QString &Suffix, FILETIME FileTime, const PlaceholderEnvironment &env)
{
    return Suffix.isEmpty() ? QString() : u'-' + expandAll(Suffix, FileTime, *ProgramEnvironment(), env);
}

QString ExpandFtpSyncDirSuffix(const QString &Suffix, const PlaceholderEnvironment &env)
{
    return Suffix.isEmpty() ? QString() : u'-' + expandRunPlaceholders(Suffix, env);
}

QString ExpandSyncFileSuffix(const QString &Suffix, FILETIME FileTime, const PlaceholderEnvironment &env)
{
    return Suffix.isEmpty() ? QString() : u'.' + expandAll(Suffix, FileTime, *ProgramEnvironment(), env);
}

QString MakeSyncSuffixMask(const QString &Suffix)
{
    const TProgramEnvironmentPtr program = ProgramEnvironment();
    return Suffix.isEmpty() ? programSec(*program).SyncSuffix : maskOf(Suffix, *program);
}

QString MakeSyncCopyName(const QString &FileName, const QString &SyncSuffix, FILETIME FileTime,
                         const PlaceholderEnvironment &env)
{
    if (SyncSuffix.startsWith(u'+'))
        return FileName + ExpandSyncFileSuffix(SyncSuffix.mid(1), FileTime, env);
    const QString suffix = ExpandSyncFileSuffix(SyncSuffix, FileTime, env);
    return suffix.isEmpty() ? FileName : InsertNameSuffix(FileName, suffix);
}

bool NotSyncSecCopy(const QString &FileName, const QString &SyncSuffix, bool IsZip, bool IsGz, bool IsEnc)
{
    if (SyncSuffix.startsWith(u'+')) {
        QString mask = QStringLiteral("*.") + MakeSyncSuffixMask(SyncSuffix.mid(1));
        if (IsZip)
            mask += QStringLiteral(".zip");
        else if (IsGz)
            mask += QStringLiteral(".gz*");
        else if (IsEnc)
            mask += QStringLiteral(".enc");
        return !matchesMask(mask, FileName);
    }
    const QString m = u'.' + MakeSyncSuffixMask(SyncSuffix);
    const QString ext = GetExt(FileName);
    const bool extMatches = !ext.isEmpty() && matchesMask(m, u'.' + ext);
    return !extMatches && !matchesMask(u'*' + m + QStringLiteral(".*"), FileName);
}

void ReadTaskSecSettings(const TMemIniFile &IniFile, TSecSettings &BakSec, TSecSettings &SyncSec)
{
    const QString global = QStringLiteral("Global");
    const TProgramEnvironmentPtr program = ProgramEnvironment();
    const TKvSecCopySettings &p = programSec(*program);
    BakSec.DirMode = sdNone;
    BakSec.Selection.clear();
    BakSec.DirPrefix = IniFile.ReadString(global, QStringLiteral("BakPrefix"), p.BakPrefix) + p.BakSuffix;
    BakSec.FileSuffix = storedSuffixPart(IniFile.ReadString(global, QStringLiteral("BakSuffix"), p.BakSuffix));
    SyncSec.DirMode = sdNone;
    SyncSec.Selection.clear();
    SyncSec.DirPrefix = IniFile.ReadString(global, QStringLiteral("SyncPrefix"), p.SyncPrefix) + p.SyncSuffix;
    SyncSec.FileSuffix = IniFile.ReadString(global, QStringLiteral("SyncSuffix"), p.SyncSuffix);
}

} // namespace kv
