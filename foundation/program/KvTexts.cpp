/*
 * Turns numbers, dates, flags and task settings into the texts shown in windows and logs. Most
 * functions choose entries of the string table below and join or format them; some return
 * templates whose "%s" the caller still has to fill. Dates pass through toQDateTime, which expects
 * its callers to have checked the range. Size units, display formats and the log mode come from
 * the program environment, so the same arguments can give different texts under other settings.
 */
#include "foundation/program/KvTexts.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/paths/TextFilter.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/NumberUtils.h"
#include "foundation/text/StringUtils.h"

#include <QCoreApplication>
#include <QDate>
#include <QThread>

#include <cmath>
#include <limits>

namespace kv {

namespace {

constexpr ResString rsInvalidTimestamp{"Invalid timestamp"};
// The two templates need different argument types: "%u" takes the integers as they are, "%.0n"
// takes floating-point values. CopiedFilesText converts accordingly.
constexpr ResString rsCopiedFiles{"%u of %u files copied (%s of %s)"};
constexpr ResString rsCopiedFilesGrouped{"%.0n of %.0n files copied (%s of %s)"};
constexpr ResString rsNoFiles{"No files"};
constexpr ResString rsOneFile{"1 file"};
constexpr ResString rsManyFiles{"%u files"};
constexpr ResString rsOrdinalNone{"no "};
constexpr ResString rsOrdinal1{"1st "};
constexpr ResString rsOrdinal2{"2nd "};
constexpr ResString rsOrdinal3{"3rd "};
constexpr ResString rsOrdinalTh{"th "};
constexpr ResString rsCompressing{"compressing"};
constexpr ResString rsEncrypting{"encrypting"};
constexpr ResString rsUncompressing{"uncompressing"};
constexpr ResString rsDecrypting{"decrypting"};
constexpr ResString rsCopying{"copying"};
constexpr ResString rsAnd{" and "};
constexpr ResString rsCopyActionTemplate{"of \"%s\" (%s) to \"%s\""};
constexpr ResString rsDirNotFound{"Directory \"%s\" not found!"};
constexpr ResString rsDirAccessError{"Error accessing directory: \"%s\""};
constexpr ResString rsExitTaskNotFound{"Task not found"};
constexpr ResString rsExitDestNotFound{"Destination path not found"};
constexpr ResString rsExitSourceNotFound{"Source directory not found"};
constexpr ResString rsExitBackupErrors{"Errors during backup"};
constexpr ResString rsExitAborted{"The backup was aborted by the user or due to an error"};
constexpr ResString rsExitInvalidTask{"Invalid task configuration"};
constexpr ResString rsExitUnexpected{"Unexpected error"};
constexpr ResString rsNoExtension{"<ohne>"};
constexpr ResString rsLogOff{"Off"};
constexpr ResString rsLogShort{"Short"};
constexpr ResString rsLogLong{"Long"};
constexpr ResString rsLogVerbose{"Verbose"};
constexpr ResString rsLetterP{"P"};
constexpr ResString rsLetterE{"E"};
constexpr ResString rsLetterS{"S"};
constexpr ResString rsLetterW{"W"};
constexpr ResString rsVerifyTask{"Verify task"};
constexpr ResString rsRestoreTask{"Restore task"};
constexpr ResString rsCleanupTask{"Cleanup task"};
constexpr ResString rsBackupTask{"Backup task"};
constexpr ResString rsRegExPrefix{"RE: "};
constexpr ResString rsFilterOnly{"only %s"};
constexpr ResString rsFilterAllExcept{"all except %s"};
constexpr ResString rsAllFiles{"All files"};
constexpr ResString rsUserName{"User name: "};
constexpr ResString rs64Bit{" - 64-bit"};
constexpr ResString rs32Bit{" - 32-bit"};
constexpr ResString rsCopyrightYears{"Copyright (C) 2002-2026 The Kelvane developers"};
constexpr ResString rsMakerAddress{"Kelvane, free backup software for the desktop"};
constexpr ResString rsSeparateFiles{"Separate files"};
// The numbers are the directory modes and the positions in the table of DirModeText: 0 to 3 are
// separate files, 4 to 7 zip archives.
constexpr ResString rsDirMode0{"Separate directories for drives"};
constexpr ResString rsDirMode1{"Full original directory structure"};
constexpr ResString rsDirMode2{"One directory without full path"};
constexpr ResString rsDirMode3{"Separated by root directory"};
constexpr ResString rsZipArchives{"Zip archive(s)"};
constexpr ResString rsDirMode4{"All files into one zip archive"};
constexpr ResString rsDirMode5{"Separated by root directory"};
constexpr ResString rsDirMode6{"Separated by drive and subdirectory"};
constexpr ResString rsDirMode7{"Separated by subdirectory"};
constexpr ResString rsBackupMode{"Backup mode"};
constexpr ResString rsModeUpdate{"Update"};
constexpr ResString rsModeFull{"Full (new)"};
constexpr ResString rsModeDifferential{"Differential"};
constexpr ResString rsModeIncremental{"Incremental"};
constexpr ResString rsSynchronize{"Synchronize"};
constexpr ResString rsSyncAll{"All files"};
constexpr ResString rsSyncRetain{"Selected files, retain other"};
constexpr ResString rsSyncDelete{"Selected files, delete other"};

const QString kGlobal = QStringLiteral("Global");

// Day number 219148 is 2500-01-01.
constexpr double kLastValidDay = 219148.0;

// Converts a day count from 1899-12-30 whose fraction is the time of day: 2.75 becomes 1900-01-01
// 18:00.
QDateTime toQDateTime(TDateTime dt)
{
    // Rounding down keeps the time part at 0 or above for negative values too: -0.25 is day -1
    // plus 0.75.
    const double day = std::floor(dt);
    qint64 ms = qint64(std::llround((dt - day) * 86400000.0));
    // A fraction just below 1 can round up to a full 86400000 ms, which would wrap to midnight at
    // the start of the same day. The limit keeps it at 23:59:59.999.
    ms = std::min<qint64>(ms, 86400000 - 1);
    return QDateTime(QDate(1899, 12, 30).addDays(qint64(day)), QTime(0, 0).addMSecs(int(ms)));
}

// A display format in the suite's notation ("yyyy-mm-dd hh:nn am/pm": "mm" is the month, or the
// minutes right after an hour; "nn" minutes) or in Qt's ("MM/dd/yyyy") as a Qt format.
QString qtDateTimeFormat(const QString &format)
{
    // Settled before the loop because the marker usually stands behind the hour it affects.
    // "yyyy-mm-dd hh:nn am/pm" becomes "yyyy-MM-dd hh:mm AP", while a plain "hh:mm" becomes
    // "HH:mm".
    const bool twelveHour = format.contains(QLatin1String("am/pm"), Qt::CaseInsensitive);
    QString out;
    bool afterHour = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // Tested before the single letters, since the switch would otherwise quote the "a" and
        // take the "m" for a month or minute. Adding 4 here and 1 in the loop header skips the
        // five characters.
        if (format.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            out += QStringLiteral("AP");
            i += 4;
            continue;
        }
        switch (c.unicode()) {
        case 'y':
        case 'd':
        case 's':
        case 'M':
            out += c;
            break;
        case 'm':
            out += afterHour ? u'm' : u'M';
            break;
        case 'n':
            out += u'm';
            break;
        case 'h':
        case 'H':
            out += twelveHour ? u'h' : u'H';
            afterHour = true;
            // Skips the reset below the switch, so that the hour is still remembered at the next
            // "m".
            continue;
        default:
            // Qt could read another letter as a field of its own, so it is quoted to appear
            // literally.
            if (c.isLetter())
                out += u'\'' + QString(c) + u'\'';
            else
                out += c;
            // Separators such as ":" or a blank keep the hour in force, which lets "hh:mm" reach
            // its minutes; a letter or digit ends it.
            if (c.isLetterOrNumber())
                afterHour = false;
            continue;
        }
        // An "m" leaves the flag alone so that both letters of "mm" are read the same way.
        if (c != u'm')
            afterHour = false;
    }
    return out;
}

} // namespace

bool IsQuietMode(TInteraction Mode)
{
    return Mode == iaQuiet || Mode == iaQuietError;
}

// iaQuietError also counts as quiet in IsQuietMode: such a run is quiet and still shows its
// errors. Callers must therefore ask both questions separately.
bool ShowErrorMessages(TInteraction Mode)
{
    return Mode == iaPrompt || Mode == iaErrorPrompt || Mode == iaQuietError;
}

QString SizeToStr(qint64 Size, bool TrimZero)
{
    return SizeToStr(Size, *ProgramEnvironment(), TrimZero);
}

// Takes the choice of units from the given environment, for callers that already hold one; the
// overload above uses the current one.
QString SizeToStr(qint64 Size, const TProgramEnvironment &Environment, bool TrimZero)
{
    return FormatByteSize(Size, Environment.ProgramSettings.LogSettings.DecimalSizes, TrimZero);
}

QString TimeStampToStr(TDateTime DateTime)
{
    // Written as a negated range so that NaN, for which each comparison is false, is refused as
    // well. Past this test the conversion gets a value it can represent.
    if (!(DateTime >= 1.0 && DateTime < kLastValidDay))
        return rsInvalidTimestamp;
    return toQDateTime(DateTime).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString DateTimeToDisplayStr(TDateTime DateTime)
{
    // Day number 36526 is 2000-01-01.
    if (!(DateTime >= 36526.0) || DateTime >= kLastValidDay)
        return {};
    // Holding one environment for the whole call keeps the date format, time format and locale
    // from the same settings.
    const TProgramEnvironmentPtr e = ProgramEnvironment();
    return e->ProgramFormatSettings.toString(
        toQDateTime(DateTime), qtDateTimeFormat(e->DateDisplayFormat + u' ' + e->ShortTimeFormat));
}

QString IniDateSuffix(TDateTime DateTime)
{
    // Zero, negative values and NaN yield no suffix, so the caller can append the result
    // unconditionally.
    if (!(DateTime > 0.0))
        return {};
    return QStringLiteral(" ; ") + toQDateTime(DateTime).date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString WeekDaysToStr(int DayMask)
{
    QStringList names;
    for (int bit = 0; bit < 7; ++bit) {
        // Bit 0 asks for day name 1. A mask of 17 (bits 0 and 4) gives names 1 and 5, and bits
        // above 6 are ignored.
        if (DayMask & (1 << bit))
            names += GetShortDayName(bit + 1);
    }
    return names.join(u',');
}

QString CopiedFilesText(int Done, int Total, qint64 DoneBytes, qint64 TotalBytes)
{
    // One large count switches both numbers to the grouped template, so 5 of 12000 does not mix
    // two styles in one line.
    if (Done >= 10000 || Total >= 10000)
        return SafeFormat(rsCopiedFilesGrouped, double(Done), double(Total), SizeToStr(DoneBytes), SizeToStr(TotalBytes));
    return SafeFormat(rsCopiedFiles, Done, Total, SizeToStr(DoneBytes), SizeToStr(TotalBytes));
}

QString FileCountText(int Count, bool Brackets)
{
    const QString text = FormatPlural(rsNoFiles, rsOneFile, rsManyFiles, Count, true);
    return Brackets ? QStringLiteral(" (") + text + u')' : text;
}

// Each result ends in a blank, so a noun can follow directly.
QString OrdinalText(int N)
{
    switch (N) {
    case 0:
        return rsOrdinalNone;
    case 1:
        return rsOrdinal1;
    case 2:
        return rsOrdinal2;
    case 3:
        return rsOrdinal3;
    default:
        return QString::number(N) + rsOrdinalTh.text();
    }
}

// Reverse selects the unpacking verbs, but matters only with Compress or Encrypt; with neither the
// verb is "Copying" in both directions. With all three set the result starts "Uncompressing and
// decrypting of". The three "%s" stay in the text for the caller to fill.
QString CopyActionText(bool Reverse, bool Compress, bool Encrypt)
{
    const QString pack = Reverse ? rsUncompressing.text() : rsCompressing.text();
    const QString crypt = Reverse ? rsDecrypting.text() : rsEncrypting.text();
    QString verb;
    if (Compress && Encrypt)
        verb = pack + rsAnd.text() + crypt;
    else if (Compress)
        verb = pack;
    else if (Encrypt)
        verb = crypt;
    else
        verb = rsCopying;
    return UpperFirstChar(verb) + u' ' + rsCopyActionTemplate.text();
}

QString DirErrorText(int ErrorCode)
{
    return ErrorCode == 2 || ErrorCode == 3 ? rsDirNotFound.text() : rsDirAccessError.text();
}

QString ExitCodeText(int Code)
{
    // The positions follow the numbers of TExitCode, so a new code needs an entry here and a wider
    // range test below. Entry 0 is null and must not be read: the test sends 0, like codes outside
    // 1 to 6, to the "Unexpected error" text.
    static constexpr const ResString *texts[] = {
        nullptr, &rsExitTaskNotFound, &rsExitDestNotFound, &rsExitSourceNotFound,
        &rsExitBackupErrors, &rsExitAborted, &rsExitInvalidTask,
    };
    const ResString &text = Code >= 1 && Code <= 6 ? *texts[Code] : rsExitUnexpected;
    return text.text() + u'!';
}

QString ExtToText(const QString &Ext)
{
    // An extension of a lone dot counts as none. Otherwise one leading dot is dropped, so ".txt"
    // and "txt" give the same text.
    if (Ext.isEmpty() || Ext == QLatin1String("."))
        return rsNoExtension;
    return Ext.startsWith(u'.') ? Ext.mid(1) : Ext;
}

QString LogIndent(int Level)
{
    return Level == 3 ? QStringLiteral("     -> ") : QStringLiteral("      ");
}

QString LogModeText(int LogMode)
{
    // The two lowest bits hold the level: 0 off, 1 short, 2 long, 3 verbose. At level 0 the option
    // bits are not shown.
    const int level = LogMode & 3;
    if (level == 0)
        return rsLogOff;
    // Letters are put in front, so the last test supplies the first letter. Mode 0xC6 is level 2
    // with bits 0x4, 0x40 and 0x80, and builds "P", "EP", "SEP", giving "Long (SEP)".
    QString letters;
    if (LogMode & 0x40)
        letters.prepend(rsLetterP.text());
    if (LogMode & 0x80)
        letters.prepend(rsLetterE.text());
    // Bit 0x4 has a letter that depends on the level: S at long, W at short, and none at verbose.
    if ((LogMode & 0x4) && level == 2)
        letters.prepend(rsLetterS.text());
    if ((LogMode & 0x4) && level == 1)
        letters.prepend(rsLetterW.text());
    const QString word = level == 1 ? rsLogShort.text() : level == 2 ? rsLogLong.text() : rsLogVerbose.text();
    return letters.isEmpty() ? word : word + QStringLiteral(" (") + letters + u')';
}

int GetActionLogMode(int ActionBit)
{
    const int mode = ProgramEnvironment()->ProgramSettings.LogSettings.LogMode;
    // ActionBit only decides whether the action logs; the mask then keeps the level and bits 0x4
    // and 0x40. With mode 0xC6, ActionBit 0x80 returns 0x46, without the bit asked for.
    return (mode & ActionBit) != 0 ? (mode & 0x47) : 0;
}

QString GetTaskTypeName(const QString &TaskFiles)
{
    // Only the first name counts, whatever follows it: "a.RSJ,b.vfj" is a restore task. An empty
    // list or an unknown extension ends as a backup task.
    const QString ext = GetExt(GetFirstFieldTrimmed(TaskFiles, u',')).toLower();
    if (ext == QLatin1String("vfj"))
        return rsVerifyTask;
    if (ext == QLatin1String("rsj"))
        return rsRestoreTask;
    if (ext == QLatin1String("cuj"))
        return rsCleanupTask;
    return rsBackupTask;
}

QString FilterToText(const TTextFilter &Filter)
{
    if (Filter.Mode() == fmOff)
        return rsAllFiles;
    const QString prefix = Filter.Regular() ? rsRegExPrefix.text() : QString();
    // A mode other than off and include reads as "all except", so a new filter mode would need its
    // own case here.
    const ResString &fmt = Filter.Mode() == fmInclude ? rsFilterOnly : rsFilterAllExcept;
    return prefix + SafeFormat(fmt, Filter.Filter());
}

QString UserNameText()
{
    return rsUserName.text() + ProgramEnvironment()->UserName;
}

QString BitnessText()
{
    return ProgramEnvironment()->Is64BitProgram ? rs64Bit : rs32Bit;
}

QString CopyrightAddressText()
{
    return rsCopyrightYears.text() + QStringLiteral("\r\n") + rsMakerAddress.text();
}

QString DirModeText(int Mode, qint64 MaxZipSize)
{
    static constexpr const ResString *modes[] = {
        &rsDirMode0, &rsDirMode1, &rsDirMode2, &rsDirMode3, &rsDirMode4, &rsDirMode5, &rsDirMode6, &rsDirMode7,
    };
    // Negative modes also land here and end after the " - ", which keeps the index inside the
    // table. MaxZipSize has no effect on separate files.
    if (Mode <= 3)
        return rsSeparateFiles.text() + QStringLiteral(" - ") + (Mode >= 0 ? modes[Mode]->text() : QString());
    QString text = rsZipArchives;
    // Modes above 7 keep the bare zip text instead of reading past the table.
    if (Mode <= 7)
        text += QStringLiteral(" - ") + modes[Mode]->text();
    if (MaxZipSize > 0)
        text += QStringLiteral(" (<= ") + SizeToStr(MaxZipSize) + u')';
    return text;
}

QString BackupModeText(const TMemIniFile &TaskIni)
{
    const QString prefix = rsBackupMode.text() + QStringLiteral(": ");
    if (TaskIni.ReadBool(kGlobal, QStringLiteral("ClearDest"), false)) {
        // ClearDest makes the two archive flags count, and they form an index from 0 to 3. ArchBit
        // alone gives 1 (full), UseArch alone 2 (differential), both 3 (incremental).
        const int m = (TaskIni.ReadBool(kGlobal, QStringLiteral("ArchBit"), false) ? 1 : 0)
                      + (TaskIni.ReadBool(kGlobal, QStringLiteral("UseArch"), false) ? 2 : 0);
        static constexpr const ResString *modes[] = {&rsModeUpdate, &rsModeFull, &rsModeDifferential, &rsModeIncremental};
        return prefix + modes[m]->text();
    }
    // SyncMode is looked at only without ClearDest.
    const int sync = TaskIni.ReadInteger(kGlobal, QStringLiteral("SyncMode"), 0);
    if (sync == 0)
        return prefix + rsModeUpdate.text();
    // Values other than 1 to 3 read as "Off". This form has no "Backup mode: " in front: SyncMode
    // 2 gives "Update/Synchronize - Selected files, retain other".
    const ResString &syncText = sync == 1 ? rsSyncAll : sync == 2 ? rsSyncRetain : sync == 3 ? rsSyncDelete : rsLogOff;
    return rsModeUpdate.text() + u'/' + rsSynchronize.text() + QStringLiteral(" - ") + syncText.text();
}

QString BackupModeText(const QString &TaskFile)
{
    const auto ini = TUnicodeIniFile::CreateForRead(TaskFile);
    return BackupModeText(*ini);
}

int PwdKeyMode(const QString &Password)
{
    if (Password.isEmpty())
        return 0;
    // Counts UTF-16 units, not bytes: 15 give mode 1, 16 give mode 3.
    return Password.size() > 15 ? 3 : 1;
}

void WaitSeconds(int N)
{
    // Ten steps make a second; 0 or a negative N returns at once. Handling events adds to the
    // time, and handlers can run in the middle of the wait, so the caller's state must be ready
    // for them.
    for (int i = 0; i < N * 10; ++i) {
        QThread::msleep(100);
        QCoreApplication::processEvents();
    }
}

} // namespace kv
