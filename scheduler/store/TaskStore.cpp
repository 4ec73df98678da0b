/*
 * Keeps scheduled tasks as files below one root directory: a folder path with backslashes maps to
 * nested directories, and a task to an XML definition with a state file beside it. Each operation
 * first turns the task path into a file path, where an empty string means an invalid name, and
 * then works on the disk directly; no content is cached, so changes made by others are seen on the
 * next call. Saves go through a temporary file, so that a reader finds either the old content or
 * the new. Failures come back as store codes, often with a message if the caller passed a string
 * for it.
 */
#include "scheduler/store/TaskStore.h"

#include "scheduler/store/TaskTimes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kv::sched {

namespace {

const QString TaskSuffix = QStringLiteral(".xml");
const QString StateSuffix = QStringLiteral(".state");

// Takes the list by value, so the caller's copy keeps its order. Names that differ only in case
// count as equal and may come out in either order.
QStringList sortedNoCase(QStringList names)
{
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

// Every error other than the ones named is reported as denied access, so a failed save cannot pass
// as success.
qint32 codeOfFileError(QFileDevice::FileError error)
{
    switch (error) {
    case QFileDevice::NoError: return StoreOk;
    case QFileDevice::PermissionsError: return StoreAccessDenied;
    case QFileDevice::OpenError: return StoreNotFound;
    default: return StoreAccessDenied;
    }
}

} // namespace

TaskStore::TaskStore(QString root) : m_root(std::move(root)) {}

// Decides on a single path segment, not a whole path. Separators and the two dot names would lead
// to another directory than the one named. The state suffix is refused because a folder "a.state"
// would take the place of the state file of a task "a".
bool TaskStore::isValidName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.endsWith(StateSuffix))
        return false;
    for (const QChar c : name)
        if (c == u'\\' || c == u'/' || c.unicode() < 0x20)
            return false;
    return true;
}

// The root path already ends with a backslash, so adding another is avoided: "\" and "Job" give
// "\Job", "\A" and "Job" give "\A\Job".
QString TaskStore::joinPath(const QString &folderPath, const QString &name)
{
    return (folderPath.endsWith(u'\\') ? folderPath : folderPath + u'\\') + name;
}

// Without a backslash the position is -1, the cut starts at 0 and the whole text is the name.
QString TaskStore::nameOf(const QString &taskPath)
{
    return taskPath.mid(taskPath.lastIndexOf(u'\\') + 1);
}

// "\A\B" becomes the root followed by /A/B. Empty segments are skipped, so "" and "\" both give
// the root itself. One invalid segment makes the whole result empty, which callers must test
// before use.
QString TaskStore::directoryOf(const QString &folderPath) const
{
    QString dir = m_root;
    const QStringList parts = folderPath.split(u'\\', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (!isValidName(part))
            return QString();
        dir += u'/' + part;
    }
    return dir;
}

QString TaskStore::taskFile(const QString &taskPath) const
{
    const qsizetype cut = taskPath.lastIndexOf(u'\\');
    // A path without a backslash names a task directly in the root.
    const QString dir = directoryOf(cut < 0 ? QString() : taskPath.left(cut));
    const QString name = nameOf(taskPath);
    if (dir.isEmpty() || !isValidName(name))
        return QString();
    return dir + u'/' + name + TaskSuffix;
}

QString TaskStore::stateFile(const QString &taskPath) const
{
    const QString file = taskFile(taskPath);
    // Swaps the ending, Job.xml to Job.state, so the two files always stand in the same directory.
    // An invalid name stays empty.
    return file.isEmpty() ? file : file.chopped(TaskSuffix.size()) + StateSuffix;
}

qint32 TaskStore::list(const QString &folderPath, Listing kind, QStringList &names) const
{
    // Cleared before anything can fail, so after an error the caller does not see names from an
    // earlier call.
    names.clear();
    const QString dir = directoryOf(folderPath);
    if (dir.isEmpty())
        return StoreInvalidName;
    QDir d(dir);
    // The root exists before the first task is written.
    if (!d.exists())
        return dir == m_root ? StoreOk : StoreNotFound;
    if (kind == Listing::Folders) {
        names = sortedNoCase(d.entryList(QDir::Dirs | QDir::NoDotAndDotDot));
        return StoreOk;
    }
    // State files do not match the pattern, and cutting the suffix turns the file names back into
    // task names.
    for (const QString &file : d.entryList({QStringLiteral("*.xml")}, QDir::Files))
        names.append(file.chopped(TaskSuffix.size()));
    names = sortedNoCase(names);
    return StoreOk;
}

// On failure the definition is left as it was, since the parser assigns it only after the whole
// text has been read.
qint32 TaskStore::read(const QString &taskPath, TaskDefinitionData &definition, QString *message) const
{
    const QString file = taskFile(taskPath);
    if (file.isEmpty()) {
        if (message)
            *message = QStringLiteral("The task name \"%1\" is not valid").arg(taskPath);
        return StoreInvalidName;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        if (message)
            *message = QStringLiteral("The task \"%1\" cannot be read: %2").arg(taskPath, f.errorString());
        // A file that is there but does not open counts as denied access, otherwise as not found.
        return f.exists() ? StoreAccessDenied : StoreNotFound;
    }
    QString error;
    if (!definitionFromXml(QString::fromUtf8(f.readAll()), definition, &error)) {
        if (message)
            *message = QStringLiteral("The task \"%1\" is damaged: %2").arg(taskPath, error);
        return StoreBadFormat;
    }
    return StoreOk;
}

qint32 writeFileAtomically(const QString &path, const QByteArray &data, QString *message)
{
    // QSaveFile writes to a temporary file and puts it in place of the target on commit. If
    // opening, writing or committing fails, the previous file stays untouched.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        if (message)
            *message = QStringLiteral("\"%1\" cannot be written: %2").arg(path, f.errorString());
        // A write can fall short without an error being set. Passing that on as NoError would
        // return StoreOk for a failed save, so it is turned into a write error.
        return codeOfFileError(f.error() == QFileDevice::NoError ? QFileDevice::WriteError : f.error());
    }
    return StoreOk;
}

qint32 TaskStore::write(const QString &taskPath, const TaskDefinitionData &definition, QString *message)
{
    const QString file = taskFile(taskPath);
    if (file.isEmpty()) {
        if (message)
            *message = QStringLiteral("The task name \"%1\" is not valid").arg(taskPath);
        return StoreInvalidName;
    }
    const QString dir = QFileInfo(file).absolutePath();
    // A missing folder is an error, as folders are made through createFolder. The root is the
    // exception and is created below on the first save.
    if (dir != m_root && !QFileInfo::exists(dir)) {
        if (message)
            *message = QStringLiteral("The folder of the task \"%1\" does not exist").arg(taskPath);
        return StoreNotFound;
    }
    QDir().mkpath(dir);
    // The store holds UTF-8; the declaration says so, whatever the export declared.
    QString xml = definitionToXml(definition);
    return writeFileAtomically(file, xml.toUtf8(), message);
}

qint32 TaskStore::remove(const QString &taskPath, QString *message)
{
    const QString file = taskFile(taskPath);
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        if (message)
            *message = QStringLiteral("The task \"%1\" does not exist").arg(taskPath);
        // The two causes share one message, and the code tells them apart.
        return file.isEmpty() ? StoreInvalidName : StoreNotFound;
    }
    if (!QFile::remove(file)) {
        if (message)
            *message = QStringLiteral("The task \"%1\" cannot be deleted").arg(taskPath);
        return StoreAccessDenied;
    }
    // The definition goes first, so a failed delete leaves the task with its state. The result is
    // ignored because a task that never ran may have no state file; a leftover one would be picked
    // up by a new task of the same name.
    QFile::remove(stateFile(taskPath));
    return StoreOk;
}

qint32 TaskStore::createFolder(const QString &folderPath, QString *message)
{
    const QString dir = directoryOf(folderPath);
    // A path without segments resolves to the root, which is not a folder that can be created.
    if (dir.isEmpty() || dir == m_root) {
        if (message)
            *message = QStringLiteral("The folder name \"%1\" is not valid").arg(folderPath);
        return StoreInvalidName;
    }
    if (QFileInfo::exists(dir)) {
        if (message)
            *message = QStringLiteral("The folder \"%1\" already exists").arg(folderPath);
        return StoreAlreadyExists;
    }
    // mkpath also creates missing parents, so asking for "\A\B" makes A as well.
    if (!QDir().mkpath(dir)) {
        if (message)
            *message = QStringLiteral("The folder \"%1\" cannot be created").arg(folderPath);
        return StoreAccessDenied;
    }
    return StoreOk;
}

qint32 TaskStore::removeFolder(const QString &folderPath, QString *message)
{
    const QString dir = directoryOf(folderPath);
    // The root is refused here too, so the store cannot delete its own base directory even when it
    // is empty.
    if (dir.isEmpty() || dir == m_root || !QFileInfo::exists(dir)) {
        if (message)
            *message = QStringLiteral("The folder \"%1\" does not exist").arg(folderPath);
        return dir.isEmpty() || dir == m_root ? StoreInvalidName : StoreNotFound;
    }
    // As the platform does, only an empty folder is deleted.
    if (!QDir().rmdir(dir)) {
        if (message)
            *message = QStringLiteral("The folder \"%1\" is not empty").arg(folderPath);
        return StoreNotEmpty;
    }
    return StoreOk;
}

TaskState TaskStore::readState(const QString &taskPath) const
{
    TaskState state;
    // A task without a readable state file is no error: it reports that it has not run, and the
    // other fields keep their defaults.
    state.lastResult = TaskHasNotRun;
    QFile f(stateFile(taskPath));
    if (!f.open(QIODevice::ReadOnly))
        return state;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Splits at the first equals sign, so a value may hold further ones. Lines without one and
        // unknown keys are skipped.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key == QLatin1String("LastRun"))
            state.lastRun = IsoStrToLocal(value);
        else if (key == QLatin1String("LastResult"))
            state.lastResult = value.toInt();
        else if (key == QLatin1String("LastDue"))
            state.lastDue = IsoStrToLocal(value);
        else if (key == QLatin1String("MissedRuns"))
            state.missedRuns = value.toInt();
        else if (key == QLatin1String("RunningPid"))
            state.runningPid = value.toLongLong();
    }
    return state;
}

// Replaces the whole file, so a caller that changes one field should start from readState or the
// others are lost. Invalid times and a process id of 0 or less are left out, and reading then
// leaves those fields at their defaults.
bool TaskStore::writeState(const QString &taskPath, const TaskState &state)
{
    const QString file = stateFile(taskPath);
    if (file.isEmpty())
        return false;
    QString text;
    if (state.lastRun.isValid())
        text += QStringLiteral("LastRun=%1\n").arg(LocalToIsoStr(state.lastRun));
    text += QStringLiteral("LastResult=%1\n").arg(state.lastResult);
    if (state.lastDue.isValid())
        text += QStringLiteral("LastDue=%1\n").arg(LocalToIsoStr(state.lastDue));
    text += QStringLiteral("MissedRuns=%1\n").arg(state.missedRuns);
    if (state.runningPid > 0)
        text += QStringLiteral("RunningPid=%1\n").arg(state.runningPid);
    return writeFileAtomically(file, text.toUtf8()) == StoreOk;
}

} // namespace kv::sched
