/*
 * Checks how the age limit for old logs is computed and which files a cleanup then removes. Files
 * are written with a set modification time, so their age depends on the fixed clock below and not
 * on the day of the run.
 */
#include "mainwindow/model/OldLogs.h"

#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kv;

namespace {

const QDateTime now(QDate(2025, 6, 11), QTime(12, 0));

void writeAged(const QString &APath, int ADays)
{
    kvtest::writeFile(APath, "log");
    QFile f(APath);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Qt sets the time on an open file, hence the open above.
    ASSERT_TRUE(f.setFileTime(now.addDays(-ADays), QFileDevice::FileModificationTime));
}

TEST(OldLogsTest, CountIsClampedAndTheLimitFollowsTheMode)
{
    struct Row {
        int mode, count;
        QDateTime limit;
    } rows[] = {
        {1, 2, now.addDays(-2)},         {2, 1, now.addDays(-7)},
        {3, 6, now.addMonths(-6)},       {4, 1, now.addMonths(-12)},
        {1, 0, now.addDays(-1)},         {3, -5, now.addMonths(-1)},
        {1, 5000, now.addDays(-999)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.mode) + "/" + std::to_string(r.count));
        // The count is held between 1 and 999: 0 and -5 become 1, and 5000 becomes 999.
        EXPECT_EQ(LogDelLimit({r.mode, r.count, 2, 0.0}, now), r.limit);
    }
    // Mode 0 takes the stored day number instead of the count; its fraction .5 is noon.
    EXPECT_EQ(LogDelLimit({0, 1, 2, 45818.5}, now), QDateTime(QDate(2025, 6, 10), QTime(12, 0)));
}

TEST(OldLogsTest, DeletesOnlyOldRegularLogsDirectlyInTheFolder)
{
    QTemporaryDir dir, outside;
    const QString d = dir.path() + u'/';
    writeAged(d + "old.log", 40);
    writeAged(d + "new.log", 2);
    writeAged(d + "old.txt", 40);
    writeAged(d + "sub/deep.log", 40);
    writeAged(outside.filePath("target.log"), 40);
    // The target is old enough to go, so following the link would delete it.
    ASSERT_TRUE(QFile::link(outside.filePath("target.log"), d + "link.log"));
    ASSERT_TRUE(QDir().mkpath(d + "folder.log"));
    // A stored count of 0 would have made the limit "now": every log would have gone.
    EXPECT_EQ(DeleteOldLogs(d, {2, 0, 2, 0.0}, now), 1);
    EXPECT_FALSE(QFile::exists(d + "old.log"));
    for (const char *kept : {"new.log", "old.txt", "sub/deep.log", "folder.log"})
        EXPECT_TRUE(QFileInfo::exists(d + kept)) << kept;
    EXPECT_TRUE(QFileInfo(d + "link.log").isSymLink());
    EXPECT_TRUE(QFile::exists(outside.filePath("target.log")));
    // An empty folder name deletes nothing.
    EXPECT_EQ(DeleteOldLogs(QString(), {2, 1, 2, 0.0}, now), 0);
}

} // namespace
