#pragma once
// A process bound by its pidfd: the handle of OpenProcess. A process id alone may be reused by an
// unrelated process as soon as the first one has ended and been reaped, so whatever is read about
// a process and every signal sent to it goes through the handle, which always means the process
// that was opened. Kernels without pidfds (before 5.3) give no handle: nothing is bound then.
#include <QList>

namespace kv::sys {

class ProcessHandle
{
public:
    // Binds the process that has this id now; isValid() tells whether that worked, error() why
    // not (ESRCH: no such process, ENOSYS: the kernel has no pidfds).
    explicit ProcessHandle(quint32 pid);
    ~ProcessHandle();
    ProcessHandle(ProcessHandle &&other) noexcept;
    ProcessHandle &operator=(ProcessHandle &&other) noexcept;
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;

    [[nodiscard]] bool isValid() const { return m_fd >= 0; }
    [[nodiscard]] int error() const { return m_error; }
    [[nodiscard]] quint32 pid() const { return m_pid; }
    // Whether the bound process runs: false once it has ended, also while it waits for its parent.
    [[nodiscard]] bool running() const;
    // The user ids of the bound process: real, effective, saved and file-system. Empty when it has
    // ended or its status cannot be read.
    [[nodiscard]] QList<quint32> userIds() const;
    // Asks the bound process to end (SIGTERM), or with force ends it (SIGKILL): 0, or the errno
    // (ESRCH: it has ended, EPERM: another user's).
    [[nodiscard]] int terminate(bool force) const;

private:
    quint32 m_pid = 0;
    int m_fd = -1;
    int m_error = 0;
};

} // namespace kv::sys
