/*
 * Checks the way back from backup paths to source folders, and the mask and root helpers it is
 * built on.
 */
#include "restore/common/DriveFolders.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

TEST(DriveFolders, BackupFoldersInsideADriveFolderGoBackBelowThatDrive)
{
    // The rows that match use only "root", because other names depend on the volumes mounted where
    // the test runs. "/bk/Drv" has no name after the identifier and so gives nothing.
    const struct {
        const char *backup, *driveId, *source;
    } rows[] = {
        {"/bk/Drvroot/home/u/src", "Drv?", "/home/u/src/"},
        {"/bk/Drvroot", "Drv?", "/"},
        {"/bk/Drvroot/", "Drv?", "/"},
        {"/bk/Drive-root/a", "Drive-?", "/a/"},
        {"/bk/plain/a", "Drv?", ""},
        {"/bk/Drv", "Drv?", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.backup);
        EXPECT_EQ(SourceOfDriveFolderPath(QString::fromUtf8(row.backup), QString::fromUtf8(row.driveId)),
                  QString::fromUtf8(row.source));
    }
    EXPECT_EQ(DriveFolderMask("Drv?"), "Drv*");
    EXPECT_EQ(DriveFolderToRoot("root"), "/");
    EXPECT_EQ(DriveFolderToRoot(""), "");
}

} // namespace
