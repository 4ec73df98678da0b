/*
 * Tests how a source folder is found again when its volume is mounted elsewhere, and what happens
 * when the volume is missing. A mount fixture supplies one removable volume labelled PHOTOS, and a
 * scripted user interface supplies the answers to the questions. The checks look at the returned
 * code and at the three output strings: the folder, the drive and the path below the drive.
 */
#include "backup/run/SourceVolume.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/run/ScriptedRunUi.h"
#include "foundation/volumes/WinDevUtils.h"
#include "platform/tests/MountFixture.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

class SourceVolumeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The mount point is named differently from both the label and the device, so the stored
        // paths of the first test cannot be right as they stand.
        m_stick = m_mounts.addMount(QStringLiteral("NEWPLACE"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"),
                                    kvtest::FixtureDevice{QStringLiteral("sdb1"), QStringLiteral("PHOTOS"),
                                                          QStringLiteral("1234-ABCD"), true, true});
        QDir().mkpath(m_stick + QStringLiteral("/pics/2024"));
    }

    kvtest::MountFixture m_mounts;
    QString m_stick;
    // Output arguments of CheckSourceVolume. They keep their contents from one table row to the
    // next, so the checks hold only if the call fills them again.
    QString dir, drive, subPath;
};

TEST_F(SourceVolumeTest, volumeOnAnotherMountPointIsFoundAndTheFolderRebased)
{
    // All rows lead to the same folder and the same path below the drive. Only the drive differs:
    // modes 0 and 6 expect the label, mode 1 the root of the mount point.
    struct Row {
        const char *stored;
        int destMode;
        bool driveIsVolume;
    } const rows[] = {
        {"/media/anna/PHOTOS/pics/2024", 1, false}, // the mount point was named after the label
        {"/media/anna/sdb1/pics/2024", 0, true},    // found by the tail that exists on the volume
        {":PHOTOS:/pics/2024", 6, true},            // a volume path
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.stored);
        TSourceVolumeSettings s;
        s.DestMode = row.destMode;
        EXPECT_EQ(CheckSourceVolume(QString::fromLatin1(row.stored), QStringLiteral("PHOTOS"), false, dir, drive, subPath, s), 0);
        EXPECT_EQ(dir, m_stick + QStringLiteral("/pics/2024/"));
        EXPECT_EQ(drive, row.driveIsVolume ? QStringLiteral("PHOTOS") : m_stick + u'/');
        EXPECT_EQ(subPath, QStringLiteral("pics/2024/"));
    }
}

TEST_F(SourceVolumeTest, missingVolumeAsksSkipOrRetryWhenAllowed)
{
    // Answers are used in order: 1 brings the question again, after which 0 ends with 1246 and -1
    // with 1223. When prompting is off or SkipDir is set, the result is 15 without a question.
    struct Row {
        bool prompt;
        bool skipDir;
        std::deque<int> answers;
        int expected;
        int questions;
    } const rows[] = {
        {false, false, {}, 15, 0},
        {true, true, {}, 15, 0},
        {true, false, {1, 0}, 1246, 2},
        {true, false, {1, -1}, 1223, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expected);
        TScriptedRunUi ui;
        ui.OptionAnswers = row.answers;
        TSourceVolumeSettings s;
        s.SkipDir = row.skipDir;
        EXPECT_EQ(CheckSourceVolume(QStringLiteral("/media/x/OTHER/a"), QStringLiteral("OTHER"), row.prompt, dir, drive,
                                    subPath, s, &ui),
                  row.expected);
        EXPECT_EQ(ui.QuestionCount(), row.questions);
        // Rows without a question have no first call to look at.
        if (row.questions) {
            EXPECT_EQ(ui.Calls().first(), QStringLiteral("Option: Backup of /media/x/OTHER/a/ | Volume \"OTHER\" (%1) "
                                                         "not found!\r\nPlease insert medium!")
                                              .arg(withoutTrailingDelimiters(GetDriveRoot(QStringLiteral("/media/x/OTHER/a/")))));
        }
    }
}

TEST_F(SourceVolumeTest, withoutVolumeNamesTheFolderIsCheckedWhereItIs)
{
    // With NoVolCheck the label GONE, which no mounted volume has, does not matter as long as the
    // folder exists.
    TSourceVolumeSettings s;
    s.NoVolCheck = true;
    EXPECT_EQ(CheckSourceVolume(m_stick + QStringLiteral("/pics"), QStringLiteral("GONE"), false, dir, drive, subPath, s), 0);
    EXPECT_EQ(dir, m_stick + QStringLiteral("/pics/"));
    EXPECT_EQ(drive, m_stick + u'/');
    EXPECT_EQ(subPath, QStringLiteral("pics/"));
    // A folder on no mounted drive at all.
    EXPECT_EQ(CheckSourceVolume(QStringLiteral("/nowhere/pics"), QStringLiteral("GONE"), false, dir, drive, subPath, s), 15);
}

} // namespace

// This test stands outside the unnamed namespace but can still use the fixture, whose name is
// visible in the rest of the source file.
TEST_F(SourceVolumeTest, sourceVolumeNameIsTheLabelOfTheFirstFolder)
{
    TSourceDirs dirs;
    EXPECT_EQ(GetSourceVolumeName(dirs), QString());
    dirs.push_back(std::make_unique<TExtensionList>(TTimePeriod{}, sdmNormal));
    dirs.back()->SPath = m_stick + QStringLiteral("/pics");
    EXPECT_EQ(GetSourceVolumeName(dirs), QStringLiteral("PHOTOS"));
    // The list has a single folder, so front is the entry just added, and the label must follow
    // its new path.
    dirs.front()->SPath = QStringLiteral("/nowhere/at/all");
    EXPECT_EQ(GetSourceVolumeName(dirs), QString());
}
