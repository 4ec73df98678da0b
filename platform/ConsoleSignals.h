#pragma once
// A program whose console went away keeps running, as a Windows program does: a write to a pipe
// nobody reads any more (the launcher that started it has ended, a terminal closed) fails with
// EPIPE instead of ending the process with SIGPIPE. Programs started by ChildProcess get the
// default disposition back.

namespace kv::sys {

// Called first thing in main() of the programs that run backups unattended.
void KeepRunningWithoutConsole();

} // namespace kv::sys
