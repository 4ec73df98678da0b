#pragma once
// A look-up that may never answer. On a network or FUSE mount whose server or daemon stopped
// answering, a stat() of a path below it waits in the kernel, and once the daemon has taken the
// request not even SIGKILL ends the waiting thread; a process with such a thread never ends. So
// where a program must look at a path before it can go on (the source folders of a task being
// read), the look-up runs in a short-lived child process, and the caller waits for it only up to
// a time bound or a stop request. A child that never gets its answer is left behind (it ends when
// the mount answers or goes away); the caller's own threads never wait in the mount.
//
// Paths on local file systems are looked at directly: only a mount whose type can stall
// (mayStall) costs a child process.
#include <QString>

#include <functional>

namespace kv::sys {

// How long a look-up on a mount that may stall is waited for by default.
inline constexpr int PathAnswerMs = 15000;

// Whether path lies on a network file system or a FUSE mount, by the live mount table's mount
// points as text (the longest one path begins with); nothing below them is looked up.
[[nodiscard]] bool mayStall(const QString &path);

// Whether the caller was asked to stop (its run's cancel flag); looked at while a look-up waits.
using StopQuery = std::function<bool()>;

// Whether a look-up of path (stat, links followed) answers within timeoutMs: true also when it
// answers that the path is missing. False when the time is up, or a stop request came
// (endPathProbes, or stopped answering true). A caller given false looks at its own stop flag
// before it reports the path as missing: a stop is never a missing folder. While that look-up
// still waits, the path and everything below it answer false at once; once it has ended (the
// mount answers again, or is gone), the path is probed anew. Paths that do not mayStall are not
// probed: true at once.
[[nodiscard]] bool pathAnswers(const QString &path, int timeoutMs = PathAnswerMs,
                               const StopQuery &stopped = {});

// The program was asked to stop: every look-up waiting now gives up at once (later ones are
// waited for as before: the rest of a task list may go on after a first stop request). Called
// only once the stopped run is marked so (TStopRequests::Request), so that a look-up given up
// here reads as a stop to the run that waited for it.
void endPathProbes();

} // namespace kv::sys
