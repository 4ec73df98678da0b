// The services the window program hands its Control Panel, its pages, menus and the task editor:
// assembled as the program's main assembles them (ProgramEditorEntries, TProgramScheduler,
// TControlPanel::WindowServices) and read back from the window as it runs on them. Every member of
// every service struct has a row below; a member added without a row, or a service left empty,
// fails.
#include "mainwindow/forms/BuMainForm.h"
#include "mainwindow/forms/ControlPanel.h"
#include "mainwindow/forms/ProgramServices.h"
#include "foundation/program/ProgramEnvironment.h"
#include "shell/CommandLine.h"
#include "shell/ProgramSettings.h"
#include "testsupport/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <vector>

using namespace kv;

namespace {

// Counts the members of an aggregate (an array member counts once per element): the rows of a
// struct must be as many as its members.
struct AnyMember {
    template <class T>
    operator T() const; // only in unevaluated initialisations
};

template <class T, class... Taken>
constexpr std::size_t memberCount()
{
    if constexpr (requires { T{Taken{}..., AnyMember{}}; })
        return memberCount<T, Taken..., AnyMember>();
    else
        return sizeof...(Taken);
}

// What a member must hold in the shipped program: a service (a function or object that is set),
// the page's own default where it has one and nothing is handed over, or plain data.
enum class Need { Set, OwnDefault, Data };

template <class S>
struct Member {
    const char *name;
    Need need;
    std::function<bool(const S &)> isSet = {};
};

#define KV_SET(S, m) Member<S>{#m, Need::Set, [](const S &s) { return bool(s.m); }}
#define KV_NONEMPTY(S, m) Member<S>{#m, Need::Set, [](const S &s) { return !s.m.isEmpty(); }}
#define KV_DEFAULT(S, m) Member<S>{#m, Need::OwnDefault}
#define KV_DATA(S, m) Member<S>{#m, Need::Data}

template <class S>
void expectAllSet(const char *AStruct, const S &AServices, const std::vector<Member<S>> &ARows)
{
    SCOPED_TRACE(AStruct);
    EXPECT_EQ(ARows.size(), memberCount<S>()) << AStruct << ": a member without a row here";
    for (const Member<S> &row : ARows)
        if (row.need == Need::Set)
            EXPECT_TRUE(row.isSet(AServices)) << AStruct << "::" << row.name << " is left empty";
}

struct HomeVariable {
    HomeVariable(const char *AName, const QString &AValue) : m_name(AName), m_old(qgetenv(AName)), m_had(qEnvironmentVariableIsSet(AName))
    {
        qputenv(AName, AValue.toUtf8());
    }
    ~HomeVariable()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

TEST(ProgramServicesTest, TheShippedWindowLeavesNoServiceEmpty)
{
    QTemporaryDir home;
    const HomeVariable homeScope("HOME", home.path());
    const HomeVariable config("XDG_CONFIG_HOME", home.filePath(".config"));
    const HomeVariable data("XDG_DATA_HOME", home.filePath(".local/share"));
    TProgramIniEnvironment env;
    TKvSettings settings;
    TProgramIniState state;
    TProgramPaths paths;
    TStartOptions options;
    options.NoSplash = true;
    TMainWindowParts parts;
    parts.IniName = home.filePath("Kelvex.ini");
    parts.Env = &env;
    parts.Settings = &settings;
    parts.State = &state;
    parts.Paths = &paths;
    parts.Options = &options;

    // What the program's start publishes before any window (ProgramMain).
    const TProgramEnvironment saved = *ProgramEnvironment();
    ChangeProgramEnvironment([&](TProgramEnvironment &e) {
        e.TaskDir = home.filePath("Kelvex/");
        e.IniDir = home.filePath(".config/Kelvex6/");
        e.DefaultLogName = home.filePath(".config/Kelvex6/Kelvex.log");
    });
    const TProgramScheduler scheduler;
    TEditorHost *host = nullptr;
    TControlPanel panel(ProgramEditorEntries([&host] { return host; }));
    host = &panel;
    panel.AttachProgram(parts);
    panel.ShowMainWindow();
    ASSERT_NE(panel.Form(), nullptr);
    const TMainWindowServices &s = panel.Form()->Services();

    using E = TTaskEditorEntries;
    expectAllSet<E>("TTaskEditorEntries", s.Page.Editor,
                    {KV_SET(E, EditBackupTask), KV_SET(E, NewBackupTask), KV_SET(E, CreateShortcut),
                     KV_SET(E, CreateMultiShortcut), KV_SET(E, EditLogSettings), KV_SET(E, ResetWindows)});

    using P = TBackupPageServices;
    expectAllSet<P>("TBackupPageServices", s.Page,
                    {KV_SET(P, List), KV_SET(P, Slots), KV_DATA(P, CommentBg), KV_DATA(P, CommentFg),
                     KV_NONEMPTY(P, ProgramFile), KV_SET(P, IniName), KV_DATA(P, Editor), KV_SET(P, StartOne),
                     KV_DEFAULT(P, StartChild), KV_DEFAULT(P, ChooseTaskFiles), KV_SET(P, ShowLog),
                     KV_SET(P, BatchFailed), KV_SET(P, NewScheduledTask), KV_DEFAULT(P, FreeSpace),
                     KV_DATA(P, VolumeTimeoutMs), KV_DEFAULT(P, DestinationInfo), KV_SET(P, SchedIndex),
                     KV_SET(P, AddSchedule), KV_SET(P, EditSchedule), KV_SET(P, ShowScheduledTask)});

    using A = TAutoPageServices;
    expectAllSet<A>("TAutoPageServices", s.Auto,
                    {KV_SET(A, Slots), KV_DEFAULT(A, Clock), KV_SET(A, RunBackupTasks), KV_SET(A, ChooseTaskFile),
                     KV_SET(A, EditTask), KV_SET(A, ShowLog), KV_DEFAULT(A, EditSchedule), KV_SET(A, OpenTask),
                     KV_SET(A, SetKeepRunning), KV_DATA(A, DefaultLogMode),
                     KV_NONEMPTY(A, VersionText)});

    using T = TToolsPageServices;
    expectAllSet<T>("TToolsPageServices", s.Tools,
                    {Member<T>{"Lists[0]", Need::Set, [](const T &t) { return t.Lists[0] != nullptr; }},
                     Member<T>{"Lists[1]", Need::Set, [](const T &t) { return t.Lists[1] != nullptr; }},
                     Member<T>{"Lists[2]", Need::Set, [](const T &t) { return t.Lists[2] != nullptr; }},
                     KV_NONEMPTY(T, TaskDir), KV_SET(T, Start), KV_SET(T, PerformAction), KV_SET(T, ChooseTaskFiles),
                     KV_SET(T, EditTask), KV_SET(T, NewScheduledTask), KV_NONEMPTY(T, ProgramFile),
                     KV_NONEMPTY(T, DesktopFolder), KV_NONEMPTY(T, DataHome), KV_DEFAULT(T, Today)});

    using C = TSchedulerPageServices;
    expectAllSet<C>("TSchedulerPageServices", s.Scheduler,
                    {KV_SET(C, Scheduler), KV_SET(C, Wizard), KV_NONEMPTY(C, ProgramFile), KV_NONEMPTY(C, TaskDir),
                     KV_SET(C, CurrentTask), KV_SET(C, ShowLog), KV_SET(C, EditTask), KV_DEFAULT(C, ChooseTaskFiles),
                     KV_DEFAULT(C, ChooseExportFile), KV_DEFAULT(C, ChooseImportFile)});

    using M = TMainMenuServices;
    expectAllSet<M>("TMainMenuServices", s.Menus,
                    {KV_NONEMPTY(M, ProgramDir), KV_SET(M, LogDir), KV_SET(M, TaskDir), KV_SET(M, SettingsDir),
                     KV_SET(M, IniName), KV_SET(M, Slots), KV_SET(M, Settings), KV_SET(M, ErrorCount),
                     KV_SET(M, ShownPage), KV_SET(M, CurrentTask), KV_SET(M, CurrentDestination),
                     KV_SET(M, CurrentIsFtp), KV_SET(M, InfoCorner), KV_SET(M, ShowLog), KV_SET(M, ShowTextFile),
                     KV_DEFAULT(M, FtpCodePage), KV_DEFAULT(M, ChooseLogFile), KV_DEFAULT(M, ChooseTaskFiles),
                     KV_DEFAULT(M, SelectDate), KV_SET(M, ForgetTask), KV_DEFAULT(M, Start), KV_SET(M, EditSettings),
                     KV_SET(M, ExportSettings), KV_SET(M, ImportSettings), KV_SET(M, CheckForUpdate),
                     KV_SET(M, ErrorStatusCleared), KV_SET(M, Now), KV_NONEMPTY(M, AppDir), KV_SET(M, UtilsCorner),
                     KV_SET(M, ResetWindows), KV_SET(M, HelpPage), KV_DEFAULT(M, ShowHelp), KV_DEFAULT(M, OpenUrl),
                     // Only where "Language.cfg" lies beside the program.
                     KV_DATA(M, Languages), KV_SET(M, SetLanguage)});

    using W = TMainWindowServices;
    expectAllSet<W>("TMainWindowServices", s,
                    {KV_DATA(W, Page), KV_DATA(W, Auto), KV_DATA(W, Tools), KV_SET(W, Settings), KV_SET(W, LogDir),
                     KV_SET(W, ErrorCount), KV_SET(W, RefreshErrorCount), KV_DATA(W, IsAdmin), KV_DATA(W, IsElevated), KV_DATA(W, KeepRunning),
                     KV_SET(W, KeepRunningChanged),
                     // Only for a window without its own automatic-backup page.
                     KV_DEFAULT(W, ShowAutoBackups), KV_SET(W, CloseRequested), KV_DATA(W, Printers),
                     KV_SET(W, EditSettings), KV_DATA(W, Scheduler), KV_DATA(W, Menus), KV_SET(W, ResetOtherWindows)});
    // The counter the window shows and resets is the program's, which the settings file keeps.
    EXPECT_EQ(s.ErrorCount, &state.ErrorCount);
    ChangeProgramEnvironment([&](TProgramEnvironment &e) { e = saved; });
}

} // namespace
