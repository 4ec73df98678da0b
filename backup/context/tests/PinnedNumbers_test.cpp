// The numbers that the outside world and the files depend on, in one table: exit codes (scripts,
// the scheduler, the companion programs, the error log), log levels (the log-mode word of task
// and program files) and the copy decision's former codes (the verbose log's comparison). Code
// names them everywhere else.
#include "backup/context/RunLog.h"
#include "backup/walk/CopyDecision.h"
#include "foundation/program/ExitCodes.h"
#include "foundation/program/KvTexts.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

struct Pinned {
    const char *name;
    int value;
    int number;
};

TEST(PinnedNumbers, table)
{
    const Pinned rows[] = {
        {"exit: success", ExitCodeNumber(TExitCode::Success), 0},
        {"exit: task not found", ExitCodeNumber(TExitCode::TaskNotFound), 1},
        {"exit: destination not found", ExitCodeNumber(TExitCode::DestNotFound), 2},
        {"exit: source not found", ExitCodeNumber(TExitCode::SourceNotFound), 3},
        {"exit: errors during the run", ExitCodeNumber(TExitCode::RunErrors), 4},
        {"exit: aborted", ExitCodeNumber(TExitCode::Aborted), 5},
        {"exit: invalid task", ExitCodeNumber(TExitCode::InvalidTask), 6},
        {"log level: short", LogLevelNumber(TLogLevel::Short), 1},
        {"log level: long", LogLevelNumber(TLogLevel::Long), 2},
        {"log level: verbose", LogLevelNumber(TLogLevel::Verbose), 3},
        {"log level: warning", LogLevelNumber(TLogLevel::Warning), 6},
        {"log level: verbose mode", LogLevelVerbose, 3},
        {"copy basis: presence", int(CopyBasis::Presence), 0},
        {"copy basis: time", int(CopyBasis::Time), 1},
        {"copy basis: size", int(CopyBasis::Size), 3},
        {"copy basis: archive bit", int(CopyBasis::ArchiveBit), 4},
    };
    for (const Pinned &r : rows)
        EXPECT_EQ(r.value, r.number) << r.name;
}

TEST(PinnedNumbers, everyExitCodeHasItsOwnText)
{
    EXPECT_EQ(ExitCodeText(ExitCodeNumber(TExitCode::DestNotFound)), QStringLiteral("Destination path not found!"));
    QStringList texts;
    for (TExitCode code : {TExitCode::TaskNotFound, TExitCode::DestNotFound, TExitCode::SourceNotFound,
                           TExitCode::RunErrors, TExitCode::Aborted, TExitCode::InvalidTask})
        texts << ExitCodeText(ExitCodeNumber(code));
    texts.removeDuplicates();
    EXPECT_EQ(texts.size(), 6);
}

} // namespace
