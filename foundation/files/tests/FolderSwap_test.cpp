#include "foundation/files/FolderSwap.h"

#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// The side names beside Target, fixed or of a replacement's own.
QStringList sideNames(const QString &Target)
{
    const QFileInfo t(Target);
    QStringList names;
    for (const QString &name : QDir(t.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (name.startsWith(u'.' + t.fileName() + QStringLiteral(".kv")))
            names << name;
    return names;
}

QStringList records(const QString &StateDir)
{
    return QDir(StateDir).entryList({QStringLiteral("*.swap")}, QDir::Files);
}

} // namespace

// Under the fixed side names only a folder of the user's own is taken for a leftover: a file, a
// link to a folder, another user's folder stay as they are and are listed, never "deleted".
TEST(FolderSwap, ForeignEntriesUnderTheFixedSideNamesAreLeftAlone)
{
    const struct {
        const char *what;
        bool asRootOnly;
    } rows[] = {{"a file", false}, {"a link to a folder", false}, {"another user's folder", true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.asRootOnly && ::geteuid() != 0)
            continue;
        QTemporaryDir dir;
        const TFolderSwapNames n = FolderSwapNames(dir.filePath("Profile"));  // the target missing
        const QString what = QString::fromLatin1(row.what);
        if (what == "a file") {
            writeFile(n.NewDir, "not a folder");
            writeFile(n.AsideDir, "not a folder either");
        } else if (what == "a link to a folder") {
            makeTree(dir.filePath("elsewhere"), "new");
            ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), n.NewDir));
            ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), n.AsideDir));
        } else {
            makeTree(n.NewDir, "new");
            makeTree(n.AsideDir, "old");
            ASSERT_EQ(::chown(QFile::encodeName(n.NewDir).constData(), 65534, 65534), 0);
            ASSERT_EQ(::chown(QFile::encodeName(n.AsideDir).constData(), 65534, 65534), 0);
        }
        TSwapLeftover done = TSwapLeftover::Finished;
        QStringList foreign;
        ASSERT_EQ(FinishFolderSwap(n, done, &foreign), 0);
        EXPECT_EQ(int(done), int(TSwapLeftover::None));
        EXPECT_EQ(foreign, (QStringList{n.NewDir, n.AsideDir}));
        EXPECT_FALSE(QFileInfo::exists(n.Target));
        EXPECT_TRUE(QFileInfo(n.NewDir).exists());
        EXPECT_TRUE(QFileInfo(n.AsideDir).exists());
        if (what == "a link to a folder") {
            EXPECT_EQ(treeKind(dir.filePath("elsewhere")), QStringLiteral("new"));
        }
    }
}

// A replacement takes side names nobody holds, whatever lies under the fixed ones, and goes
// through with and without an exchange; its record lasts as long as the replacement.
TEST(FolderSwap, AReplacementTakesSideNamesOfItsOwn)
{
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange);
        QTemporaryDir dir, state;
        const TFolderSwapNames fixed = FolderSwapNames(dir.filePath("Profile"));
        makeTree(fixed.Target, "old");
        writeFile(fixed.NewDir, "someone's file");
        writeFile(fixed.AsideDir, "someone's file");
        TFolderSwap swap(state.path());
        QString failedAt;
        ASSERT_EQ(swap.Begin(fixed.Target + "/", 0700, failedAt), 0) << failedAt.toStdString();
        const TFolderSwapNames n = swap.Names();
        EXPECT_EQ(n.Target, fixed.Target);
        EXPECT_TRUE(n.NewDir.startsWith(fixed.NewDir + u'.')) << n.NewDir.toStdString();
        EXPECT_TRUE(QFileInfo(n.NewDir).isDir());
        EXPECT_EQ(QFileInfo(n.NewDir).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        EXPECT_EQ(records(state.path()).size(), 1);
        makeTree(n.NewDir, "new");
        FaultInjectingFileIo io;
        if (!exchange)
            io.failOn(FaultInjectingFileIo::Op::Exchange, 1, ERROR_NOT_SUPPORTED, true);
        QString oldAt;
        ASSERT_EQ(swap.SwapIn(oldAt, io), 0);
        EXPECT_EQ(treeKind(n.Target), QStringLiteral("new"));
        EXPECT_EQ(treeKind(oldAt), QStringLiteral("old"));
        if (!exchange) {
            EXPECT_TRUE(oldAt.startsWith(fixed.AsideDir + u'.')) << oldAt.toStdString();
        }
        ASSERT_TRUE(QDir(oldAt).removeRecursively());
        swap.End();
        EXPECT_TRUE(records(state.path()).isEmpty());
        EXPECT_EQ(readFile(fixed.NewDir), QByteArray("someone's file"));
        EXPECT_EQ(readFile(fixed.AsideDir), QByteArray("someone's file"));
        EXPECT_EQ(sideNames(n.Target), (QStringList{".Profile.kvnew", ".Profile.kvold"}));
    }
}

// Every state a kill leaves during a recorded replacement (the object ends without End, as a
// killed process's does) is completed to the old or the complete new folder; the side folders
// and the record go. A replacement whose process still runs is left alone.
TEST(FolderSwap, EveryRecordedLeftoverIsCompletedOnceItsProcessIsGone)
{
    const struct {
        const char *what;
        int stage;  // 0 killed while restoring, 1 after an exchange, 2 old aside, 3 new in place
        TSwapLeftover done;
        const char *result;
        bool restored;
    } rows[] = {
        {"killed while the new folder was made", 0, TSwapLeftover::NewRemoved, "old", false},
        {"killed after an exchange", 1, TSwapLeftover::NewRemoved, "new", true},
        {"killed with the old folder aside", 2, TSwapLeftover::Finished, "new", true},
        {"killed after the new folder took the name", 3, TSwapLeftover::OldRemoved, "new", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir, state;
        const QString target = dir.filePath("Profile");
        makeTree(target, "old");
        {
            TFolderSwap swap(state.path());
            QString failedAt, oldAt;
            ASSERT_EQ(swap.Begin(target, 0700, failedAt), 0);
            makeTree(swap.Names().NewDir, "new", row.stage == 0 ? 1 : 3);
            FaultInjectingFileIo io;
            if (row.stage >= 2)
                io.failOn(FaultInjectingFileIo::Op::Exchange, 1, ERROR_NOT_SUPPORTED, true);
            if (row.stage == 2)  // the new folder's rename and the way back both fail
                io.failOn(FaultInjectingFileIo::Op::Rename, 2, ERROR_ACCESS_DENIED, true);
            if (row.stage > 0)
                (void)swap.SwapIn(oldAt, io);
            int busy = 0;
            EXPECT_TRUE(FinishRecordedSwaps(target, busy, state.path()).isEmpty());
            EXPECT_EQ(busy, 1);
            EXPECT_EQ(sideNames(target).size(), row.stage == 2 ? 2 : 1);
        }
        int busy = 0;
        EXPECT_TRUE(FinishRecordedSwaps(dir.filePath("Other"), busy, state.path()).isEmpty());
        const QList<TSwapRepair> done = FinishRecordedSwaps(target, busy, state.path());
        EXPECT_EQ(busy, 0);
        ASSERT_EQ(done.size(), 1);
        EXPECT_EQ(done[0].Error, 0);
        EXPECT_EQ(int(done[0].Done), int(row.done));
        EXPECT_EQ(done[0].Restored, row.restored);
        EXPECT_EQ(done[0].Names.Target, target);
        EXPECT_TRUE(done[0].Foreign.isEmpty());
        EXPECT_EQ(treeKind(target), QString::fromLatin1(row.result));
        EXPECT_TRUE(sideNames(target).isEmpty()) << sideNames(target).join(u',').toStdString();
        EXPECT_TRUE(records(state.path()).isEmpty());
    }
}

// A recorded side name that no longer holds the folder the replacement made (removed, then taken
// by another user's folder or a file) is left alone; a name another folder took while the old one
// waited aside leaves both folders in place and the record for later.
TEST(FolderSwap, ARecordTrustsOnlyTheFoldersItIdentifies)
{
    QTemporaryDir dir, state;
    const QString target = dir.filePath("Profile");
    makeTree(target, "old");
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder);
        if (folder && ::geteuid() != 0)
            continue;
        QString newDir;
        {
            TFolderSwap swap(state.path());
            QString failedAt;
            ASSERT_EQ(swap.Begin(target, 0700, failedAt), 0);
            newDir = swap.Names().NewDir;
        }
        ASSERT_TRUE(QDir(newDir).removeRecursively());
        const QString theirs = folder ? newDir + "/theirs.txt" : newDir;
        writeFile(theirs, "theirs");
        if (folder) {
            ASSERT_EQ(::chown(QFile::encodeName(newDir).constData(), 65534, 65534), 0);
        }
        int busy = 0;
        const QList<TSwapRepair> done = FinishRecordedSwaps(QString(), busy, state.path());
        ASSERT_EQ(done.size(), 1);
        EXPECT_EQ(int(done[0].Done), int(TSwapLeftover::None));
        EXPECT_EQ(done[0].Foreign, QStringList{newDir});
        EXPECT_EQ(readFile(theirs), QByteArray("theirs"));
        EXPECT_TRUE(records(state.path()).isEmpty());
        ::unlink(QFile::encodeName(newDir).constData());
        ASSERT_TRUE(QDir(newDir).removeRecursively());
    }
    EXPECT_EQ(treeKind(target), QStringLiteral("old"));
    int busy = 0;

    QString aside, newDir;
    {
        TFolderSwap swap(state.path());
        QString failedAt, oldAt;
        ASSERT_EQ(swap.Begin(target, 0700, failedAt), 0);
        makeTree(swap.Names().NewDir, "new");
        FaultInjectingFileIo io;
        io.failOn(FaultInjectingFileIo::Op::Exchange, 1, ERROR_NOT_SUPPORTED, true);
        io.failOn(FaultInjectingFileIo::Op::Rename, 2, ERROR_ACCESS_DENIED, true);
        (void)swap.SwapIn(oldAt, io);
        aside = swap.Names().AsideDir;
        newDir = swap.Names().NewDir;
    }
    ASSERT_FALSE(QFileInfo::exists(target));
    makeTree(target, "other");
    const QList<TSwapRepair> done = FinishRecordedSwaps(target, busy, state.path());
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0].Error, int(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(treeKind(aside), QStringLiteral("old"));
    EXPECT_EQ(treeKind(newDir), QStringLiteral("new"));
    EXPECT_EQ(records(state.path()).size(), 1);
}

namespace {

QByteArray recordLine(const char *Key, const QString &Path)
{
    return QByteArray(Key) + '=' + QFile::encodeName(Path).toPercentEncoding() + '\n';
}

QByteArray idLineOf(const char *Key, const QString &Path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(Path).constData(), &st), 0);
    return QByteArray(Key) + '=' + QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + '\n';
}

void writeRecord(const QString &Path, const QByteArray &Data)
{
    writeFile(Path, Data);
    ASSERT_TRUE(QFile::setPermissions(Path, QFile::ReadOwner | QFile::WriteOwner));
}

} // namespace

// A record, in the state folder of earlier versions or beside a target, is honoured only when its
// side folders are side names of its own target in the target's folder (and, beside a target, only
// in that target's folder): one crafted to name an unrelated folder of the user's changes nothing,
// whether it would have that folder deleted, renamed to the target, or put in its place.
TEST(FolderSwap, ACraftedRecordNamingAnotherFolderChangesNothing)
{
    const struct {
        const char *what;
        bool beside;        // the record beside the target, else in the state folder
        bool elsewhere;     // beside, but in another folder than the target's
        bool targetThere;
        const char *newName; // the side names the record gives, below the target's folder
        const char *asideName;
    } rows[] = {
        {"state folder: the user's folder as the new side folder", false, false, true, "Documents", nullptr},
        {"state folder: the user's folder as the old one aside", false, false, false, nullptr, "Documents"},
        {"beside: the user's folder as the new side folder", true, false, true, "Documents", nullptr},
        {"beside: the user's folder as the old one aside", true, false, false, nullptr, "Documents"},
        {"beside: another target's side name", true, false, false, ".Other.kvnew.abcdef", ".Other.kvold.abcdef"},
        {"beside: in a folder holding the target's", true, true, false, "sub/.Profile.kvnew.abcdef", "sub/.Profile.kvold.abcdef"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir, state;
        const QString target = dir.filePath(row.elsewhere ? "sub/Profile" : "Profile");
        QDir().mkpath(QFileInfo(target).path());
        if (row.targetThere)
            makeTree(target, "old");
        const QString newDir = row.newName ? dir.filePath(QLatin1String(row.newName)) : QString();
        const QString aside = row.asideName ? dir.filePath(QLatin1String(row.asideName)) : QString();
        for (const QString &side : {newDir, aside})
            if (!side.isEmpty())
                makeTree(side, "new");
        QByteArray data = recordLine("target", target) + "owner=" + QByteArray::number(qint64(::geteuid())) + '\n';
        if (!newDir.isEmpty())
            data += recordLine("new", newDir) + idLineOf("newid", newDir);
        if (!aside.isEmpty())
            data += recordLine("aside", aside) + idLineOf("oldid", aside);
        QString record;
        if (!row.beside)
            record = state.filePath("crafted0000000000.swap");
        else
            record = dir.filePath(".kvswap-crafted000000000");
        writeRecord(record, data);
        int busy = 0;
        // Asked for the target, for the folder holding it, and for every recorded one.
        for (const QString &asked : {target, dir.path(), QString()}) {
            const QList<TSwapRepair> done = FinishRecordedSwaps(asked, busy, row.beside ? QString() : state.path());
            EXPECT_TRUE(done.isEmpty()) << asked.toStdString();
        }
        EXPECT_EQ(treeKind(target), QLatin1String(row.targetThere ? "old" : "none"));
        for (const QString &side : {newDir, aside})
            if (!side.isEmpty())
                EXPECT_EQ(treeKind(side), QStringLiteral("new")) << side.toStdString();
        EXPECT_TRUE(QFileInfo::exists(record));
    }
}

// Without a state folder given, the record lies beside the target, so that a run without a
// writable home (no state folder) can replace a folder it may write beside; the completion
// finds it there after a kill.
TEST(FolderSwap, TheRecordLiesBesideTheTargetAndIsFoundThere)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("Profile");
    makeTree(target, "old");
    const QByteArray home = qgetenv("HOME");
    const QByteArray stateHome = qgetenv("XDG_STATE_HOME");
    qputenv("HOME", "/nonexistent");
    qunsetenv("XDG_STATE_HOME");
    QString aside, newDir;
    {
        TFolderSwap swap;
        QString failedAt, oldAt;
        ASSERT_EQ(swap.Begin(target, 0700, failedAt), 0) << failedAt.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList({".kvswap-*"}, QDir::Files | QDir::Hidden).size(), 1);
        makeTree(swap.Names().NewDir, "new");
        FaultInjectingFileIo io;
        io.failOn(FaultInjectingFileIo::Op::Exchange, 1, ERROR_NOT_SUPPORTED, true);
        io.failOn(FaultInjectingFileIo::Op::Rename, 2, ERROR_ACCESS_DENIED, true);
        (void)swap.SwapIn(oldAt, io);
        aside = swap.Names().AsideDir;
        newDir = swap.Names().NewDir;
    }
    ASSERT_FALSE(QFileInfo::exists(target));
    int busy = 0;
    const QList<TSwapRepair> done = FinishRecordedSwaps(target + "/", busy);
    qputenv("HOME", home);
    if (!stateHome.isEmpty())
        qputenv("XDG_STATE_HOME", stateHome);
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(int(done[0].Done), int(TSwapLeftover::Finished));
    EXPECT_EQ(treeKind(target), QStringLiteral("new"));
    EXPECT_FALSE(QFileInfo::exists(aside));
    EXPECT_FALSE(QFileInfo::exists(newDir));
    EXPECT_TRUE(QDir(dir.path()).entryList({".kvswap-*"}, QDir::Files | QDir::Hidden).isEmpty());
}
