// Lists of verify and cleanup task files as the command line and the tools page hand them over:
// quoted fields (a path may hold a comma), a missing file reported with its kind's event id in
// the system log of a quiet run, and the next task run all the same.
#include "platform/EventLog.h"
#include "restore/cleanup/CleanupTask.h"
#include "restore/verify/VerifyTask.h"
#include "shell/BackupRunEntries.h"
#include "shell/CommandLine.h"
#include "shell/ExitCode.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

class ListRecordingMessages : public TRunMessages
{
public:
    void ShowError(const QString &AText, TInteraction) override { Errors << AText; }
    void ShowInfo(const QString &) override {}
    QStringList Errors;
};

// Each kind gets a list of two files, one that exists in a folder with a comma in its name and one
// that is missing. The missing one must be reported once on both ways, and must not keep the other
// from running.
TEST(RunEntryLists, QuotedTasksRunAndAMissingOneGoesToTheSystemLog)
{
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    kvtest::writeFile(data + "/a.txt", "alpha");
    QDir().mkpath(dir.filePath("with, comma"));
    const QString verifyFile = dir.filePath("with, comma/v.vfj");
    {
        TVerifyTask t;
        t.Origin = false;
        t.VerifyMode = vlSingle;
        t.Source = data;
        // Source and destination are the same folder, so the comparison finds no differences.
        t.DestDir = data;
        t.ProtMode = 3;
        t.TaskLogName = dir.filePath("verify.log");
        ASSERT_TRUE(t.WriteTaskFile(verifyFile));
    }
    const QString cleanupFile = dir.filePath("with, comma/c.cuj");
    {
        TCleanupTask t;
        // The cleanup works on an empty folder made just for it, so there is nothing to delete.
        t.Directory = dir.filePath("empty");
        QDir().mkpath(t.Directory);
        t.Mode = 0;
        t.LogFile = 3;
        ASSERT_TRUE(SaveCleanupTask(cleanupFile, t));
    }
    struct Row {
        const char *kind;
        QString task, missing, eventId;
    } rows[] = {{"verify", verifyFile, dir.filePath("gone.vfj"), "C0000014"},
                {"cleanup", cleanupFile, dir.filePath("gone.cuj"), "C0000010"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        QStringList logged;
        // The sink holds a reference to logged, which lives for one round of the loop, so it has
        // to be taken out again before the round ends.
        sys::setSyslogSink([&](const QString &ident, int, const QString &message) { logged << ident + u'|' + message; });
        ListRecordingMessages messages;
        TStartOptions options;
        TEndState end;
        TConsoleRunDisplay display;
        TProgramRunServices services(dir.filePath("settings"));
        TBackupRunEntries runs(messages, options, end, display, services);
        // The first path is quoted and the second bare, as in "/tmp/x/with,
        // comma/v.vfj",/tmp/x/gone.vfj. Split at every comma, it would give three names and more
        // than one error.
        const QString list = u'"' + r.task + QStringLiteral("\",") + r.missing;
        const TBuResult result = QLatin1String(r.kind) == QLatin1String("verify") ? runs.RunVerifyTaskList(list, 0, iaQuiet)
                                                                                  : runs.RunCleanupTaskList(list, 0, iaQuiet);
        sys::setSyslogSink({});
        // A missing file alone does not make the result brError; it shows in the exit code of the
        // end state, checked below.
        EXPECT_NE(result, brError);
        EXPECT_EQ(messages.Errors, QStringList{QStringLiteral("File\r\n\"%1\"\r\nnot found!").arg(r.missing)})
            << "the quoted task is found and runs";
        // Exactly one entry, so the task that ran added nothing to the system log.
        ASSERT_EQ(logged.size(), 1);
        EXPECT_TRUE(logged[0].contains(r.eventId, Qt::CaseInsensitive)) << logged[0].toStdString();
        EXPECT_TRUE(logged[0].contains(r.missing));
        EXPECT_EQ(end.ExitCode, ecTaskNotFound);
    }
    // The log file is written only by the run itself, which proves more than the lack of an error
    // message.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("verify.log"))) << "the verify task in the folder with a comma ran";
}

} // namespace
