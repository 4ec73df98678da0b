#pragma once
// Whether the source folders can be reached, checked off the GUI thread: a folder on a hung
// network mount must not freeze the editor. Each folder gets a time limit; a check that has not
// answered by then reports "not available", and what it reports later is dropped, as is every
// result of a check that a newer one replaced.
#include <QObject>
#include <QStringList>

#include <functional>
#include <vector>

namespace kv {

class TDirAvailability : public QObject
{
    Q_OBJECT
public:
    // Runs in a thread of its own and may block; true when the folder exists and can be listed.
    using TProbe = std::function<bool(const QString &)>;

    explicit TDirAvailability(QObject *AParent = nullptr);
    // Looks through sys::pathAnswers first, so a folder on a mount that stopped answering holds
    // no thread (a thread waiting in such a mount would keep the program from ending).
    [[nodiscard]] static bool FolderReachable(const QString &APath);

    TProbe Probe = FolderReachable;
    // The folders of one group are checked one after the other in one thread: by default the
    // mount point that holds them, so a thousand folders on one disk take one thread, and a hung
    // mount holds up only its own folders.
    std::function<QString(const QString &)> Group;
    int TimeLimitMs = 3000;

    // Checks every path; the results of earlier checks that are still out are dropped.
    void Check(const QStringList &APaths);
    [[nodiscard]] bool Pending() const;

signals:
    // One per path of the latest check, in the GUI thread.
    void Checked(int AIndex, bool AAvailable);

private:
    void report(quint64 AGeneration, int AIndex, bool AAvailable);

    quint64 m_generation = 0;
    std::vector<bool> m_reported;
};

} // namespace kv
