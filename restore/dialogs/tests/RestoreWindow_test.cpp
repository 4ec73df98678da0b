// A restore as a user makes it, on a real X server (Xvfb): the real kelvex backs up a tree, the
// restore dialog opens on the backup task, the confirmation list shows the candidates, two files
// are picked and restored. Exactly those two must arrive.
#include "backup/task/BackupTask.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kvtest;

namespace {

// Backs up the tree of ADir/src with the real kelvex (task ADir/docs.buj, backup ADir/backup),
// starts an X server of the test's own and runs the window driver with AArgs on it. The driver's
// output; AExit receives its exit code (-1 when it did not end).
QByteArray backUpAndDrive(const QTemporaryDir &dir, const QStringList &AArgs, int &AExit)
{
    AExit = -1;
    const QString src = dir.filePath(QStringLiteral("src"));

    kv::BackupTask task;
    task.SetTaskDefaults();
    task.Settings.Destination = dir.filePath(QStringLiteral("backup"));
    task.Settings.DestMode = kv::dmOneFolder;
    auto source = std::make_unique<kv::TExtensionList>(task.DefaultTimePeriod(), kv::sdmNormal);
    source->VPath = source->SPath = src;
    task.SourceDirs.push_back(std::move(source));
    const QString taskFile = dir.filePath(QStringLiteral("docs.buj"));
    EXPECT_TRUE(task.WriteTaskFile(taskFile));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.remove(QStringLiteral("DISPLAY"));
    QProcess backup;
    backup.setProcessEnvironment(env);
    backup.start(QStringLiteral(KV_KELVEX_PATH), {QStringLiteral("-ini:") + home + QStringLiteral("/Kelvex.ini"),
                                                  QStringLiteral("-noupdate"), QStringLiteral("-force"),
                                                  QStringLiteral("-prompt:quiet"), taskFile});
    EXPECT_TRUE(kvtest::waitForEnd(backup, 120000));
    EXPECT_EQ(backup.exitCode(), 0) << backup.readAllStandardError().constData();

    // An X server of the test's own; it tells its display number on the descriptor given.
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
    EXPECT_TRUE(xvfb.waitForStarted(10000));
    QByteArray display;
    while (!display.contains('\n') && xvfb.waitForReadyRead(20000))
        display += xvfb.readAllStandardOutput();
    EXPECT_FALSE(display.trimmed().isEmpty()) << xvfb.readAllStandardError().constData();

    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(display.trimmed()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess driver;
    driver.setProcessEnvironment(env);
    driver.start(QStringLiteral(KV_WINDOW_DRIVER_PATH), QStringList{taskFile} + AArgs);
    const bool ended = kvtest::waitForEnd(driver, 120000);
    const QByteArray out = driver.readAllStandardOutput() + driver.readAllStandardError();
    if (!ended)
        driver.kill();
    else
        AExit = driver.exitCode();
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    return out;
}

} // namespace

TEST(RestoreWindow, TwoFilesPickedInTheConfirmationListAreRestored)
{
    if (!havePeer(QStringLiteral("Xvfb")))
        GTEST_SKIP() << "Xvfb is missing";
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src"));
    writeFile(src + QStringLiteral("/a.txt"), "first\n");
    writeFile(src + QStringLiteral("/b.txt"), "second\n");
    writeFile(src + QStringLiteral("/c.txt"), "third\n");
    writeFile(src + QStringLiteral("/sub/d.txt"), "deep\n");
    writeFile(src + QStringLiteral("/sub/e.txt"), "deeper\n");
    const QString target = dir.filePath(QStringLiteral("restored"));
    int exit = -1;
    const QByteArray out = backUpAndDrive(dir, {target, QStringLiteral("b.txt"), QStringLiteral("e.txt")}, exit);
    EXPECT_EQ(exit, 0) << out.constData();
    EXPECT_TRUE(out.contains("2 files selected")) << out.constData();
    EXPECT_EQ(relativeFilesBelow(target), (QStringList{QStringLiteral("b.txt"), QStringLiteral("sub/e.txt")}));
}

// "Synchronize" in the restore dialog: the list of deletions (cleanup mode) shows every file the
// backup lacks before any goes, also when nothing is to be restored; Yes deletes them, No
// deletes nothing.
TEST(RestoreWindow, SynchronizeShowsEveryDeletionAndOnlyYesDeletes)
{
    if (!havePeer(QStringLiteral("Xvfb")))
        GTEST_SKIP() << "Xvfb is missing";
    const struct {
        const char *what;
        const char *answer;
        const char *overwrite; // 0 all (something to restore), 2 none (nothing to restore)
    } rows[] = {
        {"restore and delete, Yes", "yes", "0"},
        {"restore and delete, No", "no", "0"},
        {"nothing to restore, Yes", "yes", "2"},
        {"nothing to restore, No", "no", "2"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src"));
        writeFile(src + QStringLiteral("/a.txt"), "first\n");
        writeFile(src + QStringLiteral("/sub/d.txt"), "deep\n");
        const QString target = dir.filePath(QStringLiteral("restored"));
        writeFile(target + QStringLiteral("/a.txt"), "first\n");
        writeFile(target + QStringLiteral("/sub/d.txt"), "deep\n");
        const QStringList extra{QStringLiteral("new.txt"), QStringLiteral("sub/old.txt"), QStringLiteral("sub/x/left.txt")};
        for (const QString &file : extra)
            writeFile(target + u'/' + file, "the user's\n");
        int exit = -1;
        const QByteArray out = backUpAndDrive(dir, {target, QStringLiteral("--sync"), QLatin1String(row.answer),
                                                    QLatin1String(row.overwrite)}, exit);
        EXPECT_EQ(exit, 0) << out.constData();
        EXPECT_TRUE(out.contains("deletion list: left.txt,new.txt,old.txt")) << out.constData();
        const bool yes = qstrcmp(row.answer, "yes") == 0;
        for (const QString &file : extra)
            EXPECT_EQ(QFileInfo::exists(target + u'/' + file), !yes) << qPrintable(file);
        EXPECT_EQ(readFile(target + QStringLiteral("/a.txt")), QByteArray("first\n"));
    }
}
