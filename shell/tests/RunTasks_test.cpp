/*
 * Drives TRunTasks with a shell script in place of the program. A test pauses the runner, adds
 * task files, lifts the pause and waits until Terminated reports the end, processing events
 * meanwhile. The script logs its arguments and then waits for a release file, so the test decides
 * when children may end, and the content of a task file decides their exit code.
 */
#include "shell/RunTasks.h"

#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

using namespace kv;

namespace {

// A child that records its arguments, then waits for its release file and ends with the exit code
// named in its task file.
class RunTasksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The empty loop over the arguments leaves the last one, the task file, in $last, and its
        // content becomes the exit code. Appending keeps the lines of children that run side by
        // side.
        kvtest::writeFile(path("child.sh"), "#!/bin/sh\n"
                                            "echo \"$*\" >> \"$(dirname \"$0\")/started.log\"\n"
                                            "while [ ! -e \"$(dirname \"$0\")/release\" ]; do sleep 0.05; done\n"
                                            "for last; do :; done\n"
                                            "exit $(cat \"$last\")\n");
        QFile::setPermissions(path("child.sh"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString task(const QString &name, int exitCode)
    {
        kvtest::writeFile(path(name), QByteArray::number(exitCode));
        return path(name);
    }
    QStringList started() const
    {
        // No log yet means that no child has started.
        if (!QFile::exists(path("started.log")))
            return {};
        QStringList lines = QString::fromUtf8(kvtest::readFile(path("started.log"))).split('\n', Qt::SkipEmptyParts);
        lines.sort(); // the children write in whatever order they get to it
        return lines;
    }
    // The runner learns of its children's ends through its events: kvtest::waitUntil processes them.
    static void waitUntil(const std::function<bool()> &done) { (void)kvtest::waitUntil(done); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(RunTasksTest, ChildrenAreNumberedInListOrderAndTheirCodesKept)
{
    TRunTasks runTasks(path("child.sh") + " -force -noaction");
    // Held back until the list is complete, so that the runner cannot finish between two
    // additions.
    runTasks.SetPaused(true);
    runTasks.AddTask(task("a.buj", 0));
    runTasks.AddTask(task("b b.buj", 4));
    runTasks.AddTask(path("A.BUJ")); // the same task in other case: not added again
    runTasks.AddTask(task("c.buj", 0));
    runTasks.SetPaused(false);
    // All three are seen before the release file exists, so the children run at the same time and
    // not one after another.
    waitUntil([&] { return started().size() == 3; });
    EXPECT_EQ(started(), (QStringList{"-force -noaction -xinst:1 " + path("a.buj"),
                                      "-force -noaction -xinst:2 " + path("b b.buj"),
                                      "-force -noaction -xinst:3 " + path("c.buj")}));
    EXPECT_FALSE(runTasks.Terminated());
    kvtest::writeFile(path("release"), "");
    waitUntil([&] { return runTasks.Terminated(); });
    ASSERT_TRUE(runTasks.Terminated());
    QList<int> codes = runTasks.ExitCodes();
    // Sorted because the children may end in any order.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (QList<int>{0, 0, 4}));
}

TEST_F(RunTasksTest, NothingStartsBeforeTheGateOpensAfterTheFirstTask)
{
    TRunTasks runTasks(path("child.sh"));
    runTasks.SetPaused(true);
    runTasks.AddTask(task("a.buj", 0));
    // Time enough for a child started too early to write its line in the log.
    QThread::msleep(300);
    EXPECT_TRUE(started().isEmpty());
    EXPECT_FALSE(runTasks.Terminated());
    // Put in place before the gate opens, so the child finds it and ends without waiting.
    kvtest::writeFile(path("release"), "");
    runTasks.SetPaused(false);
    waitUntil([&] { return runTasks.Terminated(); });
    EXPECT_EQ(started().size(), 1);
}

TEST_F(RunTasksTest, ChildThatCannotStartIsReportedAndDropped)
{
    TRunTasks runTasks(path("no-such-program"));
    std::mutex mutex;
    QStringList failures;
    // With a direct connection the slot runs in the thread that emits the signal, hence the lock
    // around the list.
    QObject::connect(&runTasks, &TRunTasks::StartFailed, &runTasks, [&](const QString &text) {
        std::lock_guard lock(mutex);
        failures << text;
    }, Qt::DirectConnection);
    runTasks.SetPaused(true);
    runTasks.AddTask(task("a.buj", 0));
    runTasks.SetPaused(false);
    waitUntil([&] { return runTasks.Terminated(); });
    ASSERT_TRUE(runTasks.Terminated());
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith("Error on starting Kelvane: ")) << qPrintable(failures[0]);
    // A child that never started still leaves a code, 5, and does not keep the runner from
    // finishing.
    EXPECT_EQ(runTasks.ExitCodes(), QList<int>{5});
}
