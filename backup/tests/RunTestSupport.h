#pragma once
// The objects one backup run is driven with in a test: the task, a verbose run log in a folder,
// a host, a scripted display, the control flags and the default run services. Header-only.
#include "backup/run/BackupRun.h"
#include "foundation/run/ScriptedRunUi.h"

#include <gtest/gtest.h>

#include <memory>

namespace kvtest {

struct RunPeers {
    kv::BackupTask task;
    std::unique_ptr<kv::RunLog> log;
    kv::TRunHost host;
    kv::TScriptedRunUi ui;
    const std::shared_ptr<kv::TRunControl> controlOwner = std::make_shared<kv::TRunControl>();  // the engine's jobs share it
    kv::TRunControl &control = *controlOwner;
    kv::TRunServices services;

    // Opens a verbose log "run.log" in Dir (with trailing "/" or not).
    void openLog(const QString &Dir)
    {
        kv::RunLogSettings ls;
        ls.LogDir = Dir + "/";
        ls.DefaultLogName = Dir + "/run.log";
        log = std::make_unique<kv::RunLog>(ls);
        ASSERT_EQ(log->OpenLogFile(3, Dir + "/run.log", false), 0);
    }
    [[nodiscard]] std::unique_ptr<kv::TBackupRun> makeRun()
    {
        return std::make_unique<kv::TBackupRun>(task, *log, host, ui, control, services);
    }
};

} // namespace kvtest
