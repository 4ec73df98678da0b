#pragma once
// The entry of a verify task file: reads the task, opens the run log, starts the local or FTP
// run and turns a run that cannot start into its failure text, exit code, log and mail lines.
// The command line, the main window's task list and scheduled runs come through here.
#include "backup/context/RunLog.h"
#include "foundation/run/RunInterfaces.h"

#include <QString>

namespace kv {

struct TVerifyTask;

class TVerifyJob
{
public:
    TVerifyJob(TRunHost &AHost, TRunUi &AUi, TRunControl &AControl) : m_host(AHost), m_ui(AUi), m_control(AControl) {}

    void SetLogSettings(const RunLogSettings &ASettings) { m_logSettings = ASettings; }
    // "logmode:" of the command line (-1: none).
    int CmdProtMode = -1;
    // Compare workers that run at once (0: the program's "CopyWorkers", else by the processors).
    int ParallelFiles = 0;

    // Runs the verify task file ATaskFile. PMode: the log mode when the file has none; WtDel: the
    // seconds the end display waits; SelAction: the preselected after-run action. Sets the exit
    // code: 0, 3 (backup, reference or server not found), 4 (differences), 5 (cancelled), 6
    // (no backup location or reference folder given), 1 (task file missing).
    TBuResult StartVerify(const QString &ATaskFile, int PMode, int WtDel, int SelAction, TInteraction IaMode);
    // The same for a task the dialog holds (AJobName: its file, empty when it has none).
    TBuResult StartTask(const TVerifyTask &ATask, const QString &AJobName, int WtDel, TInteraction IaMode,
                        int SelAction = 0);

    // What the last run reported (its status, or why it did not start), and its log file.
    [[nodiscard]] const QString &OutcomeText() const { return m_outcome; }
    [[nodiscard]] const QString &LastLogFile() const { return m_logFile; }

private:
    TBuResult run(const TVerifyTask *ATask, const QString &ATaskFile, int WtDel, TInteraction IaMode);

    TRunHost &m_host;
    TRunUi &m_ui;
    TRunControl &m_control;
    RunLogSettings m_logSettings;
    QString m_outcome;
    QString m_logFile;
    int m_selAction = 0;
};

} // namespace kv
