#include "foundation/files/FolderSwap.h"

#include "foundation/files/FileTreeUtils.h"
#include "platform/NativeNames.h"
#include "platform/WinErrors.h"

#include <cerrno>

#include <sys/stat.h>

namespace kv {

namespace {

// 0 with There set, or the code of a look that failed for another reason than a missing entry.
int entryThere(const QString &Path, bool &There)
{
    struct stat st {};
    There = ::lstat(encodeFileName(Path).constData(), &st) == 0;
    return There || errno == ENOENT ? 0 : lastWinError();
}

int removeSideFolder(const QString &Dir, FileIo &io)
{
    // What could not be deleted stays, with the folders that hold it.
    return DeleteDirTree(Dir, true, io) ? 0 : ERROR_DIR_NOT_EMPTY;
}

} // namespace

TFolderSwapNames FolderSwapNames(const QString &Target)
{
    QString target = Target;
    while (target.size() > 1 && target.endsWith(QLatin1Char('/')))
        target.chop(1);
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    const QString parent = target.left(slash + 1);
    const QString name = target.mid(slash + 1);
    return {target, parent + u'.' + name + QStringLiteral(".kvnew"), parent + u'.' + name + QStringLiteral(".kvold")};
}

int SwapInFolder(const TFolderSwapNames &Names, QString &OldAt, FileIo &io)
{
    OldAt.clear();
    bool target = false;
    if (const int err = entryThere(Names.Target, target))
        return err;
    if (!target)
        return io.renameNoReplace(Names.NewDir, Names.Target);
    int err = io.exchange(Names.NewDir, Names.Target);
    if (err == 0) {
        OldAt = Names.NewDir;
        return 0;
    }
    if (err != ERROR_NOT_SUPPORTED)
        return err;
    // No exchange here: the old folder steps aside, then the new one takes the name.
    if ((err = io.renameNoReplace(Names.Target, Names.AsideDir)) != 0)
        return err;
    if ((err = io.renameNoReplace(Names.NewDir, Names.Target)) != 0) {
        (void)io.renameNoReplace(Names.AsideDir, Names.Target);
        return err;
    }
    OldAt = Names.AsideDir;
    return 0;
}

int FinishFolderSwap(const TFolderSwapNames &Names, TSwapLeftover &Done, FileIo &io)
{
    Done = TSwapLeftover::None;
    bool target = false, fresh = false, aside = false;
    if (int err = entryThere(Names.Target, target); err || (err = entryThere(Names.NewDir, fresh)) || (err = entryThere(Names.AsideDir, aside)))
        return err;
    if (!aside) {
        // A new folder that never took the name (complete or not), or the old folder that an
        // exchange put there: either way the target is whole.
        if (!fresh)
            return 0;
        Done = TSwapLeftover::NewRemoved;
        return removeSideFolder(Names.NewDir, io);
    }
    // The old folder stepped aside only once the new one was complete.
    if (!target) {
        if (!fresh) {
            Done = TSwapLeftover::PutBack;
            return io.renameNoReplace(Names.AsideDir, Names.Target);
        }
        if (const int err = io.renameNoReplace(Names.NewDir, Names.Target))
            return err;
        Done = TSwapLeftover::Finished;
    } else {
        Done = TSwapLeftover::OldRemoved;
        if (fresh)
            if (const int err = removeSideFolder(Names.NewDir, io))
                return err;
    }
    return removeSideFolder(Names.AsideDir, io);
}

} // namespace kv
