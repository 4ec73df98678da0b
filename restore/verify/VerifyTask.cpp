/*
 * Loads the settings of one verification from its ini task file, saves them back, and turns the
 * stored age choice into a time limit for a run. The constructor fills in the program-wide
 * defaults; ReadTaskFile then replaces them with the file's values, and WriteTaskFile stores the
 * same keys under the same section names. RunMailMode and GetAgeLimit derive a run's values from
 * the loaded fields without changing them. The two functions for the security-copy names are free
 * functions, so they also work on an ini that is not a task file.
 */
#include "restore/verify/VerifyTask.h"

#include "foundation/crypto/Crypt.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>

namespace kv {

namespace {

// Section names shared by the reading and writing code. With a changed name, the keys of existing
// task files would count as missing and give defaults.
const QString sVerify = QStringLiteral("Verify");
const QString sFtp = QStringLiteral("Ftp");
const QString sMail = QStringLiteral("Mail");
const QString sUser = QStringLiteral("User");

// The stored date: ISO ("yyyy-MM-dd") is written, since the regional short format of the C
// locale has two-digit years; the regional short format is read as well.
QDate readDate(const QString &text, const QDate &fallback)
{
    QDate d = QDate::fromString(text.trimmed(), Qt::ISODate);
    if (!d.isValid())
        d = QLocale::system().toDate(text.trimmed(), QLocale::ShortFormat);
    // The short format can read a two-digit year as 19yy: "3/15/24" arrives as 1924 and becomes
    // 2024, while 50 to 99 stay in the 1900s. The slash test leaves ISO dates alone, so
    // "1949-05-01" keeps its year.
    if (d.isValid() && d.year() < 1950 && text.contains(u'/'))
        d = d.addYears(100);
    return d.isValid() ? d : fallback;
}

qint64 localMidnight(const QDate &d)
{
    // Without a time zone argument QDateTime takes local time, so the limit is the start of the
    // day where the program runs.
    return QDateTime(d, QTime(0, 0)).toSecsSinceEpoch();
}

QString shortDate(const QDate &d)
{
    return QLocale::system().toString(d, QLocale::ShortFormat);
}

} // namespace

TVerifyTask::TVerifyTask() : Date(QDate::currentDate()), RFilter(true, true)
{
    const TProgramEnvironmentPtr program = ProgramEnvironment();
    const TKvSecCopySettings &sec = program->ProgramSettings.SecCopySettings;
    BakSec.DirPrefix = sec.BakPrefix;
    BakSec.FileSuffix = sec.BakSuffix;
    BakSec.Selection = {ssDirs, ssFiles};
    SyncSec.DirPrefix = sec.SyncPrefix;
    SyncSec.FileSuffix = sec.SyncSuffix;
    SyncSec.Selection = {ssDirs, ssFiles};
    // Also the fallback when ReadTaskFile finds no "DriveId", as it passes the current value as
    // the default.
    DriveIdent = program->ProgramSettings.OtherSettings.DefDriveId;
    InitFtpParams(FtpPar);
    InitMailData(MailData);
}

// The early returns come before the first assignment, so a file that is missing or cannot be
// opened leaves the task as it was. After that point missing keys are no failure.
bool TVerifyTask::ReadTaskFile(const QString &AFileName, int ACurrentProtMode)
{
    if (!QFileInfo(AFileName).isFile())
        return false;
    std::unique_ptr<TUnicodeIniFile> ini;
    try {
        ini = TUnicodeIniFile::CreateForRead(AFileName);
    } catch (...) {
        return false;
    }
    if (!ini)
        return false;
    Source = ini->ReadString(sVerify, QStringLiteral("Source"), QString());
    ZipBase = ini->ReadString(sVerify, QStringLiteral("Directory"), QString());
    const QString dest = ini->ReadString(sVerify, QStringLiteral("DestDir"), QString());
    // An empty or missing "DestDir" keeps the folder the task already holds.
    if (!dest.isEmpty())
        DestDir = dest;
    Origin = ini->ReadBool(sVerify, QStringLiteral("Origin"), true);
    AgeMode = ini->ReadInteger(sVerify, QStringLiteral("Mode"), 0);
    TimeCount = ini->ReadInteger(sVerify, QStringLiteral("TimeCount"), 0);
    Date = readDate(ini->ReadString(sVerify, QStringLiteral("Date"), QString()), QDate::currentDate());
    VerifyMode = ini->ReadInteger(sVerify, QStringLiteral("VerifyMode"), vlSingle);
    // Without the key only the low three bits of the caller's log word are taken: 13 gives 5. A
    // stored value is used whole.
    ProtMode = ini->ReadInteger(sVerify, QStringLiteral("LogFile"), ACurrentProtMode & 7);
    TaskLogName = ini->ReadString(sVerify, QStringLiteral("LogName"), QString());
    // The archive layouts need a zip name as source, so a folder with a stored VerifyMode of 2 is
    // read as vlSingle. A mask such as "KV-Zip-*.zip" passes. Source and VerifyMode must both be
    // read before this test.
    if (!Source.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        VerifyMode = vlSingle;
    UnCompress = ini->ReadBool(sVerify, QStringLiteral("UnCompress"), true);
    NoDecrypt = ini->ReadBool(sVerify, QStringLiteral("NoDecrypt"), false);
    DefPwd = DecodeSettingsPassword(ini->ReadString(sVerify, QStringLiteral("Password"), QString()).toLatin1());
    ReadVerifySecSettings(*ini, BakSec, SyncSec);
    RFilter.SetRegular(ini->ReadBool(sVerify, QStringLiteral("Regular"), false));
    RFilter.SetMode(TFilterMode(ini->ReadInteger(sVerify, QStringLiteral("FilterMode"), fmOff)));
    // SetFilter may throw on a bad expression. Catching it here lets the remaining keys still be
    // read instead of failing the whole task.
    try {
        RFilter.SetFilter(ini->ReadString(sVerify, QStringLiteral("Filter"), RFilter.MatchAll()));
    } catch (...) {
        // an invalid filter keeps the filter's fallback text
    }
    DriveIdent = ini->ReadString(sVerify, QStringLiteral("DriveId"), DriveIdent);
    VfFtp = ini->ReadBool(sVerify, QStringLiteral("FtpBackup"), false);
    BuJobName = ini->ReadString(sVerify, QStringLiteral("BackupTask"), QString());
    InitFtpParams(FtpPar);
    ReadFtpParams(*ini, sFtp, FtpPar);
    InitMailData(MailData);
    ReadMailData(*ini, sMail, MailData);
    // The tick stays while the mail settings are incomplete: the run sends nothing then.
    const int sendMail = ini->ReadInteger(sVerify, QStringLiteral("SendMail"), mmNone);
    // The range is checked before the cast, so a number outside mmNone to mmError turns mail off.
    MailMode = sendMail >= mmNone && sendMail <= mmError ? TMailMode(sendMail) : mmNone;
    UserAccount = ini->ReadString(sUser, QStringLiteral("Username"), QString());
    // A password stored without a user name is dropped.
    UserPwd = UserAccount.isEmpty()
                  ? QString()
                  : QString::fromLatin1(DecodeSettingsPassword(
                        ini->ReadString(sUser, QStringLiteral("Password"), QString()).toLatin1()));
    return true;
}

bool TVerifyTask::WriteTaskFile(const QString &AFileName) const
{
    std::unique_ptr<TUnicodeIniFile> ini;
    try {
        ini = TUnicodeIniFile::CreateForWrite(AFileName);
    } catch (...) {
        return false;
    }
    ini->EraseSection(QStringLiteral("Global"));
    ini->WriteProgramInfo(QStringLiteral("Program"), QStringLiteral("Kelvane"));
    // The section is emptied first because "Password" and "BackupTask" are written only when set.
    // Otherwise a cleared password would survive in the file and return at the next load.
    ini->EraseSection(sVerify);
    ini->WriteInteger(sVerify, QStringLiteral("VerifyMode"), VerifyMode);
    ini->WriteString(sVerify, QStringLiteral("Source"), Source);
    // The root folder is kept only for archives per folder; saving in another layout clears it in
    // the file.
    ini->WriteString(sVerify, QStringLiteral("Directory"), VerifyMode == vlFolderZips ? ZipBase : QString());
    ini->WriteString(sVerify, QStringLiteral("DestDir"), DestDir);
    ini->WriteBool(sVerify, QStringLiteral("Origin"), Origin);
    ini->WriteInteger(sVerify, QStringLiteral("Mode"), AgeMode);
    ini->WriteInteger(sVerify, QStringLiteral("TimeCount"), TimeCount);
    ini->WriteString(sVerify, QStringLiteral("Date"), Date.toString(Qt::ISODate));
    ini->WriteInteger(sVerify, QStringLiteral("LogFile"), ProtMode);
    ini->WriteString(sVerify, QStringLiteral("LogName"), TaskLogName);
    ini->WriteBool(sVerify, QStringLiteral("UnCompress"), UnCompress);
    ini->WriteBool(sVerify, QStringLiteral("NoDecrypt"), NoDecrypt);
    if (!DefPwd.isEmpty())
        ini->WriteString(sVerify, QStringLiteral("Password"), QString::fromLatin1(EncodeSettingsPassword(DefPwd)));
    WriteVerifySecSettings(*ini, BakSec, SyncSec);
    ini->WriteBool(sVerify, QStringLiteral("Regular"), RFilter.Regular());
    ini->WriteInteger(sVerify, QStringLiteral("FilterMode"), RFilter.Mode());
    ini->WriteString(sVerify, QStringLiteral("Filter"), RFilter.Filter());
    ini->WriteString(sVerify, QStringLiteral("DriveId"), DriveIdent);
    ini->WriteBool(sVerify, QStringLiteral("FtpBackup"), VfFtp);
    if (!BuJobName.isEmpty())
        ini->WriteString(sVerify, QStringLiteral("BackupTask"), BuJobName);
    WriteFtpParams(*ini, sFtp, FtpPar);
    ini->WriteInteger(sVerify, QStringLiteral("SendMail"), MailMode);
    WriteMailData(*ini, sMail, MailData);
    ini->WriteString(sUser, QStringLiteral("Username"), UserAccount);
    // This section is not erased beforehand, so an empty password must be written to overwrite an
    // older one.
    ini->WriteString(sUser, QStringLiteral("Password"),
                     UserPwd.isEmpty() ? QString()
                                       : QString::fromLatin1(EncodeSettingsPassword(UserPwd.toLatin1())));
    // Close() returns true for a failed save, hence the negation.
    return !ini->Close();
}

void ReadVerifySecSettings(const TMemIniFile &AIni, TSecSettings &ABakSec, TSecSettings &ASyncSec)
{
    // A copy, since the pointer from ProgramEnvironment() is held only for this statement. The
    // constructor keeps the pointer in a variable and can use a reference.
    const TKvSecCopySettings sec = ProgramEnvironment()->ProgramSettings.SecCopySettings;
    ABakSec.Selection = {ssDirs, ssFiles};
    ABakSec.DirPrefix = AIni.ReadString(sVerify, QStringLiteral("BakPrefix"), sec.BakPrefix);
    ABakSec.FileSuffix = AIni.ReadString(sVerify, QStringLiteral("BakSuffix"), sec.BakSuffix);
    ASyncSec.Selection = {ssDirs, ssFiles};
    ASyncSec.DirPrefix = AIni.ReadString(sVerify, QStringLiteral("SyncPrefix"), sec.SyncPrefix);
    ASyncSec.FileSuffix = AIni.ReadString(sVerify, QStringLiteral("SyncSuffix"), sec.SyncSuffix);
}

// Selection is not stored: ReadVerifySecSettings sets both kinds on every read.
void WriteVerifySecSettings(TMemIniFile &AIni, const TSecSettings &ABakSec, const TSecSettings &ASyncSec)
{
    AIni.WriteString(sVerify, QStringLiteral("BakPrefix"), ABakSec.DirPrefix);
    AIni.WriteString(sVerify, QStringLiteral("BakSuffix"), ABakSec.FileSuffix);
    AIni.WriteString(sVerify, QStringLiteral("SyncPrefix"), ASyncSec.DirPrefix);
    AIni.WriteString(sVerify, QStringLiteral("SyncSuffix"), ASyncSec.FileSuffix);
}

TMailMode TVerifyTask::RunMailMode() const
{
    // MailMode itself stays unchanged, so saving the task keeps the user's choice even while
    // server or recipients are missing.
    return MailData.SMTP.isEmpty() || MailData.Recipients.isEmpty() ? mmNone : MailMode;
}

TVerifyAgeLimit TVerifyTask::GetAgeLimit(const QDate &AToday) const
{
    const QString only = QStringLiteral("Only files ");
    const int n = TimeCount;
    // Serves both directions despite its name: kind 1 words the text as "older than", kind 2 as
    // "not older than", with the same limit.
    auto older = [&](const QString &one, const QString &many, const QDate &limit, int kind) {
        const QString count = FormatQuantity(one, many, n, true);
        return TVerifyAgeLimit{only + SafeFormat(kind == 1 ? QStringLiteral("older than %s") : QStringLiteral("not older than %s"),
                                           {count}),
                         localMidnight(limit), kind};
    };
    switch (AgeMode) {
    case 1:
        return {only + SafeFormat(QStringLiteral("older than %s"), {shortDate(Date)}), localMidnight(Date), 1};
    case 2:
        return {only + SafeFormat(QStringLiteral("since %s"), {shortDate(Date)}), localMidnight(Date), 2};
    case 3:
    case 4:
        // With TimeCount 2 on 10 March the limit is 8 March, 00:00. Mode 3 takes files from before
        // that moment, mode 4 those from it onwards, so a file of 8 March belongs to mode 4.
        return older(QStringLiteral("day"), QStringLiteral("days"), AToday.addDays(-n), AgeMode == 3 ? 1 : 2);
    case 5:
    case 6:
        // The 7LL makes the product 64 bits wide, as addDays expects; 2 weeks go back 14 days.
        return older(QStringLiteral("week"), QStringLiteral("weeks"), AToday.addDays(-7LL * n), AgeMode == 5 ? 1 : 2);
    case 7:
    case 8:
        // addMonths falls back to the last valid day: one month before 31 March is 28 February, or
        // 29 in a leap year.
        return older(QStringLiteral("month"), QStringLiteral("months"), AToday.addMonths(-n), AgeMode == 7 ? 1 : 2);
    case 9:
    case 10:
        return older(QStringLiteral("year"), QStringLiteral("years"), AToday.addMonths(-12 * n), AgeMode == 9 ? 1 : 2);
    case 11:
        return {only + SafeFormat(QStringLiteral("only this date %s"), {shortDate(Date)}), localMidnight(Date), 3};
    default:
        // Mode 0 and unknown numbers end here. Kind 0 marks that no file is excluded by age; the
        // limit is the coming midnight.
        return {QStringLiteral("All files"), localMidnight(AToday.addDays(1)), 0};
    }
}

} // namespace kv
