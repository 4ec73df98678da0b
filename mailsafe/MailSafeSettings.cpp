/*
 * Turns command-line arguments and ini files into plain structs and paths, and writes the settings
 * struct back. Each argument is either an option, which runs through one ordered chain of keyword
 * tests, or a candidate for the mail profile. The parsed result then decides which ini file is
 * used and which task folder is preferred. Nothing is cached between calls, so the caller carries
 * the structs and the ini path from step to step. Reading the settings can rename the file on
 * disk, while the main program's ini is only read.
 */
#include "mailsafe/MailSafeSettings.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/LangUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/StringUtils.h"
#include "taskeditor/model/MailClient.h"

#include <QFile>
#include <QFileInfo>

namespace kv {

namespace {

const QString Config = QStringLiteral("Config");

// Takes only the digits at the start: "12abc" gives 12. Text without a leading digit, such as ""
// or "-3", and a number too large for int give defaultValue.
int leadingNumber(const QString &value, int defaultValue)
{
    qsizetype i = 0;
    while (i < value.size() && value[i].isDigit())
        ++i;
    bool ok = false;
    const int n = value.left(i).toInt(&ok);
    return ok ? n : defaultValue;
}

// One option without its sign.
void applyOption(const QString &option, TMailSafeCommandLine &c)
{
    QString v = option;
    // The branch order matters because keywords may be abbreviated: a text that fits both logmode
    // and logdir sets logmode. The chain relies on a failed test leaving v unchanged for the next
    // one.
    if (MatchOption(v, QStringLiteral("force"))) {
        c.Force = true;
    } else if (ReadOptionValue(v, QStringLiteral("ini"))) {
        c.IniGiven = true;
        c.IniValue = v;
    } else if (ReadOptionValue(v, QStringLiteral("taskdir"))) {
        c.TaskDir = v;
    } else if (ReadOptionValue(v, QStringLiteral("backupdir"))) {
        c.BuDir = v;
    } else if (ReadOptionValue(v, QStringLiteral("logmode"))) {
        // Given without digits, the mode becomes 0, which stays distinct from -1 for an option
        // that was not given.
        c.LogMode = leadingNumber(v, 0);
    } else if (ReadOptionValue(v, QStringLiteral("logdir"))) {
        // An empty value skips expansion and delimiter, and clears a directory set by an earlier
        // logdir.
        c.LogDir = v.isEmpty() ? QString() : AddPathDelimiter(ExpandPathPlaceholders(v));
    } else if (MatchOption(v, QStringLiteral("dark"))) {
        c.UseDarkMode = true;
    } else if (ReadOptionValue(v, QStringLiteral("exclude"))) {
        c.ExcludedDirs = v;
    } else if (ReadOptionValue(v, QStringLiteral("end"))) {
        const struct { const char *word; TDownMode mode; } ends[] = {
            {"shutdown", dmShutdown}, {"lockdown", dmShutdown}, {"logoff", dmLogOff},
            {"restart", dmRestart},   {"poweroff", dmPowerOff},
        };
        for (const auto &e : ends) {
            // The first matching word wins; an unknown one leaves LogOffMode as it was.
            if (MatchOption(v, QLatin1String(e.word))) {
                c.LogOffMode = e.mode;
                break;
            }
        }
    } else if (ReadOptionValue(v, QStringLiteral("suspend"))) {
        if (MatchOption(v, QStringLiteral("standby")))
            c.SuspendMode = smStandby;
        else if (MatchOption(v, QStringLiteral("hibernate")))
            c.SuspendMode = smHibernate;
    } else if (ReadOptionValue(v, QStringLiteral("wait"))) {
        c.WaitDelay = leadingNumber(v, 5);
    } else if (ReadOptionValue(v, QStringLiteral("prompt"))) {
        const struct { const char *word; int mode; } prompts[] = {
            {"wait", stWaitPrompt}, {"quiet", stNotVisible}, {"error", stWaitOnError}, {"silent", stSilent},
        };
        // Reset first, so an unknown word gives stCloseAuto even after an earlier valid prompt
        // option.
        c.StatusPrompt = stCloseAuto;
        for (const auto &p : prompts) {
            if (MatchOption(v, QLatin1String(p.word))) {
                c.StatusPrompt = p.mode;
                break;
            }
        }
    }
}

} // namespace

TMailSafeCommandLine ParseMailSafeCommandLine(const QStringList &Args)
{
    TMailSafeCommandLine c;
    // A flag rather than a test for an empty MailProfile, so the first non-option argument counts
    // even when empty. Later ones are dropped.
    bool profileSeen = false;
    for (const QString &arg : Args) {
        QString option;
        if (CommandLineOption(arg, option)) {
            applyOption(option, c);
        } else if (!profileSeen) {
            c.MailProfile = arg;
            profileSeen = true;
        }
    }
    return c;
}

QString ResolveIniName(const TMailSafeCommandLine &CmdLine, const QString &SettingsDir, const QString &CurrentDir)
{
    // An "ini" option without a value is treated as if it had not been given.
    if (!CmdLine.IniGiven || CmdLine.IniValue.isEmpty())
        return JoinPath(SettingsDir, MailSafeIniName);
    const QString value = ExpandPathPlaceholders(CmdLine.IniValue);
    if (IsAbsolutePath(value)) {
        // Judged by the text alone, without looking at the disk: "/data/kv" becomes
        // "/data/kv/KvMailSafe.ini", but a folder named "/data/kv.d" needs a final "/" to be taken
        // as a folder.
        if (value.endsWith(QLatin1Char('/')) || GetExt(value).isEmpty())
            return JoinPath(value, MailSafeIniName);
        return value;
    }
    // "work" becomes "work.ini" in SettingsDir, and "work.cfg" keeps its name. A value with a "/",
    // such as "sub/work", goes on to the last line.
    if (!value.contains(QLatin1Char('/')))
        return JoinPath(SettingsDir, value.contains(QLatin1Char('.')) ? value : value + QStringLiteral(".ini"));
    return MakeAbsolutePath(CurrentDir, AddExt(value, QStringLiteral("ini"), 0));
}

TMailSafeSettings ReadMailSafeSettings(const QString &IniName, QString *KeptAside)
{
    TMailSafeSettings s;
    // Set before anything is read because the struct leaves both lists empty and the early return
    // below needs the defaults.
    s.ExcludedFiles = DefaultExcludedFiles;
    s.ExcludedTypes = DefaultExcludedTypes;
    const TMemIniFile ini(IniName);
    const bool exists = QFileInfo::exists(IniName);
    // A file without any section was not written by this program (or was damaged): its content
    // is kept aside rather than replaced on the next write.
    if (exists && (ini.LoadError() != 0 || ini.ReadSections().isEmpty() || ini.DroppedLines() > 0)) {
        const QString aside = IniName + QStringLiteral(".unreadable");
        // QFile::rename does not overwrite an existing file, so an older copy has to go first;
        // only the latest one is kept.
        QFile::remove(aside);
        // KeptAside is set only when the rename succeeded; the defaults are returned either way.
        if (QFile::rename(IniName, aside) && KeptAside)
            *KeptAside = aside;
        return s;
    }
    s.Pos = QPoint(ini.ReadInteger(Config, QStringLiteral("Left"), -1), ini.ReadInteger(Config, QStringLiteral("Top"), -1));
    s.BackupDirectory = ini.ReadString(Config, QStringLiteral("BackupDirectory"), QString());
    s.MailProfile = ini.ReadString(Config, QStringLiteral("MailProfile"), QString());
    s.BackupCalendar = ini.ReadBool(Config, QStringLiteral("BackupCalendar"), true);
    // Clamped to 1..99: a stored 0 becomes 1 and 150 becomes 99.
    s.WaitTime = qBound(1, ini.ReadInteger(Config, QStringLiteral("WaitTime"), 5), 99);
    s.StatusWindow = ini.ReadInteger(Config, QStringLiteral("StatusWindow"), stCloseAuto);
    // Out-of-range values fall back to stCloseAuto instead of the nearest limit. The test needs
    // stWaitPrompt to stay first and stSilent last in the enum, and reordering it would change the
    // meaning of stored numbers.
    if (s.StatusWindow < stWaitPrompt || s.StatusWindow > stSilent)
        s.StatusWindow = stCloseAuto;
    s.ExcludedFiles = ini.ReadString(Config, QStringLiteral("ExcludedFiles"), DefaultExcludedFiles);
    s.ExcludedTypes = ini.ReadString(Config, QStringLiteral("ExcludedTypes"), DefaultExcludedTypes);
    return s;
}

QString WriteMailSafeSettings(const QString &IniName, const TMailSafeSettings &Settings)
{
    TUnicodeIniFile ini(IniName, TUnicodeIniFile::Access::Write);
    ini.WriteProgramInfo(QStringLiteral("Program"), QStringLiteral("KvMailSafe"));
    ini.WriteProgramInfo(QStringLiteral("Version"), ProgramVersionInfo.Version);
    // A negative coordinate means no position is known; Left and Top already in the file then stay
    // as they are.
    if (Settings.Pos.x() >= 0 && Settings.Pos.y() >= 0) {
        ini.WriteInteger(Config, QStringLiteral("Top"), Settings.Pos.y());
        ini.WriteInteger(Config, QStringLiteral("Left"), Settings.Pos.x());
    }
    ini.WriteString(Config, QStringLiteral("BackupDirectory"), Settings.BackupDirectory);
    ini.WriteString(Config, QStringLiteral("MailProfile"), Settings.MailProfile);
    ini.WriteBool(Config, QStringLiteral("BackupCalendar"), Settings.BackupCalendar);
    ini.WriteInteger(Config, QStringLiteral("WaitTime"), Settings.WaitTime);
    ini.WriteInteger(Config, QStringLiteral("StatusWindow"), Settings.StatusWindow);
    ini.WriteString(Config, QStringLiteral("ExcludedFiles"), Settings.ExcludedFiles);
    ini.WriteString(Config, QStringLiteral("ExcludedTypes"), Settings.ExcludedTypes);
    const IniWriteError error = ini.Close();
    return error.failed() ? error.message : QString();
}

TMainProgramDirs ReadMainProgramDirs(const QString &SettingsDir)
{
    TMainProgramDirs dirs;
    const QString file = JoinPath(SettingsDir, QStringLiteral("Kelvex.ini"));
    if (!QFileInfo::exists(file))
        return dirs;
    const TMemIniFile ini(file);
    dirs.JobDir = ini.ReadString(Config, QStringLiteral("JobDir"), QString());
    dirs.ProtDir = ini.ReadString(Config, QStringLiteral("ProtDir"), QString());
    return dirs;
}

QString ResolveJobDir(const QString &TaskDir, const TMainProgramDirs &MainDirs, const QString &DocumentsDir)
{
    QString dir;
    if (!TaskDir.isEmpty())
        dir = AddPathDelimiter(ExpandPathPlaceholders(TaskDir));
    // Handles both a missing TaskDir and one that is not an existing folder.
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        dir = JoinPath(DocumentsDir, QStringLiteral("Kelvex/"));
        // JobDir replaces the documents folder only if it exists; the documents folder itself is
        // neither checked nor created here.
        if (!MainDirs.JobDir.isEmpty() && QFileInfo(MainDirs.JobDir).isDir())
            dir = AddPathDelimiter(MainDirs.JobDir);
    }
    // Relative folders become absolute only here, so the isDir tests above resolve them against
    // the process's current directory.
    return AddPathDelimiter(MakeAbsoluteName(dir));
}

} // namespace kv
