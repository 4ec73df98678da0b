/*
 * Checks ReadStarterCommandLine against a table of argument lists. The loop parses a row's
 * arguments into a new TStarterOptions and compares its fields with the values that row expects,
 * so no row depends on another. The rows cover both option prefixes, shortened names, values after
 * a colon, unknown words, and plain arguments, which are collected as group names.
 */
#include "starter/StarterCommandLine.h"

#include <gtest/gtest.h>

using namespace kv;
using namespace kv::starter;

namespace {

// The rows fill these fields by position, so a new field needs a value at the same place in every
// row.
struct Row {
    QStringList args;
    bool force, term, writeLog, prompt, lock, dark;
    TDownMode end;
    TSuspendMode suspend;
    const char *ini;
    const char *lastTask;
    const char *configList;
};

TEST(StarterCommandLine, OptionsAbbreviationsAndGroups)
{
    // An unknown value need not reset anything: "-end:nonsense" leaves the earlier logoff in
    // place, and "-logmode:x" counts as on. "-e:lockdown" sets two fields, lock and shutdown. A
    // leading slash alone does not make an option: "/home/u/x" joins the group list, whose first
    // entry becomes LastTask.
    const Row rows[] = {
        {{"/"}, true, false, false, false, false, false, dmNone, smNone, "", "", ""},
        {{"-"}, true, false, false, false, false, false, dmNone, smNone, "", "", ""},
        {{"-l"}, false, false, false, false, true, false, dmNone, smNone, "", "", ""},
        {{"/p"}, false, false, false, true, false, false, dmNone, smNone, "", "", ""},
        {{"-e:lockdown"}, false, false, false, false, true, false, dmShutdown, smNone, "", "", ""},
        {{"-end:poweroff"}, false, false, false, false, false, false, dmPowerOff, smNone, "", "", ""},
        {{"-end:logoff", "-end:nonsense"}, false, false, false, false, false, false, dmLogOff, smNone, "", "", ""},
        {{"-end:restart", "-s:hibernate"}, false, false, false, false, false, false, dmRestart, smHibernate, "", "", ""},
        {{"-suspend:standby"}, false, false, false, false, false, false, dmNone, smStandby, "", "", ""},
        {{"-logmode:0"}, false, false, false, false, false, false, dmNone, smNone, "", "", ""},
        {{"-logmode:1"}, false, false, true, false, false, false, dmNone, smNone, "", "", ""},
        {{"-logmode:x"}, false, false, true, false, false, false, dmNone, smNone, "", "", ""},
        {{"/t", "/dark", "-unknown"}, false, true, false, false, false, true, dmNone, smNone, "", "", ""},
        {{"-ini:/home/u/starter/"}, false, false, false, false, false, false, dmNone, smNone, "/home/u/starter/", "", ""},
        {{"/ini:/home/u/my.ini"}, false, false, false, false, false, false, dmNone, smNone, "/home/u/my.ini", "", ""},
        {{"-i:sub/other"}, false, false, false, false, false, false, dmNone, smNone, "sub/other", "", ""},
        {{"Nightly", "-force", "Weekly backup", "/home/u/x"}, true, false, false, false, false, false, dmNone, smNone,
         "", "Nightly", "Nightly,Weekly backup,/home/u/x"},
    };
    for (const Row &r : rows) {
        // Names the failing row, since all rows share the checks below.
        SCOPED_TRACE(r.args.join(' ').toStdString());
        const TStarterOptions o = ReadStarterCommandLine(r.args);
        EXPECT_EQ(o.Force, r.force);
        EXPECT_EQ(o.TermProgs, r.term);
        EXPECT_EQ(o.WriteLog, r.writeLog);
        EXPECT_EQ(o.ActPrompt, r.prompt);
        EXPECT_EQ(o.FLockScreen, r.lock);
        EXPECT_EQ(o.UseDarkMode, r.dark);
        EXPECT_EQ(o.LogOffMode, r.end);
        EXPECT_EQ(o.SuspendMode, r.suspend);
        EXPECT_EQ(o.AIniPath, QString::fromUtf8(r.ini));
        EXPECT_EQ(o.LastTask, QString::fromUtf8(r.lastTask));
        EXPECT_EQ(o.ConfigList, QString::fromUtf8(r.configList));
    }
}

} // namespace
