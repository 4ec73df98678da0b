#pragma once
// The running processes as /proc lists them: the tool-help snapshot and the image path query of
// Windows. A process's executable file name is the last component of its image path; when the
// image cannot be read (another user's process without the privilege, a kernel thread) the
// kernel's short command name stands in, as the snapshot lists such processes by name too.
#include <QList>
#include <QString>

namespace kv::sys {

struct ProcessEntry {
    quint32 pid = 0;
    QString exeName;   // file name of the program; the short command name when unreadable
};

// The processes in ascending id order; empty when /proc cannot be read.
[[nodiscard]] QList<ProcessEntry> processSnapshot();
// The full path of the program a process runs (the target of /proc/<pid>/exe); empty for id 0,
// a process that is gone or one whose image may not be read.
[[nodiscard]] QString processImagePath(quint32 pid);
// Whether the process runs: false when it is gone or has ended and waits for its parent only.
[[nodiscard]] bool processRunning(quint32 pid);
// The parent of a process; 0 when it is gone.
[[nodiscard]] quint32 parentProcessId(quint32 pid);
// Asks the process to end (SIGTERM), or with AForce ends it (SIGKILL): 0, or the errno (ESRCH:
// gone, EPERM: another user's).
[[nodiscard]] int signalProcess(quint32 pid, bool force);

} // namespace kv::sys

namespace kv {

// Whether a process runs whose executable file name (AByPath false) or full image path (AByPath
// true) equals AName without regard to case.
[[nodiscard]] bool IsProcessRunning(const QString &AName, bool AByPath);
// sys::processImagePath.
[[nodiscard]] QString GetProcessImagePath(quint32 ProcessId);

} // namespace kv
