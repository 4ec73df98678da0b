/*
 * Finds the starter's files, then loads and saves what the settings file holds. LocateStarterFiles
 * comes first: it settles the paths, has refusal check them, and only then may bring over an
 * existing settings file. Loading and saving mirror each other, so readMail and writeMail, and
 * likewise readGroup and writeGroup, must agree on keys and encodings. A group is stored under its
 * position in the list, not its description, so reordering groups moves them to other sections.
 */
#include "starter/StarterSettings.h"

#include "foundation/crypto/Crypt.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/CompanionRoutines.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/system/WinShell.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/NumberUtils.h"
#include "platform/PrivateDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kv::starter {
namespace {

constexpr ResString rsOpenFolder{"The settings folder \"%s\" is not used because %s."};
constexpr ResString rsMovedAside{"The settings file \"%s\" could not be read and was renamed to \"%s\"."};

const QString secConfig = QStringLiteral("Config");
const QString secMail = QStringLiteral("Mail");

QString encodePassword(const QString &APassword)
{
    return QString::fromLatin1(EncodeSettingsPassword(StringToAnsi(APassword)));
}

// Undoes encodePassword step by step in reverse: Latin-1 text to bytes, decode, then ANSI to
// QString.
QString decodePassword(const QString &AStored)
{
    return AnsiToString(DecodeSettingsPassword(AStored.toLatin1()));
}

QString moveAside(const QString &IniName)
{
    // The time down to the second keeps earlier copies apart, since QFile::rename does not replace
    // an existing file.
    const QString aside = IniName + QStringLiteral(".unreadable-")
                          + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    if (!QFile::rename(IniName, aside))
        return SafeFormat(rsMovedAside, IniName, QString());
    return SafeFormat(rsMovedAside, IniName, aside);
}

void readMail(const TMemIniFile &AIni, TMailData &M)
{
    // Resets the fields that have no key as well: WriteLog is not read below, so it is false after
    // each load.
    M = MailDefaultValues();
    M.SMTP = AIni.ReadString(secMail, QStringLiteral("SMTP"), QString());
    M.Port = AIni.ReadInteger(secMail, QStringLiteral("Port"), 25);
    M.Username = AIni.ReadString(secMail, QStringLiteral("Username"), QString());
    M.Password = decodePassword(AIni.ReadString(secMail, QStringLiteral("Password"), QString()));
    // The fallback holds no "@", so it serves as a display name and SenderAddress goes on to
    // ReplyTo.
    M.Sender = AIni.ReadString(secMail, QStringLiteral("Sender"), StarterProgramName);
    M.ReplyTo = AIni.ReadString(secMail, QStringLiteral("ReplyTo"), QString());
    M.Recipients = AIni.ReadString(secMail, QStringLiteral("Recipients"), QString());
    M.Subject = AIni.ReadString(secMail, QStringLiteral("Subject"), ErrorReportTitle());
    const int tls = AIni.ReadInteger(secMail, QStringLiteral("UseTLS"), 0);
    // The range is checked before the cast, so a number outside the enum turns into stNone instead
    // of an invalid mode.
    M.SecureMode = tls >= stNone && tls <= stImplicit ? TSecTransfer(tls) : stNone;
    // The run looks only at Enabled before it mails, so server and recipients are required here.
    // If one is missing, Enabled loads as false, and the next save stores that false.
    M.Enabled = AIni.ReadBool(secMail, QStringLiteral("Enabled"), false) && !M.SMTP.isEmpty()
                && !M.Recipients.isEmpty();
}

void writeMail(TMemIniFile &AIni, const TMailData &M)
{
    AIni.EraseSection(secMail);
    AIni.WriteString(secMail, QStringLiteral("SMTP"), M.SMTP);
    AIni.WriteInteger(secMail, QStringLiteral("Port"), M.Port);
    AIni.WriteString(secMail, QStringLiteral("Username"), M.Username);
    AIni.WriteString(secMail, QStringLiteral("Password"), encodePassword(M.Password));
    AIni.WriteString(secMail, QStringLiteral("Sender"), M.Sender);
    AIni.WriteString(secMail, QStringLiteral("ReplyTo"), M.ReplyTo);
    AIni.WriteString(secMail, QStringLiteral("Recipients"), M.Recipients);
    AIni.WriteString(secMail, QStringLiteral("Subject"), M.Subject);
    // Stored as the enum's number: reordering TSecTransfer would change the meaning of existing
    // files.
    AIni.WriteInteger(secMail, QStringLiteral("UseTLS"), int(M.SecureMode));
    AIni.WriteBool(secMail, QStringLiteral("Enabled"), M.Enabled);
}

std::unique_ptr<TTaskProperties> readGroup(const TMemIniFile &AIni, const QString &ASection)
{
    // A section without a description, or no section at all, still yields a group, named after the
    // section, such as "Task03".
    auto g = std::make_unique<TTaskProperties>(AIni.ReadString(ASection, QStringLiteral("Description"), ASection));
    g->AltLogDir = AIni.ReadString(ASection, QStringLiteral("LogDirectory"), QString());
    g->User = AIni.ReadString(ASection, QStringLiteral("Username"), QString());
    g->Pwd = decodePassword(AIni.ReadString(ASection, QStringLiteral("Password"), QString()));
    g->PwdPrompt = AIni.ReadBool(ASection, QStringLiteral("PasswordPrompt"), true);
    g->NoSplash = AIni.ReadBool(ASection, QStringLiteral("NoSplash"), false);
    // This fallback differs from TTaskProperties::Reset, which sets false: a stored group without
    // the key plays the sound, a newly made one does not.
    g->PlaySound = AIni.ReadBool(ASection, QStringLiteral("PlaySound"), true);
    g->ParProc = AIni.ReadBool(ASection, QStringLiteral("Parallel"), false);
    g->RunAs = AIni.ReadBool(ASection, QStringLiteral("RunAs"), false);
    g->StartDelay = AIni.ReadInteger(ASection, QStringLiteral("StartDelay"), 0);
    g->Delay = AIni.ReadInteger(ASection, QStringLiteral("WaitTime"), 5);
    g->Status = AIni.ReadInteger(ASection, QStringLiteral("StatusWindow"), swAutoClose);
    const int count = AIni.ReadCount(ASection, QStringLiteral("Count"));
    for (int j = 0; j < count; ++j) {
        QString file = AIni.ReadString(ASection, QStringLiteral("TaskFile") + IntToStrZero(j, 2), QString());
        // Gaps close up: with a count of 3 and an empty "TaskFile01", the entries 00 and 02 become
        // tasks 0 and 1.
        if (file.isEmpty())
            continue;
        // A leading "#" marks a task that is not ticked. "#/data/a" is added as "/data/a" with
        // false, which AddTask keeps as "/data/a|0".
        const bool ticked = !file.startsWith(u'#');
        if (!ticked)
            file.remove(0, 1);
        g->AddTask(file, ticked);
    }
    return g;
}

void writeGroup(TMemIniFile &AIni, const QString &ASection, TTaskProperties &G)
{
    // This changes the caller's group too, hence the non-const reference; the name is the one
    // readGroup would fall back to.
    if (G.Desc.isEmpty())
        G.Desc = ASection;
    // Without this, a group cut from five tasks to three would keep its old "TaskFile03" and
    // "TaskFile04".
    AIni.EraseSection(ASection);
    AIni.WriteString(ASection, QStringLiteral("Description"), G.Desc);
    AIni.WriteString(ASection, QStringLiteral("LogDirectory"), G.AltLogDir);
    AIni.WriteString(ASection, QStringLiteral("Username"), G.User);
    AIni.WriteString(ASection, QStringLiteral("Password"), encodePassword(G.Pwd));
    AIni.WriteBool(ASection, QStringLiteral("PasswordPrompt"), G.PwdPrompt);
    AIni.WriteBool(ASection, QStringLiteral("NoSplash"), G.NoSplash);
    AIni.WriteBool(ASection, QStringLiteral("PlaySound"), G.PlaySound);
    AIni.WriteBool(ASection, QStringLiteral("Parallel"), G.ParProc);
    AIni.WriteBool(ASection, QStringLiteral("RunAs"), G.RunAs);
    AIni.WriteInteger(ASection, QStringLiteral("StartDelay"), G.StartDelay);
    AIni.WriteInteger(ASection, QStringLiteral("WaitTime"), G.Delay);
    AIni.WriteInteger(ASection, QStringLiteral("StatusWindow"), G.Status);
    AIni.WriteInteger(ASection, QStringLiteral("Count"), int(G.Tasks.size()));
    // Converts the other way from readGroup: the entry "/data/a|0" is written as "#/data/a", and
    // "/data/a|1" as "/data/a".
    for (int j = 0; j < G.Tasks.size(); ++j)
        AIni.WriteString(ASection, QStringLiteral("TaskFile") + IntToStrZero(j, 2),
                         (G.IsChecked(j) ? QString() : QStringLiteral("#")) + G.TaskFile(j));
}

// Why the folders and files of F are not used, else empty.
QString refusal(const TStarterFiles &F)
{
    const QString iniDir = QFileInfo(F.IniName).path();
    // Folders are checked before files, and the first finding ends the search, so the user sees
    // one reason at a time. cleanPath drops the trailing "/" that SettingsDir carries.
    for (const QString &dir : {iniDir, QDir::cleanPath(F.SettingsDir)}) {
        const QString why = sys::folderOpenToOthers(dir);
        if (!why.isEmpty())
            return SafeFormat(rsOpenFolder, dir, why);
    }
    for (const QString &file : {F.IniName, F.LogName, F.MainIni}) {
        const QString why = sys::fileOpenToOthers(file);
        // The message text speaks of a folder, so it names the one holding the file, while the
        // reason is the file's own.
        if (!why.isEmpty())
            return SafeFormat(rsOpenFolder, QFileInfo(file).path(), why);
    }
    return {};
}

} // namespace

QString GroupSectionName(int AIndex)
{
    // Index 7 gives "Task07", 12 gives "Task12".
    return QStringLiteral("Task") + IntToStrZero(AIndex, 2);
}

TStarterFiles LocateStarterFiles(const QString &AIniPath, const QString &AppPath)
{
    TStarterFiles F;
    F.SettingsDir = AddPathDelimiter(ReadRegIniPath(AppPath));
    // When the folder cannot be made, the files go to the per-user data folder instead.
    if (!sys::createFolderIfMissing(F.SettingsDir))
        F.SettingsDir = AppPath;
    if (!AIniPath.isEmpty()) {
        QString name = ExpandPathPlaceholders(AIniPath);
        if (IsAbsolutePath(name)) {
            // Decided before cleanPath, which removes the trailing "/" this depends on. "/srv/kv/"
            // and "/srv/kv" count as folders and get the starter's own file name; "/srv/kv/my.ini"
            // is a file. A folder with a dot in its name needs the trailing "/".
            const bool folder = name.endsWith(u'/') || GetExt(name).isEmpty();
            name = QDir::cleanPath(name);
            if (folder)
                name = MakeFileName(name, StarterProgramName, QStringLiteral("ini"));
            F.AIniPath = AddPathDelimiter(QFileInfo(name).path());
            (void)sys::createFolderIfMissing(F.AIniPath);
        } else {
            // A relative name is placed under AppPath. AIniPath stays empty, so SettingsDir is
            // still that of the main program.
            name = MakeFileName(AppPath, name, QStringLiteral("ini"));
        }
        F.IniName = name;
    } else {
        F.IniName = F.SettingsDir + StarterProgramName + QStringLiteral(".ini");
    }
    // An alternative folder also moves the main program's ini file, because MainIni is built from
    // SettingsDir below.
    if (!F.AIniPath.isEmpty())
        F.SettingsDir = F.AIniPath;
    F.LogName = AddPathDelimiter(QFileInfo(F.IniName).path()) + StarterProgramName + QStringLiteral(".log");
    F.MainIni = F.SettingsDir + QStringLiteral("Kelvex.ini");
    // Needs all the paths above, so it comes after the last of them is set.
    F.Refusal = refusal(F);
    // The order of the conditions matters: with "ini:" or a refusal no file is touched, and the
    // copy from the previous version is tried only when the takeover returns false.
    if (AIniPath.isEmpty() && F.Refusal.isEmpty() && !TakeOverSettingsFile(F.IniName))
        CopyFromPreviousVersion(GetAppDataFolder(), F.IniName);
    return F;
}

QString LoadStarterSettings(const QString &IniName, TStarterSettings &S, bool AReadLastTask)
{
    auto ini = TUnicodeIniFile::CreateForRead(IniName);
    if (ini->LoadError() != 0) {
        // The ini object is released before the file is renamed. S has not been changed at this
        // point, so the caller keeps the values it passed in.
        ini.reset();
        return moveAside(IniName);
    }
    // The present values serve as fallbacks, so a missing key leaves its field alone.
    S.Top = ini->ReadInteger(secConfig, QStringLiteral("Top"), S.Top);
    S.Left = ini->ReadInteger(secConfig, QStringLiteral("Left"), S.Left);
    S.Height = ini->ReadInteger(secConfig, QStringLiteral("Height"), S.Height);
    S.Width = ini->ReadInteger(secConfig, QStringLiteral("Width"), S.Width);
    if (AReadLastTask)
        S.LastTask = ini->ReadString(secConfig, QStringLiteral("LastTask"), QString());
    // Read after LastTask, since its fallback is derived from it.
    S.LastDir = ini->ReadString(secConfig, QStringLiteral("LastDir"), QFileInfo(S.LastTask).path());
    readMail(*ini, S.MailData);
    // Emptied first, so that loading twice into the same settings does not double the groups.
    S.Groups.Clear();
    const int count = ini->ReadSectionCount(secConfig, QStringLiteral("TaskCount"));
    for (int i = 0; i < count; ++i)
        S.Groups.Add(readGroup(*ini, GroupSectionName(i)));
    return QString();
}

IniWriteError SaveStarterSettings(const QString &IniName, TStarterSettings &S, const QString &AVersion)
{
    auto ini = TUnicodeIniFile::CreateForWrite(IniName);
    ini->EraseSection(QStringLiteral("Global"));
    ini->WriteProgramInfo(QStringLiteral("Program"), QStringLiteral("Kelvane Starter"));
    ini->WriteProgramInfo(QStringLiteral("Version"), AVersion);
    // "Config" is not erased, so skipping the write keeps the place stored earlier. Top alone
    // decides for both values; Left is written with it even when negative.
    if (S.Top >= 0) {
        ini->WriteInteger(secConfig, QStringLiteral("Top"), S.Top);
        ini->WriteInteger(secConfig, QStringLiteral("Left"), S.Left);
    }
    // Height decides for Width in the same way.
    if (S.Height > 0) {
        ini->WriteInteger(secConfig, QStringLiteral("Height"), S.Height);
        ini->WriteInteger(secConfig, QStringLiteral("Width"), S.Width);
    }
    writeMail(*ini, S.MailData);
    ini->WriteString(secConfig, QStringLiteral("LastTask"), S.LastTask);
    ini->WriteString(secConfig, QStringLiteral("LastDir"), S.LastDir);
    // Loading stops at this count, so sections left over from removed groups are not read back.
    ini->WriteInteger(secConfig, QStringLiteral("TaskCount"), S.Groups.Count());
    for (int i = 0; i < S.Groups.Count(); ++i)
        writeGroup(*ini, GroupSectionName(i), S.Groups[i]);
    // The result of the save is the one Close returns, so the file must be closed here and not
    // left to the destructor.
    return ini->Close();
}

} // namespace kv::starter
