// "In sequence" from the backup page with the real program: one child whose command line holds
// the batch options and both task files, and both backups arrive.
#include "BackupTaskFixture.h"
#include "MainFormFixture.h"

#include "foundation/system/WinExecute.h"
#include "platform/ChildProcess.h"

#include <QDirIterator>

using namespace kv;
using namespace kvtest;

namespace {

// Runs two one-folder backup tasks through the backup page and the real program, then looks for
// the copied files. Sources, task files and destinations all lie in the fixture's temporary
// folder. The page's click leads to the replaced StartChild, which starts the process and keeps
// its handle and command line for the checks after the click.
QString backupTask(const QString &AFile, const QString &ASource, const QString &ADest)
{
    EXPECT_TRUE(WriteOneFolderTask(AFile, ASource, ADest));
    return AFile;
}

TEST_F(MainFormTest, InSequenceRunsBothTasksInOneRealChild)
{
    for (const char *name : {"one", "two"}) {
        kvtest::writeFile(m_dir.filePath(QStringLiteral("src-%1/file-%1.txt").arg(name)), "data");
        backupTask(m_dir.filePath(QStringLiteral("%1.buj").arg(name)), m_dir.filePath(QStringLiteral("src-%1").arg(name)),
                   m_dir.filePath(QStringLiteral("dest-%1").arg(name)));
        m_list << TTaskListEntry{QStringLiteral("%1.buj").arg(name), false, false};
    }
    // The list becomes one.buj, between, two.buj; this entry is selected too, yet its name must
    // not reach the command line.
    m_list.insert(1, TTaskListEntry{"between", true, false});
    TMainWindowServices s = services();
    s.Page.ProgramFile = QStringLiteral(KV_KELVEX_PATH);
    s.Page.IniName = [ini = m_dir.filePath("kv/Kelvex.ini")] { return ini; };
    TProcessHandle child;
    QString cmdline;
    s.Page.StartChild = [&](const QString &cmd) {
        child = StartProcess(cmd, QString());
        // The arguments in /proc are separated by NUL characters, so they are turned into spaces
        // to keep the failure text readable.
        const QString proc = QStringLiteral("/proc/%1/cmdline").arg(child->pid());
        // Read once the child runs the program, not the copy of this one before exec.
        kvtest::waitUntil([&] {
            QFile f(proc);
            cmdline = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).replace(QChar(0), u' ') : QString();
            return cmdline.contains("-force");
        }, 10000);
    };
    show(std::move(s));
    select({0, 1, 2});
    // Set before the click, because the dialog is answered while the click is still being handled.
    m_dialogs.answer(0 | 0x100); // in sequence, closing by itself
    click("bbBuStart");
    ASSERT_TRUE(child);
    for (const QString &part : {QStringLiteral("-force"), QStringLiteral("-noaction"), QStringLiteral("-prompt:delay"),
                                "-ini:" + m_dir.filePath("kv/Kelvex.ini"), QStringLiteral("-hide"),
                                m_dir.filePath("one.buj"), m_dir.filePath("two.buj")})
        EXPECT_TRUE(cmdline.contains(part)) << part.toStdString() << " in " << cmdline.toStdString();
    EXPECT_FALSE(cmdline.contains("between"));
    // The exit code and the destination folders mean something only after the child has ended.
    ASSERT_TRUE(kvtest::waitUntil([&] { return !child->isRunning() || child->waitForFinished(100); }, 120000));
    EXPECT_EQ(child->exitCode(), 0);
    for (const char *name : {"one", "two"}) {
        const QString dest = m_dir.filePath(QStringLiteral("dest-%1").arg(name));
        // Searches below the destination at any depth, so the test doesn't depend on the folder
        // layout the backup creates.
        QDirIterator it(dest, {QStringLiteral("file-%1.txt").arg(name)}, QDir::Files, QDirIterator::Subdirectories);
        EXPECT_TRUE(it.hasNext()) << dest.toStdString();
    }
}

} // namespace
