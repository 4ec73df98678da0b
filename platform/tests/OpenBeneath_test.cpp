/*
 * Tests opening and classifying names relative to a root folder, where the link rule decides
 * whether symbolic links are refused or followed as long as they stay below the root. A fixture
 * builds a small tree with links that stay inside, leave or lead nowhere, and a pipe. The free
 * functions take the root path on each call, while BeneathRoot is built once for a folder and then
 * asked for many names; both are expected to classify alike.
 */
#include "platform/OpenBeneath.h"

#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv;
using namespace kv::sys;

namespace {

// Each test gets a fresh tree: "root" is the permitted area and "outside" is its sibling, so one
// ".." is enough to leave. Failed assertions in SetUp() keep the test body from running on a
// partial tree.
class OpenBeneathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        root = m_tmp.filePath(QStringLiteral("root"));
        const QString outside = m_tmp.filePath(QStringLiteral("outside"));
        kvtest::writeFile(outside + QStringLiteral("/secret"), "secret");
        kvtest::writeFile(root + QStringLiteral("/dir/file.txt"), "inside");
        ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret"), root + QStringLiteral("/absolute")));
        // A relative target counts from the folder of the link, so this one climbs out of root,
        // while "dir/file.txt" below stays in it.
        ASSERT_TRUE(QFile::link(QStringLiteral("../outside/secret"), root + QStringLiteral("/escaping")));
        ASSERT_TRUE(QFile::link(QStringLiteral("dir/file.txt"), root + QStringLiteral("/inside")));
        ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/linkdir")));
        ASSERT_TRUE(QFile::link(QStringLiteral("nowhere"), root + QStringLiteral("/dangling")));
        // Has no writer in any of the tests, so a plain blocking open for reading would hang.
        ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0600), 0);
    }

    QTemporaryDir m_tmp;
    QString root;
};

TEST_F(OpenBeneathTest, NamesAreTakenAsTheRuleAllows)
{
    // Refuse reports a link wherever it occurs, also in the middle of a path as in
    // "linkdir/secret". Beneath follows "inside" to its regular file but still gives Link for
    // targets that leave root or don't exist. The last row holds no link at all: leaving through
    // ".." gets the same answer, and not Missing.
    struct Row {
        const char *name;
        LinkRule rule;
        BeneathEntry kind;
    } rows[] = {
        {"dir/file.txt", LinkRule::Refuse, BeneathEntry::Regular},
        {"dir/none.txt", LinkRule::Refuse, BeneathEntry::Missing},
        {"none/none.txt", LinkRule::Beneath, BeneathEntry::Missing},
        {"dir", LinkRule::Refuse, BeneathEntry::Folder},
        {"pipe", LinkRule::Refuse, BeneathEntry::Special},
        {"absolute", LinkRule::Refuse, BeneathEntry::Link},
        {"absolute", LinkRule::Beneath, BeneathEntry::Link},
        {"escaping", LinkRule::Beneath, BeneathEntry::Link},
        {"inside", LinkRule::Refuse, BeneathEntry::Link},
        {"inside", LinkRule::Beneath, BeneathEntry::Regular},
        {"linkdir/secret", LinkRule::Refuse, BeneathEntry::Link},
        {"linkdir/secret", LinkRule::Beneath, BeneathEntry::Link},
        {"dangling", LinkRule::Beneath, BeneathEntry::Link},
        {"../outside/secret", LinkRule::Beneath, BeneathEntry::Link},
    };
    const BeneathRoot kept(root);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QString target;
        EXPECT_EQ(examineBeneath(root, QString::fromUtf8(row.name), row.rule, &target), row.kind);
        // The folder kept open tells the same, and opens for reading exactly the regular files.
        EXPECT_EQ(kept.examine(QString::fromUtf8(row.name), row.rule), row.kind);
        // Starts with a value that no row expects, so an openRegular() that fails to set it is
        // noticed.
        BeneathEntry kind = BeneathEntry::Error;
        const int fd = kept.openRegular(QString::fromUtf8(row.name), row.rule, kind);
        EXPECT_EQ(kind, row.kind);
        EXPECT_EQ(fd >= 0, row.kind == BeneathEntry::Regular);
        if (fd >= 0) {
            char buffer[16] = {};
            // Six bytes is the length of "inside", the content of dir/file.txt.
            EXPECT_EQ(::read(fd, buffer, sizeof buffer), 6);
            // O_RDONLY means neither write access nor O_NONBLOCK remains in the masked flags: the
            // caller gets an ordinary blocking descriptor.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY);
            ::close(fd);
        }
    }
    QString target;
    ASSERT_EQ(examineBeneath(root, QStringLiteral("escaping"), LinkRule::Refuse, &target), BeneathEntry::Link);
    // The target is the text stored in the link, neither resolved nor made absolute.
    EXPECT_EQ(target, QStringLiteral("../outside/secret"));
}

TEST_F(OpenBeneathTest, OpenReadsOnlyWhatLiesBelowAndNeverWaitsForAWriter)
{
    int error = 0;
    int fd = openBeneath(root, QStringLiteral("inside"), O_RDONLY, LinkRule::Beneath, error);
    ASSERT_GE(fd, 0) << error;
    char buffer[16] = {};
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 6);
    // A regular file reads blocking as ever.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
    // Covers an absolute target, a relative one that climbs out, and a linked folder in the middle
    // of the path. All three end in the link error and not in "file not found", so callers can
    // tell a refused name from an absent one.
    for (const char *name : {"absolute", "escaping", "linkdir/secret"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(openBeneath(root, QString::fromUtf8(name), O_RDONLY, LinkRule::Beneath, error), -1);
        EXPECT_EQ(error, ERROR_CANT_RESOLVE_FILENAME);
    }
    EXPECT_EQ(openBeneath(root, QStringLiteral("gone"), O_RDONLY, LinkRule::Refuse, error), -1);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    // A pipe opens at once and stays non-blocking.
    fd = openBeneath(root, QStringLiteral("pipe"), O_RDONLY, LinkRule::Refuse, error);
    ASSERT_GE(fd, 0) << error;
    // The flag has to remain on a pipe, since a later read could otherwise wait for a writer.
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
}

TEST_F(OpenBeneathTest, AKeptFolderGoneLeavesEveryNameMissing)
{
    const QString gone = m_tmp.filePath(QStringLiteral("gone"));
    // The folder was never created. The constructor reports nothing, and the failure shows in each
    // later call as a missing file.
    const BeneathRoot kept(gone);
    int error = 0;
    EXPECT_EQ(kept.open(QStringLiteral("a.txt"), O_RDONLY, LinkRule::Refuse, error), -1);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    // Starts as Regular so that Missing can only come from the call.
    BeneathEntry kind = BeneathEntry::Regular;
    EXPECT_EQ(kept.openRegular(QStringLiteral("a.txt"), LinkRule::Refuse, kind), -1);
    EXPECT_EQ(kind, BeneathEntry::Missing);
}

} // namespace
