// The store-only backend, as on CI machines and in containers: tasks are stored, listed, changed,
// deleted and run on request; nothing starts them by itself.
#include "scheduler/content/TaskOptions.h"
#include "scheduler/content/TriggerMapping.h"
#include "scheduler/wintask/WinTask.h"
#include "testsupport/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace kv;
using namespace kv::sched;

namespace {

// Gives each test a temporary folder with a store and a scheduler of its own, so tasks of one test
// cannot show up in the lists of another. The gate program is the one built with the suite, its
// path coming from the build as KV_SCHEDGATE_PATH.
class StoreOnlyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Set before the next line, which hands the configuration to both the backend and the
        // scheduler.
        m_config.gateProgram = QStringLiteral(KV_SCHEDGATE_PATH);
        m_scheduler = std::make_unique<TWinTaskScheduler>(store(), makeStoreOnlyBackend(m_config), m_config);
        ASSERT_EQ(m_scheduler->Init(), 0);
    }
    QString store() const { return m_dir.filePath(QStringLiteral("store")); }
    // Asked anew on each call, because SetPath changes which folder is the current one. It gives
    // null for a path that does not exist.
    TWinTaskFolder *folder() const { return m_scheduler->TaskFolder(); }

    // A task that writes "ran" into Marker through /bin/sh.
    std::unique_ptr<TWinTask> markerTask(const QString &marker)
    {
        auto task = m_scheduler->NewTask();
        // The script is one quoted argument for sh, with the marker's path in single quotes inside
        // it, so that path must contain no quote itself. Exit code 7 can be mistaken neither for
        // success nor for a program that has not run.
        InitNewDefinition(*task, QStringLiteral("/bin/sh"),
                          QStringLiteral("-c \"echo ran > '%1'; exit 7\"").arg(marker), NowDateTime());
        task->SetLogonType(ltToken);
        TScheduleValues values;
        values.Start = DateAndTimeToDateTime(QDate(2026, 1, 1), QTime(3, 0));
        // Index -1 adds a trigger, while an index such as 0 rewrites the one already there.
        WriteTrigger(*task, -1, values, TAdvancedSettings::Fresh(values.Start), QString(), nullptr);
        return task;
    }

    // Declared first and so destroyed last: the folder is removed only after the scheduler that
    // works in it is gone.
    QTemporaryDir m_dir;
    BackendConfig m_config;
    std::unique_ptr<TWinTaskScheduler> m_scheduler;
};

bool waitFor(const std::function<bool()> &condition)
{
    return kvtest::waitUntil(condition);
}

} // namespace

TEST_F(StoreOnlyTest, CreateListEditRunAndDelete)
{
    EXPECT_FALSE(m_scheduler->IsRunning());
    EXPECT_EQ(m_scheduler->BackendName(), QStringLiteral("store only"));
    EXPECT_EQ(m_scheduler->BackendNote(), QStringLiteral("Tasks are only stored on this system: nothing starts them by itself"));

    const QString marker = m_dir.filePath(QStringLiteral("marker"));
    auto task = markerTask(marker);
    // Registered in the reverse of the listed order. RegisterTask returns the place in the list,
    // which goes by name, so each of the two calls gives 0: the first into an empty list, the
    // second because A-first sorts before b-second.
    ASSERT_EQ(folder()->RegisterTask(QStringLiteral("b-second"), markerTask(marker).get(), QString(), QString()), 0);
    ASSERT_EQ(folder()->RegisterTask(QStringLiteral("A-first"), task.get(), QString(), QString()), 0);
    ASSERT_EQ(folder()->TaskCount(), 2);
    // Names are found without regard to upper and lower case.
    EXPECT_EQ(folder()->IndexOfTask(QStringLiteral("B-SECOND")), 1);
    EXPECT_TRUE(QFile::exists(store() + QStringLiteral("/A-first.xml")));

    TWinRegisteredTask *first = folder()->GetTask(0);
    EXPECT_EQ(first->TaskName(), QStringLiteral("A-first"));
    EXPECT_EQ(first->Path(), QStringLiteral("\\A-first"));
    EXPECT_EQ(first->Status(), tsReady);
    // What the pages show: no promise of a start that nothing makes.
    EXPECT_EQ(first->StatusAsString(), QStringLiteral("Only stored: nothing starts it on this system"));
    EXPECT_EQ(first->LastResult(), TaskHasNotRun);
    EXPECT_EQ(first->LastRunTimeAsString(), QString());
    EXPECT_EQ(first->NextRunTime(), 0.0); // nothing fires by itself
    EXPECT_EQ(first->Definition()->GetTrigger(0)->TriggerString(), QStringLiteral("At 03:00 every day"));

    // Edit: another schedule, registered again under the same name.
    TScheduleValues values;
    values.Kind = skWeekly;
    values.WeekDays = 0x40;
    values.Start = DateAndTimeToDateTime(QDate(2026, 1, 1), QTime(4, 0));
    WriteTrigger(*first->Definition(), 0, values, TAdvancedSettings::Fresh(values.Start), first->TaskName(), nullptr);
    // Registering under a name already in use replaces that task, so the count below stays at 2.
    // The entry is then fetched again to read the stored trigger.
    ASSERT_EQ(folder()->RegisterTask(QStringLiteral("A-first"), first->Definition(), QString(), QString()), 0);
    first = folder()->GetTask(0);
    EXPECT_EQ(first->Definition()->GetTrigger(0)->TriggerType(), ttWeekly);
    EXPECT_EQ(folder()->TaskCount(), 2);

    // Run now: the program runs through the gate, which records the run and its exit code.
    first->Run();
    // Waiting for the marker alone would be too early: the shell creates the file before echo has
    // written to it, and the gate records the result only after the program has ended. Once the
    // result is 7, the text is complete.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(marker) && first->LastResult() == 7; }));
    EXPECT_EQ(kvtest::readFile(marker), QByteArray("ran\n"));
    EXPECT_GT(first->LastRunTime(), 0.0);
    EXPECT_EQ(first->Status(), tsReady);

    first->SetEnabled(false);
    // Refresh reads the store again, so the disabled state seen afterwards is the stored one and
    // not just a flag in memory.
    ASSERT_EQ(m_scheduler->Refresh(), 0);
    EXPECT_EQ(folder()->GetTask(0)->Status(), tsDisabled);

    // Deleting takes the definition and the .state file beside it. A second attempt fails with
    // StoreNotFound instead of passing silently.
    EXPECT_TRUE(folder()->DeleteTask(QStringLiteral("A-first")));
    EXPECT_EQ(folder()->TaskCount(), 1);
    EXPECT_FALSE(QFile::exists(store() + QStringLiteral("/A-first.xml")));
    EXPECT_FALSE(QFile::exists(store() + QStringLiteral("/A-first.state")));
    EXPECT_FALSE(folder()->DeleteTask(QStringLiteral("A-first")));
    EXPECT_EQ(folder()->ErrorCode(), quint32(StoreNotFound));
}

TEST_F(StoreOnlyTest, StopEndsARunningTask)
{
    auto task = m_scheduler->NewTask();
    // Five minutes of sleep outlast the waits below, so the task can only become ready again
    // through Stop.
    InitNewDefinition(*task, QStringLiteral("/bin/sleep"), QStringLiteral("300"), NowDateTime());
    ASSERT_EQ(folder()->RegisterTask(QStringLiteral("Sleeper"), task.get(), QString(), QString()), 0);
    TWinRegisteredTask *sleeper = folder()->GetTask(0);
    sleeper->Run();
    // Run returns without waiting for the program. Stop must not come before the task is seen
    // running, or there might be nothing to end yet.
    ASSERT_TRUE(waitFor([&] { return sleeper->Status() == tsRunning; }));
    sleeper->Stop();
    // The program ends first, then the gate records how.
    ASSERT_TRUE(waitFor([&] { return sleeper->Status() == tsReady && sleeper->LastResult() != TaskIsRunning; }));
    EXPECT_EQ(sleeper->LastResult(), 128 + 15); // ended by SIGTERM, never a success
}

TEST_F(StoreOnlyTest, ATaskWhoseProgramOrFileIsGoneIsListedWithThatState)
{
    auto task = m_scheduler->NewTask();
    // Registration accepts a program that does not exist; its absence shows in the status of the
    // listed task.
    InitNewDefinition(*task, m_dir.filePath(QStringLiteral("gone/kelvex")), QString(), NowDateTime());
    ASSERT_EQ(folder()->RegisterTask(QStringLiteral("NoProgram"), task.get(), QString(), QString()), 0);
    // Written straight into the store, past RegisterTask, so the folder learns of it only through
    // Refresh. The XML breaks off in the middle, and the file is still listed, under its name
    // without the extension.
    kvtest::writeFile(store() + QStringLiteral("/Damaged.xml"), "<Task><Triggers>");
    ASSERT_EQ(m_scheduler->Refresh(), 0);
    TWinTaskFolder *list = folder();
    ASSERT_EQ(list->TaskCount(), 2);
    TWinRegisteredTask *damaged = list->GetTask(list->IndexOfTask(QStringLiteral("Damaged")));
    TWinRegisteredTask *noProgram = list->GetTask(list->IndexOfTask(QStringLiteral("NoProgram")));
    EXPECT_EQ(damaged->StatusAsString(), QStringLiteral("Task file cannot be read"));
    EXPECT_EQ(damaged->Status(), tsUnknown);
    // Without a readable definition there is nothing to start, which is reported as an exception
    // and not as an error code.
    EXPECT_THROW(damaged->Run(), EOleSysError);
    EXPECT_EQ(noProgram->StatusAsString(), QStringLiteral("Program not found"));
    // It can still be deleted.
    EXPECT_TRUE(list->DeleteTask(QStringLiteral("Damaged")));
}

TEST_F(StoreOnlyTest, WhatNoBackendCanDoIsRefusedAndNothingIsStored)
{
    // A code of 0 marks a row that has to be accepted; another value is the error expected from
    // RegisterTask.
    struct Row {
        const char *name;
        std::function<void(TWinTask &)> set;
        const char *password;
        qint32 code;
    };
    const std::vector<Row> rows = {
        {"another user with password", [](TWinTask &t) { t.SetLogonType(ltPassword); }, "secret", RefusedOtherUser},
        {"a password with the token type is dropped", [](TWinTask &t) { t.SetLogonType(ltToken); }, "secret", 0},
        {"highest privileges", [](TWinTask &t) { t.SetHighestRunLevel(true); }, "", RefusedHighestLevel},
        {"wake-up event", [](TWinTask &t) { t.NewTrigger(ttEvent); }, "", RefusedTriggerKind},
        {"idle", [](TWinTask &t) { t.NewTrigger(ttIdle); }, "", RefusedTriggerKind},
        {"boot", [](TWinTask &t) { t.NewTrigger(ttBoot); }, "", RefusedTriggerKind},
        {"registration", [](TWinTask &t) { t.NewTrigger(ttRegistration); }, "", RefusedTriggerKind},
        {"session state", [](TWinTask &t) { t.NewTrigger(ttSessionStateChange); }, "", RefusedTriggerKind},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto task = m_scheduler->NewTask();
        InitNewDefinition(*task, QStringLiteral("/bin/true"), QString(), NowDateTime());
        // Each row starts from a definition that would be accepted and changes one thing, so a
        // refusal can only come from that change.
        task->SetLogonType(ltToken);
        row.set(*task);
        const int index = folder()->RegisterTask(QStringLiteral("T"), task.get(), QStringLiteral("alice"),
                                                 QString::fromLatin1(row.password));
        if (row.code == 0) {
            // The accepted task is deleted at once, so the next row finds an empty folder again
            // and its check for a missing T.xml means something.
            EXPECT_EQ(index, 0);
            EXPECT_TRUE(folder()->DeleteTask(QStringLiteral("T")));
            continue;
        }
        EXPECT_EQ(index, -1);
        EXPECT_EQ(folder()->ErrorCode(), quint32(row.code));
        EXPECT_FALSE(folder()->ErrorMessage().isEmpty());
        EXPECT_FALSE(QFile::exists(store() + QStringLiteral("/T.xml")));
    }
}

TEST_F(StoreOnlyTest, FoldersAndTheirTasks)
{
    EXPECT_EQ(folder()->FolderName(), QString());
    // CreateFolder returns an index like RegisterTask, or -1 with the reason in ErrorCode. A name
    // that is taken is refused, and so is one with a slash in it.
    EXPECT_EQ(folder()->CreateFolder(QStringLiteral("Kelvane")), 0);
    EXPECT_EQ(folder()->CreateFolder(QStringLiteral("Kelvane")), -1);
    EXPECT_EQ(folder()->ErrorCode(), quint32(StoreAlreadyExists));
    EXPECT_EQ(folder()->CreateFolder(QStringLiteral("a/b")), -1);
    m_scheduler->SetPath(QStringLiteral("\\Kelvane"));
    ASSERT_NE(folder(), nullptr);
    EXPECT_EQ(folder()->FolderName(), QStringLiteral("Kelvane"));
    auto task = m_scheduler->NewTask();
    InitNewDefinition(*task, QStringLiteral("/bin/true"), QString(), NowDateTime());
    EXPECT_EQ(folder()->RegisterTask(QStringLiteral("Inner"), task.get(), QString(), QString()), 0);
    // DeleteFolder names a child of the current folder, so the path has to go back to the root
    // first. The folder still holds Inner and is therefore kept.
    m_scheduler->SetPath(QStringLiteral("\\"));
    EXPECT_FALSE(folder()->DeleteFolder(QStringLiteral("Kelvane"))); // not empty
    // A missing folder can be set as the path without an error. It shows afterwards as a null
    // folder and as StoreNotFound from Refresh, so callers have to test the pointer before use.
    m_scheduler->SetPath(QStringLiteral("\\Missing"));
    EXPECT_EQ(folder(), nullptr);
    EXPECT_EQ(m_scheduler->Refresh(), StoreNotFound);
}

TEST_F(StoreOnlyTest, GetUserTaskFindsTheTaskByItsTag)
{
    auto task = m_scheduler->NewTask();
    InitNewDefinition(*task, QStringLiteral("/bin/true"), QString(), NowDateTime());
    // The lookup goes by this tag of action and name. It ignores case in the name, but the same
    // name under another action is no match.
    task->SetUserData(TaskUserData(paStarter, QStringLiteral("Group")));
    ASSERT_EQ(folder()->RegisterTask(QStringLiteral("Starter-Group"), task.get(), QString(), QString()), 0);
    EXPECT_EQ(GetUserTask(*folder(), paStarter, QStringLiteral("group")), 1);
    EXPECT_EQ(GetUserTask(*folder(), paKvMailSafe, QStringLiteral("group")), 0);
}
