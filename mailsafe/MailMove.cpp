#include "mailsafe/MailMove.h"

#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/system/WinShell.h"
#include "platform/FolderLock.h"
#include "platform/WinErrors.h"
#include "taskeditor/model/IniSectionEdit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <memory>

namespace kv {

namespace {

const QString Journal = QStringLiteral("Move");

QString journalName(const QString &app)
{
    return JoinPath(app, MoveJournalName);
}

// Copied: the copy has its final name, so the target is complete.
int writeJournal(const QString &app, const TMailMove &m, bool copied)
{
    TMemIniFile ini(journalName(app));
    ini.Clear();
    ini.WriteString(Journal, QStringLiteral("Profile"), m.Profile);
    ini.WriteString(Journal, QStringLiteral("Source"), m.Source);
    ini.WriteString(Journal, QStringLiteral("Dest"), m.Dest);
    ini.WriteString(Journal, QStringLiteral("Copy"), m.Copy);
    ini.WriteString(Journal, QStringLiteral("OldPath"), m.OldPath);
    ini.WriteBool(Journal, QStringLiteral("Copied"), copied);
    return ini.UpdateFile().code;
}

// Held by the process that moves for as long as it moves: a start beside a running move (a
// scheduled backup while the window moves) leaves it alone. The lock is a flock on the mail
// client's folder, so a killed mover leaves nothing behind that could keep later starts out.
// Null when another process holds it; Unsupported is told apart so that a move can refuse to run
// unprotected while a repair (which no unprotected move can race) goes on.
std::unique_ptr<sys::FolderLock> lockMove(const QString &app, bool &unsupported)
{
    auto lock = std::make_unique<sys::FolderLock>();
    const sys::FolderLock::Result result = lock->tryLock(app);
    unsupported = result == sys::FolderLock::Result::Unsupported;
    if (result != sys::FolderLock::Result::Locked)
        return nullptr;
    return lock;
}

bool readJournal(const QString &app, TMailMove &m, bool &copied)
{
    const QString name = journalName(app);
    if (!QFileInfo::exists(name))
        return false;
    const TMemIniFile ini(name);
    m.Profile = ini.ReadString(Journal, QStringLiteral("Profile"), QString());
    m.Source = ini.ReadString(Journal, QStringLiteral("Source"), QString());
    m.Dest = ini.ReadString(Journal, QStringLiteral("Dest"), QString());
    m.Copy = ini.ReadString(Journal, QStringLiteral("Copy"), QString());
    m.OldPath = ini.ReadString(Journal, QStringLiteral("OldPath"), QString());
    copied = ini.ReadBool(Journal, QStringLiteral("Copied"), false);
    return ini.LoadError() == 0;
}

bool removeJournal(const QString &app)
{
    const QString name = journalName(app);
    return !QFileInfo::exists(name) || QFile::remove(name);
}

bool exists(const QString &path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// The text of an ini file as the mail client wrote it: with a byte-order mark in its encoding,
// else UTF-8 when the bytes are valid UTF-8, else Windows-1252.
IniEncoding encodingOf(const QByteArray &data, IniEncoding marked)
{
    if (marked != IniEncoding::Ansi)
        return marked;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(data);
    return utf8.hasError() ? IniEncoding::Ansi : IniEncoding::Utf8;
}

// Whether an installation's Default value names the profile's old folder: its stored path, or
// the same folder written another way.
bool namesOldFolder(const QString &value, const QString &app, const TMailMove &m)
{
    const QString v = withoutTrailingDelimiters(value);
    if (v.isEmpty())
        return false;
    if (v == withoutTrailingDelimiters(m.OldPath))
        return true;
    const QString full = QDir::isAbsolutePath(v) ? v : JoinPath(app, v);
    return QDir::cleanPath(full) == QDir::cleanPath(m.Source);
}

// Points every installation default of fileName that names the old folder to newPath: in
// "profiles.ini" the sections "Install<id>", in "installs.ini" every section. The file changes in
// place (every other byte kept) through a temporary file renamed over it.
int pointInstallDefaults(const QString &fileName, const QString &app, const TMailMove &m, const QString &newPath,
                         bool profilesIni)
{
    QFile in(fileName);
    if (!in.exists())
        return ERROR_SUCCESS;
    if (!in.open(QIODevice::ReadOnly))
        return ERROR_ACCESS_DENIED;
    QByteArray data = in.readAll();
    in.close();
    TMemIniFile parsed{QString()};
    parsed.LoadFromData(data);
    const IniEncoding encoding = encodingOf(data, parsed.Encoding());
    if (encoding == IniEncoding::Utf8 && parsed.Encoding() == IniEncoding::Ansi)
        parsed.LoadFromData(QByteArray("\xEF\xBB\xBF") + data);
    bool changed = false;
    for (const QString &section : parsed.ReadSections()) {
        if (profilesIni && !section.startsWith(QLatin1String("install"), Qt::CaseInsensitive))
            continue;
        if (!namesOldFolder(parsed.ReadString(section, QStringLiteral("Default"), QString()), app, m))
            continue;
        const std::optional<QByteArray> next =
            SetIniFileSectionValues(data, encoding, section, {{QStringLiteral("Default"), newPath}});
        if (!next)
            return ERROR_INVALID_PARAMETER;
        changed = changed || *next != data;
        data = *next;
    }
    if (!changed)
        return ERROR_SUCCESS;
    // The mail client reads the file at its next start: it must never see half of it.
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit())
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// The steps after the complete copy, each of which may run again: the profile files pointed to
// the new folder, the old folder deleted, the journal removed.
int finishMove(TProfileList &list, const QString &app, const TMailMove &m, QString *shown, FileIo &io)
{
    // The mail client writes its files as UTF-8: a file of plain ASCII, which reads alike in
    // every encoding, must not get a new folder name in Windows-1252.
    QFile profilesIni(JoinPath(app, QStringLiteral("profiles.ini")));
    if (list.TbEnc == IniEncoding::Ansi && profilesIni.open(QIODevice::ReadOnly))
        list.TbEnc = encodingOf(profilesIni.readAll(), IniEncoding::Ansi);
    profilesIni.close();
    IniWriteError error;
    const QString pathName = list.AdjustUserProfiles(app, m.Dest, m.Profile, &error);
    if (error.failed())
        return error.code ? error.code : ERROR_ACCESS_DENIED;
    const TMailProfile *profile = list.Profile(list.IndexOf(m.Profile));
    if (pathName.isEmpty() || !profile)
        return ERROR_FILE_NOT_FOUND;
    if (const int err = pointInstallDefaults(JoinPath(app, QStringLiteral("profiles.ini")), app, m, profile->Path, true))
        return err;
    if (const int err = pointInstallDefaults(JoinPath(app, QStringLiteral("installs.ini")), app, m, profile->Path, false))
        return err;
    if (exists(m.Source) && !DeleteDirTree(m.Source, true, io))
        return ERROR_ACCESS_DENIED;
    if (!removeJournal(app))
        return ERROR_ACCESS_DENIED;
    if (shown)
        *shown = pathName;
    return ERROR_SUCCESS;
}

// Nothing of a move whose copy is incomplete remains: the copy and the journal go.
int abandonCopy(const QString &app, const TMailMove &m, FileIo &io, int code)
{
    if (exists(m.Copy))
        (void)DeleteDirTree(m.Copy, true, io);
    (void)removeJournal(app);
    return code;
}

} // namespace

int MoveProfileFolder(TProfileList &AList, const QString &AppFolder, const QString &AProfile, const QString &ADest,
                      QString *AShown, FileIo &io)
{
    const TMailProfile *profile = AList.Profile(AList.IndexOf(AProfile));
    if (!profile)
        return ERROR_FILE_NOT_FOUND;
    TMailMove m;
    m.Profile = AList.Name(AList.IndexOf(AProfile));
    m.Source = withoutTrailingDelimiters(profile->FullPath);
    m.Dest = withoutTrailingDelimiters(ADest);
    m.OldPath = profile->Path;
    if (LiesInDir(m.Source, m.Dest))
        return ERROR_BAD_PATHNAME;
    if (exists(m.Dest) && (!QFileInfo(m.Dest).isDir() || !IsDirEmpty(m.Dest)))
        return ERROR_DIR_NOT_EMPTY;
    if (const int err = ForceDirectoriesCode(QFileInfo(m.Dest).absolutePath()))
        return err;
    bool unsupported = false;
    const std::unique_ptr<sys::FolderLock> lock = lockMove(AppFolder, unsupported);
    if (!lock)
        return unsupported ? ERROR_NOT_SUPPORTED : ERROR_SHARING_VIOLATION;
    m.Copy = uniqueTempName(m.Dest);
    if (const int err = writeJournal(AppFolder, m, false))
        return err;
    if (const int err = CopyFolderTree(m.Source, m.Copy, io))
        return abandonCopy(AppFolder, m, io, err);
    // rename(2) also replaces the empty folder the user may have chosen.
    if (const int err = io.rename(m.Copy, m.Dest))
        return abandonCopy(AppFolder, m, io, err);
    if (const int err = writeJournal(AppFolder, m, true))
        return err;
    return finishMove(AList, AppFolder, m, AShown, io);
}

TMoveOutcome RecoverProfileMove(TProfileList &AList, const QString &AppFolder, TMailMove *AMove, FileIo &io)
{
    if (!exists(journalName(AppFolder)))
        return TMoveOutcome::None;
    bool unsupported = false;
    const std::unique_ptr<sys::FolderLock> lock = lockMove(AppFolder, unsupported);
    if (!lock && !unsupported)
        return TMoveOutcome::None;   // a move that runs now: not ours to touch
    TMailMove m;
    bool copied = false;
    if (!readJournal(AppFolder, m, copied))
        return TMoveOutcome::None;
    if (AMove)
        *AMove = m;
    if (m.Source.isEmpty() || m.Dest.isEmpty()) {
        // Not written by a move (a journal is written whole or not at all).
        return removeJournal(AppFolder) ? TMoveOutcome::None : TMoveOutcome::Failed;
    }
    // The copy takes the target's name only when complete: a target that holds entries while
    // the copy's temporary name is gone is the complete copy.
    const bool complete = copied || (!exists(m.Copy) && QFileInfo(m.Dest).isDir() && !IsDirEmpty(m.Dest));
    TMoveOutcome outcome = TMoveOutcome::RolledBack;
    if (complete) {
        AList.ReadUserProfiles(AppFolder);
        outcome = finishMove(AList, AppFolder, m, nullptr, io) == 0 ? TMoveOutcome::Finished : TMoveOutcome::Failed;
    } else if (!QFileInfo(m.Source).isDir()) {
        outcome = TMoveOutcome::Failed;   // never deleted before the copy is complete: not ours to repair
    } else {
        (void)abandonCopy(AppFolder, m, io, 0);
        if (exists(journalName(AppFolder)) || exists(m.Copy))
            outcome = TMoveOutcome::Failed;
    }
    AList.ReadUserProfiles(AppFolder);
    return outcome;
}

} // namespace kv
