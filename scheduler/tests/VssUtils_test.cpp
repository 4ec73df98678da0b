// The shadow-copy requester over the snapshot layer, with the "command" provider: a script that
// copies the source folder (a snapshot in all but speed) and one that removes the copy.
#include "scheduler/snapshots/VssUtils.h"

#include "platform/ChildProcess.h"
#include "testsupport/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace kv;

TEST(VssErrorText, TextsOfTheTable)
{
    // A code that isn't in the table gives the placeholder text, and two codes may share one text.
    const struct {
        quint32 code;
        const char *text;
    } rows[] = {
        {0x00000001, "Operation succeeded but returned \"FALSE\""},
        {0x80040001, "<Unknown error code>"},
        {0x8004230C, "VSS: specified volume is not supported"},
        {0x80042310, "VSS: XML document is invalid"},
        {0x80042311, "VSS: XML document is invalid"},
        {0x8000FFFF, "Catastrophic failure"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(VssErrorText(row.code), QString::fromUtf8(row.text));
    }
    // Win32 facility: the system's text of the low 16 bits.
    EXPECT_FALSE(VssErrorText(0x80070005).isEmpty());
    // The low 16 bits are 5. The wording is the system's own, so the test only demands that it is
    // neither empty nor the placeholder.
    EXPECT_NE(VssErrorText(0x80070005), "<Unknown error code>");
}

TEST(CheckComCall, WritesThreeLinesAndRaises)
{
    QStringList lines;
    // Codes 0 and 1 have the top bit clear and count as success: nothing is logged and nothing
    // raised.
    CheckComCall(0, [&](const QString &s) { lines << s; }, "X");
    CheckComCall(1, [&](const QString &s) { lines << s; }, "X");
    EXPECT_TRUE(lines.isEmpty());
    try {
        // The empty call name is replaced by "<unknown>" in the log as well as in the exception
        // text.
        CheckComCall(0x8004230C, [&](const QString &s) { lines << s; }, QString());
        // FAIL records the error and returns from the test, so the comparison of the lines below
        // is skipped.
        FAIL() << "no error raised";
    } catch (const EVssComError &e) {
        EXPECT_EQ(e.HResult(), 0x8004230Cu);
        EXPECT_EQ(e.Text(), "<unknown> (VSS: specified volume is not supported)");
    }
    EXPECT_EQ(lines, (QStringList{"ERROR : COM call \"<unknown>\" failed.", "- Returned HRESULT = $8004230c",
                                  "- Error text: VSS: specified volume is not supported"}));
}

// Gives each test its own temporary folder with the two scripts, a source folder to snapshot, and
// places for copies and state. Requesters built from m_settings share that state folder, which is
// how one of them finds the snapshots of another.
class VssRequesterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works in a folder
        // that was never created.
        ASSERT_TRUE(m_dir.isValid());
        QDir().mkpath(path("scripts"));
        // The folder of the scripts may be written by its owner only.
        QFile::setPermissions(path("scripts"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The copy goes into a folder named after the time in nanoseconds, so repeated snapshots
        // don't collide. The script prints the root of the copy first and the source second; set
        // -e ends it before that output if copying fails.
        script("make.sh", "#!/bin/sh\nset -e\nroot=\"" + path("copies") + "/$(date +%s%N)\"\nmkdir -p \"$root\"\n"
                          "cp -a \"$1/.\" \"$root/\"\necho \"$root\"\necho \"$1\"\n");
        // Receives the root of the copy as its argument and removes it, so the number of folders
        // shows which snapshots remain.
        script("drop.sh", "#!/bin/sh\nrm -rf \"$1\"\n");
        m_settings.provider = "command";
        m_settings.createCommand = path("scripts/make.sh");
        m_settings.releaseCommand = path("scripts/drop.sh");
        m_settings.stateDir = path("state");
        kvtest::writeFile(path("src/a.txt"), "a");
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    void script(const QString &name, const QString &body)
    {
        kvtest::writeFile(path("scripts/" + name), body.toUtf8());
        // The script needs the execute right, and it must not be writable by others, or the
        // requester refuses to run it.
        QFile::setPermissions(path("scripts/" + name), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString log() const { return QString::fromUtf8(kvtest::readFile(path("vss.log"))); }
    // A folder that doesn't exist yet lists nothing, so this is 0 before the first snapshot.
    int copies() const { return int(QDir(path("copies")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

    QTemporaryDir m_dir;
    sys::SnapshotSettings m_settings;
};

TEST_F(VssRequesterTest, CreatesListsAndReleasesASnapshot)
{
    QStringList statuses;
    {
        // The inner block ends the requester's life before the copies are counted again.
        TVolumeShadowCopy vss(m_settings);
        vss.SetLogFileName(path("vss.log"));
        vss.SetWriteLog(true);
        vss.SetOnStatusMessage([&](const QString &s) { statuses << s; });
        EXPECT_TRUE(vss.GetLastShadowDeviceName().isEmpty());
        vss.Initialize(0, QString(), false);
        vss.CreateSnapshotSet(path("src"));
        const QString root = vss.GetLastShadowDeviceName();
        // With this provider the device name is an ordinary folder, so the snapshot can be checked
        // by reading a file through it.
        EXPECT_EQ(kvtest::readFile(root + "/a.txt"), "a");
        EXPECT_EQ(vss.GetLastShadowVolume(), path("src"));
        EXPECT_EQ(copies(), 1);
        // A second set on one requester is refused.
        EXPECT_THROW(vss.CreateSnapshotSet(path("src")), EVssComError);
        vss.BackupComplete(true);
    }
    // The copy must be gone once the backup is complete and the requester destroyed.
    EXPECT_EQ(copies(), 0) << "the requester did not release its snapshot";
    EXPECT_TRUE(statuses.contains("Discover excluded writers ..."));
    const QString text = log();
    // Log lines end in CR LF on this system too. The wording in the log differs from the status
    // message for the same step, so each is checked by itself.
    EXPECT_TRUE(text.contains("Discover excluded writes ...\r\n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Shadow copy set successfully created\r\n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("   - Provider id: command\r\n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("- There were no writer components in this backup\r\n")) << qPrintable(text);
}

TEST_F(VssRequesterTest, ListingShowsOnlyOurSnapshotsAndDeletesThem)
{
    // A folder beside ours in the state folder that is no record is never listed.
    kvtest::writeFile(path("state/other.txt"), "x");
    // Stays alive through the test as the owner of the snapshot, while a second requester plays
    // the administrator.
    TVolumeShadowCopy maker(m_settings);
    maker.Initialize(0, QString(), false);
    maker.CreateSnapshotSet(path("src"));

    TVolumeShadowCopy admin(m_settings);
    admin.SetLogFileName(path("vss.log"));
    admin.SetWriteLog(true);
    admin.Initialize(0, QString(), false);
    // A null id asks for every snapshot. The single hit is the one made above; the stray file adds
    // none.
    admin.QuerySnapshotSet(QUuid());
    EXPECT_EQ(log().count("* SNAPSHOT ID = "), 1) << qPrintable(log());
    // A snapshot of a live run is not deleted without forcing.
    EXPECT_THROW(admin.DeleteAllSnapshots(), EVssComError);
    EXPECT_EQ(copies(), 1);
    // The owner may release its own snapshot. After that, deleting all finds nothing, which is
    // logged and not raised as an error.
    maker.ReleaseSnapshotSet();
    EXPECT_EQ(copies(), 0);
    admin.DeleteAllSnapshots();
    EXPECT_TRUE(log().contains("\r\nThere are no shadow copies on the system\r\n")) << qPrintable(log());
}

TEST_F(VssRequesterTest, ScriptsOthersMayChangeAreRefused)
{
    // The rights are widened after SetUp had set them to owner only; the contents of the script
    // stay the same.
    QFile::setPermissions(path("scripts/make.sh"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ExeOwner | QFileDevice::WriteOther);
    TVolumeShadowCopy vss(m_settings);
    vss.SetLogFileName(path("vss.log"));
    vss.SetWriteLog(true);
    vss.Initialize(0, QString(), false);
    EXPECT_THROW(vss.CreateSnapshotSet(path("src")), EVssComError);
    // The refusal comes before the script is started, so no copy exists.
    EXPECT_EQ(copies(), 0);
    EXPECT_TRUE(log().contains("may be changed by other users")) << qPrintable(log());
    EXPECT_TRUE(log().contains("- Returned HRESULT = $80070005")) << qPrintable(log());
}

TEST_F(VssRequesterTest, ProviderNoneIsUnavailable)
{
    m_settings.provider = "none";
    EXPECT_FALSE(IsVssAvailable(m_settings));
    TVolumeShadowCopy vss(m_settings);
    EXPECT_THROW(vss.Initialize(0, QString(), false), EVssError);
}

namespace {

// A snapshot left by a process that ended without releasing it (a killed run).
void makeSnapshotInEndedProcess(const sys::SnapshotSettings &settings, const QString &source)
{
    // The snapshot has to belong to another process, because one whose run is still alive can't be
    // deleted without forcing.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports success only if the snapshot was made. Any exception is caught, since
        // it must not carry on into the test runner's copy in the child.
        int code = 1;
        {
            auto *vss = new TVolumeShadowCopy(settings); // never freed: the process just ends
            try {
                vss->Initialize(0, QString(), false);
                vss->CreateSnapshotSet(source);
                code = 0;
            } catch (...) {
            }
        }
        ::_exit(code);
    }
    int status = 0;
    // Waiting also removes the ended child from the process table; until then its process id would
    // still exist.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Distinct creation times, so that "oldest" has one answer.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Spins until the millisecond clock moves on, so the next snapshot gets a later time.
    while (QDateTime::currentMSecsSinceEpoch() == now) {
    }
}

} // namespace

TEST_F(VssRequesterTest, DeleteOldestSnapshotDeletesOnlyTheFirstOfTheVolume)
{
    for (int i = 0; i < 3; ++i)
        makeSnapshotInEndedProcess(m_settings, path("src"));
    // A failed ASSERT in the helper only leaves the helper, so the count is checked again before
    // the test relies on three snapshots.
    ASSERT_EQ(copies(), 3);
    // The list runs from the oldest to the newest, which makes the first record the one that has
    // to disappear.
    const QList<sys::SnapshotRecord> before = sys::SnapshotLayer(m_settings).list();
    ASSERT_EQ(before.size(), 3);

    TVolumeShadowCopy vss(m_settings);
    vss.SetLogFileName(path("vss.log"));
    vss.SetWriteLog(true);
    vss.Initialize(0, QString(), false);
    // Another volume has none: nothing is deleted.
    QDir().mkpath(path("other"));
    // The search is limited to the given volume: the log says there are no copies although three
    // exist for the other folder.
    vss.DeleteOldestSnapshot(path("other"));
    EXPECT_EQ(copies(), 3);
    EXPECT_TRUE(log().contains("\r\nThere are no shadow copies on the system\r\n")) << qPrintable(log());

    vss.DeleteOldestSnapshot(path("src"));
    EXPECT_EQ(copies(), 2);
    const QList<sys::SnapshotRecord> after = sys::SnapshotLayer(m_settings).list();
    ASSERT_EQ(after.size(), 2);
    // The two survivors move up one place, so the old second and third records are now first and
    // second.
    EXPECT_EQ(after.at(0).id, before.at(1).id);
    EXPECT_EQ(after.at(1).id, before.at(2).id);
    EXPECT_FALSE(QFileInfo::exists(before.at(0).root));
    EXPECT_TRUE(log().contains(QStringLiteral("- Deleting shadow copy \"%1\" on %2 from provider \"command\" [$00000000] ...")
                                   .arg(before.at(0).id, before.at(0).volume)))
        << qPrintable(log());
}

TEST_F(VssRequesterTest, GetSnapshotPropertiesListsOneOfOursOrFails)
{
    TVolumeShadowCopy maker(m_settings);
    maker.Initialize(0, QString(), false);
    maker.CreateSnapshotSet(path("src"));
    // value(0) returns an empty record when the list is empty, so the check below fails cleanly
    // instead of reading past the end.
    const QString id = sys::SnapshotLayer(m_settings).list().value(0).id;
    ASSERT_FALSE(id.isEmpty());

    TVolumeShadowCopy vss(m_settings);
    vss.SetLogFileName(path("vss.log"));
    vss.SetWriteLog(true);
    vss.Initialize(0, QString(), false);
    // This requester didn't make the snapshot; it finds it through the shared state folder.
    vss.GetSnapshotProperties(QUuid::fromString(id));
    EXPECT_TRUE(log().contains(QStringLiteral("- Properties of shadow copy \"%1\" ...\r\n* SNAPSHOT ID = %1 ...\r\n").arg(id)))
        << qPrintable(log());
    EXPECT_TRUE(log().contains("   - Shadow copy device name: " + maker.GetLastShadowDeviceName() + "\r\n"));

    const QUuid unknown = QUuid::createUuid();
    try {
        vss.GetSnapshotProperties(unknown);
        FAIL() << "a snapshot that is none of ours was found";
    } catch (const EVssComError &e) {
        // This is the VSS code for an object that was not found.
        EXPECT_EQ(e.HResult(), 0x80042308u);
    }
    EXPECT_TRUE(log().contains("Error while retrieving properties of shadow copy ...\r\nERROR : COM call "
                               "\"TVolumeShadowCopy.etSnapshotProperties:VssBackupComponents.GetSnapshotProperties\" failed."))
        << qPrintable(log());
}

TEST_F(VssRequesterTest, ExecuteCommandRunsWithoutShellAndChecksTheExitCode)
{
    // Writes each argument in brackets on a line of its own, so the file shows exactly where the
    // command line was split.
    script("args.sh", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\" >> \"" + path("args.txt") + "\"; done\n");
    TVolumeShadowCopy vss(m_settings);
    vss.SetLogFileName(path("vss.log"));
    vss.SetWriteLog(true);
    vss.Initialize(0, QString(), false);
    // A line of 53 dashes opens and closes the log entry of a command.
    const QString rule(53, '-');

    // The last argument would create a file if a shell expanded it. It has to arrive as plain
    // text, with the quotes removed and the blank kept.
    vss.ExecuteCommand(path("scripts/args.sh"), "one \"two words\" \"$(touch " + path("pwned") + ")\"");
    EXPECT_EQ(kvtest::readFile(path("args.txt")), "[one]\n[two words]\n[$(touch " + path("pwned").toUtf8() + ")]\n");
    EXPECT_FALSE(QFileInfo::exists(path("pwned")));
    EXPECT_TRUE(log().contains(rule + "\r\n- Executing command \"" + path("scripts/args.sh") + " one"))
        << qPrintable(log());
    EXPECT_TRUE(log().contains("- Command completed.\r\n" + rule + "\r\n")) << qPrintable(log());

    // Exit code 1: the two lines and "Catastrophic failure".
    script("fail.sh", "#!/bin/sh\nexit 1\n");
    try {
        vss.ExecuteCommand(path("scripts/fail.sh"), QString());
        FAIL() << "a failed command passed";
    } catch (const EVssComError &e) {
        // The exception always carries this general code for a failed command here; the exit code
        // 1 is found only in the log.
        EXPECT_EQ(e.Text(), "Catastrophic failure");
        EXPECT_EQ(e.HResult(), 0x8000FFFFu);
    }
    EXPECT_TRUE(log().contains("ERROR : Command line \"" + path("scripts/fail.sh")
                               + "\" failed!. Aborting the backup ...\r\n- Returned error code: 1\r\n" + rule + "\r\n"))
        << qPrintable(log());

    // Not there: the failed start, with its label, and still the closing rule.
    const struct {
        // The expected numbers are Win32 codes: 2 for a file that isn't found and 5 for access
        // denied.
        const char *name;
        int code;
        bool writableByOthers;
    } rows[] = {{"missing.sh", 2, false}, {"open.sh", 5, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = path(QString("scripts/") + row.name);
        if (row.writableByOthers) {
            // If this script were run it would leave the file "ran" behind, which the last check
            // looks for.
            script(row.name, "#!/bin/sh\ntouch \"" + path("ran") + "\"\n");
            // script() sets the rights to owner only, so the right for others has to be added
            // after it.
            QFile::setPermissions(name, QFile::permissions(name) | QFileDevice::WriteOther);
        }
        try {
            vss.ExecuteCommand(name, "x");
            FAIL() << "the command was started";
        } catch (const EVssWin32Error &e) {
            EXPECT_EQ(e.Code(), row.code);
        }
        EXPECT_TRUE(log().contains("\r\nERROR : Win32 call \"CreateProcess(\"" + name + "\" x)\" failed.\r\n - GetLastError = "
                                   + QString::number(row.code) + "\r\n"))
            << qPrintable(log());
        EXPECT_TRUE(log().endsWith(rule + "\r\n"));
    }
    EXPECT_FALSE(QFileInfo::exists(path("ran"))) << "a script others may change was run";
}

TEST_F(VssRequesterTest, ACancelEndsTheCommandItWaitsFor)
{
    // The process id is written to a temporary name and then moved, so the other thread never
    // reads a half-written file. exec puts sleep in the place of the shell under the same id,
    // which makes that id the process to look for afterwards.
    script("slow.sh", "#!/bin/sh\necho $$ > \"" + path("slow.pid") + ".tmp\"\nmv \"" + path("slow.pid") + ".tmp\" \""
                          + path("slow.pid") + "\"\nexec sleep 600\n");
    TVolumeShadowCopy vss(m_settings);
    vss.Initialize(0, QString(), false);
    // ExecuteCommand blocks this thread, so the cancel has to come from another one. It waits for
    // the id file to be sure that the command is running.
    std::thread canceller([&] {
        while (!QFileInfo::exists(path("slow.pid")))
            QThread::msleep(10);
        vss.Cancel();
    });
    try {
        vss.ExecuteCommand(path("scripts/slow.sh"), QString());
        // FAIL would return from the test with the thread still joinable, and destroying such a
        // thread ends the whole program. ADD_FAILURE lets the code go on to the join.
        ADD_FAILURE() << "the command ran to its end";
    } catch (const EVssWin32Error &e) {
        // 1223 is the Win32 code for an operation cancelled by the user.
        EXPECT_EQ(e.Code(), 1223);
    }
    canceller.join();
    const qint64 pid = kvtest::readFile(path("slow.pid")).trimmed().toLongLong();
    // An unreadable id converts to 0, which would make the check below meaningless.
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(sys::processExists(pid)) << "the command still runs";
}
