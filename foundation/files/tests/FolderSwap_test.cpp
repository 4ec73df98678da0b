#include "foundation/files/FolderSwap.h"

#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

namespace {

// A tree of a few files whose contents say which tree it is.
void makeTree(const QString &Root, const QByteArray &Tag, int Files = 3)
{
    for (int i = 0; i < Files; ++i)
        writeFile(Root + QStringLiteral("/sub%1/f%2.txt").arg(i % 2).arg(i), Tag + QByteArray::number(i));
}

// "old", "new", "none", or "mixed" when the tree is neither whole.
QString treeKind(const QString &Root, int Files = 3)
{
    if (!QFileInfo::exists(Root))
        return QStringLiteral("none");
    for (const char *tag : {"old", "new"}) {
        int found = 0;
        QDirIterator it(Root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (readFile(file).startsWith(tag))
                ++found;
            else
                found = -1000;
        }
        if (found == Files)
            return QString::fromLatin1(tag);
    }
    return QStringLiteral("mixed");
}

} // namespace

TEST(FolderSwap, SideNamesLieBesideTheTarget)
{
    const TFolderSwapNames n = FolderSwapNames(QStringLiteral("/home/me/Profile/"));
    EXPECT_EQ(n.Target, QStringLiteral("/home/me/Profile"));
    EXPECT_EQ(n.NewDir, QStringLiteral("/home/me/.Profile.kvnew"));
    EXPECT_EQ(n.AsideDir, QStringLiteral("/home/me/.Profile.kvold"));
}

// With and without an exchange of names (a file system without one is played by the fault
// seam): the new folder takes the name, the old one is where OldAt says.
TEST(FolderSwap, TheNewFolderTakesTheNameWithOrWithoutExchange)
{
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange);
        QTemporaryDir dir;
        const TFolderSwapNames n = FolderSwapNames(dir.filePath("Profile"));
        makeTree(n.Target, "old");
        makeTree(n.NewDir, "new");
        FaultInjectingFileIo io;
        if (!exchange)
            io.failOn(FaultInjectingFileIo::Op::Exchange, 1, ERROR_NOT_SUPPORTED, true);
        QString oldAt;
        ASSERT_EQ(SwapInFolder(n, oldAt, io), 0);
        EXPECT_EQ(treeKind(n.Target), QStringLiteral("new"));
        EXPECT_EQ(oldAt, exchange ? n.NewDir : n.AsideDir);
        EXPECT_EQ(treeKind(oldAt), QStringLiteral("old"));
        EXPECT_EQ(io.calls(FaultInjectingFileIo::Op::Rename), exchange ? 0 : 2);
    }
}

TEST(FolderSwap, AMissingTargetIsNamedAndAFailedSwapKeepsTheOld)
{
    QTemporaryDir dir;
    const TFolderSwapNames n = FolderSwapNames(dir.filePath("Profile"));
    makeTree(n.NewDir, "new");
    QString oldAt = QStringLiteral("x");
    ASSERT_EQ(SwapInFolder(n, oldAt), 0);
    EXPECT_EQ(treeKind(n.Target), QStringLiteral("new"));
    EXPECT_TRUE(oldAt.isEmpty());

    // Without exchange, the new folder refused its name: the old one takes it back.
    ASSERT_TRUE(QDir(n.Target).removeRecursively());
    makeTree(n.Target, "old");
    makeTree(n.NewDir, "new");
    FaultInjectingFileIo io;
    io.failOn(FaultInjectingFileIo::Op::Exchange, 1, ERROR_NOT_SUPPORTED, true);
    io.failOn(FaultInjectingFileIo::Op::Rename, 2, ERROR_ACCESS_DENIED);
    EXPECT_EQ(SwapInFolder(n, oldAt, io), ERROR_ACCESS_DENIED);
    EXPECT_EQ(treeKind(n.Target), QStringLiteral("old"));
    EXPECT_EQ(treeKind(n.NewDir), QStringLiteral("new"));
    EXPECT_FALSE(QFileInfo::exists(n.AsideDir));
}

// Every state a kill can leave during a replacement, completed to the old or the complete new
// folder, with no side folder left.
TEST(FolderSwap, EveryLeftoverOfAKilledSwapIsCompleted)
{
    const struct {
        const char *what;
        const char *target, *fresh, *aside; // the tree under each name, or nullptr
        TSwapLeftover done;
        const char *result;
    } rows[] = {
        {"nothing beside", "old", nullptr, nullptr, TSwapLeftover::None, "old"},
        {"killed while the new folder was made", "old", "new", nullptr, TSwapLeftover::NewRemoved, "old"},
        {"killed after an exchange", "new", "old", nullptr, TSwapLeftover::NewRemoved, "new"},
        {"killed with the old folder aside", nullptr, "new", "old", TSwapLeftover::Finished, "new"},
        {"killed after the new folder took the name", "new", nullptr, "old", TSwapLeftover::OldRemoved, "new"},
        {"the new folder lost, the old one aside", nullptr, nullptr, "old", TSwapLeftover::PutBack, "old"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        const TFolderSwapNames n = FolderSwapNames(dir.filePath("Profile"));
        if (row.target)
            makeTree(n.Target, row.target);
        if (row.fresh)
            makeTree(n.NewDir, row.fresh, QByteArray(row.fresh) == "new" && row.target ? 1 : 3);
        if (row.aside)
            makeTree(n.AsideDir, row.aside);
        TSwapLeftover done = TSwapLeftover::None;
        ASSERT_EQ(FinishFolderSwap(n, done), 0);
        EXPECT_EQ(int(done), int(row.done));
        EXPECT_EQ(treeKind(n.Target), QString::fromLatin1(row.result));
        EXPECT_FALSE(QFileInfo::exists(n.NewDir));
        EXPECT_FALSE(QFileInfo::exists(n.AsideDir));
    }
}
