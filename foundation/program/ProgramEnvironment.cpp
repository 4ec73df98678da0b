#include "foundation/program/ProgramEnvironment.h"

#include <QSysInfo>

#include <mutex>

namespace kv {

namespace {

// The published snapshot. A mutex rather than std::atomic<std::shared_ptr>: readers take it
// once per run or per text, and the thread sanitizer sees it.
struct Published
{
    std::mutex mutex;
    std::mutex changeMutex; // serialises read-modify-publish
    TProgramEnvironmentPtr environment =
        std::make_shared<const TProgramEnvironment>(TProgramEnvironment::Initial());
};

Published &published()
{
    static Published p;
    return p;
}

thread_local TProgramEnvironmentPtr t_scoped;

void storeEnvironment(TProgramEnvironmentPtr environment)
{
    Published &p = published();
    const std::lock_guard lock(p.mutex);
    p.environment.swap(environment);
    // The old snapshot is released outside the lock when it was the last reference.
}

} // namespace

TProgramEnvironment TProgramEnvironment::Initial()
{
    TProgramEnvironment e;
    e.ProgramFormatSettings = QLocale();
    e.IsWin64 = QSysInfo::currentCpuArchitecture() != QLatin1String("i386");
    e.Is64BitProgram = QSysInfo::WordSize == 64;
    return e;
}

TProgramEnvironmentPtr PublishedProgramEnvironment()
{
    Published &p = published();
    const std::lock_guard lock(p.mutex);
    return p.environment;
}

TProgramEnvironmentPtr ProgramEnvironment()
{
    if (t_scoped)
        return t_scoped;
    return PublishedProgramEnvironment();
}

void PublishProgramEnvironment(TProgramEnvironment Environment)
{
    const std::lock_guard lock(published().changeMutex);
    storeEnvironment(std::make_shared<const TProgramEnvironment>(std::move(Environment)));
}

void ChangeProgramEnvironment(const std::function<void(TProgramEnvironment &)> &Change)
{
    const std::lock_guard lock(published().changeMutex);
    TProgramEnvironment e = *PublishedProgramEnvironment();
    Change(e);
    storeEnvironment(std::make_shared<const TProgramEnvironment>(std::move(e)));
}

TProgramEnvironmentScope::TProgramEnvironmentScope(TProgramEnvironmentPtr Environment) : m_saved(t_scoped)
{
    t_scoped = Environment ? std::move(Environment) : PublishedProgramEnvironment();
}

TProgramEnvironmentScope::~TProgramEnvironmentScope()
{
    t_scoped = std::move(m_saved);
}

} // namespace kv
