/*
 * Checks the file summary functions where summaries are not supported: a read succeeds with an
 * empty result, a copy leaves the destination's bytes and modification time alone, and writing a
 * summary that holds a property is refused.
 */
#include "foundation/files/FilePropUtils.h"

#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

TEST(FilePropUtils, EveryFileHasAnEmptySummaryAndCopyingItChangesNothing)
{
    QTemporaryDir dir;
    const QString src = dir.path() + "/doc.odt", dst = dir.path() + "/copy.odt";
    kvtest::writeFile(src, "content");
    kvtest::writeFile(dst, "other");
    const QDateTime before = QFileInfo(dst).lastModified();

    EXPECT_FALSE(FileSummarySupported());
    // The summary starts with one set in it, so an empty result shows that the read cleared what
    // the caller passed in.
    TFileSummary summary{TFilePropertySet{QUuid::createUuid(), {}}};
    EXPECT_EQ(ReadFileSummary(src, summary), 0);
    EXPECT_TRUE(summary.isEmpty());
    EXPECT_EQ(CopyFileSummary(src, dst), 0);
    EXPECT_EQ(kvtest::readFile(dst), "other");
    EXPECT_EQ(QFileInfo(dst).lastModified(), before);
}

TEST(FilePropUtils, UnreadableSourceAndUnwritableSetsReportTheirError)
{
    QTemporaryDir dir;
    EXPECT_EQ(CopyFileSummary(dir.path() + "/missing.doc", dir.path() + "/d.doc"), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/d.doc"));
    EXPECT_EQ(CopyFileSummary(dir.path() + "/no/dir.doc", dir.path() + "/d.doc"), ERROR_PATH_NOT_FOUND);

    // An empty summary leaves nothing to store, so it succeeds even though the check above found
    // no such file.
    EXPECT_EQ(WriteFileSummary(dir.path() + "/d.doc", {}), 0);
    const TFileSummary one{TFilePropertySet{QUuid::createUuid(), {TFileProperty{2, QString("Title")}}}};
    EXPECT_EQ(WriteFileSummary(dir.path() + "/d.doc", one), ERROR_NOT_SUPPORTED);
}
