/*
 * Checks TDirScan, which walks a source folder and writes file and byte counts into a
 * TExtensionList, split by file type. The fixture builds a small real tree with an excluded folder
 * and looping links; the tests then vary the list or the settings, scan, and compare the counters
 * with sums worked out from the file sizes in SetUp. A file added to that tree therefore changes
 * the expected totals of several tests. ScanAllDirs and ShowSelectionTotals are checked last, on a
 * vector of such lists.
 */
#include "backup/task/DirScan.h"

#include "backup/tests/BackupTestSupport.h"
#include "foundation/run/ScriptedRunUi.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::writeFile;

namespace {

// A status window whose Cancel button has been pressed.
class CancelledUi : public TScriptedRunUi
{
public:
    bool StatusStopped() const override { return true; }
};

class DirScanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = m_dir.path() + QStringLiteral("/src");
        file(QStringLiteral("a.txt"), 10);
        file(QStringLiteral("B.TXT"), 20);
        file(QStringLiteral("readme"), 5);
        file(QStringLiteral("sub/x.doc"), 7);
        file(QStringLiteral("excl/y.txt"), 3);
        file(QStringLiteral("p/f1.dat"), 1);
        file(QStringLiteral("r/f2.dat"), 2);
        // A link to its own parent and two links that lead to each other.
        link(QStringLiteral(".."), QStringLiteral("sub/up"));
        // A relative target is resolved from the folder that holds the link, so ../r inside p
        // leads to the r beside it. The files are written first because a link can only be created
        // in a folder that exists.
        link(QStringLiteral("../r"), QStringLiteral("p/toR"));
        link(QStringLiteral("../p"), QStringLiteral("r/toP"));
        m_list = std::make_unique<TExtensionList>(TTimePeriod{}, sdmNormal);
        m_list->SPath = m_root;
        // With IncludeDirs off, a listed folder is left out, so the 3 bytes of y.txt appear in no
        // expected sum, not even among the excluded files.
        m_list->SubDirList.Add(m_root + QStringLiteral("/excl"));
    }
    void file(const QString &name, int size) { writeFile(m_root + u'/' + name, QByteArray(size, 'x')); }
    void link(const QString &target, const QString &name)
    {
        ASSERT_TRUE(QFile::link(target, m_root + u'/' + name));
    }
    // Files and bytes counted for a type; -1, -1 when the type is in neither list.
    std::pair<int, qint64> typeCount(const QString &type, bool included) const
    {
        const TExtTypeList &list = included ? m_list->Include : m_list->Exclude;
        const int i = list.IndexOf(type);
        if (i < 0 || !list.Data(i))
            return {-1, -1};
        return {list.Data(i)->FileCount, list.Data(i)->SizeCount};
    }

    QTemporaryDir m_dir;
    QString m_root;
    std::unique_ptr<TExtensionList> m_list;
    TBackupTaskSettings m_settings;
};

TEST_F(DirScanTest, countsTypesAndSkipsExcludedFoldersAndLinkLoops)
{
    // Following links counts both .dat files twice: f1 (1 byte) in p and through r/toP, f2 (2
    // bytes) in r and through p/toR, which makes 4 files and 6 bytes. The total grows from 6 files
    // and 45 bytes to 8 and 48. sub/up adds nothing, as it leads back to the root.
    struct Row {
        bool useLinks;
        int files;
        qint64 bytes;
        std::pair<int, qint64> dat;
    } const rows[] = {{false, 6, 45, {2, 3}}, {true, 8, 48, {4, 6}}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.useLinks);
        m_settings.UseJunctions = row.useLinks;
        TDirScan scan(m_settings);
        // Both rounds scan the same list, so 8 files in the second round show that ScanDir starts
        // its counts afresh instead of adding to the earlier 6.
        ASSERT_TRUE(scan.ScanDir(*m_list, false));
        EXPECT_EQ(m_list->TCount, row.files);
        EXPECT_EQ(m_list->ICount, row.files);
        EXPECT_EQ(m_list->IBytes, row.bytes);
        EXPECT_EQ(m_list->ECount, 0);
        EXPECT_EQ(typeCount(QStringLiteral("TXT"), true), (std::pair<int, qint64>{2, 30}));
        EXPECT_EQ(typeCount(QStringLiteral("<ohne>"), true), (std::pair<int, qint64>{1, 5}));
        EXPECT_EQ(typeCount(QStringLiteral("DOC"), true), (std::pair<int, qint64>{1, 7}));
        EXPECT_EQ(typeCount(QStringLiteral("DAT"), true), row.dat);
    }
}

TEST_F(DirScanTest, includeModeSendsOtherTypesToTheExcludedList)
{
    m_list->InclMode = buInclude;
    m_list->Include.Add(QStringLiteral("TXT"));
    TDirScan scan(m_settings);
    ASSERT_TRUE(scan.ScanDir(*m_list, false));
    EXPECT_EQ(m_list->ICount, 2);
    EXPECT_EQ(m_list->IBytes, 30);
    // The types not in the include list are readme (5), x.doc (7), f1.dat (1) and f2.dat (2): 4
    // files, 15 bytes.
    EXPECT_EQ(m_list->ECount, 4);
    EXPECT_EQ(m_list->EBytes, 15);
    EXPECT_EQ(typeCount(QStringLiteral("DOC"), false), (std::pair<int, qint64>{1, 7}));
}

TEST_F(DirScanTest, onlyTaggedFoldersCountWithIncludeDirs)
{
    m_list->IncludeDirs = true;
    m_list->SubDirList.Clear();
    m_list->SubDirList.Add(m_root + QStringLiteral("/sub"));
    TDirScan scan(m_settings);
    ASSERT_TRUE(scan.ScanDir(*m_list, false));
    EXPECT_EQ(m_list->TCount, 1);
    EXPECT_EQ(typeCount(QStringLiteral("DOC"), true), (std::pair<int, qint64>{1, 7}));
}

TEST_F(DirScanTest, cancelledOrMissingScanKeepsTheOldCounts)
{
    TDirScan first(m_settings);
    ASSERT_TRUE(first.ScanDir(*m_list, false));
    const std::unique_ptr<TExtensionList> before = TExtensionList::CreateAssign(*m_list);

    CancelledUi ui;
    TDirScan scan(m_settings, &ui);
    // A completed scan would now find 7 files and 145 bytes, so unchanged counters prove that the
    // cancelled one wrote nothing back.
    file(QStringLiteral("new.txt"), 100);
    scan.ExDirChanged = true;
    EXPECT_FALSE(scan.ScanDir(*m_list, true));
    EXPECT_FALSE(scan.ExDirChanged);
    EXPECT_EQ(m_list->TCount, before->TCount);
    EXPECT_EQ(m_list->IBytes, before->IBytes);
    EXPECT_EQ(m_list->Include, before->Include);
    EXPECT_EQ(ui.Calls(), QStringList{QStringLiteral("StatusWindow: Kelvane - Scanning directories | ")});

    m_list->SPath = m_root + QStringLiteral("/gone");
    EXPECT_FALSE(TDirScan(m_settings).ScanDir(*m_list, false));
    EXPECT_EQ(m_list->TCount, before->TCount);
}

TEST_F(DirScanTest, scanAllAndTotals)
{
    TSourceDirs dirs;
    dirs.push_back(TExtensionList::CreateAssign(*m_list));
    dirs.push_back(std::make_unique<TExtensionList>(TTimePeriod{}, sdmNormal));
    dirs[1]->SPath = m_root + QStringLiteral("/sub");
    dirs[0]->DoUpdate = true;
    dirs[0]->SyncCount = 3;
    dirs[1]->Selected = false;
    TDirScan scan(m_settings);
    // The first flag extends the scan to lists without DoUpdate. While it is false only dirs[0] is
    // scanned, which also clears its update mark and its SyncCount.
    scan.ScanAllDirs(dirs, false, false);
    EXPECT_FALSE(dirs[0]->DoUpdate);
    EXPECT_EQ(dirs[0]->SyncCount, 0u);
    EXPECT_EQ(dirs[0]->TCount, 6);
    EXPECT_EQ(dirs[1]->TCount, 0); // neither marked for update nor asked for
    scan.ScanAllDirs(dirs, true, false);
    EXPECT_EQ(dirs[1]->TCount, 0); // not selected
    dirs[1]->Selected = true;
    scan.ScanAllDirs(dirs, true, false);
    EXPECT_EQ(dirs[1]->TCount, 1);

    // The total runs over both lists, 6 + 1 files and 45 + 7 bytes, so x.doc counts twice.
    // Included and Excluded describe only the list at index 1.
    const TSelectionTotals totals = ShowSelectionTotals(dirs, 1);
    EXPECT_EQ(totals.Total, FilesTotalingText(7, 52));
    EXPECT_TRUE(totals.Total.startsWith(QStringLiteral("7 files totaling ")));
    // "1 file totaling " is 16 characters long, so mid(16) leaves just the size text and the
    // singular wording is checked literally.
    EXPECT_EQ(totals.Included, QStringLiteral("1 file totaling ") + FilesTotalingText(1, 7).mid(16));
    EXPECT_EQ(totals.Excluded, QStringLiteral("No files"));
    EXPECT_FALSE(totals.NoAutoUpdate);
}

} // namespace
