#include "backup/run/DestSync.h"

#include "backup/run/SourceVolume.h"
#include "backup/task/SecCopyNaming.h"
#include "backup/task/TimeStampFile.h"
#include "copyengine/GzipFiles.h"
#include "copyengine/ZipCopy.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinNet.h"
#include "platform/Trash.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cmath>

namespace kv {

namespace {

constexpr ResString rsCurrentDir{"Current directory: \"%s\""};
constexpr ResString rsScanForFiles{"Scan for files in \"%s\""};
constexpr ResString rsExamined{"File at destination is being examined: \"%s\""};
constexpr ResString rsExistingSource{"Existing source file: \"%s\""};
constexpr ResString rsRenamed{"%s was renamed: \"%s\" to \"%s\""};
constexpr ResString rsErrorRenaming{"Error renaming %s: \"%s\" to \"%s\""};
constexpr ResString rsFileWord{"File"};
constexpr ResString rsDirectoryWord{"Directory"};
constexpr ResString rsFileTrashed{"File was moved to Recycle Bin: \"%s\""};
constexpr ResString rsFileDeleted{"File was deleted: \"%s\""};
constexpr ResString rsErrorDeletingFile{"Error deleting file: \"%s\""};
constexpr ResString rsContainsCopies{"Directory \"%s\" contains security copies and was not deleted"};
constexpr ResString rsDirTrashed{"Directory was moved to Recycle Bin: \"%s\""};
constexpr ResString rsDirDeleted{"Directory was deleted: \"%s\""};
constexpr ResString rsErrorDeletingDir{"Error deleting directory: \"%s\""};
constexpr ResString rsEmptyDirDeleted{"Empty directory was deleted: \"%s\""};
constexpr ResString rsNoFilesDeleted{"No files deleted"};
constexpr ResString rsOneFileDeleted{"1 file deleted"};
constexpr ResString rsFilesDeleted{"%u files deleted"};
constexpr ResString rsBeingSynchronized{"is being synchronized"};
constexpr ResString rsFound{"Found: "};
constexpr ResString rsSourceEmptyKept{"Source folder \"%s\" is empty: its destination is left unchanged"};
constexpr ResString rsSourceNotFolder{"Source \"%s\" is no folder that can be read: its destination is left unchanged"};
constexpr ResString rsSourceVanished{"Source folder \"%s\" disappeared during the synchronization"};

const QString Group = QStringLiteral("S");
const QString Indent6 = QStringLiteral("      ");
const QString Indent8 = QStringLiteral("        ");

bool endsWithCi(const QString &Name, const char *Ext)
{
    return Name.endsWith(QLatin1String(Ext), Qt::CaseInsensitive);
}

QString withoutExt(const QString &Name, const char *Ext)
{
    return Name.left(Name.size() - qsizetype(qstrlen(Ext)));
}

// The name part of a path stored in an archive or gzip header.
QString storedName(const QString &Name)
{
    QString n = Name;
    n.replace(u'\\', u'/');
    return n.section(u'/', -1);
}

bool isLink(const TSearchRec &F)
{
    return F.Attr.has(FILE_ATTRIBUTE_REPARSE_POINT);
}

bool isFolder(const TSearchRec &F)
{
    return F.Attr.has(FILE_ATTRIBUTE_DIRECTORY) && !isLink(F);
}

} // namespace

TSyncName MapSyncName(const QString &Dir, const QString &Name, const TSyncNameRules &Rules)
{
    TSyncName m;
    m.Mapped = Name;
    const QString path = JoinPath(Dir, Name);
    auto header = [&](bool zip, QString &stored) {
        if (!Rules.ReadHeaders)
            return false;
        TGzFileInfo info;
        try {
            if (zip ? GetZipFileInfo(path, info) != 0 : !GetGzFileInfo(path, info))
                return false;
        } catch (const std::exception &) {
            return false;
        }
        stored = storedName(info.Filename);
        return !stored.isEmpty();
    };
    if (Rules.CompressAsZip && endsWithCi(Name, ".zip")) {
        QString stored;
        if (!Rules.BakFiles) {
            m.Mapped = withoutExt(Name, ".zip");
            m.Container = TSyncName::Zip;
        } else if (header(true, stored)) {
            m.Mapped = stored;
            m.Container = TSyncName::Zip;
        }
    } else if (Rules.Compress && (endsWithCi(Name, ".gz") || endsWithCi(Name, ".gze"))) {
        const bool enc = endsWithCi(Name, ".gze");
        QString stored;
        if (!Rules.BakFiles) {
            m.Mapped = withoutExt(Name, enc ? ".gze" : ".gz");
            m.Container = TSyncName::Gzip;
        } else if (header(false, stored)) {
            m.Mapped = stored;
            m.Container = TSyncName::Gzip;
        }
        m.IsEncrypted = enc && m.Container == TSyncName::Gzip;
    } else if (endsWithCi(Name, ".enc")) {
        m.IsEncrypted = true;
        if (Rules.Encrypt) {
            m.Mapped = withoutExt(Name, ".enc");
            m.Container = TSyncName::Encrypted;
        }
    }
    if (m.Container != TSyncName::None && m.Mapped != Name)
        m.ContainerExt = Name.mid(Name.lastIndexOf(u'.'));
    // An encrypted security copy carries the suffix in its name as a plain one does.
    const bool fromName = m.Container == TSyncName::None || m.Container == TSyncName::Encrypted;
    if (fromName && Rules.BakFiles && HasSecSuffix(m.Mapped, Rules.BakSuffix, true))
        m.Mapped = RemoveSecSuffix(m.Mapped, Rules.BakSuffix);
    return m;
}

// The counters of the folder being synchronised.
struct TDestSync::TFolderPass {
    int Examined = 0;   // files of the folder examined
    int Removed = 0;    // of them, gone from the folder
};

TDestSync::TDestSync(TDestSyncContext Context) : m_ctx(std::move(Context)) {}

const PlaceholderEnvironment &TDestSync::clock() const
{
    return m_ctx.Clock ? *m_ctx.Clock : systemPlaceholderEnvironment();
}

TSyncNameRules TDestSync::nameRules(bool ReadHeaders) const
{
    const TBackupTaskSettings &s = m_ctx.Settings;
    return {s.Compress, s.CompressAsZip, m_ctx.Encrypt, s.BakFiles, s.BakSec.FileSuffix, ReadHeaders};
}

void TDestSync::error(const QString &Text, int Code, int Mode)
{
    if (Code != 0)
        m_ctx.Log.WriteErrorToLog(Mode, Group, Text, Code);
    else
        m_ctx.Log.WriteErrorToLog(Mode, Group, Text);
    ++m_errors;
}

void TDestSync::showDeleted()
{
    m_ctx.Ui.WriteStatus(2, FormatPlural(rsNoFilesDeleted, rsOneFileDeleted, rsFilesDeleted, m_runDeleted));
}

bool TDestSync::selects(const QString &Mapped, const QString &SourceFile, const TExtensionList &Entry) const
{
    QString ext;
    if (!TypeSelected(Mapped, Entry, ext) || !Entry.FFilter.MatchesFilter(Mapped))
        return false;
    TFileInfo info;
    if (GetFileInfo(SourceFile, info, false))
        return FileSelected(info, Entry, m_ctx.Times);
    return true;
}

QString TDestSync::copyFolder(int Mode, const QString &Folder, const QString &DestDir, const QString &SubDir) const
{
    const QString d = JoinPath(DestDir, SubDir);
    switch (Mode) {
    case sdNone:
        return d;
    case sdSubDir:
        return JoinPath(d, Folder);
    case sdSepDir:
        return JoinPath(JoinPath(DestDir, Folder), SubDir);
    default:
        break;
    }
    const QString base = m_ctx.BaseDir.isEmpty() ? DestDir : m_ctx.BaseDir;
    QString rel = GetRelativePath(AddPathDelimiter(base), AddPathDelimiter(d));
    while (rel.endsWith(u'/'))
        rel.chop(1);
    if (rel.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(rel))
        rel.clear();
    if (Mode == sdRootDrive) {
        const QString first = rel.section(u'/', 0, 0);
        const QString rest = rel.section(u'/', 1);
        return JoinPath(JoinPath(JoinPath(base, first), Folder), rest);
    }
    return JoinPath(JoinPath(base, Folder), rel);
}

void TDestSync::ScanForSync(const QString &SrcDir, const QString &DestDir, const QString &SubDir,
                            TExtensionList &Entry)
{
    const QString d = JoinPath(DestDir, SubDir);
    const int mode = m_ctx.Settings.SyncMode;
    TDirEntries entries;
    if (ListDirEntries(listedPath(d), entries) != 0)
        return;
    for (const QString &name : std::as_const(entries.Folders)) {
        if (cancelled())
            return;
        bool count = mode < 2;
        if (!count) {
            const bool tagged = Entry.SubDirList.Contains(JoinPath(JoinPath(SrcDir, SubDir), name));
            count = Entry.IncludeDirs ? tagged : !tagged;
        }
        if (count)
            ScanForSync(SrcDir, DestDir, JoinPath(SubDir, name), Entry);
    }
    if (cancelled())
        return;
    const TSyncNameRules rules = nameRules(false);
    for (const QStringList *list : {&entries.Files, &entries.Links, &entries.Others}) {
        for (const QString &name : *list) {
            if (name.compare(QLatin1String(TimeStampFileName), Qt::CaseInsensitive) == 0)
                continue;
            bool count = mode < 2;
            if (!count) {
                const QString mapped = MapSyncName(d, name, rules).Mapped;
                QString ext;
                count = TypeSelected(mapped, Entry, ext) && Entry.FFilter.MatchesFilter(mapped);
            }
            if (count)
                ++Entry.SyncCount;
        }
    }
    m_ctx.Ui.UpdatePrompt(ssDir, rsBeingSynchronized,
                          DestDir + QStringLiteral(" - ") + rsFound.text() + FileCountText(int(Entry.SyncCount), false),
                          0);
    m_ctx.Ui.UpdateView();
}

// The top folders may be reached through a link (a destination or source folder named by a
// link); below them no link is ever followed.
QString TDestSync::listedPath(const QString &Dir) const
{
    if (!XlIsReparsePoint(Dir))
        return Dir;
    const QString target = QFileInfo(Dir).canonicalFilePath();
    return target.isEmpty() ? Dir : target;
}

bool TDestSync::SyncLocalDest(const QString &SrcDir, const QString &DestDir, const QString &SubDir, bool Selected,
                              int &Deleted, int &Examined, TExtensionList &Entry)
{
    if (SubDir.isEmpty() && !CheckDriveAvailable(SrcDir)) {
        error(SafeFormat(DirErrorText(SourceVolumeNotReady), SrcDir), SourceVolumeNotReady);
        return false;
    }
    return syncFolder(SrcDir, DestDir, SubDir, Selected, Deleted, Examined, Entry);
}

bool TDestSync::syncFolder(const QString &SrcDir, const QString &DestDir, const QString &SubDir, bool Selected,
                           int &Deleted, int &Examined, TExtensionList &Entry)
{
    const TBackupTaskSettings &s = m_ctx.Settings;
    const QString d = JoinPath(DestDir, SubDir);
    const QString srcFolder = JoinPath(SrcDir, SubDir);
    const bool top = SubDir.isEmpty();
    RunLog &log = m_ctx.Log;

    // The source folder is listed first: one that cannot be listed proves nothing, and nothing
    // at or below its destination counterpart goes.
    if (m_ctx.BeforeListing)
        m_ctx.BeforeListing(srcFolder);
    TDirEntries source;
    const QString srcListed = top ? listedPath(srcFolder) : srcFolder;
    if (const int err = ListDirEntries(srcListed, source); err != 0) {
        error(SafeFormat(DirErrorText(err), srcFolder), err);
        return false;
    }
    TDirEntries dest;
    if (const int err = ListDirEntries(top ? listedPath(d) : d, dest); err != 0) {
        // A destination folder that is missing has nothing to synchronise.
        if (err == ERROR_PATH_NOT_FOUND && top)
            return true;
        error(SafeFormat(DirErrorText(err), d), err);
        return false;
    }
    const bool sourceEmpty = source.Files.isEmpty() && source.Folders.isEmpty() && source.Links.isEmpty()
                             && source.Others.isEmpty();
    const bool destEmpty = dest.Files.isEmpty() && dest.Folders.isEmpty() && dest.Links.isEmpty()
                           && dest.Others.isEmpty();
    if (top && sourceEmpty && !destEmpty) {
        // An empty mount point (the disk is not mounted) looks like a source without files.
        error(SafeFormat(rsSourceEmptyKept, srcFolder));
        return false;
    }
    const QSet<QString> srcFolders(source.Folders.cbegin(), source.Folders.cend());
    const QSet<QString> srcLinks(source.Links.cbegin(), source.Links.cend());
    const QSet<QString> srcOthers(source.Others.cbegin(), source.Others.cend());
    QSet<QString> srcNames(source.Files.cbegin(), source.Files.cend());
    srcNames.unite(srcFolders).unite(srcLinks).unite(srcOthers);
    // Not in the listing, and the file system confirms "not found".
    auto missing = [&](const QString &name) {
        return !srcNames.contains(name) && XlIsMissingFile(JoinPath(srcFolder, name));
    };

    log.WriteToLog(TLogLevel::Verbose, Indent6 + SafeFormat(rsCurrentDir, AddPathDelimiter(d)));
    const bool processFiles = top || Selected;
    const int mode = s.SyncMode;
    bool result = true;

    // Subfolders first, each completely.
    const int subCount = int(dest.Folders.size());
    for (const QString &name : std::as_const(dest.Folders)) {
        if (cancelled())
            break;
        const QString src = JoinPath(srcFolder, name);
        const QString sub = JoinPath(SubDir, name);
        // What the source holds under this name: a folder to recurse into, nothing (remove),
        // or something that cannot be read as a folder (keep, error).
        bool exists = srcFolders.contains(name);
        if (srcLinks.contains(name))
            exists = s.UseJunctions && XlDirectoryExists(src, true);
        if (srcOthers.contains(name)) {
            error(SafeFormat(rsSourceNotFolder, src));
            result = false;
            continue;
        }
        if (!exists && !srcNames.contains(name) && !missing(name)) {
            // Listed as absent but there now: it is looked at by the next run.
            continue;
        }
        const bool tagged = Entry.SubDirList.Contains(src);
        if (mode <= 1) {
            result = (exists ? syncFolder(SrcDir, DestDir, sub, true, Deleted, Examined, Entry)
                             : removeDir(DestDir, SubDir, name, Deleted, Examined))
                     && result;
        } else if (!Entry.IncludeDirs) {
            if (!tagged)
                result = (exists ? syncFolder(SrcDir, DestDir, sub, true, Deleted, Examined, Entry)
                                 : removeDir(DestDir, SubDir, name, Deleted, Examined))
                         && result;
            else if (mode == 3)
                result = removeDir(DestDir, SubDir, name, Deleted, Examined) && result;
        } else if (exists) {
            const bool sel = Selected || tagged;
            result = syncFolder(SrcDir, DestDir, sub, sel, Deleted, Examined, Entry) && result;
            if (!sel && mode == 3 && HasNoSubDirs(JoinPath(d, name)))
                result = removeDir(DestDir, SubDir, name, Deleted, Examined) && result;
        } else if (Selected || tagged || mode == 3) {
            result = removeDir(DestDir, SubDir, name, Deleted, Examined) && result;
        }
    }
    if (cancelled() || !result || !processFiles)
        return result && !cancelled();

    log.WriteToLog(TLogLevel::Verbose, Indent6 + SafeFormat(rsScanForFiles, AddPathDelimiter(d)));
    m_ctx.Ui.SetPrompt(d);
    TFolderPass pass;
    const TSyncNameRules rules = nameRules(true);
    const TSyncNameRules linkRules = nameRules(false);
    const bool deleteAll = mode == 3 && Entry.IncludeDirs && top;
    const QSet<QString> links(dest.Links.cbegin(), dest.Links.cend());
    QStringList files = dest.Files + dest.Links + dest.Others;
    for (const QString &x : std::as_const(files)) {
        if (IsProgramControlFile(top, x) || IsLinkFile(x))
            continue;
        const bool isLinkEntry = links.contains(x);
        if (log.Writes(TLogLevel::Verbose)) {
            log.WriteToLog(TLogLevel::Verbose, Indent6 + SafeFormat(rsExamined, JoinPath(d, x)));
            TFileInfo info;
            if (GetFileInfo(JoinPath(d, x), info, false))
                log.WriteToLog(TLogLevel::Verbose, Indent8 + SizeToStr(info.Size) + u' ' + FileAttrToStr(info.Attr) + u' '
                                      + TimeStampToStr(info.DateTime));
        }
        ++pass.Examined;
        ++Examined;
        bool del = true;
        TSyncName map;
        QString sourceFile;
        if (deleteAll) {
            map.Mapped = x;
            sourceFile = JoinPath(srcFolder, x);
        } else {
            if (Entry.SyncCount > 0)
                m_ctx.Ui.SetStepProgress(int(std::lround(100.0 / Entry.SyncCount * Examined)));
            // Links are never read: their target may lie anywhere.
            map = MapSyncName(d, x, isLinkEntry ? linkRules : rules);
            sourceFile = JoinPath(srcFolder, map.Mapped);
            const bool gone = missing(map.Mapped);
            QString ext;
            (void)TypeSelected(map.Mapped, Entry, ext);
            const bool noComp = s.AktNoComp.contains(ext, Qt::CaseInsensitive);
            if (map.Container == TSyncName::Zip) {
                del = gone;
            } else if (map.Container == TSyncName::Gzip) {
                del = gone;
                if (gone && s.AktNoComp.contains(FileTypeName(x), Qt::CaseInsensitive))
                    del = missing(x);
            } else if (s.Compress && !noComp) {
                del = true; // a file of this type is stored compressed
            } else if (m_ctx.Encrypt && !map.IsEncrypted) {
                del = true;
            } else {
                del = gone;
            }
            if (mode == 2 || mode == 3) {
                const bool sel = selects(map.Mapped, sourceFile, Entry);
                if (mode == 2)
                    del = del && sel && !(Entry.IncludeDirs && top);
                else
                    del = del || !sel;
            }
        }
        if (del && !XlDirectoryExists(srcListed, true)) {
            // The source folder went away under the pass: what is missing now proves nothing.
            error(SafeFormat(rsSourceVanished, srcFolder));
            return false;
        }
        if (del)
            result = actOnFile(pass, DestDir, SubDir, x, map, Deleted) && result;
        else
            log.WriteToLog(TLogLevel::Verbose, Indent8 + SafeFormat(rsExistingSource, sourceFile));
        if (cancelled())
            break;
        m_ctx.Ui.UpdateView();
    }

    if (!s.SyncFiles && s.BakFiles && s.BakSec.DirMode != sdNone
        && !FileMatchesMask(s.BakSec.DirPrefix + u'*', d.section(u'/', -1)))
        removeEmptyBakDirs(DestDir, SubDir);

    if (!top && subCount == 0 && pass.Removed == pass.Examined && s.EmptyDirs && !cancelled()) {
        const int code = XlForceRemoveDir(d, true);
        if (code == 0) {
            log.WriteToLog(TLogLevel::Verbose, Indent6 + SafeFormat(rsEmptyDirDeleted, d));
        } else {
            error(SafeFormat(rsErrorDeletingDir, d), code);
            result = false;
        }
    }
    return result && !cancelled();
}

bool TDestSync::actOnFile(TFolderPass &Pass, const QString &DestDir, const QString &SubDir, const QString &Name,
                          const TSyncName &Map, int &Deleted)
{
    const TBackupTaskSettings &s = m_ctx.Settings;
    const QString d = JoinPath(DestDir, SubDir);
    const QString p = JoinPath(d, Name);
    const QString rel = JoinPath(SubDir, Name);
    const int verbose = m_ctx.Log.LevelAtLeast(TLogLevel::Verbose);
    const qint32 attr = s.CopyNoAttributes ? -1 : XlFileGetAttr(p, false);

    if (s.SyncFiles) {
        const int dirMode = s.SyncSec.DirMode == sdRootDate ? sdRootDir : s.SyncSec.DirMode;
        if (dirMode == sdNone
            && !NotSyncSecCopy(p, s.SyncSec.FileSuffix, Map.Container == TSyncName::Zip,
                               Map.Container == TSyncName::Gzip, Map.IsEncrypted))
            return true;
        const QString folder =
            copyFolder(dirMode, s.SyncSec.DirPrefix + m_ctx.Program.ProgramSettings.SecCopySettings.SyncSuffix,
                       DestDir, SubDir);
        if (dirMode != sdNone && !m_ctx.FileOps.CreateDirWithLog(folder, Group, true)) {
            ++m_errors;
            return false;
        }
        QString ext = Map.ContainerExt;
        if (ext.isEmpty() && Map.IsEncrypted && Map.Container == TSyncName::None && Name != Map.Mapped)
            ext = QStringLiteral(".enc");
        const QString newName = JoinPath(
            folder, MakeSyncCopyName(Map.Mapped, s.SyncSec.FileSuffix, XlGetFileLastWriteTime(p), clock()) + ext);
        if (newName == p)
            return true;
        (void)XlDeleteFile(newName, true);
        const int code = s.CopyNoAttributes || attr < 0 ? XlRenameFile(p, newName)
                                                        : XlRenameFileWithAttr(p, newName, quint32(attr));
        const QString newRel = GetRelativePath(AddPathDelimiter(DestDir), newName);
        if (code == 0 || code < 0) {
            ++Deleted;
            ++m_runDeleted;
            if (dirMode != sdNone && dirMode != sdSubDir)
                ++Pass.Removed;
            showDeleted();
            m_ctx.Log.WriteToLog(TLogLevel::Long, LogIndent(m_ctx.Log.CurrentLogMode()) + SafeFormat(rsRenamed, rsFileWord.text(), rel, newRel));
            return true;
        }
        error(SafeFormat(rsErrorRenaming, rsFileWord.text(), rel, newRel) + QStringLiteral(" (")
                  + FileAttrToStr(quint32(std::max(attr, 0))) + u')',
              std::abs(code), 2);
        return false;
    }

    if (s.BakFiles && s.BakSec.DirMode != sdNone)
        deleteBakCopies(DestDir, SubDir, Map);
    int code = 0;
    QString message;
    if (s.UseRecycler) {
        code = sys::moveToTrash(p);
        message = SafeFormat(rsFileTrashed, rel);
    } else {
        code = XlDeleteFile(p, true);
        message = SafeFormat(rsFileDeleted, rel);
    }
    if (code != 0) {
        error(SafeFormat(rsErrorDeletingFile, rel), code);
        return false;
    }
    ++Pass.Removed;
    ++Deleted;
    ++m_runDeleted;
    showDeleted();
    if (verbose)
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("     -> ") + message);
    else
        m_ctx.Log.WriteToLog(TLogLevel::Long, Indent6 + message);
    return true;
}

void TDestSync::deleteBakCopies(const QString &DestDir, const QString &SubDir, const TSyncName &Map)
{
    const TSecSettings &bak = m_ctx.Settings.BakSec;
    const QString folderName = bak.DirPrefix + bak.DirSuffix;
    QStringList folders;
    if (bak.DirMode == sdRootDate) {
        // One dated folder per backup day (B/P1/F-date/Pr): all of them are searched.
        const QString marked = copyFolder(sdRootDrive, QStringLiteral("\x01"), DestDir, SubDir);
        const qsizetype cut = marked.indexOf(QChar(1));
        const QString parent = marked.left(cut);
        const QString tail = marked.mid(cut + 1);
        const QString dated = folderName + QStringLiteral("-????" "-??" "-??");
        TSearchRec f;
        int err = FindFirst(JoinPath(parent, QStringLiteral("*")), faDirectory, f, TFindScope::Folders);
        while (err == 0) {
            if (isFolder(f) && FileMatchesMask(dated, f.Name))
                folders << JoinPath(parent, f.Name) + tail;
            err = FindNext(f);
        }
        FindClose(f);
    } else {
        folders << copyFolder(bak.DirMode, folderName, DestDir, SubDir);
    }
    const QString mapped = Map.Mapped;
    const qsizetype dot = mapped.lastIndexOf(u'.');
    const QString suffixMask = u'.' + MakeSuffixMask(bak.FileSuffix, m_ctx.Program);
    const QString mask = (dot > 0 ? mapped.left(dot) + suffixMask + mapped.mid(dot) : mapped + suffixMask)
                         + Map.ContainerExt;
    for (const QString &folder : folders)
        (void)DeleteMatchingFiles(folder, mask);
}

void TDestSync::removeEmptyBakDirs(const QString &DestDir, const QString &SubDir)
{
    const TSecSettings &bak = m_ctx.Settings.BakSec;
    if (bak.DirMode == sdRootDate)
        return;
    const QString folder = copyFolder(bak.DirMode, bak.DirPrefix + bak.DirSuffix, DestDir, SubDir);
    if (!XlIsReparsePoint(folder) && XlDirectoryExists(folder, false) && XlIsDirEmpty(folder))
        (void)XlRemoveDir(folder);
}

bool TDestSync::removeDir(const QString &DestDir, const QString &SubDir, const QString &Name, int &Deleted,
                          int &Examined)
{
    const TBackupTaskSettings &s = m_ctx.Settings;
    const QString d = JoinPath(DestDir, SubDir);
    const QString path = JoinPath(d, Name);
    const QString rel = JoinPath(SubDir, Name);
    RunLog &log = m_ctx.Log;
    const bool verbose = log.LevelAtLeast(TLogLevel::Verbose);
    m_ctx.Ui.SetPrompt(path);
    const QString syncFolderName = s.SyncSec.DirPrefix + m_ctx.Program.ProgramSettings.SecCopySettings.SyncSuffix;
    auto logCount = [&](const QString &text, int count) {
        const QString line = text + FileCountText(count, true);
        if (verbose)
            log.WriteToLog(TLogLevel::Verbose, QStringLiteral("     -> ") + line);
        else
            log.WriteToLog(TLogLevel::Long, Indent6 + line);
    };

    if (s.SyncFiles) {
        const QString cp = s.SyncSec.DirMode != sdNone ? syncFolderName : s.SyncSec.DirPrefix;
        if (FileMatchesMask(cp + u'*', Name)
            || (s.BakFiles && s.BakSec.DirMode != sdNone && FileMatchesMask(s.BakSec.DirPrefix + u'*', Name))) {
            log.WriteToLog(TLogLevel::Verbose, Indent6 + SafeFormat(rsContainsCopies, Name));
            return true;
        }
        const int dirMode = s.SyncSec.DirMode == sdRootDate ? sdRootDir : s.SyncSec.DirMode;
        const QString suffix = ExpandSyncDirSuffix(s.SyncSec.DirSuffix, XlGetFileLastWriteTime(path), clock());
        QString target;
        if (dirMode == sdNone) {
            target = JoinPath(d, s.SyncSec.DirPrefix + Name + suffix);
        } else {
            const QString folder = copyFolder(dirMode == sdSubDir || dirMode == sdSepDir ? dirMode : sdRootDir,
                                              syncFolderName, DestDir, SubDir);
            if (!m_ctx.FileOps.CreateDirWithLog(folder, Group, true)) {
                ++m_errors;
                return false;
            }
            target = JoinPath(folder, Name + suffix);
        }
        if (XlDirectoryExists(target, false) || XlIsReparsePoint(target)) {
            int cleared = 0;
            if (!m_ctx.FileOps.ClearDirectory(target, QString(), Group, true, true, false, cleared)) {
                error(SafeFormat(rsErrorDeletingDir, target));
                return true;
            }
        }
        const int count = CountFiles(path, true, QString());
        const int code = XlRenameFile(path, target);
        const QString newRel = GetRelativePath(AddPathDelimiter(DestDir), target);
        if (code != 0) {
            error(SafeFormat(rsErrorRenaming, rsDirectoryWord.text(), rel, newRel), code, 2);
            return false;
        }
        Deleted += count;
        Examined += count;
        m_runDeleted += count;
        showDeleted();
        log.WriteToLog(TLogLevel::Long, LogIndent(log.CurrentLogMode())
                              + SafeFormat(rsRenamed, rsDirectoryWord.text(), rel, newRel) + FileCountText(count, true));
        return true;
    }

    if (s.BakFiles && FileMatchesMask(s.BakSec.DirPrefix + u'*', Name)) {
        log.WriteToLog(TLogLevel::Verbose, Indent6 + SafeFormat(rsContainsCopies, rel));
        return true;
    }
    if (s.UseRecycler) {
        const int count = CountFiles(path, true, QString());
        const int code = sys::moveToTrash(path);
        if (code != 0) {
            error(SafeFormat(rsErrorDeletingDir, path), code);
            return false;
        }
        Deleted += count;
        Examined += count;
        m_runDeleted += count;
        showDeleted();
        logCount(SafeFormat(rsDirTrashed, rel), count);
        return true;
    }
    int cleared = 0;
    const bool ok = m_ctx.FileOps.ClearDirectory(path, QString(), Group, true, true, false, cleared);
    Deleted += cleared;
    Examined += cleared;
    m_runDeleted += cleared;
    showDeleted();
    if (!ok) {
        error(SafeFormat(rsErrorDeletingDir, path));
        return false;
    }
    logCount(SafeFormat(rsDirDeleted, rel), cleared);
    return true;
}

} // namespace kv
