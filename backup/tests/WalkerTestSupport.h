#pragma once
// A backup run reduced to the walk of one source folder, for the walker and copy tests: the
// settings, state, log, file operations, scripted display and control that the run driver
// would create, with the source folder "src" and the destination "dst" in a scratch folder.
#include "backup/tests/BackupTestSupport.h"
#include "backup/walk/SourceWalker.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/files/FileTimes.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/run/ScriptedRunUi.h"
#include "foundation/volumes/VolumePaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace kvtest {

class WalkerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir().mkpath(src());
        QDir().mkpath(dst());
        settings.DestMode = kv::dmFullPath;
        settings.DriveId = QStringLiteral("Drv?");
        settings.DstIgnore = 0;
        settings.FullSpeed = true;
        settings.CopyTimeout = 60;
        settings.TimeOutMax = 5;
        settings.CreationTime = false;
        settings.IgnoreJunctions = true;
        settings.ZipName = QStringLiteral("backup.zip");
        settings.AktNoComp.clear();
    }

    QString src() const { return m_dir.path() + QStringLiteral("/src"); }
    QString dst() const { return m_dir.path() + QStringLiteral("/dst"); }
    QString path(const QString &name) const { return m_dir.path() + u'/' + name; }
    // The destination folder of the source folder, as the run driver computes it.
    QString destBase() const
    {
        return kv::AddPathDelimiter(kv::GetDestDir(settings.DestMode, settings.DriveId, dst(), src()));
    }

    // One run over the source folder; returns the run's log lines (verbose log).
    QStringList walk(const std::function<void(kv::TSourceWalker &)> &prepare = {})
    {
        kv::RunLogSettings ls;
        ls.LogDir = m_dir.path() + QStringLiteral("/logs/");
        ls.DefaultLogName = ls.LogDir + QStringLiteral("run.log");
        kv::RunLog log(ls);
        EXPECT_EQ(log.OpenLogFile(logMode | kv::LogNewFile, QString(), false), 0);
        kv::LoggedFileOps ops(log, {}, nullptr, &control, &ui);
        state.Start(interaction, 0, kv::NowDateTime(), settings.TimeOutMax);
        state.TargetType = kv::GetFileSystem(dst());
        state.SourceType = kv::GetFileSystem(src());
        state.BaseDir = dst();
        state.DstIgnore = settings.DstIgnore;
        std::unique_ptr<kv::TEncryption> crypt;
        if (!password.isEmpty()) {
            crypt = std::make_unique<kv::TEncryption>(password, 3, 0);
            state.Encryption = crypt.get();
            state.ActPwd = password;
            state.Encrypt = true;
        }
        kv::TBackupRunContext ctx{state, settings, log, ops, ui, host, control, program};
        kv::TSourceWalker walker(ctx);
        if (prepare)
            prepare(walker);
        counters = {};
        walker.BackupSourceFolder(src(), destBase(), QString(), interaction == kv::iaPrompt, counters, list);
        stopped = walker.Stopped();
        lastPooledCopies = walker.Waits().PooledCopies();
        return closeAndReadLog(log);
    }

    // Sets the last-write time of a file through the real "touch -d".
    static void touch(const QString &file, const QString &when)
    {
        const ToolResult r = runTool(QStringLiteral("touch"), {QStringLiteral("-d"), when, file});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    }

    QTemporaryDir m_dir;
    kv::TBackupTaskSettings settings;
    kv::TBackupRunState state;
    kv::TRunProgramSettings program;
    kv::TScriptedRunUi ui;
    kv::TRunHost host;
    const std::shared_ptr<kv::TRunControl> controlOwner = std::make_shared<kv::TRunControl>();  // the engine's jobs share it
    kv::TRunControl &control = *controlOwner;
    kv::TExtensionList list{kv::TTimePeriod{}, kv::sdmNormal};
    kv::TRunCounters counters;
    kv::TInteraction interaction = kv::iaQuiet;
    QByteArray password;
    bool stopped = false;
    int logMode = 3;  // the log's level: verbose
    int lastPooledCopies = 0;  // copies of the last walk that ran beside others
};

} // namespace kvtest
