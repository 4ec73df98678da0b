/*
 * Probes folders in background threads and passes each answer to the GUI thread as a signal. Check
 * splits the paths into groups, starts a detached thread per group and a timer per path, and
 * report takes whichever comes first for a path, answer or timeout. The generation number and the
 * reported flags are used in the GUI thread alone and have no lock, so Check must be called there.
 */
#include "taskeditor/model/DirAvailability.h"

#include "foundation/volumes/WinDevUtils.h"
#include "platform/PathProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <map>
#include <thread>

namespace kv {

TDirAvailability::TDirAvailability(QObject *AParent) : QObject(AParent) {}

bool TDirAvailability::FolderReachable(const QString &APath)
{
    if (!sys::pathAnswers(APath))
        return false;
    const QFileInfo info(APath);
    if (!info.isDir())
        return false;
    QDir dir(APath);
    dir.setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // count() makes QDir read the listing; the comma drops the number, so an empty folder passes
    // too.
    return dir.isReadable() && (dir.count(), true);
}

void TDirAvailability::Check(const QStringList &APaths)
{
    const quint64 generation = ++m_generation;
    m_reported.assign(size_t(APaths.size()), false);
    std::map<QString, std::vector<std::pair<int, QString>>> groups;
    for (int i = 0; i < int(APaths.size()); ++i)
        groups[Group ? Group(APaths[i]) : GetDriveRoot(APaths[i])].emplace_back(i, APaths[i]);
    // Turns null when this object is destroyed while a thread still runs; the queued call tests it
    // before use.
    const QPointer<TDirAvailability> guard(this);
    for (auto &[group, folders] : groups) {
        // A slow look is not waited for: its thread is left behind and its answers dropped.
        std::thread([guard, probe = Probe, folders = std::move(folders), generation] {
            for (const auto &[i, path] : folders) {
                const bool available = probe(path);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [guard, generation, i, available] {
                        if (guard)
                            guard->report(generation, i, available);
                    },
                    Qt::QueuedConnection);
            }
        }).detach();
    }
    // The timers run from the start of the check, not of each probe, so a folder queued behind a
    // slow one in its group can time out before its turn.
    for (int i = 0; i < int(APaths.size()); ++i)
        QTimer::singleShot(TimeLimitMs, this, [this, generation, i] { report(generation, i, false); });
}

bool TDirAvailability::Pending() const
{
    return std::find(m_reported.begin(), m_reported.end(), false) != m_reported.end();
}

void TDirAvailability::report(quint64 AGeneration, int AIndex, bool AAvailable)
{
    // A path is reported once: the later of answer and timeout finds its flag set.
    if (AGeneration != m_generation || AIndex >= int(m_reported.size()) || m_reported[size_t(AIndex)])
        return;
    m_reported[size_t(AIndex)] = true;
    emit Checked(AIndex, AAvailable);
}

} // namespace kv

#include "moc_DirAvailability.cpp"
