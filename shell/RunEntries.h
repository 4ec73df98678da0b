#pragma once
// The runs that the start dispatch starts: the backup run of one task file and the restore,
// verify and cleanup task lists. They are reached through this interface so that the program
// shell does not depend on how (or whether) a run is built in: a run that is not part of this
// program ends with a clear message and a non-zero exit code, never with a silent success.
#include "backup/context/RunPlan.h"
#include "foundation/program/BuConsts.h"
#include "shell/ExitCode.h"

#include <QString>
#include <QThread>

namespace kv {

class TRunEntries
{
public:
    virtual ~TRunEntries() = default;

    // Runs the backup task ATaskPath. Nr is the number (from 1) of the automatic backup the file
    // belongs to, else 0. Sets the program's exit code; returns the run's result (brError when
    // it failed, brRepeat to be called again, or the after-run action chosen at its end).
    // AAuto: the automatic backup's schedule and last run, going in; the run's last cycle step
    // and start time coming out.
    virtual TBuResult DoBackupJob(int Nr, TInteraction InterAct, QThread::Priority Priority,
                                  const QString &ATaskPath, TAutoRunInfo *AAuto = nullptr) = 0;
    // The status of the last backup run: anything but bsOK (the user cancelled the whole list)
    // stops the remaining tasks of a list.
    [[nodiscard]] virtual TBuStatus BuStatus() const { return bsOK; }
    // A run is in progress (its display pumps the event loop, so timers may fire meanwhile).
    [[nodiscard]] virtual bool RunActive() const { return false; }
    // Each runs the task files of the comma list ATasks (default extension "rsj", "vfj", "cuj",
    // relative to the task folder). SelAction is the preselected after-run action.
    virtual TBuResult RunRestoreTaskList(const QString &ATasks, int SelAction, TInteraction IaMode) = 0;
    virtual TBuResult RunVerifyTaskList(const QString &ATasks, int SelAction, TInteraction IaMode) = 0;
    virtual TBuResult RunCleanupTaskList(const QString &ATasks, int SelAction, TInteraction IaMode) = 0;
};

// Where the runs' messages go (an error box of the main window, the console).
class TRunMessages
{
public:
    virtual ~TRunMessages() = default;
    // An error the user must see. ADelay: seconds after which an unattended box closes itself
    // (0: it waits). Quiet runs report through the event log instead of a box.
    virtual void ShowError(const QString &AText, TInteraction AInterAct) = 0;
    // A line of information (what was started, where the log went).
    virtual void ShowInfo(const QString &AText) = 0;
    // The one line with which a run that did not succeed ends: the run showed its own end
    // already, so this is for logs and scripts, never a second box.
    virtual void ShowRunOutcome(const QString &AText) { ShowError(AText, iaPrompt); }
};

// The entries of a program without these runs: each reports that the run is not available in this
// program through Messages and ends with exit code 5 and brError.
class TUnavailableRunEntries : public TRunEntries
{
public:
    TUnavailableRunEntries(TRunMessages &AMessages, TEndState &AEnd) : m_messages(AMessages), m_unavailableEnd(AEnd) {}

    TBuResult DoBackupJob(int Nr, TInteraction InterAct, QThread::Priority Priority, const QString &ATaskPath,
                          TAutoRunInfo *AAuto = nullptr) override;
    TBuResult RunRestoreTaskList(const QString &ATasks, int SelAction, TInteraction IaMode) override;
    TBuResult RunVerifyTaskList(const QString &ATasks, int SelAction, TInteraction IaMode) override;
    TBuResult RunCleanupTaskList(const QString &ATasks, int SelAction, TInteraction IaMode) override;

protected:
    [[nodiscard]] TRunMessages &messages() const { return m_messages; }

private:
    TBuResult unavailable(const QString &AWhat, const QString &ATasks, TInteraction AInterAct);

    TRunMessages &m_messages;

    TEndState &m_unavailableEnd;
};

} // namespace kv
