/*
 * Tests the checks that refuse a backup set-up before a run: a layout or archive name that cannot
 * be used, a destination that overlaps a source, and a fixed folder that an incremental run would
 * clear. The checks answer with a text, and an empty one means no objection, so the tables pair an
 * input with words expected in the reason or with an empty entry. The overlap cases work on
 * folders in a temporary directory, because one of them goes through a symbolic link.
 */
#include "backup/run/RunChecks.h"

#include "backup/task/ExtensionList.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace kv;

namespace {

TEST(RunChecks, LayoutAndArchiveNameTheRunCanUse)
{
    // zipName is the pattern as the task stores it and runZipName the name after expansion. Both
    // are handed over, since a pattern without a slash can still expand to a name that has one.
    const struct {
        int destMode;
        const char *zipName;
        const char *runZipName;
        const char *key;  // named in the reason; empty: no problem
    } rows[] = {
        {dmOneFolder, "KV-Zip-%date%", "KV-Zip-2024-05-01.zip", ""},
        {dmZipSubdirs, "KV-Zip-%date%", "KV-Zip-2024-05-01.zip", ""},
        {dmOneZip, "v1.2.zip", "v1.2.zip", ""},
        {99, "KV-Zip", "KV-Zip.zip", "\"DestMode\" = 99"},
        {-1, "KV-Zip", "KV-Zip.zip", "\"DestMode\" = -1"},
        {8, "KV-Zip", "KV-Zip.zip", "\"DestMode\" = 8"},
        {dmOneZip, "../evil", "../evil.zip", "\"ZipName\""},
        {dmZipRootDirs, "-sub/x", "-sub/x.zip", "\"ZipName\""},
        {dmZipDriveSubdirs, "..", "...zip", "\"ZipName\""},
        {dmOneZip, "%evar(HOME)%", "/root.zip", "\"ZipName\""},  // a placeholder that brings a "/"
        {dmOneFolder, "../unused", "../unused.zip", ""},        // no archive in a folder layout
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.destMode) + " " + row.zipName);
        TBackupTaskSettings s;
        s.DestMode = row.destMode;
        s.ZipName = QString::fromUtf8(row.zipName);
        const QString problem = LayoutProblem(s, QString::fromUtf8(row.runZipName));
        // An empty C string starts with its terminating zero, so the first character tells whether
        // a reason is expected.
        if (*row.key)
            EXPECT_TRUE(problem.contains(QString::fromUtf8(row.key))) << problem.toStdString();
        else
            EXPECT_EQ(problem, QString());
    }
}

class OverlapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(path("data/src/sub")));
        ASSERT_TRUE(QDir().mkpath(path("data/other")));
        // The link makes srclink/backup lie inside data/src although its spelling does not show
        // it. symlink takes bytes, hence the names in the file system's encoding.
        ASSERT_EQ(::symlink(QFile::encodeName(path("data/src")).constData(),
                            QFile::encodeName(path("srclink")).constData()),
                  0);
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    TSourceDirs sources(const QStringList &paths, bool selected = true) const
    {
        TSourceDirs dirs;
        for (const QString &p : paths) {
            auto d = std::make_unique<TExtensionList>(TTimePeriod{}, sdmNormal);
            d->SPath = p;
            d->Selected = selected;
            dirs.push_back(std::move(d));
        }
        return dirs;
    }
    QTemporaryDir m_dir;
};

TEST_F(OverlapTest, DestinationAndSourceMustBeApart)
{
    // data/srcx begins with the same letters as data/src but is its neighbour, so a plain
    // comparison of text prefixes would refuse it wrongly.
    const struct {
        const char *dest;
        const char *problem;  // empty: none
    } rows[] = {
        {"backup", ""},
        {"data/elsewhere", ""},
        {"data/srcx", ""},
        {"data", "the source folder"},            // a parent of the source: clearing it deletes the source
        {"data/src", "the destination"},
        {"data/src/sub/backup", "the destination"},  // copies nest in every run
        {"srclink/backup", "the destination"},       // through a link
    };
    // The first path takes a detour through its parent, so the rows also run against a source that
    // is not in its shortest form.
    const TSourceDirs dirs = sources({path("data/other/../other"), path("data/src")});
    for (const auto &row : rows) {
        SCOPED_TRACE(row.dest);
        const QString problem = OverlapProblem(path(QString::fromUtf8(row.dest)), dirs);
        if (*row.problem)
            EXPECT_TRUE(problem.startsWith(QString::fromUtf8(row.problem))) << problem.toStdString();
        else
            EXPECT_EQ(problem.toStdString(), "");
    }
    // A share that is not mounted lies on no local folder, also not on a source "/".
    EXPECT_EQ(OverlapProblem(QStringLiteral("//nosuchserver/share/backup"), sources({QStringLiteral("/")})), QString());
    // The root folder holds every local path, so the destination that passed in the table is
    // refused here.
    EXPECT_FALSE(OverlapProblem(path("backup"), sources({QStringLiteral("/")})).isEmpty());
    // A folder that takes no part in the run is no source of it.
    EXPECT_EQ(OverlapProblem(path("data"), sources({path("data/src")}, false)), QString());
}

TEST(RunChecks, OnlyAFolderOfItsOwnMayBeClearedByAnIncrementalRun)
{
    // A Wednesday in the middle of a month: the next day lies in the same week, month and year, so
    // those placeholders give the same folder again.
    const QDateTime now(QDate(2024, 5, 15), QTime(10, 30, 0));
    const struct {
        const char *dest;
        bool own;
    } rows[] = {
        {"/b/%date%", true},
        {"/b/inc-%dom%", true},
        {"/b/%dow%", true},            // a week of rotating folders
        {"/b/%d#7%", true},
        {"/b/%time%", true},           // every run its own folder
        {"/b/%v#5%", true},
        {"/b/plain", false},
        {"/b/%week%", false},          // the same folder the next day
        {"/b/%month%-%year%", false},
        {"/b/%mode%", false},
        {"/b/%username%", false},
        {"/b/%d#1%", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.dest);
        EXPECT_EQ(DestinationChangesDaily(QString::fromUtf8(row.dest), 4, now), row.own);
        // The reason must be empty exactly where the folder changes daily, which holds both
        // functions to one answer.
        EXPECT_EQ(IncrementalClearProblem(QString::fromUtf8(row.dest), QStringLiteral("/b/x"), 4, now).isEmpty(),
                  row.own);
    }
}

} // namespace
