/*
 * Brings a backup destination, local or on an FTP server, into line with its source folder: what
 * the source no longer holds is deleted there or kept as a renamed copy. Both entry points check
 * the source volume and the other entries' destinations, set m_srcRoot and then recurse. Each
 * folder pass lists the source before the destination, handles subfolders before files, and may
 * remove an emptied folder last. MapSyncName turns a stored name back into a source name,
 * decideFolder and decideDelete judge it, and actOnFile, removeDir or their FTP counterparts act.
 * Deleted and Examined are passed down by reference, while m_errors and m_runDeleted belong to the
 * object.
 */
#include "backup/run/DestSync.h"

#include "backup/context/RunTexts.h"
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
#include "transfer/ftp/ExtFtp.h"
#include "transfer/ftp/FtpConsts.h"
#include "transfer/ftp/FtpPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cmath>

namespace kv {

namespace {

constexpr ResString rsCurrentDir{"Current directory: \"%s\""};
constexpr ResString rsSyncExamined{"File at destination is being examined: \"%s\""};
constexpr ResString rsExistingSource{"Existing source file: \"%s\""};
constexpr ResString rsRenamed{"%s was renamed: \"%s\" to \"%s\""};
constexpr ResString rsFileWord{"File"};
constexpr ResString rsDirectoryWord{"Directory"};
constexpr ResString rsFileTrashed{"File was moved to Recycle Bin: \"%s\""};
constexpr ResString rsContainsCopies{"Directory \"%s\" contains security copies and was not deleted"};
constexpr ResString rsDirTrashed{"Directory was moved to Recycle Bin: \"%s\""};
constexpr ResString rsSourceNotFolder{"Source \"%s\" is no folder that can be read: its destination is left unchanged"};
constexpr ResString rsSourceVanished{"Source folder \"%s\" disappeared during the synchronization"};
constexpr ResString rsSharedDest{"Destination folder \"%s\" is also that of source folder \"%s\": it is not synchronized"};
constexpr ResString rsOtherSourceDest{"Directory \"%s\" holds the copies of source folder \"%s\" and was left to it"};
constexpr ResString rsFtpChangeDir{"Error changing to subdirectory on FTP server: "};
constexpr ResString rsFtpDirList{"Error reading directory list from FTP server - directory: "};

const QString SyncGroup = QStringLiteral("S");
const QString SyncIndent6 = QStringLiteral("      ");
const QString Indent8 = QStringLiteral("        ");

bool endsWithCi(const QString &Name, const char *Ext)
{
    return Name.endsWith(QLatin1String(Ext), Qt::CaseInsensitive);
}

QString syncWithoutExt(const QString &Name, const char *Ext)
{
    // The extension is cut by length alone, so the caller must have tested the ending first, as
    // MapSyncName does with endsWithCi.
    return Name.left(Name.size() - qsizetype(qstrlen(Ext)));
}

// The name part of a path stored in an archive or gzip header. A "\" is a character of a
// Linux name.
QString storedName(const QString &Name)
{
    return Name.section(u'/', -1);
}

bool isLink(const TSearchRec &F)
{
    return F.Attr.Has(FILE_ATTRIBUTE_REPARSE_POINT);
}

bool isFolder(const TSearchRec &F)
{
    // A link to a folder can carry the directory attribute as well; leaving links out here keeps
    // the search for dated copy folders from going through one.
    return F.Attr.Has(FILE_ATTRIBUTE_DIRECTORY) && !isLink(F);
}

// A path as the comparisons of destination and source folders take it.
QString comparable(const QString &Path)
{
    // Cleaning drops a trailing "/" and resolves "." and "..", so "/b/a/" and "/b/./a" compare
    // equal. Links are not resolved.
    return QDir::cleanPath(Path);
}

} // namespace

// Finds which source name a destination file stands for and in which container it is stored. With
// CompressAsZip on and security copies off, "a.txt.zip" gives Mapped "a.txt", Container Zip and
// ContainerExt ".zip". A name that fits no rule stays as it is with Container None, and
// decideDelete then judges it as a plain file.
TSyncName MapSyncName(const QString &Dir, const QString &Name, const TSyncNameRules &Rules)
{
    TSyncName m;
    m.Mapped = Name;
    // Reads the name stored in the archive header. The two readers report success differently:
    // GetZipFileInfo with 0, GetGzFileInfo with true. A header that may not be read, cannot be
    // read, throws or holds no name gives false, and the file then keeps Container None.
    auto header = [&](bool zip, QString &stored) {
        if (!Rules.ReadHeaders)
            return false;
        const QString path = JoinPath(Dir, Name);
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
        // The file name alone settles the mapping when no security copies are kept or when only
        // names may be used, as on FTP. Otherwise the file name may carry a security suffix, so
        // the name in the header decides instead.
        if (!Rules.BakFiles || Rules.NamesOnly) {
            m.Mapped = syncWithoutExt(Name, ".zip");
            m.Container = TSyncName::Zip;
        } else if (header(true, stored)) {
            m.Mapped = stored;
            m.Container = TSyncName::Zip;
        }
    } else if (Rules.Compress && (endsWithCi(Name, ".gz") || endsWithCi(Name, ".gze"))) {
        const bool enc = endsWithCi(Name, ".gze");
        QString stored;
        if (!Rules.BakFiles || Rules.NamesOnly) {
            m.Mapped = syncWithoutExt(Name, enc ? ".gze" : ".gz");
            m.Container = TSyncName::Gzip;
        } else if (header(false, stored)) {
            m.Mapped = stored;
            m.Container = TSyncName::Gzip;
        }
        // A ".gze" file counts as encrypted only once it was recognised as a gzip container; one
        // with an unreadable header stays unencrypted here, which matters to decideDelete when the
        // task encrypts.
        m.IsEncrypted = enc && m.Container == TSyncName::Gzip;
    } else if (endsWithCi(Name, ".enc")) {
        // The flag is set for any ".enc" file, but the ending is taken off only when the task
        // encrypts. Without encryption "a.txt.enc" is looked for in the source under its full
        // name.
        m.IsEncrypted = true;
        if (Rules.Encrypt) {
            m.Mapped = syncWithoutExt(Name, ".enc");
            m.Container = TSyncName::Encrypted;
        }
    }
    // The extension is kept so that a synchronisation copy can get it back behind its suffix. It
    // stays empty when the mapped name equals the file name, for instance when the header of
    // "a.gz" also says "a.gz"; otherwise the copy would end in ".gz.gz".
    if (m.Container != TSyncName::None && m.Mapped != Name)
        m.ContainerExt = Name.mid(Name.lastIndexOf(u'.'));
    // An encrypted security copy carries the suffix in its name as a plain one does.
    const bool fromName =
        Rules.NamesOnly || m.Container == TSyncName::None || m.Container == TSyncName::Encrypted;
    // A name read from a zip or gzip header is left as stored. Just a name derived from the file
    // name can lose the security suffix, so that the copy is judged by the source file it belongs
    // to.
    if (fromName && Rules.BakFiles && HasSecSuffix(m.Mapped, Rules.BakSuffix, true))
        m.Mapped = RemoveSecSuffix(m.Mapped, Rules.BakSuffix);
    return m;
}

// Decides for one destination folder from the mode and the folder selection. Modes up to 1 ignore
// the selection: an existing source folder is entered, a vanished one removed. Without IncludeDirs
// a tagged folder is an excluded one: mode 3 removes it even if its source exists, mode 2 keeps
// it. With IncludeDirs, mode 2 leaves a vanished folder that was not selected.
TSyncFolderDecision DecideSyncFolder(int Mode, bool IncludeDirs, bool Selected, bool Tagged, bool Exists)
{
    using D = TSyncFolderDecision;
    if (Mode <= 1 || (!IncludeDirs && !Tagged))
        return Exists ? D{D::Recurse, true, false} : D{D::Remove, false, false};
    if (!IncludeDirs)
        return Mode == 3 ? D{D::Remove, false, false} : D{};
    if (Exists) {
        // Selected comes from the folder above, so a tag counts for the whole tree below it. In
        // mode 3 an unselected existing folder gives Recurse, Selected false and
        // RemoveWhenNoSubDirs true: a tagged folder deeper down may still need it, and it goes
        // only when no subfolder is left.
        const bool sel = Selected || Tagged;
        return {D::Recurse, sel, !sel && Mode == 3};
    }
    return Selected || Tagged || Mode == 3 ? D{D::Remove, false, false} : D{};
}

// The counters of the folder being synchronised.
struct TDestSync::TFolderPass {
    int Examined = 0;   // files of the folder examined
    int Removed = 0;    // of them, gone from the folder
    bool CopyFolderMade = false; // FTP: the synchronisation copy folder exists
};

// The source folder as one listing shows it.
struct TDestSync::TSourceView {
    QString Folder;     // the source folder
    QString Listed;     // the path that was listed (a top folder named by a link: its target)
    TDirEntries Entries;
    // Names is the union of all four kinds, files included, and answers whether the source has
    // anything under a name; the other sets tell what it is.
    QSet<QString> Folders, Links, Others, Names;

    [[nodiscard]] bool Empty() const { return Names.isEmpty(); }
};

bool TDestSync::missing(const TSourceView &View, const QString &Name)
{
    // Not in the listing, and the file system confirms "not found"; any other answer keeps.
    if (View.Names.contains(Name))
        return false;
    const QString path = JoinPath(View.Folder, Name);
    // The second look catches an entry that was created after the listing was taken. An answer
    // that settles nothing is logged and counted as an error, so the run reports that something
    // was kept for lack of proof.
    const TEntryCheck check = CheckEntryGone(MakeLongPathName(path));
    if (check.Unknown())
        error(EntryUnknownText(path, check));
    return check.Gone();
}

// Fills View from one listing that serves the whole folder pass. On failure it has logged the
// error, and the caller must not judge anything at the destination by the incomplete view.
bool TDestSync::listSource(const QString &SrcFolder, bool Top, TSourceView &View)
{
    if (m_ctx.BeforeListing)
        m_ctx.BeforeListing(SrcFolder);
    View.Folder = SrcFolder;
    // Folder keeps the path as the task names it, for messages and joined paths. Listed is the
    // resolved path, and the passes test that one again before they delete a file.
    View.Listed = Top ? listedPath(SrcFolder) : SrcFolder;
    if (const int err = ListDirEntries(View.Listed, View.Entries); err != 0) {
        error(SafeFormat(DirErrorText(err), SrcFolder), err);
        return false;
    }
    const TDirEntries &e = View.Entries;
    View.Folders = QSet<QString>(e.Folders.cbegin(), e.Folders.cend());
    View.Links = QSet<QString>(e.Links.cbegin(), e.Links.cend());
    View.Others = QSet<QString>(e.Others.cbegin(), e.Others.cend());
    View.Names.reserve(e.Files.size() + e.Folders.size() + e.Links.size() + e.Others.size());
    for (const QStringList *list : {&e.Files, &e.Folders, &e.Links, &e.Others}) {
        for (const QString &name : *list)
            View.Names.insert(name);
    }
    return true;
}

// Finds another entry whose destination is exactly Dest. For the same source folder named twice,
// mode 2 gives null and the pass may go on; mode 3 gives the other entry, since one entry's
// selection would delete what the other one copied.
const TOtherDest *TDestSync::otherOwner(const QString &Dest, const QString &SrcFolder) const
{
    const QString dest = comparable(Dest);
    for (const TOtherDest &other : m_ctx.OtherDests) {
        if (comparable(other.Dest) != dest)
            continue;
        // The same source folder again deletes only what it lacks, unless mode 3 deletes
        // what this entry's selection leaves out.
        if (m_ctx.Settings.SyncMode == 3 || comparable(other.Source) != comparable(SrcFolder))
            return &other;
    }
    return nullptr;
}

const TOtherDest *TDestSync::otherBelow(const QString &Dest) const
{
    const QString dest = comparable(Dest);
    for (const TOtherDest &other : m_ctx.OtherDests) {
        const QString d = comparable(other.Dest);
        // The added "/" keeps "/b/ab" from counting as below "/b/a". The root already ends in "/",
        // and a second one would match no path.
        if (d == dest || d.startsWith(dest == QLatin1String("/") ? dest : dest + u'/'))
            return &other;
    }
    return nullptr;
}

// Reduces the copy's path to one relative to DestDir: "/b/P/F/a.txt" under "/b/P" is tested as
// "F/a.txt". A copy outside DestDir cannot meet a backup of this source folder there and passes at
// once.
bool TDestSync::copyNameFree(const QString &Target, const QString &DestDir, const QString &Rel, const QString &Word)
{
    const QString base = AddPathDelimiter(DestDir);
    return !Target.startsWith(base) || sourceNameFree(Target.mid(base.size()), Rel, Word);
}

// CopyRel is relative to m_srcRoot, so an entry point must have set that before any copy is made.
// Only a confirmed absence in the source frees the name; otherwise an error is logged and the
// caller leaves the entry where it is.
bool TDestSync::sourceNameFree(const QString &CopyRel, const QString &Rel, const QString &Word)
{
    // The name of a copy at the destination is also that of the copy of a source entry there:
    // making the copy would delete or overwrite the backup of a file that still exists.
    if (CheckEntryGone(MakeLongPathName(JoinPath(m_srcRoot, CopyRel))).Gone())
        return true;
    error(SafeFormat(rsCopyNameInSource, Word, Rel, CopyRel));
    return false;
}

bool TDestSync::topNotShared(const QString &Dest, const QString &SrcDir)
{
    const TOtherDest *other = otherOwner(Dest, SrcDir);
    if (other == nullptr)
        return true;
    error(SafeFormat(rsSharedDest, Dest, other->Source));
    return false;
}

// Combines the source listing with DecideSyncFolder and then lets the ownership of other entries
// overrule the outcome. An empty decision means keep. Result is turned to false on an unreadable
// source and otherwise left alone, so earlier failures survive.
TSyncFolderDecision TDestSync::decideFolder(const TSourceView &Source, const QString &DestFolder,
                                            const QString &Name, bool Selected, const TExtensionList &Entry,
                                            bool &Result)
{
    // What the source holds under this name: a folder to recurse into, nothing (remove), or
    // something that cannot be read as a folder (keep, error).
    const QString src = JoinPath(Source.Folder, Name);
    bool exists = Source.Folders.contains(Name);
    // A source link counts as a folder only when UseJunctions is on and XlDirectoryExists confirms
    // it. Otherwise exists stays false, and because the name is listed, the check for a late
    // arrival below is passed over: the destination folder is judged as one without a source
    // folder.
    if (Source.Links.contains(Name))
        exists = m_ctx.Settings.UseJunctions && XlDirectoryExists(src, true);
    if (Source.Others.contains(Name)) {
        error(SafeFormat(rsSourceNotFolder, src));
        Result = false;
        return {};
    }
    // Listed as absent but there now: it is looked at by the next run.
    if (!exists && !Source.Names.contains(Name) && !missing(Source, Name))
        return {};
    const TSyncFolderDecision how = DecideSyncFolder(m_ctx.Settings.SyncMode, Entry.IncludeDirs, Selected,
                                                     Entry.SubDirList.Contains(src), exists);
    // Another source folder's copies are its own synchronisation's to delete.
    const QString dest = JoinPath(DestFolder, Name);
    // Removing takes the whole tree, so an entry anywhere at or below the folder stops it.
    // Recursing needs just the exact match, because deeper folders are tested when the recursion
    // reaches them. With another entry at "/b/x/y", "/b/x" may not be removed but may be entered.
    const TOtherDest *other = how.Action == TSyncFolderDecision::Remove ? otherBelow(dest)
                              : how.Action == TSyncFolderDecision::Recurse ? otherOwner(dest, src)
                                                                            : nullptr;
    if (other == nullptr)
        return how;
    m_ctx.Log.WriteToLog(TLogLevel::Verbose, SyncIndent6 + SafeFormat(rsOtherSourceDest, dest, other->Source));
    return {};
}

// Works in two stages: first whether the file has lost its source or is not in the form the task
// stores now, then what the selection makes of that. Modes below 2 take the first answer
// unchanged.
bool TDestSync::decideDelete(const TSourceView &View, const QString &Name, const TSyncName &Map, bool Top,
                             const TExtensionList &Entry)
{
    const TBackupTaskSettings &s = m_ctx.Settings;
    bool del;
    if (Map.Container == TSyncName::Zip) {
        del = missing(View, Map.Mapped);
    } else if (Map.Container == TSyncName::Gzip) {
        // Two source names can explain a gzip file. With the type of "logs.gz" among AktNoComp, a
        // source file "logs.gz" is stored as it is; "logs" is missing then, but the second test
        // finds "logs.gz" and keeps the file.
        del = missing(View, Map.Mapped);
        // A source file that is itself a gzip file is stored as it is.
        if (del && s.AktNoComp.contains(FileTypeName(Name), Qt::CaseInsensitive))
            del = missing(View, Name);
    } else if (s.Compress && !s.AktNoComp.contains(FileTypeName(Map.Mapped), Qt::CaseInsensitive)) {
        del = true; // a file of this type is stored compressed
    } else if (m_ctx.Encrypt && !Map.IsEncrypted) {
        // With encryption on, a destination file not recognised as encrypted goes even while its
        // source exists, as an uncompressed file of a compressible type does in the branch above.
        del = true;
    } else {
        del = missing(View, Map.Mapped);
    }
    // Mode 2 narrows the answer: a vanished file goes only if the task selects it, and with
    // IncludeDirs the files directly in the top folder stay. Mode 3 widens it: the copy of an
    // existing "a.tmp" goes too when the task does not select that file.
    if (s.SyncMode == 2 || s.SyncMode == 3) {
        const bool sel = selects(Map.Mapped, JoinPath(View.Folder, Map.Mapped), Entry);
        if (s.SyncMode == 2)
            del = del && sel && !(Entry.IncludeDirs && Top);
        else
            del = del || !sel;
    }
    return del;
}

TDestSync::TDestSync(TDestSyncContext Context) : m_ctx(std::move(Context)) {}

const PlaceholderEnvironment &TDestSync::clock() const
{
    return m_ctx.Clock ? *m_ctx.Clock : systemPlaceholderEnvironment();
}

// The values are given by position, so their order must follow the fields of TSyncNameRules.
// NamesOnly is not set here; syncFtpFiles turns it on for server files.
TSyncNameRules TDestSync::nameRules(bool ReadHeaders) const
{
    const TBackupTaskSettings &s = m_ctx.Settings;
    return {s.Compress, s.CompressAsZip, m_ctx.Encrypt, s.BakFiles, s.BakSec.FileSuffix, ReadHeaders};
}

// Logs and counts one failure; Code 0 writes the text without a system error. Each call raises
// m_errors by one, so a caller must not report the same failure twice.
void TDestSync::error(const QString &Text, int Code, int Mode)
{
    if (Code != 0)
        m_ctx.Log.WriteErrorToLog(Mode, SyncGroup, Text, Code);
    else
        m_ctx.Log.WriteErrorToLog(Mode, SyncGroup, Text);
    ++m_errors;
}

// Shows the object's own total, not the Deleted counter of the caller: it is not reset here and
// grows with each file or folder dealt with.
void TDestSync::showDeleted()
{
    m_ctx.Ui.WriteStatus(2, FormatPlural(rsNoFilesDeleted, rsOneFileDeleted, rsFilesDeleted, m_runDeleted));
}

// Tests the type and filter on the mapped name first. The tests on the file's own data need the
// source file; if it is gone, the name tests alone decide, so a vanished file of a selected type
// counts as selected.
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

// Places a copy folder by mode. With base "/b", DestDir "/b/P", SubDir "s" and Folder "F": sdNone
// gives "/b/P/s", sdSubDir "/b/P/s/F", sdSepDir "/b/P/F/s", sdRootDrive "/b/P/F/s", and the
// remaining modes "/b/F/P/s". sdSepDir and sdRootDrive differ once DestDir lies deeper:
// sdRootDrive puts F right behind the first folder below the base.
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
    // A relative path that climbs out with "../" or is absolute is dropped, so the copies land in
    // the base's own copy folder and not somewhere beside the base.
    if (rel.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(rel))
        rel.clear();
    if (Mode == sdRootDrive) {
        const QString first = rel.section(u'/', 0, 0);
        const QString rest = rel.section(u'/', 1);
        return JoinPath(JoinPath(JoinPath(base, first), Folder), rest);
    }
    return JoinPath(JoinPath(base, Folder), rel);
}

// Counts beforehand the files the synchronisation is likely to examine, as the divisor of its
// progress display. It adds to Entry.SyncCount without resetting it, and a folder that cannot be
// listed adds nothing. The count is an estimate, because names are mapped without reading archive
// headers.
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
            // With IncludeDirs the tagged folders are the chosen ones, without it they are the
            // excluded ones; the same flag therefore counts in opposite ways.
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
    // canonicalFilePath is empty for a link whose target does not exist. The link itself is
    // returned then, and the caller's listing reports the failure.
    return target.isEmpty() ? Dir : target;
}

// Entry point for a destination on a file system. An empty SubDir means a pass over the whole
// source folder, and only then is the source volume checked. A missing destination folder at the
// top is success, and false means that something failed or the user cancelled.
bool TDestSync::SyncLocalDest(const QString &SrcDir, const QString &DestDir, const QString &SubDir, bool Selected,
                              int &Deleted, int &Examined, TExtensionList &Entry)
{
    if (SubDir.isEmpty() && !CheckDriveAvailable(SrcDir)) {
        error(SafeFormat(DirErrorText(SourceVolumeNotReady), SrcDir), SourceVolumeNotReady);
        return false;
    }
    if (!topNotShared(JoinPath(DestDir, SubDir), JoinPath(SrcDir, SubDir)))
        return false;
    // Must be set before the recursion starts: sourceNameFree looks up the names of planned copies
    // below this folder.
    m_srcRoot = SrcDir;
    return syncFolder(SrcDir, DestDir, SubDir, Selected, Deleted, Examined, Entry);
}

bool TDestSync::syncFolder(const QString &SrcDir, const QString &DestDir, const QString &SubDir, bool Selected,
                           int &Deleted, int &Examined, TExtensionList &Entry)
{
    const QString d = JoinPath(DestDir, SubDir);
    const QString srcFolder = JoinPath(SrcDir, SubDir);
    const bool top = SubDir.isEmpty();

    // The source folder is listed first: one that cannot be listed proves nothing, and nothing
    // at or below its destination counterpart goes.
    TSourceView source;
    if (!listSource(srcFolder, top, source))
        return false;
    TDirEntries dest;
    if (const int err = ListDirEntries(top ? listedPath(d) : d, dest); err != 0) {
        // A destination folder that is missing has nothing to synchronise.
        if (err == ERROR_PATH_NOT_FOUND && top)
            return true;
        error(SafeFormat(DirErrorText(err), d), err);
        return false;
    }
    // An empty source is accepted only when the destination is empty as well; then there is
    // nothing to lose and no error to report.
    const bool destEmpty = dest.Files.isEmpty() && dest.Folders.isEmpty() && dest.Links.isEmpty()
                           && dest.Others.isEmpty();
    if (top && source.Empty() && !destEmpty) {
        // An empty mount point (the disk is not mounted) looks like a source without files.
        error(SafeFormat(rsSourceEmptyKept, srcFolder));
        return false;
    }

    m_ctx.Log.WriteToLog(TLogLevel::Verbose, SyncIndent6 + SafeFormat(rsCurrentDir, AddPathDelimiter(d)));
    // Subfolders first, each completely.
    bool result = syncSubFolders(source, SrcDir, DestDir, SubDir, dest.Folders, Selected, Deleted, Examined, Entry);
    // Files are looked at only in the top folder and in selected ones. A failure in the subfolders
    // also ends the folder here, before any of its own files is touched.
    if (cancelled() || !result || !(top || Selected))
        return result && !cancelled();

    TFolderPass pass;
    if (!syncFiles(pass, source, DestDir, SubDir, dest, Deleted, Examined, Entry, result))
        return false;
    // The folder count comes from the listing made at the start. A folder whose subfolders went
    // during this pass therefore still counts as having some and is not removed now.
    result = finishFolderPass(pass, DestDir, SubDir, int(dest.Folders.size())) && result;
    return result && !cancelled();
}

bool TDestSync::syncSubFolders(const TSourceView &Source, const QString &SrcDir, const QString &DestDir,
                               const QString &SubDir, const QStringList &Folders, bool Selected, int &Deleted,
                               int &Examined, TExtensionList &Entry)
{
    const QString d = JoinPath(DestDir, SubDir);
    bool result = true;
    for (const QString &name : Folders) {
        if (cancelled())
            break;
        const QString sub = JoinPath(SubDir, name);
        const TSyncFolderDecision how = decideFolder(Source, d, name, Selected, Entry, result);
        if (how.Action == TSyncFolderDecision::Recurse) {
            // The call stands to the left of "&&" so that it runs even after an earlier folder
            // failed; with the operands swapped, one failure would silently skip the remaining
            // folders.
            result = syncFolder(SrcDir, DestDir, sub, how.Selected, Deleted, Examined, Entry) && result;
            // Reached for an unselected folder in mode 3. Its own files were not examined by the
            // recursion; once no subfolder is left below it, removeDir takes the folder together
            // with those files.
            if (how.RemoveWhenNoSubDirs && HasNoSubDirs(JoinPath(d, name)))
                result = removeDir(DestDir, SubDir, name, Deleted, Examined) && result;
        } else if (how.Action == TSyncFolderDecision::Remove) {
            result = removeDir(DestDir, SubDir, name, Deleted, Examined) && result;
        }
    }
    return result;
}

void TDestSync::logExamined(const QString &Path) const
{
    RunLog &log = m_ctx.Log;
    // Testing the level first spares a file lookup for every examined file when the details would
    // not be written.
    if (!log.Writes(TLogLevel::Verbose))
        return;
    log.WriteToLog(TLogLevel::Verbose, SyncIndent6 + SafeFormat(rsSyncExamined, Path));
    TFileInfo info;
    if (GetFileInfo(Path, info, false))
        log.WriteToLog(TLogLevel::Verbose, Indent8 + SizeToStr(info.Size) + u' ' + FileAttrToStr(info.Attr) + u' '
                                              + TimeStampToStr(info.DateTime));
}

// Returns false only when the source folder disappeared, which ends the pass at once. Failures on
// single files go into Result, and the remaining files are still handled.
bool TDestSync::syncFiles(TFolderPass &Pass, const TSourceView &Source, const QString &DestDir, const QString &SubDir,
                          const TDirEntries &Dest, int &Deleted, int &Examined, TExtensionList &Entry, bool &Result)
{
    RunLog &log = m_ctx.Log;
    const QString d = JoinPath(DestDir, SubDir);
    const bool top = SubDir.isEmpty();
    log.WriteToLog(TLogLevel::Verbose, SyncIndent6 + SafeFormat(rsScanForFiles, AddPathDelimiter(d)));
    m_ctx.Ui.SetPrompt(d);
    const TSyncNameRules rules = nameRules(true);
    const TSyncNameRules linkRules = nameRules(false);
    // In mode 3 with IncludeDirs the files directly in the top folder are not part of the
    // selection: all but control and link files go, without a look at the source.
    const bool deleteAll = m_ctx.Settings.SyncMode == 3 && Entry.IncludeDirs && top;
    const QSet<QString> links(Dest.Links.cbegin(), Dest.Links.cend());
    // Links and special entries at the destination are handled as files: they are deleted or
    // renamed themselves and not entered.
    const QStringList files = Dest.Files + Dest.Links + Dest.Others;
    for (const QString &x : files) {
        if (IsProgramControlFile(top, x) || IsLinkFile(x))
            continue;
        logExamined(JoinPath(d, x));
        ++Pass.Examined;
        ++Examined;
        bool del = true;
        TSyncName map;
        if (deleteAll) {
            map.Mapped = x;
        } else {
            // The test guards the division. With SyncCount 40 and 10 files examined the step shows
            // 100.0 / 40 * 10 = 25 percent.
            if (Entry.SyncCount > 0)
                m_ctx.Ui.SetStepProgress(int(std::lround(100.0 / Entry.SyncCount * Examined)));
            // Links are never read: their target may lie anywhere.
            map = MapSyncName(d, x, links.contains(x) ? linkRules : rules);
            del = decideDelete(Source, x, map, top, Entry);
        }
        if (del && !XlDirectoryExists(Source.Listed, true)) {
            // The source folder went away under the pass: what is missing now proves nothing.
            error(SafeFormat(rsSourceVanished, Source.Folder));
            return false;
        }
        if (del)
            Result = actOnFile(Pass, DestDir, SubDir, x, map, Deleted) && Result;
        else if (log.Writes(TLogLevel::Verbose))
            log.WriteToLog(TLogLevel::Verbose, Indent8 + SafeFormat(rsExistingSource, JoinPath(Source.Folder, map.Mapped)));
        if (cancelled())
            break;
        m_ctx.Ui.UpdateView();
    }
    return true;
}

bool TDestSync::finishFolderPass(const TFolderPass &Pass, const QString &DestDir, const QString &SubDir, int SubCount)
{
    const TBackupTaskSettings &s = m_ctx.Settings;
    const QString d = JoinPath(DestDir, SubDir);
    // Deleting files also deletes their security copies, which can leave the copy folder empty, so
    // it is tidied up here. A folder that itself carries the copy prefix is passed over, as it
    // would otherwise be searched for copy folders of its own.
    if (!s.SyncFiles && s.BakFiles && s.BakSec.DirMode != sdNone
        && !FileMatchesMask(s.BakSec.DirPrefix + u'*', d.section(u'/', -1)))
        removeEmptyBakDirs(DestDir, SubDir);

    // Removed equals Examined also when both are 0, so a selected folder without any examined file
    // goes too if EmptyDirs is on. The top folder stays whatever it holds.
    if (SubDir.isEmpty() || SubCount != 0 || Pass.Removed != Pass.Examined || !s.EmptyDirs || cancelled())
        return true;
    const int code = XlForceRemoveDir(d, true);
    if (code != 0) {
        error(SafeFormat(rsErrorDeletingDir, d), code);
        return false;
    }
    m_ctx.Log.WriteToLog(TLogLevel::Verbose, SyncIndent6 + SafeFormat(rsEmptyDirDeleted, d));
    return true;
}

// Either renames the file to a synchronisation copy (SyncFiles) or deletes it along with its
// security copies, through the trash or directly. True also covers the cases where nothing had to
// be done, such as a file that already is a copy.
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
        // Synchronisation copies have no dated folders: sdRootDate is treated as the plain root
        // folder mode.
        const int dirMode = s.SyncSec.DirMode == sdRootDate ? sdRootDir : s.SyncSec.DirMode;
        // Without a copy folder the copies lie beside the backups and are examined like them. One
        // that already is a copy is left alone, or each run would rename it again.
        if (dirMode == sdNone
            && !NotSyncSecCopy(p, s.SyncSec.FileSuffix, Map.Container == TSyncName::Zip,
                               Map.Container == TSyncName::Gzip, Map.IsEncrypted))
            return true;
        const QString folder =
            copyFolder(dirMode, s.SyncSec.DirPrefix + m_ctx.Program.ProgramSettings.SecCopySettings.SyncSuffix,
                       DestDir, SubDir);
        if (dirMode != sdNone && !m_ctx.FileOps.CreateDirWithLog(folder, SyncGroup, true)) {
            ++m_errors;
            return false;
        }
        QString ext = Map.ContainerExt;
        if (ext.isEmpty() && Map.IsEncrypted && Map.Container == TSyncName::None && Name != Map.Mapped)
            ext = QStringLiteral(".enc");
        const QString copyName =
            JoinPath(folder, MakeSyncCopyName(Map.Mapped, s.SyncSec.FileSuffix, XlGetFileLastWriteTime(p), clock()));
        const QString newName = copyName + ext;
        if (newName == p)
            return true;
        // The name is tested without the container extension, because the source would hold the
        // file uncompressed and unencrypted: for a copy ending in ".txt.zip" the name ending in
        // ".txt" is looked up.
        if (!copyNameFree(copyName, DestDir, rel, rsFileWord.text()))
            return false;
        (void)XlDeleteFile(newName, true);
        const int code = s.CopyNoAttributes || attr < 0 ? XlRenameFile(p, newName)
                                                        : XlRenameFileWithAttr(p, newName, quint32(attr));
        const QString newRel = GetRelativePath(AddPathDelimiter(DestDir), newName);
        // A negative code counts as renamed just like 0; a positive one alone is an error.
        if (code == 0 || code < 0) {
            ++Deleted;
            ++m_runDeleted;
            // A file counts as gone from its folder only if the copy lies elsewhere. With sdNone
            // it stays beside the original place and with sdSubDir in a folder below, so
            // finishFolderPass must not take the folder for empty.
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

    // With sdNone the security copies lie beside the file and come up in the pass as files of
    // their own, MapSyncName having taken off their suffix; only copies in separate folders have
    // to be looked for here.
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
        m_ctx.Log.WriteToLog(TLogLevel::Long, SyncIndent6 + message);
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
        // The character U+0001 takes the place of the folder name, so that the path can be split
        // around it. With base "/b", DestDir "/b/P" and SubDir "s" the parent is "/b/P/" and the
        // tail "/s", which gives "/b/P/F-2024-01-31/s" for a dated folder of that name.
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
    // The security suffix sits before the last extension: "a.txt" stored as zip is searched as
    // "a", the suffix mask, then ".txt.zip". A name whose only dot comes first, such as
    // ".profile", has no extension, so the suffix follows the whole name.
    const qsizetype dot = mapped.lastIndexOf(u'.');
    const QString suffixMask = u'.' + MakeSuffixMask(bak.FileSuffix, m_ctx.Program);
    // Only the suffix is a wildcard: the name's own "*" or "?" would match other files' copies.
    const TNameMask mask = dot > 0 ? TNameMask{mapped.left(dot), suffixMask, mapped.mid(dot) + Map.ContainerExt}
                                   : TNameMask{mapped, suffixMask, Map.ContainerExt};
    for (const QString &folder : folders)
        (void)DeleteMatchingFiles(folder, mask);
}

void TDestSync::removeEmptyBakDirs(const QString &DestDir, const QString &SubDir)
{
    const TSecSettings &bak = m_ctx.Settings.BakSec;
    // Dated folders are left alone, since copyFolder would build just one path without a date. In
    // the other modes only a real folder that is empty goes, and a failed removal is ignored
    // because it loses nothing.
    if (bak.DirMode == sdRootDate)
        return;
    const QString folder = copyFolder(bak.DirMode, bak.DirPrefix + bak.DirSuffix, DestDir, SubDir);
    if (!XlIsReparsePoint(folder) && XlDirectoryExists(folder, false) && XlIsDirEmpty(folder))
        (void)XlRemoveDir(folder);
}

// Keeps a vanished folder by renaming it as a whole, so its files move without being copied one by
// one. Folders that already hold copies are left in place with a verbose log line and count as
// success.
bool TDestSync::keepDirAsSyncCopy(const QString &DestDir, const QString &SubDir, const QString &Name, int &Deleted,
                                  int &Examined)
{
    const TBackupTaskSettings &s = m_ctx.Settings;
    const QString d = JoinPath(DestDir, SubDir);
    const QString path = JoinPath(d, Name);
    const QString rel = JoinPath(SubDir, Name);
    RunLog &log = m_ctx.Log;
    const QString syncFolderName = s.SyncSec.DirPrefix + m_ctx.Program.ProgramSettings.SecCopySettings.SyncSuffix;
    // With copy folders the full folder name marks them; without, the prefix alone marks a renamed
    // folder.
    const QString cp = s.SyncSec.DirMode != sdNone ? syncFolderName : s.SyncSec.DirPrefix;
    if (FileMatchesMask(cp + u'*', Name)
        || (s.BakFiles && s.BakSec.DirMode != sdNone && FileMatchesMask(s.BakSec.DirPrefix + u'*', Name))) {
        log.WriteToLog(TLogLevel::Verbose, SyncIndent6 + SafeFormat(rsContainsCopies, Name));
        return true;
    }
    const int dirMode = s.SyncSec.DirMode == sdRootDate ? sdRootDir : s.SyncSec.DirMode;
    const QString suffix = ExpandSyncDirSuffix(s.SyncSec.DirSuffix, XlGetFileLastWriteTime(path), clock());
    QString target;
    if (dirMode == sdNone) {
        target = JoinPath(d, s.SyncSec.DirPrefix + Name + suffix);
    } else {
        // Every mode but sdSubDir and sdSepDir uses the root form here, sdRootDrive included,
        // although actOnFile keeps that one apart for files.
        const QString folder = copyFolder(dirMode == sdSubDir || dirMode == sdSepDir ? dirMode : sdRootDir,
                                          syncFolderName, DestDir, SubDir);
        if (!m_ctx.FileOps.CreateDirWithLog(folder, SyncGroup, true)) {
            ++m_errors;
            return false;
        }
        target = JoinPath(folder, Name + suffix);
    }
    if (!copyNameFree(target, DestDir, rel, rsDirectoryWord.text()))
        return false;
    // An older copy under the same name has to be cleared away first to make room for the rename.
    if (XlDirectoryExists(target, false) || XlIsReparsePoint(target)) {
        int cleared = 0;
        if (!m_ctx.FileOps.ClearDirectory(target, QString(), SyncGroup, true, true, false, cleared)) {
            error(SafeFormat(rsErrorDeletingDir, target));
            return true;
        }
    }
    // Counted before the rename, as the old path no longer exists afterwards. The folder's files
    // add to both Deleted and Examined, because none of them was examined singly.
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

// Removes a destination folder with all it holds, or hands it to keepDirAsSyncCopy when copies are
// wanted. Success is also returned for a folder of security copies, which stays.
bool TDestSync::removeDir(const QString &DestDir, const QString &SubDir, const QString &Name, int &Deleted,
                          int &Examined)
{
    const QString path = JoinPath(JoinPath(DestDir, SubDir), Name);
    m_ctx.Ui.SetPrompt(path);
    const TBackupTaskSettings &s = m_ctx.Settings;
    if (s.SyncFiles)
        return keepDirAsSyncCopy(DestDir, SubDir, Name, Deleted, Examined);

    const QString rel = JoinPath(SubDir, Name);
    RunLog &log = m_ctx.Log;
    const bool verbose = log.LevelAtLeast(TLogLevel::Verbose);
    auto logCount = [&](const QString &text, int count) {
        const QString line = text + FileCountText(count, true);
        if (verbose)
            log.WriteToLog(TLogLevel::Verbose, QStringLiteral("     -> ") + line);
        else
            log.WriteToLog(TLogLevel::Long, SyncIndent6 + line);
    };

    if (s.BakFiles && FileMatchesMask(s.BakSec.DirPrefix + u'*', Name)) {
        log.WriteToLog(TLogLevel::Verbose, SyncIndent6 + SafeFormat(rsContainsCopies, rel));
        return true;
    }
    if (s.UseRecycler) {
        // The files have to be counted while the folder is still in its place; moveToTrash returns
        // just a code.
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
    const bool ok = m_ctx.FileOps.ClearDirectory(path, QString(), SyncGroup, true, true, false, cleared);
    // Added before the result is tested, so that files deleted ahead of a failure still appear in
    // the totals.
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

// ---- FTP destinations ---------------------------------------------------------------------------

namespace {

// Server paths: "/"-separated, whatever the local form of SubDir.
QString ftpPath(const QString &Base, const QString &Rel)
{
    QString rel = Rel;
    rel.replace(u'\\', u'/');
    if (rel.isEmpty())
        return Base;
    // An empty base stands for the server root: "" and "a" give "/a", "/b" and "s/t" give
    // "/b/s/t".
    return IncludeTrailingSlash(Base.isEmpty() ? QStringLiteral("/") : Base) + rel;
}

} // namespace

void TDestSync::ftpError(TExtFtp &Ftp, const QString &Text)
{
    m_ctx.Log.WriteErrorToLog(TLogLevel::Short, SyncGroup, Text, Ftp.IndyError(), QString());
    ++m_errors;
}

// Records the loss, so that SyncFtpDest sends no further folder change, and returns false for the
// caller to pass on.
bool TDestSync::ftpLost(TExtFtp &Ftp)
{
    ftpError(Ftp, rsFtpConnectionLost);
    m_connectionLost = true;
    return false;
}

// Entry point for an FTP destination. DestDir is the destination as shown and as compared with
// other entries; FtpDir is the server folder that the commands work on. Both get SubDir appended
// in step with the source folder.
bool TDestSync::SyncFtpDest(TExtFtp &Ftp, const QString &SrcDir, const QString &DestDir, const QString &SubDir,
                            const QString &FtpDir, bool Selected, int &Deleted, int &Examined, TExtensionList &Entry)
{
    if (SubDir.isEmpty() && !CheckDriveAvailable(SrcDir)) {
        error(SafeFormat(DirErrorText(SourceVolumeNotReady), SrcDir), SourceVolumeNotReady);
        return false;
    }
    if (!topNotShared(ftpPath(DestDir, SubDir), JoinPath(SrcDir, SubDir)))
        return false;
    m_srcRoot = SrcDir;
    // The guard starts afresh for each pass, so folders entered in an earlier one do not count
    // against this one.
    m_ftpWalk = TFtpWalkGuard();
    const bool result = syncFtpFolder(Ftp, SrcDir, DestDir, SubDir, FtpDir, Selected, Deleted, Examined, Entry);
    // The run goes on in the folder it began in.
    if (!m_connectionLost && Ftp.CurrentDir() != ftpPath(FtpDir, SubDir))
        (void)Ftp.ChangeToDir(ftpPath(FtpDir, SubDir));
    return result;
}

// Follows the order of syncFolder, but the server's current folder is shared state: files are
// deleted and renamed by bare name, so each step that may have left the folder has to be followed
// by a return to it.
bool TDestSync::syncFtpFolder(TExtFtp &Ftp, const QString &SrcDir, const QString &DestDir, const QString &SubDir,
                              const QString &FtpDir, bool Selected, int &Deleted, int &Examined,
                              TExtensionList &Entry)
{
    const TBackupTaskSettings &s = m_ctx.Settings;
    const QString srcFolder = JoinPath(SrcDir, SubDir);
    const QString server = ftpPath(FtpDir, SubDir);
    const bool top = SubDir.isEmpty();
    RunLog &log = m_ctx.Log;

    TSourceView source;
    if (!listSource(srcFolder, top, source))
        return false;
    // The connection is made sure of for each folder before its listing, since the work on the
    // folders before may have taken long enough for the server to drop it.
    if (!Ftp.ReConnect(FtpDir, true, false))
        return ftpLost(Ftp);
    if (Ftp.CurrentDir() != server && !Ftp.ChangeToDir(server)) {
        ftpError(Ftp, rsFtpChangeDir.text() + server);
        return false;
    }
    // The depth is 0 for the top folder, 1 for "s" and 2 for "s/t". A refusal ends the folder with
    // false and without a log line here.
    if (!Ftp.WalkMayEnter(m_ftpWalk, top ? 0 : int(SubDir.count(u'/')) + 1))
        return false;
    // One listing of the folder gives its folders and its files; links are neither.
    TDirectoryList dirs;
    TFileList files;
    if (!Ftp.GetDirList(&dirs)) {
        ftpError(Ftp, rsFtpDirList.text() + server);
        return false;
    }
    if (!Ftp.GetFileList(&files)) {
        ftpError(Ftp, rsFtpConnectionLost);
        m_connectionLost = true;
        return false;
    }
    if (top && source.Empty() && dirs.Count() + files.Count() > 0) {
        error(SafeFormat(rsSourceEmptyKept, srcFolder));
        return false;
    }

    bool result = true;
    // False means that the way back to this folder failed, so nothing more can be done in it.
    // Failures in single subfolders arrive in result instead.
    if (!syncFtpSubFolders(Ftp, source, SrcDir, DestDir, SubDir, FtpDir, dirs, Selected, Deleted, Examined, Entry,
                           result))
        return false;
    const int subCount = dirs.Count();
    if (cancelled() || !result || !(top || Selected))
        return result && !cancelled();
    // The recursion leaves the server in some subfolder. Without this return the bare names below
    // would address files of the wrong folder.
    if (Ftp.CurrentDir() != server && !Ftp.ChangeToDir(server)) {
        ftpError(Ftp, rsFtpChangeDir.text() + server);
        return false;
    }
    TFolderPass pass;
    if (!syncFtpFiles(Ftp, pass, source, DestDir, SubDir, server, dirs, files, Deleted, Examined, Entry, result))
        return false;

    // A folder that held only vanished files goes with them.
    if (!top && subCount == 0 && pass.Removed == pass.Examined && s.EmptyDirs && !cancelled()) {
        // The server has to stand in the parent to delete the folder by name. "s/t" splits into
        // "s" and "t"; for "s" the parent part is empty and ftpPath gives FtpDir itself.
        const QString parent = ftpPath(FtpDir, SubDir.section(u'/', 0, -2));
        const QString name = SubDir.section(u'/', -1);
        if (Ftp.ChangeToDir(parent) && Ftp.DeleteDir(name)) {
            log.WriteToLog(TLogLevel::Verbose, SyncIndent6 + SafeFormat(rsEmptyDirDeleted, server));
        } else {
            ftpError(Ftp, SafeFormat(rsErrorDeletingDir, server));
            result = false;
        }
    }
    return result && !cancelled();
}

bool TDestSync::syncFtpSubFolders(TExtFtp &Ftp, const TSourceView &Source, const QString &SrcDir,
                                  const QString &DestDir, const QString &SubDir, const QString &FtpDir,
                                  const TDirectoryList &Dirs, bool Selected, int &Deleted, int &Examined,
                                  TExtensionList &Entry, bool &Result)
{
    const QString server = ftpPath(FtpDir, SubDir);
    for (int i = 0; i < Dirs.Count(); ++i) {
        if (cancelled())
            break;
        const QString name = Dirs.Strings(i);
        const TSyncFolderDecision how = decideFolder(Source, ftpPath(DestDir, SubDir), name, Selected, Entry, Result);
        if (how.Action == TSyncFolderDecision::Keep)
            continue;
        if (how.Action == TSyncFolderDecision::Recurse) {
            Result = syncFtpFolder(Ftp, SrcDir, DestDir, JoinPath(SubDir, name), FtpDir, how.Selected, Deleted,
                                   Examined, Entry)
                     && Result;
            if (cancelled())
                break;
            if (!how.RemoveWhenNoSubDirs)
                continue;
            TDirectoryList below;
            // A folder that cannot be entered or listed again is kept, like one that still has
            // subfolders. Wherever this leaves the server, the folder is set again before the next
            // removal or the files.
            if (!Ftp.ChangeToDir(ftpPath(server, name)) || !Ftp.GetDirList(&below) || below.Count() > 0)
                continue;
        }
        if (Ftp.CurrentDir() != server && !Ftp.ChangeToDir(server)) {
            ftpError(Ftp, rsFtpChangeDir.text() + server);
            return false;
        }
        Result = removeFtpDir(Ftp, SubDir, name, Dirs, Deleted, Examined) && Result;
    }
    return true;
}

bool TDestSync::syncFtpFiles(TExtFtp &Ftp, TFolderPass &Pass, const TSourceView &Source, const QString &DestDir,
                             const QString &SubDir, const QString &Server, const TDirectoryList &Dirs,
                             const TFileList &Files, int &Deleted, int &Examined, TExtensionList &Entry, bool &Result)
{
    RunLog &log = m_ctx.Log;
    const bool top = SubDir.isEmpty();
    log.WriteToLog(TLogLevel::Verbose, SyncIndent6 + SafeFormat(rsFtpScanSubDir, Server));
    m_ctx.Ui.SetPrompt(top ? DestDir : ftpPath(DestDir, SubDir));
    TSyncNameRules rules = nameRules(false);
    // Only names are used, so no file has to be fetched from the server to read its header; a
    // security suffix is then taken off the name itself.
    rules.NamesOnly = true;
    const bool deleteAll = m_ctx.Settings.SyncMode == 3 && Entry.IncludeDirs && top;
    for (int i = 0; i < Files.Count(); ++i) {
        const QString x = Files.Strings(i);
        if (log.Writes(TLogLevel::Verbose))
            log.WriteToLog(TLogLevel::Verbose, SyncIndent6 + SafeFormat(rsFtpExamineFile, x));
        if (IsProgramControlFile(top, x) || IsLinkFile(x))
            continue;
        ++Pass.Examined;
        ++Examined;
        bool del = true;
        TSyncName map;
        if (deleteAll) {
            map.Mapped = x;
        } else {
            if (Entry.SyncCount > 0)
                m_ctx.Ui.SetStepProgress(int(std::lround(100.0 / Entry.SyncCount * Examined)));
            map = MapSyncName(QString(), x, rules);
            del = decideDelete(Source, x, map, top, Entry);
        }
        if (del && !XlDirectoryExists(Source.Listed, true)) {
            error(SafeFormat(rsSourceVanished, Source.Folder));
            return false;
        }
        if (del)
            Result = actOnFtpFile(Ftp, Pass, Server, SubDir, x, map, Files.Objects(i)->FModifiedDate, Dirs, Files,
                                  Deleted)
                     && Result;
        else if (log.Writes(TLogLevel::Verbose))
            log.WriteToLog(TLogLevel::Verbose, Indent8 + SafeFormat(rsExistingSource, JoinPath(Source.Folder, map.Mapped)));
        if (cancelled())
            break;
        m_ctx.Ui.UpdateView();
    }
    return true;
}

// Server must be the current folder, since the file and its copy are addressed relative to it.
// Dirs and Files are the listing from the start of the pass and show whether a copy folder or an
// older copy already exists.
bool TDestSync::actOnFtpFile(TExtFtp &Ftp, TFolderPass &Pass, const QString &Server, const QString &SubDir,
                             const QString &Name, const TSyncName &Map, TDateTime RemoteTime,
                             const TDirectoryList &Dirs, const TFileList &Files, int &Deleted)
{
    const TBackupTaskSettings &s = m_ctx.Settings;
    const QString rel = ftpPath(SubDir, Name);
    RunLog &log = m_ctx.Log;
    auto counted = [&](const QString &Line) {
        ++Pass.Removed;
        ++Deleted;
        ++m_runDeleted;
        showDeleted();
        log.WriteToLog(TLogLevel::Long, LogIndent(log.CurrentLogMode()) + Line);
        return true;
    };
    if (!s.SyncFiles) {
        // The server keeps no trash and no backup copies are looked for there.
        if (Ftp.DeleteFile(Name, true))
            return counted(SafeFormat(rsFileDeleted, rel));
        ftpError(Ftp, SafeFormat(rsErrorDeletingFile, rel));
        return false;
    }
    if (s.SyncSec.DirMode == sdNone
        && !NotSyncSecCopy(Name, s.SyncSec.FileSuffix, Map.Container == TSyncName::Zip,
                           Map.Container == TSyncName::Gzip, Map.IsEncrypted))
        return true;
    QString ext = Map.ContainerExt;
    if (ext.isEmpty() && Map.IsEncrypted && Map.Container == TSyncName::None && Name != Map.Mapped)
        ext = QStringLiteral(".enc");
    QString target;
    bool ok = true;
    if (s.SyncSec.DirMode == sdNone) {
        // The copy's name takes its time from the server listing, whose local date is converted to
        // a file time first.
        const QString copyName =
            MakeSyncCopyName(Map.Mapped, s.SyncSec.FileSuffix, LocalDateTimeToFileTime(RemoteTime), clock());
        target = copyName + ext;
        if (target == Name)
            return true;
        if (!sourceNameFree(JoinPath(SubDir, copyName), rel, rsFileWord.text()))
            return false;
        // An older copy of that name must go before the rename. If it cannot be deleted, ok stops
        // the rename and the failure is reported as one of renaming.
        if (Files.IndexOf(target) >= 0)
            ok = Ftp.DeleteFile(target, true);
    } else {
        // On a server every mode keeps the copies in a folder inside the file's folder.
        const QString folder = s.SyncSec.DirPrefix + m_ctx.Program.ProgramSettings.SecCopySettings.SyncSuffix;
        // The copy folder is made at most once per folder pass and only when the listing does not
        // show it. ChangeToNewDir leaves the server inside it, so the change back is needed before
        // the file can be renamed by its bare name.
        if (!Pass.CopyFolderMade && Dirs.IndexOf(folder) < 0)
            ok = Ftp.ChangeToNewDir(folder) >= 0 && Ftp.ChangeToDir(Server);
        // Taking the value from ok means that a failed creation is tried again with the next file.
        Pass.CopyFolderMade = ok;
        target = folder + u'/' + Map.Mapped + ext;
        if (!sourceNameFree(JoinPath(JoinPath(SubDir, folder), Map.Mapped), rel, rsFileWord.text()))
            return false;
        if (ok)
            (void)Ftp.DeleteFile(target, true); // an older copy of that name, when there is one
    }
    if (ok && Ftp.RenameFile(Name, target, true))
        return counted(SafeFormat(rsRenamed, rsFileWord.text(), rel, ftpPath(SubDir, target)));
    ftpError(Ftp, SafeFormat(rsErrorRenaming, rsFileWord.text(), rel, ftpPath(SubDir, target)));
    return false;
}

bool TDestSync::removeFtpDir(TExtFtp &Ftp, const QString &SubDir, const QString &Name, const TDirectoryList &Dirs,
                             int &Deleted, int &Examined)
{
    const TBackupTaskSettings &s = m_ctx.Settings;
    RunLog &log = m_ctx.Log;
    const QString rel = ftpPath(SubDir, Name);
    m_ctx.Ui.SetPrompt(rel);
    const bool bakFolder = s.BakFiles && FileMatchesMask(s.BakSec.DirPrefix + u'*', Name);
    if (bakFolder || (s.SyncFiles && FileMatchesMask(s.SyncSec.DirPrefix + u'*', Name))) {
        log.WriteToLog(TLogLevel::Verbose, SyncIndent6 + SafeFormat(rsContainsCopies, rel));
        return true;
    }
    // Counted before anything is renamed or deleted, as the name would lead nowhere afterwards.
    const int count = Ftp.DirFiles(Name);
    Examined += count;
    // Deleting an older copy's tree may leave the server elsewhere; this is the folder to return
    // to before the rename by bare name.
    const QString here = Ftp.CurrentDir();
    if (s.SyncFiles) {
        // Renamed in place whatever the copy mode says: the server has no other place for it.
        const QString target = s.SyncSec.DirPrefix + Name + ExpandFtpSyncDirSuffix(s.SyncSec.DirSuffix, clock());
        if (!sourceNameFree(JoinPath(SubDir, target), rel, rsDirectoryWord.text()))
            return false;
        int cleared = 0;
        // The listing tells whether an older copy exists, so the usual case needs no delete
        // command. A failure in deleting it or in returning skips the rename and ends in the same
        // error line.
        bool ok = Dirs.IndexOf(target) < 0 || (Ftp.DeleteTree(target, true, cleared) && Ftp.ChangeToDir(here));
        ok = ok && Ftp.RenameFile(Name, target, true);
        if (!ok) {
            ftpError(Ftp, SafeFormat(rsErrorRenaming, rsDirectoryWord.text(), rel, ftpPath(SubDir, target)));
            return false;
        }
        Deleted += count;
        m_runDeleted += count;
        showDeleted();
        log.WriteToLog(TLogLevel::Long, LogIndent(log.CurrentLogMode())
                              + SafeFormat(rsRenamed, rsDirectoryWord.text(), rel, ftpPath(SubDir, target))
                              + FileCountText(count, true));
        return true;
    }
    int removed = 0;
    const bool ok = Ftp.DeleteTree(Name, true, removed);
    // The totals take the files DeleteTree really removed, even after a failure part way, while
    // Examined and the log line use the count made beforehand.
    Deleted += removed;
    m_runDeleted += removed;
    showDeleted();
    if (!ok) {
        ftpError(Ftp, SafeFormat(rsErrorDeletingDir, rel));
        return false;
    }
    log.WriteToLog(TLogLevel::Long, LogIndent(log.CurrentLogMode()) + SafeFormat(rsDirDeleted, rel) + FileCountText(count, true));
    return true;
}

} // namespace kv
