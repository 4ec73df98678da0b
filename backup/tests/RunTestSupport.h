#pragma once
// The objects one backup run is driven with in a test: the task, a verbose run log in a folder,
// a host, a scripted display, the control flags and the default run services; and a run under
// test whose archive steps a test drives one by one. Header-only.
#include "backup/run/BackupRun.h"
#include "foundation/run/ScriptedRunUi.h"

#include <gtest/gtest.h>

#include <memory>

namespace kvtest {

// A run whose steps a test drives itself, with the state the steps share in reach.
struct RunUnderTest {
    template <class Peers>
    explicit RunUnderTest(Peers &p) : Run(p.task, *p.log, p.host, p.ui, p.control, p.services)
    {
    }
    kv::TBackupRun Run;
    kv::TBackupRunState &State = Run.Context().State;
    kv::FileIo *ZipIo = nullptr;   // the file layer of the run's archives; null: the real one
};

// The archive steps of the run as its driver calls them.
inline bool OpenLocalArchive(RunUnderTest &r, const QString &BaseFolder, const QString &ArchiveName)
{
    r.Run.SetZipIo(r.ZipIo);
    return r.Run.OpenLocalArchive(BaseFolder, ArchiveName);
}
inline void FinishOneZip(RunUnderTest &r)
{
    r.Run.SetZipIo(r.ZipIo);
    r.Run.FinishOneZip();
}
inline void FinishZipRootDir(RunUnderTest &r)
{
    r.Run.SetZipIo(r.ZipIo);
    r.Run.FinishZipRootDir();
}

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
    [[nodiscard]] std::unique_ptr<RunUnderTest> makeRun() { return std::make_unique<RunUnderTest>(*this); }
};

} // namespace kvtest
