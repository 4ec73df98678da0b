/*
 * Checks how backup settings and facts about their surroundings together decide the state of the
 * settings page. The Apply functions change the stored settings after a user's choice;
 * computeSettingsState then combines them with a TSettingsEnv and returns the state of each
 * control by name, along with an adjusted copy of the settings. Many tests look at both results,
 * since an option that is not possible has to be unavailable on the page and, with a few
 * exceptions, also cleared in the returned settings. To carry on from the adjusted values, a
 * caller has to take them from the returned Settings, as the zip name test does.
 */
#include "taskeditor/model/SettingsRules.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Describes an ext4 source with a chosen target and number of sources. The Trash counts as usable
// unless the target is remote or not available; tests that need another mix overwrite the fields
// afterwards.
TSettingsEnv localEnv(TFileSystem ATarget = fsExt4, int ASources = 1)
{
    TSettingsEnv env;
    env.TargetType = ATarget;
    env.SourceType = fsExt4;
    env.SourceCount = ASources;
    env.TrashUsable = ATarget != fsRemote && ATarget != fsNotAvail;
    return env;
}

} // namespace

TEST(SettingsRules, RefusedMethodFallsBackPerTab)
{
    // A non-empty problem text refuses the chosen method. The fallback stays on the same tab:
    // method 1 falls back to separate drives and the zip method 4 to a zip method. With an empty
    // text the choice stands.
    struct Row {
        int chosen;
        const char *problem;
        int expected;
    } rows[] = {
        {1, "sources on two mounts", dmSepDrives},
        {1, "", dmFullPath},
        {4, "sources on two mounts", dmZipDriveSubdirs},
        {7, "", dmZipSubdirs},
    };
    for (const Row &row : rows) {
        TBackupTaskSettings s;
        ApplyMethodChange(s, row.chosen, QString::fromLatin1(row.problem), localEnv());
        EXPECT_EQ(s.DestMode, row.expected) << row.chosen << row.problem;
        const TSettingsState state = computeSettingsState(s, localEnv());
        // The page must show the method that was really set, not the refused one, and the zip tab
        // has to agree with it.
        EXPECT_TRUE(state[MethodButtonName(row.expected)].Checked);
        EXPECT_EQ(state["rbZip"].Checked, IsZipDestMode(row.expected));
    }
}

TEST(SettingsRules, OneFolderWithTwoSourcesLocksUpdateAndSyncOff)
{
    TBackupTaskSettings s;
    // Synchronisation and differential mode are switched on first, so the test can see the method
    // change and the two sources take them away.
    s.SyncMode = 1;
    SetBackupMode(s, bmDifferential);
    ApplyMethodChange(s, dmOneFolder, QString(), localEnv(fsExt4, 2));
    const TSettingsState state = computeSettingsState(s, localEnv(fsExt4, 2));
    EXPECT_EQ(state.BackupModeIndex, bmUpdate);
    EXPECT_FALSE(state["BuModeCB"].Enabled);
    EXPECT_EQ(state.Settings.SyncMode, 0);
    EXPECT_FALSE(state.Settings.ClearDest);
    EXPECT_FALSE(state["gbSync"].Enabled);
    // One source: the box is free again and the groups usable.
    const TSettingsState one = computeSettingsState(s, localEnv(fsExt4, 1));
    EXPECT_TRUE(one["BuModeCB"].Enabled);
    EXPECT_TRUE(one["gbSync"].Enabled);
}

TEST(SettingsRules, BackupModesAndArchiveBoxes)
{
    // The two archive boxes mirror the mode: full resets without using the bit, differential uses
    // without resetting, incremental does both and update neither. Update is the one mode in which
    // the user may set the boxes, and the one that keeps the synchronisation setting.
    struct Row {
        int index;
        bool use, reset, groups, archFileVisible, compareVisible;
    } rows[] = {
        {bmUpdate, false, false, true, true, true},
        {bmFull, false, true, false, false, false},
        {bmDifferential, true, false, false, false, false},
        {bmIncremental, true, true, false, false, false},
    };
    for (const Row &row : rows) {
        TBackupTaskSettings s;
        s.SyncMode = 2;
        ApplyBackupModeIndex(s, row.index);
        const TSettingsState state = computeSettingsState(s, localEnv());
        SCOPED_TRACE(row.index);
        EXPECT_EQ(state.BackupModeIndex, row.index);
        EXPECT_EQ(state["UseArchivCB"].Checked, row.use);
        EXPECT_EQ(state["ResArchivCB"].Checked, row.reset);
        EXPECT_EQ(state["UseArchivCB"].Enabled, row.index == bmUpdate);
        EXPECT_EQ(state["ResArchivCB"].Enabled, row.index == bmUpdate);
        EXPECT_EQ(state["gbSync"].Enabled, row.groups);
        EXPECT_EQ(state["gbSecure"].Enabled, row.groups);
        EXPECT_EQ(state["cbArchFile"].Visible, row.archFileVisible);
        EXPECT_EQ(state["btnCompare"].Visible, row.compareVisible);
        // SyncMode was set to 2 before the mode change; the other modes bring it back to 0.
        EXPECT_EQ(state.Settings.SyncMode, row.index == bmUpdate ? 2 : 0);
    }
    // Unchecking "Use" takes "Reset" and "Only files marked as changed" along.
    TBackupTaskSettings s;
    // The three flags are use, reset and only marked files. The second call still passes true for
    // the last two, so the cleared "use" has to override them.
    ApplyArchiveBoxes(s, true, true, true);
    ApplyArchiveBoxes(s, false, true, true);
    EXPECT_FALSE(s.ArchBit);
    EXPECT_FALSE(s.OnlyArch);
}

TEST(SettingsRules, FtpDestinationLocksLocalOptions)
{
    TBackupTaskSettings s;
    s.CopyAltStreams = s.CopyPermissions = true;
    s.FollowJunctions = true;
    // The options are first seen checked with a local destination, so their absence further down
    // is due to the FTP switch and not to a wrong starting point.
    TSettingsState local = computeSettingsState(s, localEnv());
    EXPECT_TRUE(local["gbReplMode"].Visible);
    EXPECT_TRUE(local["cbAltStreams"].Checked);
    EXPECT_TRUE(local["cbCopyPerms"].Checked);
    EXPECT_TRUE(local["cbFollowJunction"].Checked);
    s.BuFtp = true;
    // The FTP flag and a remote target type are given together, as a caller would do for such a
    // destination.
    const TSettingsState ftp = computeSettingsState(s, localEnv(fsRemote));
    EXPECT_FALSE(ftp["gbReplMode"].Visible);
    EXPECT_FALSE(ftp["gbOther"].Enabled);
    for (const char *name : {"cbCopySummary", "cbAltStreams", "cbCopyPerms", "cbFollowJunction"}) {
        EXPECT_FALSE(ftp[name].Checked) << name;
        EXPECT_FALSE(ftp[name].Enabled) << name;
    }
    // Unchecking the boxes is not enough: the returned settings must drop the options too, or a
    // run would still see them.
    EXPECT_FALSE(ftp.Settings.CopyAltStreams);
    EXPECT_FALSE(ftp.Settings.CopyPermissions);
    EXPECT_FALSE(ftp.Settings.FollowJunctions);
}

TEST(SettingsRules, EncryptionOnZipLocksCompression)
{
    // Encryption forces compression when the result is a zip file, either through the method or
    // because separate files are compressed as zip. The last row encrypts separate files without
    // zip, so compression stays the user's choice.
    struct Row {
        int mode;
        bool asZip, encrypt, compressEnabled, compressForced;
    } rows[] = {
        {dmOneZip, false, true, false, true},
        {dmZipSubdirs, false, false, true, false},
        {dmSepDrives, true, true, false, true},
        {dmSepDrives, false, true, true, false},
    };
    for (const Row &row : rows) {
        TBackupTaskSettings s;
        s.DestMode = row.mode;
        // In the first row Compress is off, yet the box must show as checked; the tick comes from
        // the forcing rule and not from the stored value.
        s.Compress = row.asZip;
        s.CompressAsZip = row.asZip;
        s.EncryptMode = row.encrypt ? emAes256 : emOff;
        const TSettingsState state = computeSettingsState(s, localEnv());
        SCOPED_TRACE(row.mode);
        EXPECT_EQ(state["cbCompress"].Enabled, row.compressEnabled);
        // Rows without forcing make no claim about the tick, since there it follows the stored
        // setting.
        if (row.compressForced)
            EXPECT_TRUE(state["cbCompress"].Checked);
        EXPECT_EQ(state["pnZipEnc"].Visible, row.encrypt);
        // Encrypted names need a zip method; separate files compressed as zip do not offer them,
        // even with encryption on.
        EXPECT_EQ(state["cbEncNames"].Enabled, row.encrypt && IsZipDestMode(row.mode));
        EXPECT_EQ(state["pnZip"].Visible, IsZipDestMode(row.mode));
        EXPECT_FALSE(state["cbZipCompress"].Visible && IsZipDestMode(row.mode));
    }
}

TEST(SettingsRules, FixedPasswordNeedsEncryption)
{
    TBackupTaskSettings s;
    s.EncryptMode = emAes128;
    s.FixPassword = true;
    s.CryptPwd = "secret";
    TSettingsState on = computeSettingsState(s, localEnv());
    EXPECT_TRUE(on["cbFixPwd"].Checked);
    EXPECT_TRUE(on["btnCryptPassword"].Enabled);
    EXPECT_TRUE(on["rbEnc128"].Checked);
    // Turning encryption off removes the fixed password flag and the stored password from the
    // returned settings, so no unused password is carried along.
    s.EncryptMode = emOff;
    TSettingsState off = computeSettingsState(s, localEnv());
    EXPECT_FALSE(off["cbFixPwd"].Enabled);
    EXPECT_FALSE(off.Settings.FixPassword);
    EXPECT_TRUE(off.Settings.CryptPwd.isEmpty());
    EXPECT_FALSE(off["btnCryptPassword"].Enabled);
}

TEST(SettingsRules, RootDirectoryZipNameKeepsTypedName)
{
    TBackupTaskSettings s;
    s.ZipName = QStringLiteral("my-%date%");
    ApplyMethodChange(s, dmZipRootDirs, QString(), localEnv());
    TSettingsState five = computeSettingsState(s, localEnv());
    // This method names the archives itself, so the field shows a fixed text and is locked.
    EXPECT_EQ(five.Settings.ZipName, QStringLiteral("<root directory>"));
    EXPECT_FALSE(five["ZipNameEdit"].Enabled);
    EXPECT_FALSE(five["PhZipBtn"].Enabled);
    // Going back starts from the returned settings, whose ZipName now holds the fixed text. The
    // typed name must still come back, so the settings have to carry it beside ZipName.
    TBackupTaskSettings back = five.Settings;
    ApplyMethodChange(back, dmOneZip, QString(), localEnv());
    TSettingsState four = computeSettingsState(back, localEnv());
    EXPECT_EQ(four.Settings.ZipName, QStringLiteral("my-%date%"));
    EXPECT_TRUE(four["ZipNameEdit"].Enabled);
    EXPECT_TRUE(four["ZipNameEdit"].Visible);
    // Separate files: no zip name at all.
    s.DestMode = dmOneFolder;
    EXPECT_FALSE(computeSettingsState(s, localEnv())["ZipNameEdit"].Visible);
}

TEST(SettingsRules, RecycleBinKeptWhileDestinationUnknown)
{
    // An unreachable destination says nothing about its Trash, so the box is locked but the user's
    // choice survives. A destination known to have no usable Trash clears the choice.
    struct Row {
        TFileSystem target;
        bool trash;
        bool enabled, kept;
    } rows[] = {
        {fsNotAvail, false, false, true},
        {fsExt4, true, true, true},
        {fsExt4, false, false, false},
        {fsRemote, false, false, false},
    };
    for (const Row &row : rows) {
        TBackupTaskSettings s;
        // With synchronisation on, the box depends on the target and the Trash alone in this
        // table.
        s.SyncMode = 1;
        s.UseRecycler = true;
        TSettingsEnv env = localEnv(row.target);
        // Overrides the default that localEnv derived from the target, which is what makes the
        // ext4 row without a Trash possible.
        env.TrashUsable = row.trash;
        const TSettingsState state = computeSettingsState(s, env);
        SCOPED_TRACE(int(row.target));
        EXPECT_EQ(state["cbSyncRecycle"].Enabled, row.enabled);
        EXPECT_EQ(state.Settings.UseRecycler, row.kept);
    }
}

TEST(SettingsRules, LinuxCopyOptionsByDestinationFileSystem)
{
    // vfat, exfat, ext4, btrfs and an nfs/smb mount (remote).
    struct Row {
        // A remote mount takes permissions but no extended attributes. The FAT types take neither,
        // and an unavailable target offers neither as well.
        TFileSystem target;
        bool xattrs, perms;
    } rows[] = {
        {fsFat, false, false}, {fsExtFat, false, false}, {fsExt4, true, true},
        {fsBTRFS, true, true}, {fsRemote, false, true},  {fsNotAvail, false, false},
    };
    for (const Row &row : rows) {
        TBackupTaskSettings s;
        s.CopySummary = s.CopyAltStreams = s.CopyPermissions = true;
        const TSettingsState state = computeSettingsState(s, localEnv(row.target));
        SCOPED_TRACE(int(row.target));
        EXPECT_EQ(state["cbAltStreams"].Enabled, row.xattrs);
        EXPECT_EQ(state.Settings.CopyAltStreams, row.xattrs);
        EXPECT_EQ(state["cbCopyPerms"].Enabled, row.perms);
        EXPECT_FALSE(state["cbCopySummary"].Enabled);
        // Unlike its neighbours, this option keeps its stored value although its box is locked for
        // all targets.
        EXPECT_TRUE(state.Settings.CopySummary) << "the stored key stays";
    }
    // Compression leaves no file for the attributes.
    TBackupTaskSettings s;
    // The target is ext4, which allowed the attributes above, so the lock comes from Compress
    // alone.
    s.CopyAltStreams = s.Compress = true;
    EXPECT_FALSE(computeSettingsState(s, localEnv())["cbAltStreams"].Enabled);
}

TEST(SettingsRules, SnapshotNeedsOneMountAndProvider)
{
    // Both conditions are needed: the sources on one mount and a snapshot provider. If either is
    // missing, the stored choice is cleared too.
    struct Row {
        bool oneMount, provider, enabled;
    } rows[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const Row &row : rows) {
        TBackupTaskSettings s;
        s.UseVss = true;
        // Source deletion is requested along with the snapshot, so the rows show which of the two
        // gives way: the snapshot wins where it is possible, otherwise the deletion box is free.
        s.DeleteFile = true;
        TSettingsEnv env = localEnv();
        env.SourcesOnOneMount = row.oneMount;
        env.SnapshotPossible = row.provider;
        const TSettingsState state = computeSettingsState(s, env);
        EXPECT_EQ(state["cbUseVss"].Enabled, row.enabled);
        EXPECT_EQ(state.Settings.UseVss, row.enabled);
        // Source deletion and snapshots exclude each other.
        EXPECT_EQ(state["cbSourceDelete"].Enabled, !row.enabled);
    }
}

TEST(SettingsRules, ZipSizeBox)
{
    // 64 KiB = 65536 is accepted and 65535, one byte less, is refused. "Unlimited" and a refused
    // text both give size 0, so a caller has to look at the result and not at the size.
    struct Row {
        const char *text;
        bool ok;
        qint64 size;
    } rows[] = {
        {"64 KiB", true, 65536}, {"65535", false, 0},   {"Unlimited", true, 0}, {"10 MiB", true, 10485760},
        {"abc", false, 0},       {"1.5 GiB", true, 1610612736}, {"", false, 0},
    };
    for (const Row &row : rows) {
        // Starting from -1 shows that the size is written in the refused cases as well.
        qint64 size = -1;
        EXPECT_EQ(ParseMaxZipSize(QString::fromLatin1(row.text), size), row.ok) << row.text;
        EXPECT_EQ(size, row.size) << row.text;
    }
    EXPECT_EQ(MaxZipSizeText(0), QStringLiteral("unlimited"));
    // Shifting by 20 bits multiplies by 1048576, so this is exactly 650 MiB.
    EXPECT_EQ(MaxZipSizeText(Q_INT64_C(650) << 20), QStringLiteral("650 MiB"));
}

TEST(SettingsRules, AesKeyLength)
{
    // In automatic mode the password length decides: 15 characters give 1 and 16 give 3. A fixed
    // mode ignores the length, as the next two lines show with 30 characters and with one.
    EXPECT_EQ(GetAesKeyMode(emAesAuto, QString(15, u'x')), 1);
    EXPECT_EQ(GetAesKeyMode(emAesAuto, QString(16, u'x')), 3);
    EXPECT_EQ(GetAesKeyMode(emAes128, QString(30, u'x')), 1);
    EXPECT_EQ(GetAesKeyMode(emAes256, QStringLiteral("a")), 3);
}

TEST(SettingsRules, AutomaticDaylightChoice)
{
    // A first argument of 2 decides by the file systems: the result is true when just one side is
    // of a FAT type, whichever side that is. 1 and 0 are fixed answers that ignore the file
    // systems.
    EXPECT_TRUE(InitialIgnoreDst(2, fsExt4, fsFat));
    EXPECT_TRUE(InitialIgnoreDst(2, fsExtFat, fsBTRFS));
    EXPECT_FALSE(InitialIgnoreDst(2, fsFat, fsFat));
    EXPECT_FALSE(InitialIgnoreDst(2, fsExt4, fsExt4));
    EXPECT_TRUE(InitialIgnoreDst(1, fsExt4, fsExt4));
    EXPECT_FALSE(InitialIgnoreDst(0, fsExt4, fsFat));
}

TEST(SettingsRules, KeepCopiesFollowMethodAndSync)
{
    TBackupTaskSettings s;
    s.BakFiles = s.SyncFiles = true;
    s.SyncMode = 1;
    TSettingsState sep = computeSettingsState(s, localEnv());
    EXPECT_TRUE(sep["KeepSyncCB"].Enabled);
    EXPECT_TRUE(sep["SyncNameBtn"].Enabled);
    EXPECT_FALSE(sep["cbSyncRecycle"].Enabled) << "copies kept during synchronisation exclude the Trash";
    // Changing to one zip keeps the backup copies, drops the synchronisation copies and leaves
    // full backup as the mode.
    ApplyMethodChange(s, dmOneZip, QString(), localEnv());
    TSettingsState zip = computeSettingsState(s, localEnv());
    EXPECT_TRUE(zip["KeepBakCB"].Enabled) << "one unsplit archive keeps its old version";
    EXPECT_TRUE(zip.Settings.BakFiles);
    EXPECT_FALSE(zip.Settings.SyncFiles);
    EXPECT_EQ(zip.BackupModeIndex, bmFull);
    // A size limit of 10 MiB can split the archive into several files, so keeping the old version
    // is no longer offered.
    s.MaxZipSize = 10 << 20;
    EXPECT_FALSE(computeSettingsState(s, localEnv())["KeepBakCB"].Enabled);
    ApplyMethodChange(s, dmZipSubdirs, QString(), localEnv());
    // This reads the stored settings themselves: ApplyMethodChange clears the flag there, whereas
    // computeSettingsState reports its changes in the returned copy.
    EXPECT_FALSE(s.BakFiles);
}
