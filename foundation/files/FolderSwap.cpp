#include "foundation/files/FolderSwap.h"

#include "foundation/files/FileTreeUtils.h"
#include "platform/NativeNames.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

// 0 with There set, or the code of a look that failed for another reason than a missing entry.
int entryThere(const QString &Path, bool &There, struct stat *St = nullptr)
{
    struct stat st {};
    There = ::lstat(encodeFileName(Path).constData(), &st) == 0;
    if (St)
        *St = st;
    return There || errno == ENOENT ? 0 : lastWinError();
}

int removeSideFolder(const QString &Dir, FileIo &io)
{
    // What could not be deleted stays, with the folders that hold it.
    return DeleteDirTree(Dir, true, io) ? 0 : ERROR_DIR_NOT_EMPTY;
}

QString withoutTrailingSlashes(const QString &Path)
{
    QString path = Path;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString randomText(int Length)
{
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString text;
    for (int i = 0; i < Length; ++i)
        text += QLatin1Char(chars[QRandomGenerator::system()->bounded(int(sizeof chars) - 1)]);
    return text;
}

// ".<name><Kind>.XXXXXX" beside Target, the name shortened where the whole would be too long.
QString randomSideName(const QString &Target, const char *Kind)
{
    const qsizetype slash = Target.lastIndexOf(QLatin1Char('/'));
    QString name = Target.mid(slash + 1);
    const QString tail = QLatin1String(Kind) + u'.' + randomText(6);
    while (name.size() > 1 && encodeFileName(u'.' + name + tail).size() > 255)
        name.chop(1);
    return Target.left(slash + 1) + u'.' + name + tail;
}

struct TFolderId {
    bool Valid = false;
    quint64 Dev = 0, Ino = 0;
};

TFolderId idOf(const struct stat &St)
{
    return {true, quint64(St.st_dev), quint64(St.st_ino)};
}

bool sameFolder(const struct stat &St, const TFolderId &Id)
{
    return Id.Valid && S_ISDIR(St.st_mode) && quint64(St.st_dev) == Id.Dev && quint64(St.st_ino) == Id.Ino;
}

QByteArray pathLine(const char *Key, const QString &Path)
{
    return QByteArray(Key) + '=' + encodeFileName(Path).toPercentEncoding() + '\n';
}

QByteArray idLine(const char *Key, const TFolderId &Id)
{
    return QByteArray(Key) + '=' + QByteArray::number(Id.Dev) + ':' + QByteArray::number(Id.Ino) + '\n';
}

// A replacement as its record holds it; a later line of a key counts (a name taken again).
struct TSwapRecord {
    TFolderSwapNames Names;
    TFolderId NewId, OldId;
    qint64 Owner = -1;  // the old folder's owner, whom the new one gets when the run may
};

TSwapRecord parseRecord(const QByteArray &Data)
{
    TSwapRecord r;
    // A line cut by a kill while it was written counts as not written.
    const qsizetype end = Data.lastIndexOf('\n') + 1;
    for (const QByteArray &line : Data.left(end).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq), value = line.mid(eq + 1);
        const QString path = decodeFileName(QByteArray::fromPercentEncoding(value));
        const qsizetype colon = value.indexOf(':');
        const TFolderId id{colon > 0, value.left(colon).toULongLong(), value.mid(colon + 1).toULongLong()};
        if (key == "target") {
            r.Names.Target = path;
        } else if (key == "new") {
            r.Names.NewDir = path;
            r.NewId = {};
        } else if (key == "newid") {
            r.NewId = id;
        } else if (key == "aside") {
            r.Names.AsideDir = path;
            r.OldId = {};
        } else if (key == "oldid") {
            r.OldId = id;
        } else if (key == "owner") {
            r.Owner = value.toLongLong();
        }
    }
    return r;
}

// The state folder is trusted only as the user's own, writable by nobody else.
bool trustedDir(const QString &Dir)
{
    struct stat st {};
    return ::lstat(encodeFileName(Dir).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool makePrivateDir(const QString &Dir)
{
    if (!QDir().mkpath(Dir))
        return false;
    (void)::chmod(encodeFileName(Dir).constData(), 0700);
    return trustedDir(Dir);
}

// A, B, or one inside the other.
bool related(const QString &A, const QString &B)
{
    const auto inside = [](const QString &Outer, const QString &Inner) {
        return Inner.startsWith(Outer.endsWith(QLatin1Char('/')) ? Outer : Outer + u'/');
    };
    return A == B || inside(A, B) || inside(B, A);
}

// The record a note of the state folder points to; empty when it names none.
QString parseRecordNote(const QByteArray &Data)
{
    for (const QByteArray &line : Data.split('\n'))
        if (line.startsWith("record="))
            return decodeFileName(QByteArray::fromPercentEncoding(line.mid(7)));
    return {};
}

QString parentOf(const QString &Path)
{
    const qsizetype slash = Path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : Path.left(slash);
}

// Whether Side is a side name of Kind that a replacement of Target takes: in Target's folder,
// ".<name><Kind>.XXXXXX" with <name> Target's name or its beginning (shortened for length).
bool isSideName(const QString &Side, const QString &Target, const char *Kind)
{
    if (parentOf(Side) != parentOf(Target))
        return false;
    const QString name = Side.mid(Side.lastIndexOf(QLatin1Char('/')) + 1);
    const QString tail = QLatin1String(Kind) + u'.';
    if (!name.startsWith(QLatin1Char('.')) || name.size() < tail.size() + 8)
        return false;
    const QString random = name.right(6);
    for (const QChar c : random)
        if (!(c.isLetterOrNumber() && c.unicode() < 128))
            return false;
    if (name.mid(name.size() - 6 - tail.size(), tail.size()) != tail)
        return false;
    const QString stem = name.mid(1, name.size() - 7 - tail.size());
    return !stem.isEmpty() && Target.mid(Target.lastIndexOf(QLatin1Char('/')) + 1).startsWith(stem);
}

// Whether a record names a replacement it may stand for: an absolute, clean target other than
// "/", and side folders that are side names of that target, beside it. A record found beside a
// target (not in the state folder of earlier versions) speaks only for a target in that folder.
bool honoured(const TSwapRecord &R, const QString &RecordDir, bool Beside)
{
    const QString &t = R.Names.Target;
    if (!t.startsWith(QLatin1Char('/')) || t == QLatin1String("/") || QDir::cleanPath(t) != t)
        return false;
    if (Beside && parentOf(t) != RecordDir)
        return false;
    if (!R.Names.NewDir.isEmpty() && !isSideName(R.Names.NewDir, t, ".kvnew"))
        return false;
    return R.Names.AsideDir.isEmpty() || isSideName(R.Names.AsideDir, t, ".kvold");
}

QByteArray readAll(int Fd)
{
    QByteArray data;
    char buffer[4096];
    for (qint64 at = 0; data.size() < 1024 * 1024;) {
        const ssize_t n = ::pread(Fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, n);
        at += n;
    }
    return data;
}

// Completes one recorded replacement, trusting only the folders whose identity the record holds.
TSwapRepair completeRecorded(const TSwapRecord &R, FileIo &io)
{
    TSwapRepair out;
    out.Names = R.Names;
    struct stat target {}, fresh {}, aside {};
    bool targetThere = false, freshThere = false, asideThere = false;
    if ((out.Error = entryThere(R.Names.Target, targetThere, &target)) ||
        (!R.Names.NewDir.isEmpty() && (out.Error = entryThere(R.Names.NewDir, freshThere, &fresh))) ||
        (!R.Names.AsideDir.isEmpty() && (out.Error = entryThere(R.Names.AsideDir, asideThere, &aside))))
        return out;
    // A folder under a recorded name is the replacement's when it belongs to the user or to the
    // old folder's owner: nobody else can make one, not even under a name they saw. (An inode
    // number alone proves nothing: a removed folder's number comes back with the next one.)
    const auto own = [&R](const struct stat &St) {
        return S_ISDIR(St.st_mode) && (St.st_uid == ::geteuid() || (::geteuid() == 0 && qint64(St.st_uid) == R.Owner));
    };
    const bool newOwn = freshThere && own(fresh);
    const bool asideOwn = asideThere && R.OldId.Valid && own(aside);
    if (freshThere && !newOwn)
        out.Foreign << R.Names.NewDir;
    if (asideThere && !asideOwn)
        out.Foreign << R.Names.AsideDir;
    const bool targetIsNew = targetThere && sameFolder(target, R.NewId);
    if (!asideOwn) {
        out.Restored = targetIsNew;
        if (newOwn) {
            out.Done = TSwapLeftover::NewRemoved;
            if (R.NewId.Valid)
                out.Error = removeSideFolder(R.Names.NewDir, io);
            else if (::rmdir(encodeFileName(R.Names.NewDir).constData()) != 0)
                out.Error = lastWinError();
        }
        return out;
    }
    // The old folder stepped aside only once the new one was complete.
    if (!targetThere) {
        if (newOwn && !sameFolder(fresh, R.OldId)) {
            if ((out.Error = io.renameNoReplace(R.Names.NewDir, R.Names.Target)))
                return out;
            out.Done = TSwapLeftover::Finished;
            out.Restored = true;
        } else {
            out.Done = TSwapLeftover::PutBack;
            out.Error = io.renameNoReplace(R.Names.AsideDir, R.Names.Target);
            return out;
        }
    } else if (!targetIsNew) {
        // Something else took the name while the old folder waited aside: neither goes.
        out.Error = ERROR_ALREADY_EXISTS;
        return out;
    } else {
        out.Done = TSwapLeftover::OldRemoved;
        out.Restored = true;
        if (newOwn && (out.Error = removeSideFolder(R.Names.NewDir, io)))
            return out;
    }
    out.Error = removeSideFolder(R.Names.AsideDir, io);
    return out;
}

} // namespace

TFolderSwapNames FolderSwapNames(const QString &Target)
{
    const QString target = withoutTrailingSlashes(Target);
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    const QString parent = target.left(slash + 1);
    const QString name = target.mid(slash + 1);
    return {target, parent + u'.' + name + QStringLiteral(".kvnew"), parent + u'.' + name + QStringLiteral(".kvold")};
}

bool IsOwnFolder(const QString &Path)
{
    struct stat st {};
    return ::lstat(encodeFileName(Path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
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

int FinishFolderSwap(const TFolderSwapNames &Names, TSwapLeftover &Done, QStringList *Foreign, FileIo &io)
{
    Done = TSwapLeftover::None;
    bool target = false, freshThere = false, asideThere = false;
    if (int err = entryThere(Names.Target, target); err || (err = entryThere(Names.NewDir, freshThere)) || (err = entryThere(Names.AsideDir, asideThere)))
        return err;
    // Only a folder of the user's own can be what a replacement of the user's left.
    const bool fresh = freshThere && IsOwnFolder(Names.NewDir);
    const bool aside = asideThere && IsOwnFolder(Names.AsideDir);
    if (Foreign) {
        if (freshThere && !fresh)
            *Foreign << Names.NewDir;
        if (asideThere && !aside)
            *Foreign << Names.AsideDir;
    }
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

QString FolderSwapStateDir()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!base.startsWith(QLatin1Char('/')))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/Kelvane/Swaps");
}

TFolderSwap::TFolderSwap(QString StateDir) : m_stateDir(std::move(StateDir))
{
}

TFolderSwap::~TFolderSwap()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TFolderSwap::append(const QByteArray &Lines)
{
    for (qsizetype at = 0; at < Lines.size();) {
        const ssize_t n = ::write(m_fd, Lines.constData() + at, size_t(Lines.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

int TFolderSwap::Begin(const QString &Target, unsigned Mode, QString &FailedAt)
{
    End();
    m_names = {withoutTrailingSlashes(Target), {}, {}};
    // Beside the target, the record can be written wherever the folder can be made: no home needed.
    const bool beside = m_stateDir.isEmpty();
    const QString recordDir = beside ? parentOf(m_names.Target) : m_stateDir;
    FailedAt = recordDir;
    if (!beside && !makePrivateDir(m_stateDir))
        return ERROR_ACCESS_DENIED;
    // Locked before anything is written: a completion skips a record it finds empty and unlocked.
    for (int tries = 0; m_fd < 0 && tries < 100; ++tries) {
        m_record = beside ? recordDir + QStringLiteral("/.kvswap-") + randomText(16)
                          : recordDir + u'/' + randomText(16) + QStringLiteral(".swap");
        m_fd = ::open(encodeFileName(m_record).constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const int err = lastWinError();
        m_record.clear();
        return err;
    }
    if (beside)
        writeNote();
    int err = 0;
    struct stat old {};
    QByteArray head = pathLine("target", m_names.Target);
    if (::lstat(encodeFileName(m_names.Target).constData(), &old) == 0)
        head += "owner=" + QByteArray::number(qint64(old.st_uid)) + '\n';
    if (::flock(m_fd, LOCK_EX) != 0 || !append(head))
        err = lastWinError();
    // The name is recorded before the folder is made, so a kill leaves no folder unrecorded.
    for (int tries = 0; err == 0 && m_names.NewDir.isEmpty() && tries < 100; ++tries) {
        const QString name = randomSideName(m_names.Target, ".kvnew");
        if (!append(pathLine("new", name))) {
            err = lastWinError();
            break;
        }
        if (::mkdir(encodeFileName(name).constData(), Mode) == 0) {
            m_names.NewDir = name;
        } else if (errno != EEXIST) {
            err = lastWinError();
            FailedAt = name;
        }
    }
    struct stat st {};
    if (err == 0 && m_names.NewDir.isEmpty())
        err = ERROR_ALREADY_EXISTS;
    else if (err == 0 && (::lstat(encodeFileName(m_names.NewDir).constData(), &st) != 0 || !append(idLine("newid", idOf(st))))) {
        err = lastWinError();
        (void)::rmdir(encodeFileName(m_names.NewDir).constData());
    }
    if (err != 0)
        End();
    return err;
}

int TFolderSwap::SwapIn(QString &OldAt, FileIo &io)
{
    OldAt.clear();
    struct stat st {};
    bool there = false;
    if (const int err = entryThere(m_names.Target, there, &st))
        return err;
    if (there) {
        // A name nobody holds now and nobody can foresee, recorded with the old folder's identity.
        QString aside;
        bool taken = true;
        for (int tries = 0; taken && tries < 100; ++tries) {
            aside = randomSideName(m_names.Target, ".kvold");
            if (const int err = entryThere(aside, taken))
                return err;
        }
        if (taken)
            return ERROR_ALREADY_EXISTS;
        if (!append(pathLine("aside", aside) + idLine("oldid", idOf(st))))
            return lastWinError();
        m_names.AsideDir = aside;
    }
    return SwapInFolder(m_names, OldAt, io);
}

void TFolderSwap::writeNote()
{
    // Where the record lies, for a completion that knows no target (the mail-profile program's
    // start); best effort: without a home there is none, and the record alone suffices.
    const QString dir = FolderSwapStateDir();
    if (!makePrivateDir(dir))
        return;
    const QString note = dir + u'/' + randomText(16) + QStringLiteral(".where");
    const int fd = ::open(encodeFileName(note).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const QByteArray line = pathLine("record", m_record);
    const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size();
    ::close(fd);
    if (written)
        m_note = note;
    else
        (void)::unlink(encodeFileName(note).constData());
}

void TFolderSwap::End()
{
    if (m_fd < 0)
        return;
    if (!m_note.isEmpty())
        (void)::unlink(encodeFileName(m_note).constData());
    m_note.clear();
    (void)::unlink(encodeFileName(m_record).constData());
    ::close(m_fd);
    m_fd = -1;
    m_record.clear();
}

namespace {

// Completes the records in Dir (those of the replacements Wanted is related to; every one when
// Wanted is empty) that Pattern names. Beside: Dir is a target's folder, where anyone may have
// put a file; else the user's private state folder of earlier versions.
void finishRecordsIn(const QString &Dir, const QString &Pattern, bool Beside, const QString &Wanted, int &Busy,
                     QList<TSwapRepair> &Done, FileIo &io)
{
    if (!Beside && !trustedDir(Dir))
        return;
    for (const QString &name : QDir(Dir).entryList({Pattern}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        const QByteArray path = encodeFileName(Dir + u'/' + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat own {}, named {};
        // Only a record of the user's own, which nobody else can have written.
        if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode) || own.st_uid != ::geteuid() || (own.st_mode & (S_IWGRP | S_IWOTH))) {
            ::close(fd);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // The replacement of a running process.
            const TSwapRecord r = parseRecord(readAll(fd));
            if (!r.Names.Target.isEmpty() && (Wanted.isEmpty() || related(Wanted, r.Names.Target)))
                ++Busy;
            ::close(fd);
            continue;
        }
        // Read under the lock, and only while the name is still this record's.
        const QByteArray data = readAll(fd);
        const TSwapRecord r = parseRecord(data);
        const bool current = ::stat(path.constData(), &named) == 0 && named.st_ino == own.st_ino && named.st_dev == own.st_dev;
        if (current && !data.isEmpty() && (Wanted.isEmpty() || r.Names.Target.isEmpty() || related(Wanted, r.Names.Target))) {
            // A record that names folders no replacement of its target makes is left alone: it
            // changes nothing, whatever it names.
            if (!r.Names.Target.isEmpty() && !honoured(r, Dir, Beside)) {
                ::close(fd);
                continue;
            }
            const TSwapRepair repair = r.Names.Target.isEmpty() ? TSwapRepair() : completeRecorded(r, io);
            if (repair.Error == 0)
                (void)::unlink(path.constData());
            if (!r.Names.Target.isEmpty())
                Done << repair;
        }
        ::close(fd);
    }
}

} // namespace

QList<TSwapRepair> FinishRecordedSwaps(const QString &Target, int &Busy, const QString &StateDir, FileIo &io)
{
    Busy = 0;
    QList<TSwapRepair> done;
    const QString wanted = withoutTrailingSlashes(Target);
    if (!StateDir.isEmpty()) {
        finishRecordsIn(StateDir, QStringLiteral("*.swap"), false, wanted, Busy, done, io);
        return done;
    }
    // The records of earlier versions, in the user's state folder (when there is one).
    const QString stateDir = FolderSwapStateDir();
    finishRecordsIn(stateDir, QStringLiteral("*.swap"), false, wanted, Busy, done, io);
    if (wanted.isEmpty()) {
        // Every record the state folder's notes point to; a note goes with its record.
        if (!trustedDir(stateDir))
            return done;
        for (const QString &name : QDir(stateDir).entryList({QStringLiteral("*.where")}, QDir::Files | QDir::Hidden, QDir::Name)) {
            const QString note = stateDir + u'/' + name;
            struct stat st {};
            if (::lstat(encodeFileName(note).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
                continue;
            QFile file(note);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString record = parseRecordNote(file.read(64 * 1024));
            file.close();
            if (record.startsWith(QLatin1Char('/')))
                finishRecordsIn(parentOf(record), QStringLiteral(".kvswap-*"), true, QString(), Busy, done, io);
            bool there = false;
            if (record.isEmpty() || (entryThere(record, there) == 0 && !there))
                (void)::unlink(encodeFileName(note).constData());
        }
        return done;
    }
    if (!wanted.startsWith(QLatin1Char('/')))
        return done;
    // Records lie beside their targets: in the target's own folder (for the folders inside it)
    // and in the folder of the target and of each folder holding it.
    for (QString dir = wanted;; dir = parentOf(dir)) {
        finishRecordsIn(dir, QStringLiteral(".kvswap-*"), true, wanted, Busy, done, io);
        if (dir == QLatin1String("/"))
            break;
    }
    return done;
}

} // namespace kv
