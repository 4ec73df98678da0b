#pragma once
// The mail report of a run (backup, restore, verify, cleanup): body lines collected while the
// run logs, and after the run a mail to the task's recipients with the run's log attached
// (plain, zipped, or zipped with a password) and further files, as the task's mail settings
// say.
//
// Changes to the suite's report:
// - The zipped log and the measured message are written to a private folder made for the send
//   in the program's temporary folder (unique names, mode 0700), removed afterwards.
// - The further attachments are read as the list the mail dialog writes (quoted names whole).
// - A report that cannot be sent is logged with each reason at the default level (not only at
//   level 3: an unattended run's log is all that tells why), and FailureText() gives the heading
//   with the reasons for the one line a run without a window ends with; the caller decides what
//   a failure means for the exit code (the backup run sets 4 when it had none).
#include "backup/context/RunLog.h"
#include "foundation/program/BuConsts.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/RunInterfaces.h"
#include "transfer/MailData.h"
#include "transfer/Mailer.h"

#include <QDateTime>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace kv {

class TMailReport
{
public:
    enum class TOutcome {
        NotDue,         // the mode sends nothing for this run
        NoRecipients,   // every recipient was left out by its mark
        Sent,
        Failed,         // the mailer reported errors (logged)
    };

    TMailReport(RunLog &Log, TRunUi &Ui);
    ~TMailReport();
    TMailReport(const TMailReport &) = delete;
    TMailReport &operator=(const TMailReport &) = delete;

    // With mm <> mmNone: the body starts anew with the product and version line (and Action)
    // and "  ==> Start: " + dt + " - " + AText.
    void InitMail(TMailMode mm, const QDateTime &dt, const QString &Action, const QString &AText);
    // With mm <> mmNone: one body line.
    void AddToMail(TMailMode mm, const QString &AText);

    // Sends the report after the run (see the class comment). ATask is the task file (its name
    // gives %taskname%), ASubj the subject text before the start time ("Backup on "), AText the
    // summary added to the body, AStat the status line ("  Status: OK"). Never throws.
    TOutcome SendMail(TMailMode mm, const TMailData &AMailData, const QDateTime &ATime, const QDateTime &ETime,
                      const QString &ATask, const QString &ASubj, const QString &AText, const QString &AStat,
                      bool Error, TInteraction IaMode, const TProgramEnvironment &Environment);

    // The mailer of the report (tests set time-outs here).
    TmMailer &Mailer() { return *m_mailer; }
    // After a send that failed: "Error during mail delivery (SMTP: %s:%u)" and ": " with the
    // reasons, separated by "; "; empty after any other outcome.
    [[nodiscard]] const QString &FailureText() const { return m_failure; }

    // The subject template with its placeholders expanded (case-insensitive).
    [[nodiscard]] static QString ExpandSubject(const QString &Template, const QString &Task, const QString &UserName,
                                               const QString &ComputerName, const QDateTime &Start,
                                               const QDateTime &End, const QString &Status);
    // The recipient list of a run: "*" entries left out, "#" entries only with Error (the mark
    // removed), "%username%" replaced; joined by ",".
    [[nodiscard]] static QString RunRecipients(const QString &Recipients, bool Error, const QString &UserName);

private:
    // The mailer's begin, progress and end events; only writing counts. The progress goes to
    // the status window while it shows.
    void MailStart(TWorkMode AWorkMode, qint64 AWorkCountMax);
    void MailProgress(TWorkMode AWorkMode, qint64 AWorkCount);
    void MailEnd(TWorkMode AWorkMode);
    // The attachments of the report: the log (zipped into Work with the task's zip mode) and the
    // task's own files; a log that cannot be zipped is a log line, the mail goes without it.
    void attachFiles(const TMailData &AMailData, bool AttachLog, const QTemporaryDir &Work);
    // The log lines (and with IaMode asking, the error box) of a send that succeeded (Ok) or not.
    void logSendResult(bool Ok, const TMailData &AMailData, const QString &Recipients, TInteraction IaMode);

    RunLog &m_log;
    TRunUi &m_ui;
    std::unique_ptr<TmMailer> m_mailer;
    qint64 m_size = 0;           // MSize: the message being sent
    bool m_showProgress = false; // the status window shows
    QString m_failure;
};

} // namespace kv
