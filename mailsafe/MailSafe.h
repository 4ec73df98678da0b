#pragma once
// TMailSafe: what KvMailSafe does, without widgets. It holds the program's state (profile, task
// folder, main program, task settings) and runs the flows: the start-up checks, backup runs of
// the main program (interactive and unattended with "force"), restoring a profile and moving its
// mail data. Every message and question goes through the dialog service; choosing a folder or a
// profile and starting the main program go through replaceable hooks, so tests script them.
#include "foundation/files/FileIo.h"
#include "mailsafe/MailMove.h"
#include "mailsafe/MailSafeSettings.h"
#include "mailsafe/MailTask.h"
#include "taskeditor/model/MailProfiles.h"

#include <QPoint>
#include <QString>

#include <functional>

class QObject;

namespace kv {

struct TMailSafeHooks {
    // Starts CmdLine and waits: 0, the exit code | 0x20000000, or a system error code; throws
    // nothing: a start failure returns StartFailed with *Message set.
    std::function<int(const QString &CmdLine, QString *Message)> RunProcess;
    // The directory browser: the chosen folder, empty on Cancel.
    std::function<QString(const QString &Title, const QString &Start)> BrowseFolder;
    // The profile dialog (TSelectProfileDialog): true with AProfile chosen.
    std::function<bool(QPoint Pos, TProfileList &List, QString &AProfile)> ChooseProfile;
    // The file layer of the move; null: the real one.
    FileIo *MoveFiles = nullptr;
};

// RunProcess of the program: StartProcess and WaitForProcess without a time-out. After a stop
// signal (InstallStopSignals) it starts nothing, and a program it runs is told to stop and waited
// for.
[[nodiscard]] int StartAndWait(const QString &CmdLine, QString *Message);

// Stop requests, with and without window: SIGTERM, SIGINT and SIGHUP are passed on to the main
// program StartAndWait runs, which ends its run with exit code 5, so that a stopped KvMailSafe
// never leaves a backup running on its own.
void InstallStopSignals();
// The first stop signal received since InstallStopSignals, 0 when none.
[[nodiscard]] int StopSignal();
// For the window, whose event loops must end on a stop: calls AOnStop once, in the event loop of
// AContext's thread, after the first stop signal since InstallStopSignals (one received before
// the call too). The main program of a run under way is stopped by the signal itself.
void WatchStopSignals(QObject *AContext, std::function<void(int ASignal)> AOnStop);

// "Destination: No directory specified!", the message of a profile without backup directory.
[[nodiscard]] QString NoDestinationText();

// The result of RunProcess when the program could not be started.
inline constexpr int StartFailed = -1;

class TMailSafe
{
public:
    TMailSafe(const TMailSafeCommandLine &CmdLine, TMailSafeHooks Hooks);

    // Start-up without the window: folders, profiles (a move or a replacing restore a kill
    // interrupted finished or rolled back first, MoveNote), settings file, default profile.
    void Init(const QString &SettingsDir, const QString &DocumentsDir, const QString &AppFolder,
              const QString &MainProgram);

    // Messages: with the window visible at DialogPos; otherwise (unattended) at the default
    // position with the program's name, and to standard error and the event log as well.
    void ShowError(const QString &AText) const;
    bool CheckPrerequisites() const;
    bool RefreshProfile();
    bool SelectProfile(QString &AProfile);
    // Makes AProfile the chosen one: MailDir, task file names, task settings.
    void UseProfile(const QString &AProfile);

    // Runs the main program on the backup task: the exit code of the main program, or 1 when it
    // could not be started (no destination, folder not created, task not written, start failed).
    int StartBackup(const QString &ATaskFile, bool AForced);
    // Starts ACmdLine and reports its result; returns the main program's exit code (1 when it
    // could not be started or its code could not be read; 5 when a stop signal ended it, which
    // sets RunAborted; ARestore names the run a restore in that line).
    int RunMainProgram(const QString &ACmdLine, bool ARestore = false);
    // The unattended run: -1 without "force"; else the exit code the program ends with.
    int CheckForce();

    // Restores the profile from ABackupDir; true when the main program was started.
    bool RestoreMailData(const QString &ABackupDir);
    // Moves the profile's mail data to a folder chosen through BrowseFolder (MoveProfileFolder:
    // a kill at any step leaves a usable profile, and the next start finishes or rolls back).
    bool MoveMailData();
    // Tells what Init did with a move a kill had interrupted (MoveNote): an information box with
    // the window, else a line on standard error and in the system log. Nothing without one.
    void ReportMoveNote() const;

    // The desktop shortcut that starts an unattended backup of the profile through Target (the
    // program's own file): writes the task first; true when the ".desktop" file was written.
    bool CreateBackupShortcut(const QString &Target, const QString &Name, const QString &Description,
                              const QString &Options);

    // The backup folder made and the task file written for a shortcut or scheduled task to run;
    // a failure is shown. False then.
    [[nodiscard]] bool WriteTaskForLaterRuns();

    // Arguments of a scheduled task or shortcut: the profile, quoted when it holds a blank, and
    // the run options.
    [[nodiscard]] QString TaskArguments(const QString &RunOptions) const;
    [[nodiscard]] QString RunOptions(bool AForced) const;

    TMailSafeCommandLine CmdLine;
    TMailSafeHooks Hooks;
    TMailSafeSettings Settings;
    TMailTask Task;
    TProfileList ProfileList;
    QString IniName;
    QString JobDir;
    QString KvPath;
    QString TbApp;
    QString MailProfile;
    QString RealDir;
    QString BuTaskName;
    QString ReTaskName;
    QString UserPath;
    QString ProgVersDate;     // date text of the program file, for the information box
    QString KeptAside;        // where an unreadable settings file was put
    QString MoveNote;         // what start-up did with an interrupted move or restore; empty: none found
    bool MoveNoteIsError = false;
    QPoint DialogPos{-1, -1};
    bool ProfFound = false;
    bool Visible = false;     // the main window shows
    bool Changed = false;
    bool RunAborted = false;  // a stop signal ended a run of the main program
    bool OnTop = false;       // "Show always on top"
    int StatusMode = stCloseAuto;
    quint32 TaskSchedStatus = 0;  // the result of connecting the scheduler, for its error text

private:
    // Init's step: a move a kill interrupted is finished or rolled back, MoveNote says which.
    void recoverMove();
    // Init's step: a restore a kill interrupted while it replaced a folder is finished or rolled
    // back; MoveNote tells it as well.
    void recoverSwaps();
    [[nodiscard]] QString expandedBackupDir(const QString &Dir) const;
    [[nodiscard]] bool locateBackup(const QString &D, QString &Source, const QString &BackupDir);
    [[nodiscard]] bool selectRestoreSource(const QString &Start, QString &Source) const;
    [[nodiscard]] bool chooseOtherTarget(const QString &Title, QString &Target, bool &Clear) const;
};

} // namespace kv
