// The mail report of the real program against an SMTP sink on 127.0.0.1.
#include "shell/tests/KelvexTestSupport.h"
#include "foundation/ini/IniFileUtils.h"
#include "transfer/net/KnownServers.h"
#include "transfer/net/TcpSocket.h"
#include "transfer/tests/SmtpSink.h"

#include <QRegularExpression>
#include <QScopeGuard>

#include <csignal>

#include <sys/types.h>

namespace {

using kvtest::SmtpSink;

// Fixture for the mail tests. Each test writes a task file, runs the real program on it as a
// separate process, and then judges the run by what the sink received, the log file, standard
// error and the exit code.
class KelvexMailTest : public kvtest::KelvexHome
{
protected:
    // Returns the job that the tests pass on the command line. The task has no login and sets no
    // SecureMode, so tests that need TLS, a password or a program before the backup call
    // backupTask() directly.
    QString mailTask(const QString &name, kv::TMailMode mode, quint16 port, const QStringList &sources)
    {
        return backupTask(name, sources, path("dest"), [mode, port](kv::BackupTask &t) {
            t.Settings.MailMode = mode;
            t.Settings.MailData.SMTP = "127.0.0.1";
            t.Settings.MailData.Port = port;
            t.Settings.MailData.Sender = "Backup";
            t.Settings.MailData.ReplyTo = "backup@example.org";
            // The "#" marks an address that is written to only after a run with errors: a clean
            // run has one recipient here, a failed one two.
            t.Settings.MailData.Recipients = "admin@example.org,#oncall@example.org";
            // The task name is the file name without its extension, so a clean run of daily.buj
            // gives the subject "daily: OK".
            t.Settings.MailData.Subject = "%taskname%: %status%";
            t.Settings.MailData.LogMode = kv::mmAlways;
        });
    }
};

TEST_F(KelvexMailTest, AlwaysSendsOneReportWithTheLogAttached)
{
    KV_REQUIRE_SMTP_SINK();
    SmtpSink sink;
    // The sink must be running before its port is written into the task, hence ASSERT and not
    // EXPECT.
    ASSERT_TRUE(sink.start());
    sourceTree(path("src"));
    const QString job = mailTask("daily.buj", kv::mmAlways, sink.port(), {path("src")});
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", job});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.out + result.err + text(defaultLog()));
    // Messages are numbered from 1. The count is asserted first because the checks below read
    // message 1.
    ASSERT_EQ(sink.messageCount(), 1) << qPrintable(text(defaultLog()));
    // The envelope shows who was really addressed. The run was clean, so the "#oncall" address
    // must be missing.
    EXPECT_EQ(sink.envelope(1)["to"].toArray().toVariantList(), QVariantList({QString("admin@example.org")}));
    const QJsonObject m = sink.parsed(1);
    EXPECT_EQ(m["subject"].toString(), "daily: OK") << qPrintable(QJsonDocument(m).toJson());
    EXPECT_EQ(m["from"].toString(), "Backup <backup@example.org>");
    const QJsonArray parts = m["parts"].toArray();
    // Part 0 is the report's text and part 1 the attached log; both are indexed below, so the
    // count has to be right first.
    ASSERT_EQ(parts.size(), 2);
    const QString body = parts[0].toObject()["text"].toString();
    EXPECT_TRUE(body.contains(" - Data backup\r\n  ==> Start: ")) << qPrintable(body);
    EXPECT_TRUE(body.contains("  Status: ")) << qPrintable(body);
    EXPECT_EQ(parts[1].toObject()["type"].toString(), "text/plain");
    const QString log = text(defaultLog());
    EXPECT_TRUE(log.contains("  ==> Mail notifications were sent to: admin@example.org")) << qPrintable(log);
}

TEST_F(KelvexMailTest, OnlyOnErrorsSendsForTheRunWithErrorsAlone)
{
    KV_REQUIRE_SMTP_SINK();
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    sourceTree(path("src"));
    const QString clean = mailTask("clean.buj", kv::mmError, sink.port(), {path("src")});
    const Run first = run(iniArgs() + QStringList{"-force", "-prompt:quiet", clean});
    ASSERT_EQ(first.exitCode, 0) << qPrintable(first.err + text(defaultLog()));
    // The sink stays up for the second run. As the clean run adds nothing, the failing run's
    // report is message 1.
    EXPECT_EQ(sink.messageCount(), 0);

    // One source exists and one does not, which is enough to turn the run into one with errors.
    const QString failing = mailTask("failing.buj", kv::mmError, sink.port(), {path("src"), path("no such folder")});
    const Run second = run(iniArgs() + QStringList{"-force", "-prompt:quiet", failing});
    EXPECT_NE(second.exitCode, 0);
    ASSERT_EQ(sink.messageCount(), 1) << qPrintable(text(defaultLog()));
    // A run with errors also reaches the recipients marked "#".
    EXPECT_EQ(sink.envelope(1)["to"].toArray().size(), 2);
    EXPECT_EQ(sink.parsed(1)["x-priority"].toString(), "2 (High)");
}

// A backup that its program before refuses is reported as such, not as cancelled by the user.
TEST_F(KelvexMailTest, ARunRefusedByItsProgramBeforeNamesTheCause)
{
    KV_REQUIRE_SMTP_SINK();
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    sourceTree(path("src"));
    const quint16 port = sink.port();
    const QString job = backupTask("refused.buj", {path("src")}, path("dest"), [port](kv::BackupTask &t) {
        t.Settings.MailMode = kv::mmAlways;
        t.Settings.MailData.SMTP = "127.0.0.1";
        t.Settings.MailData.Port = port;
        t.Settings.MailData.Sender = "Backup";
        t.Settings.MailData.ReplyTo = "backup@example.org";
        t.Settings.MailData.Recipients = "admin@example.org";
        t.Settings.MailData.Subject = "%taskname%: %status%";
        // /bin/false does nothing but end with a non-zero status, so the refusal needs no script
        // of its own.
        t.Settings.BuPreCmd = kv::TExternalProg{"/bin/false", 1, kv::WaitEnabled};
    });
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", job});
    EXPECT_EQ(result.exitCode, 4) << qPrintable(result.err + text(defaultLog()));
    // The refusal has to come before any copying, so the source folder must not even have been
    // created in the destination.
    EXPECT_FALSE(QFileInfo::exists(path("dest/src"))) << "nothing was backed up";
    ASSERT_EQ(sink.messageCount(), 1) << qPrintable(text(defaultLog()));
    const QJsonObject m = sink.parsed(1);
    const QString subject = m["subject"].toString();
    const QString body = m["parts"].toArray()[0].toObject()["text"].toString();
    // The missing first letter lets one check cover both "Canceled" and "canceled".
    EXPECT_FALSE(subject.contains("anceled")) << qPrintable(subject);
    EXPECT_TRUE(subject.contains("The program before the backup failed")) << qPrintable(subject);
    EXPECT_TRUE(body.contains("The program before the backup failed")) << qPrintable(body);
    EXPECT_FALSE(body.contains("Canceled by user")) << qPrintable(body);
    EXPECT_TRUE(text(defaultLog()).contains("The program before the backup failed"));
}

// A run its program before refused, whose report cannot go out either: the one line on standard
// error names the refusal first, then the report's failure.
TEST_F(KelvexMailTest, ARefusedRunWhoseReportFailsNamesTheRefusalFirst)
{
    // Declared outside the block because the number has to outlive the listener: the closing brace
    // ends the listener, and only then is the port closed for the run below.
    quint16 port = 0;
    {
        kv::net::TcpListener probe;   // a free port that nobody listens on once it closes
        ASSERT_TRUE(probe.listen("127.0.0.1"));
        port = probe.port();
    }
    sourceTree(path("src"));
    const QString job = backupTask("refused.buj", {path("src")}, path("dest"), [port](kv::BackupTask &t) {
        t.Settings.MailMode = kv::mmAlways;
        t.Settings.MailData.SMTP = "127.0.0.1";
        t.Settings.MailData.Port = port;
        t.Settings.MailData.Sender = "Backup";
        t.Settings.MailData.ReplyTo = "backup@example.org";
        t.Settings.MailData.Recipients = "admin@example.org";
        t.Settings.BuPreCmd = kv::TExternalProg{"/bin/false", 1, kv::WaitEnabled};
    });
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", job});
    EXPECT_EQ(result.exitCode, 4) << qPrintable(result.err + text(defaultLog()));
    // indexOf() gives -1 for a text that is not there, so both checks below are needed. The first
    // proves that the refusal is named; the second fails if the mail error is missing or comes
    // earlier.
    const qsizetype refusal = result.err.indexOf("The program before the backup failed");
    const qsizetype mail = result.err.indexOf(QString("Error during mail delivery (SMTP: 127.0.0.1:%1)").arg(port));
    EXPECT_GE(refusal, 0) << qPrintable(result.err);
    EXPECT_GT(mail, refusal) << qPrintable(result.err);
}

TEST_F(KelvexMailTest, UnreachableMailServerIsLoggedAndGivesExitCodeFour)
{
    quint16 port = 0;
    {
        kv::net::TcpListener probe;   // a free port that nobody listens on once it closes
        ASSERT_TRUE(probe.listen("127.0.0.1"));
        port = probe.port();
    }
    sourceTree(path("src"));
    // A closed port on the loopback address refuses the connection, so the mailer fails without
    // waiting for a time-out.
    const QString job = mailTask("daily.buj", kv::mmAlways, port, {path("src")});
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", job});
    EXPECT_EQ(result.exitCode, 4) << qPrintable(result.err + text(defaultLog()));
    // treeDifference() gives an empty text for equal trees. Exit code 4 therefore comes from the
    // undelivered report alone, not from the copying.
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "") << "the backup itself is complete";
    const QString log = text(defaultLog());
    EXPECT_TRUE(log.contains(QString("  *** Error during mail delivery (SMTP: 127.0.0.1:%1)").arg(port))) << qPrintable(log);
}

// A report that cannot be sent says why, in the run's log at its default level and in the one
// line on standard error, whatever the reason.
TEST_F(KelvexMailTest, AFailedReportTellsItsReasonInTheLogAndOnStandardError)
{
    KV_REQUIRE_SMTP_SINK();
    // This sink speaks TLS with a self-signed certificate, which the second row must see refused.
    SmtpSink tlsSink;
    ASSERT_TRUE(tlsSink.start({"--tls"}));
    quint16 closed = 0;
    {
        kv::net::TcpListener probe;   // a free port that nobody listens on once it closes
        ASSERT_TRUE(probe.listen("127.0.0.1"));
        closed = probe.port();
    }
    // One row per cause of failure. Every text in reason must turn up both in the log and on
    // standard error.
    const struct Row {
        const char *name;
        quint16 port;
        kv::TSecTransfer security;
        QStringList reason;
    } rows[] = {
        {"connection refused", closed, kv::stNone, {QString("Connection to 127.0.0.1:%1 refused").arg(closed)}},
        {"self-signed server not trusted", tlsSink.port(), kv::stRequired,
         {"The certificate of 127.0.0.1 was not accepted: self-signed certificate", "SmtpUnverified=1"}},
    };
    sourceTree(path("src"));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The log is removed before each run so that a line left by the previous row cannot
        // satisfy the checks.
        QFile::remove(defaultLog());
        const QString job = backupTask("daily.buj", {path("src")}, path("dest"), [&r](kv::BackupTask &t) {
            t.Settings.MailMode = kv::mmAlways;
            t.Settings.MailData.SMTP = "127.0.0.1";
            t.Settings.MailData.Port = r.port;
            // The security mode differs by row, which is why the task is built here and not with
            // mailTask().
            t.Settings.MailData.SecureMode = r.security;
            t.Settings.MailData.Sender = "Backup";
            t.Settings.MailData.ReplyTo = "backup@example.org";
            t.Settings.MailData.Recipients = "admin@example.org";
        });
        const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", job});
        EXPECT_EQ(result.exitCode, 4) << qPrintable(result.err + text(defaultLog()));
        const QString heading = QString("Error during mail delivery (SMTP: 127.0.0.1:%1)").arg(r.port);
        const QString log = text(defaultLog());
        EXPECT_TRUE(log.contains("  *** " + heading)) << qPrintable(log);
        const QString &said = result.err;
        for (const QString &part : r.reason) {
            // In the log the reason stands on an indented "- " line of its own. [^\n]* cannot
            // cross a line end, so the text must be on that very line.
            EXPECT_TRUE(log.contains(QRegularExpression("\\n      - [^\\n]*" + QRegularExpression::escape(part))))
                << qPrintable(log);
            // On standard error the heading and its reason must share one line. Both are escaped
            // because the heading's parentheses and dots would otherwise act as pattern
            // characters.
            EXPECT_TRUE(said.contains(QRegularExpression(QRegularExpression::escape(heading) + ": [^\\n]*"
                                                         + QRegularExpression::escape(part))))
                << qPrintable(said);
        }
    }
    // The certificate is refused before any message is handed over, so the sink must have stayed
    // empty.
    EXPECT_EQ(tlsSink.messageCount(), 0);
}

// "Accept an unverified server certificate" accepts the certificate the first run met, not any
// certificate for good: another one at that address (another key, another host) does not get the
// login, and every run names the fingerprint it accepted.
TEST_F(KelvexMailTest, AnAcceptedUnverifiedCertificateIsPinnedAndAnotherOneRefused)
{
    KV_REQUIRE_SMTP_SINK();
    // The setting belongs to the program's ini file, not to the task, and has to be there before
    // the first run.
    ASSERT_FALSE(kv::WriteIniBool(path("kv/Kelvex.ini"), "Config", "SmtpUnverified", true).failed());
    const QString known = path("kv/KnownSmtpServers.txt");
    sourceTree(path("src"));
    // Each call writes daily.buj anew for the given port, so the same task can be pointed at the
    // first server and later at the other one.
    auto task = [&](quint16 port) {
        return backupTask("daily.buj", {path("src")}, path("dest"), [port](kv::BackupTask &t) {
            t.Settings.MailMode = kv::mmAlways;
            t.Settings.MailData.SMTP = "127.0.0.1";
            t.Settings.MailData.Port = port;
            t.Settings.MailData.SecureMode = kv::stRequired;
            t.Settings.MailData.Username = "alice";
            t.Settings.MailData.Password = "secret";
            t.Settings.MailData.Sender = "Backup";
            t.Settings.MailData.ReplyTo = "backup@example.org";
            t.Settings.MailData.Recipients = "admin@example.org";
        });
    };
    SmtpSink first;
    ASSERT_TRUE(first.start({"--tls", "--auth"}));
    // The first round meets a server without a recorded fingerprint, the second finds the one
    // recorded by the first. Both must deliver, and both must name the fingerprint in the log.
    for (const char *round : {"first accepted", "same certificate again"}) {
        SCOPED_TRACE(round);
        QFile::remove(defaultLog());
        const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task(first.port())});
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
        // A SHA-256 value has 32 bytes: one pair of hex digits and 31 more, each after a colon.
        EXPECT_TRUE(text(defaultLog()).contains(QRegularExpression("is not verified \\(self-signed certificate\\); accepted by "
                                                                   "[^\\n]*SHA-256 fingerprint[^\\n]*[0-9A-F]{2}(:[0-9A-F]{2}){31}")))
            << qPrintable(text(defaultLog()));
    }
    EXPECT_EQ(first.messageCount(), 2);
    const QString pinned = QString::fromUtf8(kvtest::readFile(known));
    // An entry is host, colon, port, a space and the fingerprint. The space in the expected text
    // ends the port, so a longer number with the same first digits does not match.
    ASSERT_TRUE(pinned.startsWith(QString("127.0.0.1:%1 ").arg(first.port()))) << qPrintable(pinned);

    // Another server answers at a pinned address: its certificate is not the one accepted.
    SmtpSink other;
    // Called before start() so that this sink comes up with a certificate other than the first
    // one's.
    other.useOwnCertificate();
    ASSERT_TRUE(other.start({"--tls", "--auth"}));
    const QString fingerprint = pinned.section(u' ', 1).trimmed();
    // Pins go by host and port. Recording the first server's fingerprint for the second one's port
    // makes it look as if the server at a known address had been exchanged.
    ASSERT_TRUE(kv::net::recordFingerprint(known, "127.0.0.1", other.port(), fingerprint));
    QFile::remove(defaultLog());
    const Run refused = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task(other.port())});
    EXPECT_EQ(refused.exitCode, 4) << qPrintable(refused.err + text(defaultLog()));
    EXPECT_EQ(other.messageCount(), 0);
    // Checked besides the message count, because a login could reach the server without a message
    // following it.
    EXPECT_EQ(other.record(), "") << "the login went to a server with another certificate";
    const QString changed = QString("The certificate of 127.0.0.1:%1 has changed").arg(other.port());
    EXPECT_TRUE(text(defaultLog()).contains(changed)) << qPrintable(text(defaultLog()));
    EXPECT_TRUE(refused.err.contains(changed)) << qPrintable(refused.err);
    EXPECT_EQ(kv::net::knownFingerprint(known, "127.0.0.1", other.port()), fingerprint) << "a refusal changes no pin";
}

// A server that takes the connection and never answers: a stop request while the report goes out
// ends the program at once, with exit code 5, not after the mailer's time-outs (30 s each).
TEST_F(KelvexMailTest, AStopWhileTheServerDoesNotAnswerEndsTheProgramAtOnce)
{
    // The listener lets the connection come about, but the test never sends the SMTP greeting, so
    // the mailer is left waiting for it.
    kv::net::TcpListener silent;
    ASSERT_TRUE(silent.listen("127.0.0.1"));
    sourceTree(path("src"));
    const QString job = mailTask("daily.buj", kv::mmAlways, silent.port(), {path("src")});
    // The process is driven by hand instead of through run(), as the signal has to be sent while
    // the program is still busy.
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + QStringList{"-force", "-prompt:quiet", job});
    ASSERT_TRUE(process.waitForStarted(kvtest::scaledMs(10000)));
    // A failed ASSERT leaves the test early, and the program could still be running then. The
    // guard is declared after the process, so it runs before the process object is destroyed.
    const auto killLeft = qScopeGuard([&] {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    });
    // Keeps the connection open until the test ends. If it were closed, the mailer would see a
    // lost connection instead of a silent server.
    kv::net::TcpSocket held;
    // Once the connection is accepted, the program has reached its report, so the signal hits the
    // mailer and not the copying.
    ASSERT_TRUE(silent.accept(held, kvtest::scaledMs(60000))) << "the report never connected";
    (void)kvtest::signalProgram(process, SIGTERM);
    // 10 s is well below one mailer time-out of 30 s, so simply waiting that out does not pass.
    ASSERT_TRUE(kvtest::waitForEnd(process, 10000)) << "still waiting for the server";
    const QString out = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    // A process that dies from the signal itself counts as a crash exit in Qt. NormalExit shows
    // that the program handled SIGTERM and ended on its own.
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << qPrintable(out);
    EXPECT_EQ(process.exitCode(), 5) << qPrintable(out + text(defaultLog()));
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "") << "the backup itself is complete";
}

} // namespace

namespace {

// Adds nothing to KelvexHome; it only gives the test below a suite name of its own.
class KelvexProgramAfterVerdictTest : public kvtest::KelvexHome
{
};

// A program after the backup that fails gives the run one verdict, a run with errors: exit code,
// the log's status, the end display's heading, the mail's subject and priority, the recipients
// of "Only on errors" and those marked "#", and the task's LastResult. One that succeeds, or
// whose failure the task ignores, leaves a clean run clean.
TEST_F(KelvexProgramAfterVerdictTest, AFailedProgramAfterTheBackupIsOneVerdictEverywhere)
{
    KV_REQUIRE_SMTP_SINK();
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    sourceTree(path("src"));
    const QString script = path("scripts/after.sh");
    // The script ends with the code given as its argument, or sleeps for 30 s. With exec the sleep
    // takes the shell's place, so ending that one process leaves no child behind.
    kvtest::writeFile(script, "#!/bin/sh\nif [ \"$1\" = sleep ]; then exec sleep 30; fi\nexit \"$1\"\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner);
    struct Row {
        const char *name;
        QString command;
        int conditions;
        int wait;           // besides WaitEnabled
        bool failed;
        QString logLine;    // the program's own log line
    };
    // Quoted so that a space in the path cannot split the command. The log repeats the command
    // with its quotes, so the expected lines are built from the same text.
    const QString quoted = '"' + script + '"';
    // Three rows fail and three stay clean. The wait value carries the limit in seconds, so 1 ends
    // the 30 s sleep after 1 s. A time-out is ignored through a wait flag, an exit code through
    // the conditions.
    const std::vector<Row> rows = {
        {"exit code", quoted + " 3", 0, 0, true, "  ### Error executing: " + quoted + " 3 -> Returned errorlevel = 3"},
        {"not found", '"' + path("scripts/gone.sh") + '"', 0, 0, true, "  ### External program not found: "},
        {"time-out", quoted + " sleep", 0, 1, true,
         "  ### Time out executing external program: " + quoted + " sleep -> after.sh was ended after 1 s"},
        {"time-out ignored", quoted + " sleep", 0, 1 | kv::WaitIgnoreTimeout, false,
         "  ### Time out executing external program: " + quoted + " sleep -> after.sh was ended after 1 s"},
        {"exit code ignored", quoted + " 3", kv::ErrorLevelIgnoreCode, 0, false,
         "  ### External program (" + quoted + " 3) returned accepted errorlevel: 3"},
        {"success", quoted + " 0", 0, 0, false, "  ### External program was successful: " + quoted + " 0"},
    };
    const quint16 port = sink.port();
    // Reports expected so far. One sink serves all rows, so the count grows with each failing row
    // and is also the number of the newest message.
    int mails = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString job = backupTask("after.buj", {path("src")}, path("dest"), [&](kv::BackupTask &t) {
            t.Settings.MailMode = kv::mmError;
            t.Settings.MailData.SMTP = "127.0.0.1";
            t.Settings.MailData.Port = port;
            t.Settings.MailData.Sender = "Backup";
            t.Settings.MailData.ReplyTo = "backup@example.org";
            // The only address is marked "#", so a report can go out only if the mailer too takes
            // the run for one with errors.
            t.Settings.MailData.Recipients = "#oncall@example.org";
            t.Settings.MailData.Subject = "%taskname%: %status%";
            t.Settings.BuPostCmd = kv::TExternalProg{row.command, row.conditions, kv::WaitEnabled | row.wait};
        });
        QFile::remove(defaultLog());
        // The delayed prompt mode without a display: the end display is written to standard output.
        const Run result = run(iniArgs() + QStringList{"-force", "-prompt:delay", job});
        const QString log = text(defaultLog());
        EXPECT_EQ(result.exitCode, row.failed ? 4 : 0) << qPrintable(result.err + log);
        EXPECT_TRUE(log.contains(row.logLine)) << qPrintable(log);
        const QString status = row.failed ? QStringLiteral("External program failed") : QStringLiteral("OK");
        EXPECT_TRUE(log.contains("  Status: " + status + " - Elapsed time: ")) << qPrintable(log);
        const QString heading = row.failed ? QStringLiteral("Backup finished with errors: External program failed - ")
                                           : QStringLiteral("Backup completed: ");
        EXPECT_TRUE(result.out.contains(heading)) << qPrintable(result.out.right(800));
        // The program writes its result back into the task file, which is read here as an ini
        // file; -1 stands for a missing entry.
        EXPECT_EQ(kv::TMemIniFile(job).ReadInteger("Global", "LastResult", -1), row.failed ? int(kv::brError) : int(kv::brOK));
        // The count must not have moved: a clean run, or one whose failure is ignored, is no
        // reason for a report in mmError mode. The checks on the message are skipped.
        if (!row.failed) {
            EXPECT_EQ(sink.messageCount(), mails) << "a clean run sends no mail \"Only on errors\"";
            continue;
        }
        ++mails;
        ASSERT_EQ(sink.messageCount(), mails) << qPrintable(log);
        EXPECT_EQ(sink.envelope(mails)["to"].toArray().toVariantList(), QVariantList({QString("oncall@example.org")}));
        const QJsonObject m = sink.parsed(mails);
        // The subject carries the same status text as the log and the end display: after.buj gives
        // "after: External program failed".
        EXPECT_EQ(m["subject"].toString(), "after: External program failed") << qPrintable(QJsonDocument(m).toJson());
        EXPECT_EQ(m["x-priority"].toString(), "2 (High)");
        EXPECT_FALSE(log.contains("No recipients specified")) << qPrintable(log);
    }
}

} // namespace
