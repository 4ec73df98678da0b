#pragma once
// The failure counter of the program ini file (key ErrorCount of section Config): the failed runs
// not yet acknowledged. Every program that runs backups (the window, a console or scheduled run,
// a child of a batch) changes it in the file at once, under a lock on the settings folder, so
// that one program's change never overwrites another's; the window shows what the file holds.
#include <QString>

namespace kv {

// Holds the lock on the folder of the ini file IniName while it lives (no lock when the folder
// cannot be opened: the change goes ahead unguarded). Every writer of the counter's section takes it.
class TSettingsLock
{
public:
    explicit TSettingsLock(const QString &IniName);
    ~TSettingsLock();
    TSettingsLock(const TSettingsLock &) = delete;
    TSettingsLock &operator=(const TSettingsLock &) = delete;

private:
    int m_fd = -1;
};

// The counter as the file holds it (0 when the file or the key is missing).
[[nodiscard]] int ReadFailureCounter(const QString &IniName);
// One more failed run; nothing when IniName is empty. False when the file cannot be written.
bool RaiseFailureCounter(const QString &IniName);
// The failures acknowledged: the counter is 0. False when the file cannot be written.
bool ResetFailureCounter(const QString &IniName);

} // namespace kv
