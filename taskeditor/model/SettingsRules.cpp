/*
 * Works out how the settings page of a backup task must look and corrects options that no longer
 * fit together. computeSettingsState works on a copy: a builder runs its steps in a fixed order,
 * each adjusting settings and recording control states, so later steps rely on values already
 * corrected. The Apply functions instead change the caller's settings after a click. The facts
 * about destination and sources come from ReadSettingsEnv, which takes a query of copied values so
 * that the slow file system calls need no access to the task. Smaller functions convert zip sizes,
 * the key mode and the one-hour option.
 */
#include "taskeditor/model/SettingsRules.h"

#include "backup/context/RunPlan.h"
#include "backup/task/BackupTask.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "platform/Snapshots.h"
#include "foundation/program/KvTexts.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/NumberUtils.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace kv {

namespace {

constexpr ResString rsRootDirectory{"<root directory>"};
constexpr ResString rsUnlimited{"unlimited"};
constexpr ResString rsLog{"Log: "};

// Below this a split archive would be mostly headers.
constexpr qint64 MinZipSplitSize = 65535;

// The position is the DestMode value, so the order must match the dm constants. method() and
// MethodButtonName clamp to 0..7 before indexing.
const char *const methodButtons[] = {"rbDrives", "rbOrigin", "rbOneDir", "rbRoot",
                                     "rbOneZip", "rbZipRoot", "rbZipDir", "rbZipOrg"};

bool isZip(const TBackupTaskSettings &s) { return IsZipDestMode(s.DestMode); }

// Sync and security-copy groups: only "Update" on a layout that keeps one file per source file.
bool syncGroupsEnabled(const TBackupTaskSettings &s, const TSettingsEnv &env, int modeIndex)
{
    if (modeIndex != bmUpdate)
        return false;
    // One folder qualifies with at most one source. With more, backupMode() locks the task to
    // Update without synchronisation, so this condition must stay in step with lockedUpdate there.
    return s.DestMode == dmSepDrives || s.DestMode == dmFullPath || s.DestMode == dmSepRootDirs
        || (s.DestMode == dmOneFolder && env.SourceCount <= 1);
}

// User extended attributes survive on the POSIX file systems and NTFS (ntfs3 keeps them).
bool keepsUserXattrs(TFileSystem fs) { return fs == fsExt4 || fs == fsBTRFS || fs == fsNtfs || fs == fsReFS; }

// Owner, group and mode bits: a POSIX file system, or a network share that maps them.
bool keepsPermissions(TFileSystem fs) { return fs == fsExt4 || fs == fsBTRFS || fs == fsRemote; }

class TStateBuilder
{
public:
    // Keeps only a reference to AEnv, which must outlive the builder. The settings are copied, so
    // the caller's stay unchanged.
    TStateBuilder(const TBackupTaskSettings &ASettings, const TSettingsEnv &AEnv) : m_env(AEnv)
    {
        m_state.Settings = ASettings;
    }

    // The order matters: syncOptions() and archiveBoxes() read the BackupModeIndex that
    // backupMode() sets, and compression() must follow copyOptions() because it may replace the
    // cbAltStreams entry. The state is moved out at the end, so a builder serves for one call.
    TSettingsState Build()
    {
        backupMode();
        method();
        copyOptions();
        syncOptions();
        archiveBoxes();
        compression();
        encryption();
        zipName();
        m_state.LogButtonText = rsLog.text() + LogModeText(s().TaskProtMode);
        return std::move(m_state);
    }

private:
    TBackupTaskSettings &s() { return m_state.Settings; }
    // Creates the entry on first use; a later write replaces an earlier one. Assign through the
    // reference at once, since another insertion can rehash the table and leave it dangling.
    TControlState &c(const char *AName) { return m_state.Controls[QString::fromLatin1(AName)]; }
    void set(const char *AName, bool AEnabled, bool AVisible = true) { c(AName) = {AEnabled, AVisible, false}; }
    // A box that is unchecked whenever it is disabled.
    void box(const char *AName, bool &AValue, bool AEnabled, bool AVisible = true)
    {
        // AValue refers into m_state.Settings, so clearing it corrects the returned settings as
        // well as the tick recorded next.
        if (!AEnabled)
            AValue = false;
        c(AName) = {AEnabled, AVisible, AValue};
    }

    // Fits ClearDest and SyncMode to the method, then derives the mode index. With ClearDest kept
    // on a separate-files method, UseArch alone gives Differential, UseArch with ArchBit
    // Incremental, and ArchBit alone Full. With neither flag ClearDest is dropped and the mode
    // becomes Update.
    void backupMode()
    {
        TBackupTaskSettings &t = s();
        const bool lockedUpdate = t.DestMode == dmOneFolder && m_env.SourceCount > 1;
        if (lockedUpdate)
            t.ClearDest = false;
        if (!isZip(t) && t.ClearDest)
            t.ClearDest = t.UseArch || t.ArchBit;
        // Must come after ClearDest is corrected: a flag that was just dropped must not cost the
        // task its SyncMode.
        if (isZip(t) || lockedUpdate || (t.ClearDest && !isZip(t)))
            t.SyncMode = 0;
        int index = bmUpdate;
        if (isZip(t))
            index = bmFull;
        else if (t.ClearDest)
            index = t.UseArch ? (t.ArchBit ? bmIncremental : bmDifferential) : bmFull;
        m_state.BackupModeIndex = index;
        set("BuModeCB", !isZip(t) && !lockedUpdate);
    }

    void method()
    {
        // Clamped only to pick a button; the DestMode in the settings keeps its value.
        const int mode = std::clamp(s().DestMode, 0, 7);
        for (int i = 0; i < 8; ++i)
            c(methodButtons[i]) = {true, true, i == mode};
        c("rbSingle") = {true, true, !isZip(s())};
        c("rbZip") = {true, true, isZip(s())};
        set("bbDriveId", true, mode == dmSepDrives || mode == dmZipDriveSubdirs);
        set("cbVerify", true);
        const bool local = !s().BuFtp;
        set("gbReplMode", true, local);
        set("gbOther", local);
        const bool junctions = (mode == dmSepDrives || mode == dmZipDriveSubdirs) && local;
        box("cbFollowJunction", s().FollowJunctions, junctions);
        // All sources on one mount whose provider can snapshot it; no administrator rule here.
        box("cbUseVss", s().UseVss, m_env.SourcesOnOneMount && m_env.SnapshotPossible);
        // Reads UseVss after the line above may have cleared it, so losing the snapshot frees the
        // delete option in the same pass. While a snapshot is in use, DeleteFile is cleared.
        box("cbSourceDelete", s().DeleteFile, !s().UseVss);
    }

    void copyOptions()
    {
        TBackupTaskSettings &t = s();
        const bool sepLocal = !isZip(t) && !t.BuFtp;
        // No document summaries on Linux: shown off and locked, the stored value left alone.
        c("cbCopySummary") = {false, true, false};
        // Provisional: compression() can still switch Compress on, for instance when encryption
        // demands it, and then clears this option again.
        box("cbAltStreams", t.CopyAltStreams, sepLocal && keepsUserXattrs(m_env.TargetType) && !t.Compress);
        box("cbCopyPerms", t.CopyPermissions, sepLocal && keepsPermissions(m_env.TargetType));
        box("cbCreationTime", t.CreationTime, sepLocal);
        // Written without box(), so the stored choice survives while the control is hidden for a
        // zip or FTP destination.
        c("cbNoAttributes") = {true, sepLocal, t.CopyNoAttributes};
        set("pnCrypt", true);
    }

    void syncOptions()
    {
        TBackupTaskSettings &t = s();
        const bool groups = syncGroupsEnabled(t, m_env, m_state.BackupModeIndex);
        set("gbSync", groups);
        set("gbSecure", groups);
        // BakFiles ends at dmZipRootDirs rather than at the first zip method, because a single
        // unsplit local zip may still keep it, as bakEnabled below allows.
        if (t.DestMode >= dmZipRootDirs)
            t.BakFiles = false;
        if (isZip(t) || t.SyncMode == 0)
            t.SyncFiles = false;
        const bool local = !t.BuFtp;
        const bool bakEnabled = groups || (t.DestMode == dmOneZip && t.MaxZipSize == 0 && local);
        // Disabling does not untick here: a one-zip task that gets a split size has the box locked
        // but keeps BakFiles for when the limit is removed.
        c("KeepBakCB") = {bakEnabled, true, t.BakFiles};
        c("KeepSyncCB") = {groups && t.SyncMode != 0, true, t.SyncFiles};
        c("BakNameBtn") = {bakEnabled && t.BakFiles, true, false};
        c("SyncNameBtn") = {t.SyncFiles, true, false};
        // Trash and keeping synchronised files exclude each other, so SyncFiles must be settled
        // before this test.
        const bool recycle = groups && local && t.SyncMode != 0 && !t.SyncFiles && m_env.TrashUsable;
        // While the destination cannot be looked at, the choice is kept for when it can.
        if (!recycle && m_env.TargetType != fsNotAvail)
            t.UseRecycler = false;
        c("cbSyncRecycle") = {recycle, true, t.UseRecycler};
        c("rbSyncBefore") = {t.SyncMode != 0, true, t.SyncBefore};
        c("rbSyncAfter") = {t.SyncMode != 0, true, !t.SyncBefore};
        c("cbSync") = {groups, true, false};
    }

    void archiveBoxes()
    {
        TBackupTaskSettings &t = s();
        const bool sep = !isZip(t);
        // On separate files, any mode but Update already fixes UseArch and ArchBit, so the boxes
        // only display them, locked. Incremental, for example, shows both ticked. In Update and
        // for zips the user sets them directly.
        if (m_state.BackupModeIndex != bmUpdate && sep) {
            c("UseArchivCB") = {false, true, t.UseArch};
            c("ResArchivCB") = {false, true, t.ArchBit};
            c("cbArchFile") = {true, false, t.OnlyArch};
            set("btnCompare", true, false);
        } else {
            c("UseArchivCB") = {true, true, t.UseArch};
            c("ResArchivCB") = {true, t.UseArch || !sep, t.ArchBit};
            c("cbArchFile") = {true, sep, t.OnlyArch};
            set("btnCompare", true, !t.UseArch && sep);
        }
        // Zips always offer the preview. Separate files need UseArch plus either OnlyArch or
        // ClearDest.
        const bool preview = !sep || (t.UseArch && (t.OnlyArch || t.ClearDest));
        for (const char *item : {"pmiBackupPreview", "pmiNoBackupPreview", "pmiBackupInfo"})
            set(item, true, preview);
    }

    void compression()
    {
        TBackupTaskSettings &t = s();
        const bool encrypt = t.EncryptMode != emOff;
        if (isZip(t))
            t.CompressAsZip = false;
        // Encryption forces compression in a zip, and for separate files only when they are packed
        // as zips. CompressAsZip is cleared for zip methods first, so it counts here for separate
        // files alone.
        const bool enabled = isZip(t) ? !encrypt : !(t.CompressAsZip && encrypt);
        if (!enabled)
            t.Compress = true;
        c("cbCompress") = {enabled, true, t.Compress};
        // Runs after Compress may have been forced on. Separate files with encryption and
        // CompressAsZip but Compress off thus end with both compression options on, instead of
        // losing CompressAsZip here.
        if (!t.Compress)
            t.CompressAsZip = false;
        c("cbZipCompress") = {true, !isZip(t) && t.Compress, t.CompressAsZip};
        // The list of types is shown only where compression is the user's choice, not where
        // encryption forces it.
        const bool list = t.Compress && enabled;
        for (const char *name : {"TypBtn", "lbComp", "NoCompList"})
            set(name, true, list);
        set("pnZip", true, isZip(t));
        set("pnZipEnc", true, encrypt);
        // Compression takes the attributes along only as a whole file.
        if (t.Compress)
            box("cbAltStreams", t.CopyAltStreams, false);
    }

    void encryption()
    {
        TBackupTaskSettings &t = s();
        const bool encrypt = t.EncryptMode != emOff;
        c("cbEncrypt") = {true, true, encrypt};
        // Turning encryption off also clears FixPassword, and with it the stored password is wiped
        // below, so no unused password stays in the settings.
        box("cbFixPwd", t.FixPassword, encrypt);
        if (!t.FixPassword)
            t.CryptPwd.clear();
        set("btnCryptPassword", encrypt && t.FixPassword);
        // With encryption off the automatic key is shown ticked but disabled; EncryptMode itself
        // stays emOff.
        const int key = encrypt ? t.EncryptMode : emAesAuto;
        c("rbEncAuto") = {encrypt, true, key == emAesAuto};
        c("rbEnc128") = {encrypt, true, key == emAes128};
        c("rbEnc256") = {encrypt, true, key == emAes256};
        box("cbEncNames", t.EncryptFilenames, encrypt && isZip(t));
    }

    void zipName()
    {
        TBackupTaskSettings &t = s();
        const QString root = rsRootDirectory.text();
        // A leading '<' marks the fixed text. Entering this method saves a name such as "Docs.zip"
        // in UserZipName, and leaving it brings the name back. The test also keeps a second pass
        // from saving the fixed text over the user's name, so the text must go on starting with
        // '<'.
        if (t.DestMode == dmZipRootDirs) {
            if (!t.ZipName.startsWith(u'<')) {
                t.UserZipName = t.ZipName;
                t.ZipName = root;
            }
        } else if (t.ZipName.startsWith(u'<')) {
            t.ZipName = t.UserZipName;
        }
        const bool named = t.DestMode != dmZipRootDirs;
        set("ZipNameEdit", named, isZip(t));
        set("PhZipBtn", named, isZip(t));
    }

    const TSettingsEnv &m_env;
    TSettingsState m_state;
};

} // namespace

TSettingsState computeSettingsState(const TBackupTaskSettings &ASettings, const TSettingsEnv &AEnv)
{
    return TStateBuilder(ASettings, AEnv).Build();
}

const char *MethodButtonName(int ADestMode) { return methodButtons[std::clamp(ADestMode, 0, 7)]; }

void ApplyMethodChange(TBackupTaskSettings &ASettings, int ADestMode, const QString &AProblem, const TSettingsEnv &AEnv)
{
    int mode = std::clamp(ADestMode, 0, 7);
    // The fallback is chosen before the rules below run, so they follow the method actually
    // stored. A refused dmOneFolder becomes dmSepDrives and does not lose ClearDest to the
    // several-sources rule.
    if (!AProblem.isEmpty())
        mode = IsZipDestMode(mode) ? dmZipDriveSubdirs : dmSepDrives;
    ASettings.DestMode = mode;
    const bool lockedUpdate = mode == dmOneFolder && AEnv.SourceCount > 1;
    if (IsZipDestMode(mode) || lockedUpdate)
        ASettings.SyncMode = 0;
    if (lockedUpdate)
        ASettings.ClearDest = false;
    if ((mode != dmSepDrives && mode != dmZipDriveSubdirs) || ASettings.BuFtp)
        ASettings.FollowJunctions = false;
    // The limits differ on purpose of the methods: one zip can still keep BakFiles, but SyncFiles
    // already ends there because zips are not synchronised.
    if (mode >= dmZipRootDirs)
        ASettings.BakFiles = false;
    if (mode >= dmOneZip)
        ASettings.SyncFiles = false;
}

void ApplyBackupModeIndex(TBackupTaskSettings &ASettings, int AIndex)
{
    // The index is read as two bits: 1 sets ArchBit, 2 sets UseArch, 3 sets both, and 0 clears
    // both. backupMode() maps the flags back to the same index.
    ASettings.UseArch = (AIndex & 2) != 0;
    ASettings.ArchBit = (AIndex & 1) != 0;
    ASettings.ClearDest = AIndex != 0;
    if (ASettings.ClearDest)
        ASettings.SyncMode = 0;
}

void ApplyArchiveBoxes(TBackupTaskSettings &ASettings, bool AUse, bool AReset, bool AOnlyArch)
{
    // Compares with the old UseArch, so it must be read before the assignment. Only the click that
    // unticks "Use" drops the other two; if it was already off, AReset and AOnlyArch are taken as
    // given.
    const bool useCleared = ASettings.UseArch && !AUse;
    ASettings.UseArch = AUse;
    ASettings.ArchBit = AReset && !useCleared;
    ASettings.OnlyArch = AOnlyArch && !useCleared;
}

QStringList MaxZipSizeItems()
{
    return {rsUnlimited.text(), QStringLiteral("10 MiB"), QStringLiteral("100 MiB"), QStringLiteral("250 MiB"),
            QStringLiteral("650 MiB"), QStringLiteral("2 GiB"), QStringLiteral("4 GiB")};
}

bool ParseMaxZipSize(const QString &AText, qint64 &ASize)
{
    // Failure leaves 0, the same value as "unlimited", so callers must look at the result and not
    // at the size.
    ASize = 0;
    const QString text = AText.trimmed();
    // Accepts both the displayed word and the source word, so either can be typed.
    if (text.compare(rsUnlimited.text(), Qt::CaseInsensitive) == 0
        || text.compare(QLatin1String(rsUnlimited.source()), Qt::CaseInsensitive) == 0)
        return true;
    qint64 size = 0;
    // The limit itself is refused: 65535 fails and 65536 passes.
    if (!TryStrToByteSize(text, size) || size <= MinZipSplitSize)
        return false;
    ASize = size;
    return true;
}

QString MaxZipSizeText(qint64 ASize)
{
    if (ASize <= 0)
        return rsUnlimited.text();
    // Compares parsed sizes, so the text returned is exactly an entry of the list when one
    // matches.
    for (const QString &item : MaxZipSizeItems()) {
        qint64 size = 0;
        if (TryStrToByteSize(item, size) && size == ASize)
            return item;
    }
    return FormatByteSize(ASize, false, true);
}

int GetAesKeyMode(int AEncryptMode, const QString &AActPwd)
{
    // Default settings with only the mode filled in are enough to reuse the rule of a real run.
    // The password goes over as UTF-8, so a letter such as "ä" arrives as two bytes.
    TBackupTaskSettings settings;
    settings.EncryptMode = AEncryptMode;
    return RunAesKeyMode(settings, AActPwd.toUtf8());
}

bool InitialIgnoreDst(int ADstIgnore, TFileSystem ASource, TFileSystem ATarget)
{
    // Value 2 is the automatic flag: 0 and 1 are fixed answers, while 2 and 3 compare the file
    // systems. NTFS to FAT then gives true, FAT to FAT false.
    if ((ADstIgnore & 2) == 0)
        return (ADstIgnore & 1) != 0;
    const auto fat = [](TFileSystem fs) { return fs == fsExtFat || fs == fsFat; };
    return ASource != ATarget && (fat(ASource) || fat(ATarget));
}

QString RootDirectoryZipName() { return rsRootDirectory.text(); }

namespace {

// The nearest folder of APath that exists.
QString existingFolder(QString APath)
{
    while (!APath.isEmpty() && !QFileInfo(APath).isDir()) {
        // Starting at size - 2 skips a trailing slash, so each turn removes one folder:
        // "/mnt/bak/new/" becomes "/mnt/bak/". A relative path with no slash left gives an empty
        // result.
        const int slash = APath.lastIndexOf(u'/', APath.size() - 2);
        if (slash < 0)
            return QString();
        APath.truncate(slash + 1);
    }
    return APath;
}

// A Trash beside the destination: a local file system we may write to (the home trash or
// "$topdir/.Trash-$uid" is made on demand); a network mount's trash is not dependable.
bool trashUsable(const QString &ADest, TFileSystem AType)
{
    if (AType == fsNotAvail || AType == fsRemote)
        return false;
    // The destination may not exist yet, so the folder it would be created in is tested.
    const QString folder = existingFolder(ADest);
    return !folder.isEmpty() && QFileInfo(folder).isWritable();
}

} // namespace

// Takes everything from the task and the program settings in one go, so ReadSettingsEnv can run on
// a worker without touching either.
TSettingsEnvQuery SettingsEnvQuery(const BackupTask &ATask)
{
    TSettingsEnvQuery query;
    query.Destination = ATask.Settings.Destination;
    query.BuFtp = ATask.Settings.BuFtp;
    for (const auto &dir : ATask.SourceDirs)
        query.Sources.append(dir->SPath);
    const TKvOtherSettings &other = ProgramEnvironment()->ProgramSettings.OtherSettings;
    query.Snapshots = sys::SnapshotSettings{other.SnapshotProvider, other.SnapshotSize, other.SnapshotCommand,
                                            other.SnapshotReleaseCommand, QString()};
    return query;
}

TSettingsEnv ReadSettingsEnv(const TSettingsEnvQuery &AQuery)
{
    TSettingsEnv env;
    env.SourceCount = int(AQuery.Sources.size());
    // FTP counts as remote without asking any file system, and it rules out the Trash below.
    env.TargetType = AQuery.BuFtp ? fsRemote : GetFileSystem(AQuery.Destination);
    env.TrashUsable = !AQuery.BuFtp && trashUsable(AQuery.Destination, env.TargetType);
    QString mount;
    for (const QString &source : AQuery.Sources) {
        const QString root = GetDriveRoot(source);
        // A null mount means no root has been recorded yet; later sources are compared with the
        // first one recorded.
        if (mount.isNull())
            mount = root;
        else if (root != mount)
            env.SourcesOnOneMount = false;
    }
    // SourcesOnOneMount starts as true, so an empty list has to reset it or the snapshot option
    // could appear without sources.
    if (AQuery.Sources.isEmpty()) {
        env.SourcesOnOneMount = false;
        return env;
    }
    const QString &first = AQuery.Sources.front();
    env.SourceType = GetFileSystem(first);
    // With one common mount, asking for the first source answers for all of them.
    if (env.SourcesOnOneMount) {
        const sys::SnapshotLayer layer(AQuery.Snapshots);
        env.SnapshotPossible = layer.enabled() && !layer.volumeOf(first).provider.isEmpty();
    }
    return env;
}

TSettingsEnv ReadSettingsEnv(const BackupTask &ATask)
{
    return ReadSettingsEnv(SettingsEnvQuery(ATask));
}

} // namespace kv
