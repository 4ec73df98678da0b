/*
 * Checks the decisions behind the backup wizard's pages as plain functions: whether destination,
 * sources and method fit together, which schedule controls a start mode shows, and how the
 * finished record becomes editor settings. The check functions return a message, and an empty one
 * means the choice is accepted. Drive roots come from a fake lookup passed in as a function, so
 * the results do not depend on what is mounted on the machine.
 */
#include "taskeditor/model/WizardRules.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Two mounted drives, /mnt/a and /mnt/b, on the root file system.
QString wizardRulesFakeDriveRoot(const QString &path)
{
    // The slash is added before the prefix test, so /mnt/ab does not count as lying on /mnt/a.
    // Each form of a mount, with or without the slash, gives the same root ending in a slash.
    for (const char *mount : {"/mnt/a", "/mnt/b"}) {
        const QString m = QString::fromLatin1(mount);
        if (path == m || path == m + u'/' || path.startsWith(m + u'/'))
            return m + u'/';
    }
    // A path that is not absolute has no root and gives a null string.
    return path.startsWith(u'/') ? QStringLiteral("/") : QString();
}

const TDriveRootFn wizardRulesDrives = wizardRulesFakeDriveRoot;

} // namespace

TEST(WizardRules, DestinationGivenAndRoot)
{
    // The flag chooses which of the two strings counts. A blank local folder is as good as none,
    // and with FTP a filled local folder does not help when the server is missing.
    EXPECT_FALSE(WizardDestinationProblem(false, QString(), QStringLiteral(" ")).isEmpty());
    EXPECT_FALSE(WizardDestinationProblem(true, QString(), QStringLiteral("/mnt/a")).isEmpty());
    EXPECT_TRUE(WizardDestinationProblem(false, QString(), QStringLiteral("/mnt/a/x")).isEmpty());
    EXPECT_TRUE(WizardDestinationProblem(true, QStringLiteral("ftp://h/"), QString()).isEmpty());

    // /mnt is not a root although both mounts lie below it: it belongs to the root file system,
    // whose root is "/".
    struct Row {
        const char *dir;
        bool root;
    } rows[] = {{"/mnt/a", true}, {"/mnt/a/", true}, {"/", true}, {"/mnt/a/Backup", false}, {"/mnt", false}};
    for (const Row &r : rows)
        EXPECT_EQ(WizardDestinationIsRoot(false, TFtpParams(), QString::fromLatin1(r.dir), wizardRulesDrives), r.root) << r.dir;
    TFtpParams ftp;
    ftp.Directory = QStringLiteral("/");
    EXPECT_TRUE(WizardDestinationIsRoot(true, ftp, QString(), wizardRulesDrives));
    ftp.Directory = QStringLiteral("Backup");
    EXPECT_FALSE(WizardDestinationIsRoot(true, ftp, QString(), wizardRulesDrives));
}

TEST(WizardRules, AMountRootPickedGetsBackup)
{
    // With and without the trailing slash the result has exactly one slash before Backup. A folder
    // below the root is taken as picked.
    EXPECT_EQ(WizardPickedDestination(QStringLiteral("/mnt/b"), wizardRulesDrives), QStringLiteral("/mnt/b/Backup"));
    EXPECT_EQ(WizardPickedDestination(QStringLiteral("/mnt/b/"), wizardRulesDrives), QStringLiteral("/mnt/b/Backup"));
    EXPECT_EQ(WizardPickedDestination(QStringLiteral("/mnt/b/old"), wizardRulesDrives), QStringLiteral("/mnt/b/old"));
}

TEST(WizardRules, FolderListAndOverlap)
{
    QStringList dirs;
    EXPECT_TRUE(AddWizardDir(dirs, QStringLiteral("/data")));
    // A trailing slash does not make another folder, but a difference in case does, as on a
    // case-sensitive file system. That leaves two entries.
    EXPECT_FALSE(AddWizardDir(dirs, QStringLiteral("/data/")));
    EXPECT_TRUE(AddWizardDir(dirs, QStringLiteral("/Data")));
    EXPECT_EQ(dirs.size(), 2);

    EXPECT_EQ(WizardSourcesProblem({}, false, QStringLiteral("/x")),
              QStringLiteral("You must select at least one directory for backup!"));
    struct Row {
        const char *source, *dest;
        bool overlap;
    } rows[] = {
        {"/data", "/data2", false},        // a name that only begins like the source
        {"/data", "/data/backup", true},   // destination inside the source
        {"/data/sub", "/data", true},      // source inside the destination
        {"/data", "/data", true},
        {"/data/", "/other", false},
    };
    for (const Row &r : rows) {
        // Only whether there is a message is compared. The rows cover both directions of nesting,
        // and /data2 shows that the comparison goes by whole path parts.
        const QString msg = WizardSourcesProblem({QString::fromLatin1(r.source)}, false, QString::fromLatin1(r.dest));
        EXPECT_EQ(!msg.isEmpty(), r.overlap) << r.source << " " << r.dest;
    }
    EXPECT_TRUE(WizardSourcesProblem({QStringLiteral("/data")}, true, QStringLiteral("/data")).isEmpty())
        << "an FTP destination never overlaps";
}

TEST(WizardRules, MethodChecks)
{
    // These folders lie on two drives and also share the last name Work, so they can trip both the
    // check for unique names and the one for several drives. The pair below trips neither, which
    // leaves the destination and the zip name as the only things to object to.
    const QStringList twoWorks{QStringLiteral("/mnt/a/Data/Work"), QStringLiteral("/mnt/b/Old/Work")};
    const QStringList sameDrive{QStringLiteral("/mnt/a/Data/Work"), QStringLiteral("/mnt/a/Old/Play")};
    const QString dest = QStringLiteral("/srv/backup/new");
    const QString uniqueMsg = QStringLiteral("The selected method \"Separated by root directory\" requires\r\n"
                                             "unique names of the last subdirectory of each selected path!");
    const QString drivesMsg = QStringLiteral(
        "If a task contains more than one source drive, you must use\r\neither the method \"As separate files\" and "
        "\"Separate directories for drives\"\r\nor \"Into zip archive(s)\" and \"Separated by drive and subdirectory\"!");
    const QString rootMsg = QStringLiteral("Your destination is the root directory of the source drive!\r\n"
                                           "Select another destination path or the backup method "
                                           "\"Separate directories for drives\"!");
    // switchTo is the method to offer instead, or -1 for none. The offer keeps the kind of backup:
    // dmSepDrives for separate files and dmZipDriveSubdirs for zip, and the rows for these two
    // show that they pass with the same folders. A blank zip name is refused for dmOneZip, while
    // dmZipRootDirs accepts an empty one.
    struct Row {
        bool zip;
        int mode;
        const char *zipName;
        QStringList dirs;
        const char *dest;
        QString message;
        int switchTo;
    } rows[] = {
        {false, dmSepRootDirs, "", twoWorks, "/srv/backup/new", uniqueMsg, dmSepDrives},
        {true, dmZipRootDirs, "", twoWorks, "/srv/backup/new", uniqueMsg, dmZipDriveSubdirs},
        {false, dmFullPath, "", twoWorks, "/srv/backup/new", drivesMsg, dmSepDrives},
        {true, dmOneZip, "a.zip", twoWorks, "/srv/backup/new", drivesMsg, dmZipDriveSubdirs},
        {true, dmZipSubdirs, "a.zip", twoWorks, "/srv/backup/new", drivesMsg, dmZipDriveSubdirs},
        {false, dmSepDrives, "", twoWorks, "/srv/backup/new", QString(), -1},
        {true, dmZipDriveSubdirs, "a.zip", twoWorks, "/srv/backup/new", QString(), -1},
        {false, dmFullPath, "", sameDrive, "/srv/backup/new", QString(), -1},
        // one folder skips both checks of several folders
        {false, dmSepRootDirs, "", {twoWorks[0]}, "/srv/backup/new", QString(), -1},
        {false, dmFullPath, "", {twoWorks[0]}, "/srv/backup/new", QString(), -1},
        // destination directly in the mount root that holds a source
        {false, dmOneFolder, "", sameDrive, "/mnt/a/Backup", rootMsg, -1},
        {false, dmSepDrives, "", sameDrive, "/mnt/a/Backup", QString(), -1},
        {true, dmZipSubdirs, "a.zip", sameDrive, "/mnt/a/Backup", QString(), -1},
        {false, dmOneFolder, "", sameDrive, "/mnt/b/Backup", QString(), -1},
        // zip name
        {true, dmOneZip, " ", sameDrive, "/srv/backup/new", QStringLiteral("No name specified for zip archive!"), -1},
        {true, dmZipRootDirs, "", sameDrive, "/srv/backup/new", QString(), -1},
    };
    for (const Row &r : rows) {
        const TWizardMethodCheck c =
            WizardMethodProblem({r.zip, r.mode, QString::fromLatin1(r.zipName)}, r.dirs, false,
                                QString::fromLatin1(r.dest), wizardRulesDrives);
        EXPECT_EQ(c.Message, r.message) << r.mode << " " << r.dest;
        EXPECT_EQ(c.SwitchTo, r.switchTo) << r.mode << " " << r.dest;
    }
    EXPECT_TRUE(WizardMethodProblem({false, dmOneFolder, QString()}, sameDrive, true, QStringLiteral("/mnt/a/B"), wizardRulesDrives)
                    .Message.isEmpty())
        << "the mount-root test is for local destinations only";
}

TEST(WizardRules, ScheduleControlsPerMode)
{
    // A date-time counts in days, so minutes are divided by 1440 and seconds by 86400. The 20
    // seconds are there to be dropped by the picker.
    const TDateTime now = (13 * 60 + 47) / 1440.0 + 20.0 / 86400.0; // 13:47:20
    // minutes is compared only where the picker is shown. days is compared in each row, even where
    // the day controls are hidden.
    struct Row {
        TAutoStart mode;
        bool picker;
        const char *label;
        int minutes;
        unsigned days;
        bool daysShown, atPicker, resume;
    } rows[] = {
        {asNone, false, "", 0, 1, false, false, false},
        {asLogon, false, "", 0, 1, false, false, false},
        {asDaily, false, "", 0, 1, false, false, false},
        {asDailyAt, true, "Start backup at", 13 * 60 + 47, 0x7F, true, false, true},
        {asLogoff, true, "Start backup not before", 8 * 60, 1, false, false, false},
        {asWeekly, false, "", 0, 1, true, true, true},
        {asWeekDay, false, "", 0, 1, true, true, true},
        {asByRequest, false, "", 0, 0x7F, true, true, false},
    };
    for (const Row &r : rows) {
        const TWizardScheduleView v = WizardScheduleFor(r.mode, now);
        EXPECT_EQ(v.PickerShown, r.picker) << int(r.mode);
        EXPECT_EQ(v.PickerLabel, QString::fromLatin1(r.label)) << int(r.mode);
        // Compares in whole seconds, as the fractions of a day are not exact. For asDailyAt 827
        // minutes give 49620; had the 20 seconds been kept, it would be 49640.
        if (r.picker)
            EXPECT_EQ(qRound(v.PickerTime * 1440.0 * 60.0), r.minutes * 60) << int(r.mode);
        EXPECT_EQ(v.Days, r.days) << int(r.mode);
        EXPECT_EQ(v.DaysShown, r.daysShown) << int(r.mode);
        EXPECT_EQ(v.DaysAtPicker, r.atPicker) << int(r.mode);
        EXPECT_EQ(v.ResumeShown, r.resume) << int(r.mode);
    }
    // One entry for each of the eight modes in the table above.
    EXPECT_EQ(WizardAutoStartItems().size(), 8);
}

TEST(WizardRules, RecordToEditorSettings)
{
    // Two different sizes, so the result shows which one was taken: 1000 for the local
    // destination, 200 for FTP.
    TKvCopySettings copy;
    copy.BufferSize = 1000;
    copy.FTPBufferSize = 200;
    TBackupTask t;
    t.TargetDir = QStringLiteral("/mnt/b/Backup");
    t.TargetMode = dmOneZip;
    t.ZipName = QStringLiteral("arch-%date%");
    // The options are combined as bits. boZipComp has to set both Compress and CompressAsZip,
    // whereas boGzComp in the second record sets Compress alone.
    t.Options = BackupOptionBit(boZipComp) | BackupOptionBit(boEncrypt) | BackupOptionBit(boVerify);
    t.EncPwd = QStringLiteral("Secret-1");
    TBackupTaskSettings s;
    ApplyWizardTask(t, copy, s);
    EXPECT_FALSE(s.BuFtp);
    EXPECT_EQ(s.Destination, t.TargetDir);
    EXPECT_EQ(s.TaskBufferSize, 1000);
    EXPECT_EQ(s.DestMode, dmOneZip);
    EXPECT_EQ(s.ZipName, t.ZipName);
    EXPECT_TRUE(s.Compress);
    EXPECT_TRUE(s.CompressAsZip);
    EXPECT_TRUE(s.Verify);
    EXPECT_EQ(s.EncryptMode, emAesAuto);
    // The password in the record makes it a fixed one, stored as bytes. The second record asks for
    // encryption without giving one, so the mode is the same but nothing is fixed.
    EXPECT_TRUE(s.FixPassword);
    EXPECT_EQ(s.CryptPwd, QByteArray("Secret-1"));

    TBackupTask f;
    f.FtpTarget = true;
    f.FtpSettings.Host = QStringLiteral("ftp.example");
    f.TargetMode = dmOneFolder;
    f.Options = BackupOptionBit(boGzComp) | BackupOptionBit(boEncrypt);
    // A fresh settings object, so the values expected to be false or empty cannot be hidden or
    // caused by the first record.
    TBackupTaskSettings g;
    ApplyWizardTask(f, copy, g);
    EXPECT_TRUE(g.BuFtp);
    EXPECT_EQ(g.FtpPar.Host, QStringLiteral("ftp.example"));
    EXPECT_EQ(g.TaskBufferSize, 200);
    EXPECT_TRUE(g.Compress);
    EXPECT_FALSE(g.CompressAsZip);
    EXPECT_EQ(g.EncryptMode, emAesAuto) << "encryption without a password asks at the run";
    EXPECT_FALSE(g.FixPassword);
    EXPECT_TRUE(g.CryptPwd.isEmpty());
}
