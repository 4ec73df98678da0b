// A restore as a user makes it, on a real X server (Xvfb): the real kelvex backs up a tree, the
// restore dialog opens on the backup task, the confirmation list shows the candidates, two files
// are picked and restored. Exactly those two must arrive.
#include "backup/task/BackupTask.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kvtest;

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

    kv::BackupTask task;
    task.SetTaskDefaults();
    task.Settings.Destination = dir.filePath(QStringLiteral("backup"));
    task.Settings.DestMode = kv::dmOneFolder;
    auto source = std::make_unique<kv::TExtensionList>(task.DefaultTimePeriod(), kv::sdmNormal);
    source->VPath = source->SPath = src;
    task.SourceDirs.push_back(std::move(source));
    const QString taskFile = dir.filePath(QStringLiteral("docs.buj"));
    ASSERT_TRUE(task.WriteTaskFile(taskFile));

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
    ASSERT_TRUE(backup.waitForFinished(120000));
    ASSERT_EQ(backup.exitCode(), 0) << backup.readAllStandardError().constData();

    // An X server of the test's own; it tells its display number on the descriptor given.
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
    ASSERT_TRUE(xvfb.waitForStarted(10000));
    QByteArray display;
    while (!display.contains('\n') && xvfb.waitForReadyRead(20000))
        display += xvfb.readAllStandardOutput();
    ASSERT_FALSE(display.trimmed().isEmpty()) << xvfb.readAllStandardError().constData();

    const QString target = dir.filePath(QStringLiteral("restored"));
    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(display.trimmed()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess driver;
    driver.setProcessEnvironment(env);
    driver.start(QStringLiteral(KV_WINDOW_DRIVER_PATH),
                 {taskFile, target, QStringLiteral("b.txt"), QStringLiteral("e.txt")});
    const bool ended = driver.waitForFinished(120000);
    const QByteArray out = driver.readAllStandardOutput() + driver.readAllStandardError();
    if (!ended)
        driver.kill();
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    ASSERT_TRUE(ended) << out.constData();
    EXPECT_EQ(driver.exitCode(), 0) << out.constData();
    EXPECT_TRUE(out.contains("2 files selected")) << out.constData();
    EXPECT_EQ(relativeFilesBelow(target), (QStringList{QStringLiteral("b.txt"), QStringLiteral("sub/e.txt")}));
}
