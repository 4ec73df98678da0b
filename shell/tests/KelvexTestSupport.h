#pragma once
// The real kelvex program in a private home (HOME and XDG_* in a temporary folder, the program
// ini named with -ini:, no update check), session commands replaced by recording stubs on PATH,
// and real backup tasks written by the task-file code.
#include "backup/task/BackupTask.h"
#include "restore/restorerun/RestoreTask.h"
#include "testsupport/TestSupport.h"
#include "testsupport/XServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

namespace kvtest {

class KelvexHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        for (const char *dir : {"config", "data", "cache", "runtime", "stubs", "tasks", "kv"})
            QDir().mkpath(path(QLatin1String(dir)));
        QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Session commands record their arguments instead of ending the session.
        for (const char *name : {"systemctl", "loginctl"}) {
            const QString stub = path("stubs/") + QLatin1String(name);
            writeFile(stub, QByteArray("#!/bin/sh\necho \"") + name + " $*\" >> \"" + path("session.log").toUtf8() + "\"\n");
            QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("HOME", m_home.path());
        m_env.insert("XDG_CONFIG_HOME", path("config"));
        m_env.insert("XDG_DATA_HOME", path("data"));
        m_env.insert("XDG_CACHE_HOME", path("cache"));
        m_env.insert("XDG_RUNTIME_DIR", path("runtime"));
        m_env.insert("PATH", path("stubs") + ":" + m_env.value("PATH"));
        m_env.remove("XDG_SESSION_ID");
        m_env.remove("XDG_STATE_HOME");  // the records of runs in the private home's ~/.local/state
        m_env.remove("DISPLAY");
        m_env.remove("WAYLAND_DISPLAY");
        m_env.remove("QT_QPA_PLATFORM"); // the program picks the offscreen platform itself
    }

    QString path(const QString &name) const { return m_home.filePath(name); }
    // The program's settings folder in the private home.
    QString settingsDir() const { return path("config/Kelvex6/"); }
    // The program's default log (beside the ini file of iniArgs).
    QString defaultLog() const { return path("kv/Kelvex.log"); }

    QStringList iniArgs() const { return {"-ini:" + path("kv/Kelvex.ini"), "-noupdate"}; }

    // A restore task file of the task-file code: Source restored into Dest, existing files kept,
    // packed copies unpacked; Change adjusts it before writing.
    QString restoreTask(const QString &name, const QString &source, const QString &dest,
                        const std::function<void(kv::TRestoreTask &)> &change = {})
    {
        kv::TRestoreTask t;
        t.Source = source;
        t.DestDir = dest;
        t.Overwrite = 0;
        t.UnCompress = 3;
        t.Date = QDate::currentDate();
        if (change)
            change(t);
        const QString file = path("tasks/" + name);
        EXPECT_TRUE(kv::WriteRestoreTask(file, t));
        return file;
    }

    // A backup task file of the task-file code: the source folders Sources into Dest in the layout
    // "one folder without the full path" and the update mode; Change adjusts it before writing.
    QString backupTask(const QString &name, const QStringList &sources, const QString &dest,
                       const std::function<void(kv::BackupTask &)> &change = {})
    {
        kv::BackupTask t;
        t.SetTaskDefaults();
        t.Settings.Destination = dest;
        t.Settings.DestMode = kv::dmOneFolder;
        t.Settings.TaskProtMode = 3;
        for (const QString &source : sources) {
            auto dir = std::make_unique<kv::TExtensionList>(t.DefaultTimePeriod(), kv::sdmNormal);
            dir->VPath = source;
            dir->SPath = source;
            t.SourceDirs.push_back(std::move(dir));
        }
        if (change)
            change(t);
        const QString file = path("tasks/" + name);
        EXPECT_TRUE(t.WriteTaskFile(file)) << qPrintable(file);
        return file;
    }

    // A small tree below Root: nested folders, a name with a blank and one with non-ASCII
    // letters, an empty file and one of a few hundred KiB.
    static void sourceTree(const QString &root, quint32 seed = 1)
    {
        writeFile(root + "/a.txt", "first file\n");
        writeFile(root + "/empty", QByteArray());
        writeFile(root + "/sub/b c.bin", randomBytes(300 * 1024, seed));
        writeFile(root + "/sub/deeper/Übersicht.txt", QByteArray("non-ASCII name\n").repeated(int(seed)));
    }

    // Gives every file below Root the modification time When (touch -d), so that a later
    // change is newer by more than the task's time tolerance.
    static void setFileTimes(const QString &root, const QString &when = QStringLiteral("2024-01-01 12:00"))
    {
        const ToolResult r = runTool("find", {root, "-type", "f", "-exec", "touch", "-d", when, "{}", "+"});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    }

    // diff -r of two trees: empty when they are equal, else what differs. Excluded: base-name
    // patterns that do not count (diff -x).
    static std::string treeDifference(const QString &a, const QString &b, const QStringList &excluded = {})
    {
        QStringList args{"-r"};
        for (const QString &pattern : excluded)
            args << "-x" << pattern;
        const ToolResult r = runTool("diff", args + QStringList{a, b});
        if (r.exitCode == 0)
            return {};
        return (r.out + r.err).toStdString() + " (diff exit code " + std::to_string(r.exitCode) + ")";
    }

    // Files below Root by their paths relative to it.
    static QStringList files(const QString &root)
    {
        QStringList list;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            list << it.next().mid(root.size() + 1);
        return list;
    }

    // The names a run writes before a file is complete: the file layer's ".<name>.kvtmp-XXXXXX"
    // and the copy's "<name>.tmp" (or "<name>.~tmp") that replaces an older copy.
    static bool isTemporaryName(const QString &name)
    {
        return name.contains(QLatin1String(".kvtmp-")) || name.endsWith(QLatin1String(".tmp"))
               || name.endsWith(QLatin1String(".~tmp"));
    }

    // Polls ACondition until it holds (true) or ABoundMs (by default a generous bound, scaled by
    // KV_TIME_SCALE) passes (false).
    static bool waitUntil(const std::function<bool()> &ACondition, int ABoundMs = 60000)
    {
        return kvtest::waitUntil(ACondition, ABoundMs);
    }

    struct Run {
        int exitCode = -1;
        QString out, err;
    };

    Run run(const QStringList &arguments, const QString &program = QStringLiteral(KV_KELVEX_PATH),
            int timeoutMs = 120000)
    {
        QProcess process;
        process.setProcessEnvironment(m_env);
        if (!m_workingDir.isEmpty())
            process.setWorkingDirectory(m_workingDir);
        process.start(program, arguments);
        EXPECT_TRUE(kvtest::waitForEnd(process, timeoutMs)) << "kelvex did not end";
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    // Runs kelvex as "nobody" when this test runs as root (which permissions do not stop), else
    // as the user itself; the private home then belongs to that user.
    Run runUnprivileged(const QStringList &arguments)
    {
        if (::geteuid() != 0)
            return run(arguments);
        if (!haveTool("setpriv"))
            ADD_FAILURE() << "setpriv missing";
        const ToolResult owner = runTool("chown", {"-R", "nobody:", m_home.path()});
        EXPECT_EQ(owner.exitCode, 0) << owner.err.constData();
        QFile::setPermissions(m_home.path(), QFile::permissions(m_home.path()) | QFileDevice::ExeOther);
        return run(QStringList{"--reuid=nobody", "--regid=65534", "--clear-groups", "--", KV_KELVEX_PATH} + arguments,
                   QStringLiteral("setpriv"));
    }

    // A forced quiet run of Task that must end with 0; returns how long it took (ms).
    qint64 timedRun(const QString &task)
    {
        QElapsedTimer timer;
        timer.start();
        const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
        return timer.elapsed();
    }

    static QString text(const QString &file)
    {
        const QByteArray data = QFile::exists(file) ? readFile(file) : QByteArray();
        // Logs are UTF-8 with a byte-order mark; task files UTF-16LE.
        if (data.startsWith("\xff\xfe"))
            return QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData() + 2), (data.size() - 2) / 2);
        return QString::fromUtf8(data);
    }

    QString sessionLog() const { return text(path("session.log")); }

    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    QString m_workingDir; // the current folder of the runs; empty: the test's own
};

} // namespace kvtest
