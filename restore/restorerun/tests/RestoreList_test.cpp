// A list of restore task files as the command line and the tools page run it: quoted fields, a
// missing file reported (to the system log in a quiet run) and passed over.
#include "foundation/run/RunControl.h"
#include "foundation/run/ScriptedRunUi.h"
#include "platform/EventLog.h"
#include "restore/restorerun/RestoreEntry.h"
#include "restore/restorerun/RestoreTask.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Runs a comma-separated list of three restore tasks, the middle one missing, once quietly and
// once in another mode, and checks where the missing file is reported and that the other two still
// restore. This helper writes the task files, which restore one backup into different folders, and
// returns the path for building the list.
QString restoreTask(const QString &AFile, const QString &ASource, const QString &ADest)
{
    TRestoreTask t;
    t.Source = ASource;
    t.DestDir = ADest;
    t.Overwrite = 0;
    t.Date = QDate::currentDate();
    EXPECT_TRUE(WriteRestoreTask(AFile, t));
    return AFile;
}

TEST(RestoreListTest, AMissingFileGoesToTheSystemLogAndTheNextOneRuns)
{
    QTemporaryDir dir;
    const QString backup = dir.filePath("backup");
    kvtest::writeFile(backup + "/a.txt", "alpha");
    kvtest::writeFile(backup + "/sub/b.txt", "beta");
    QDir().mkpath(dir.filePath("with, comma"));
    const QString a = restoreTask(dir.filePath("a.rsj"), backup, dir.filePath("out-a"));
    // The comma in this path is why the list puts it in quotes: without them it would be split
    // after "with".
    const QString b = restoreTask(dir.filePath("with, comma/b.rsj"), backup, dir.filePath("out-b"));
    const QString missing = dir.filePath("missing.rsj");

    struct Row {
        TInteraction mode;
        bool toLog;
    } rows[] = {{iaQuiet, true}, {iaDelay, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.mode));
        // Removed before each mode, so that the files read below come from this run and not from
        // the one before.
        QDir(dir.filePath("out-a")).removeRecursively();
        QDir(dir.filePath("out-b")).removeRecursively();
        QStringList logged, reports;
        // The sink refers to a local of this pass, so it is taken back right after the run, before
        // that local goes out of scope.
        sys::setSyslogSink([&](const QString &ident, int, const QString &message) { logged << ident + u'|' + message; });
        TScriptedRunUi ui;
        TRunControl control;
        TRunHost host;
        (void)RunRestoreTaskList(a + u',' + missing + QStringLiteral(",\"") + b + u'"', r.mode, ui, control, host,
                                 [&](const QString &text) { reports << text; });
        sys::setSyslogSink({});
        EXPECT_EQ(kvtest::readFile(dir.filePath("out-a/sub/b.txt")), "beta");
        // This task stands after the missing one, so its restored file proves that the list went
        // on.
        EXPECT_EQ(kvtest::readFile(dir.filePath("out-b/a.txt")), "alpha");
        const QString notFound = QStringLiteral("File\r\n\"%1\"\r\nnot found!").arg(missing);
        if (r.toLog) {
            // Exactly one entry: the two tasks that ran add nothing to the system log.
            ASSERT_EQ(logged.size(), 1);
            EXPECT_TRUE(logged[0].contains(QStringLiteral("C000000F"), Qt::CaseInsensitive)) << logged[0].toStdString();
            EXPECT_TRUE(logged[0].contains(missing));
        } else {
            EXPECT_TRUE(logged.isEmpty());
        }
        // The caller's report says it in every mode (on the console: standard error).
        EXPECT_TRUE(reports.contains(notFound));
        EXPECT_EQ(host.ExitCode(), 1); // the missing task
    }
}

} // namespace
