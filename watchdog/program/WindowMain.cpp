// kvwatchdog-window: KvWatchdog with its window, which "kvwatchdog" becomes when windows are
// wanted. Started itself without a display it runs as "kvwatchdog" does.
#include "foundation/program/KvUtils.h"
#include "platform/ConsoleSignals.h"
#include "shell/DisplayChoice.h"
#include "shell/RunSignals.h"
#include "ui/WindowApplication.h"
#include "ui/widgets/StyleUtils.h"
#include "ui/widgets/WindowPlacement.h"
#include "watchdog/ForceRequests.h"
#include "watchdog/program/WatchdogMain.h"
#include "watchdog/widgets/KvWatchdogForm.h"
#include "watchdog/widgets/WatchdogTray.h"

#include <QApplication>
#include <QSessionManager>
#include <QTimer>

namespace {

int runUnattended(const kv::TWatchdogStart &start)
{
    kv::TWatchdogTray host(start);
    kv::TForceServer force;
    kv::ServeRequests(force, host);
    force.Show = [&host] { host.Window().pmiProg->trigger(); };
    kv::TRunSignals signalWatch;
    kv::TRunSignals::TListenerScope onSignal(kv::EndWatchdogOnSignal(host));
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &host,
                     [&host](QSessionManager &) { (void)host.SaveSettingsQuietly(); });
    QTimer::singleShot(0, &host, [&host, &force] {
        host.Start();
        kv::ListenOrEndBeside(force, host);
    });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    int exitCode = 0;
    const kv::TWatchdogStartKind kind = kv::CheckWatchdogStart(argc, argv, exitCode);
    if (kind == kv::TWatchdogStartKind::Exit)
        return exitCode;
    kv::sys::KeepRunningWithoutConsole();
    if (kind == kv::TWatchdogStartKind::Headless) {
        kv::DropPlatformArguments(argc, argv);
        return kv::RunHeadlessWatchdog(argc, argv);
    }
    kv::TWindowApplication app(argc, argv, QStringLiteral("kelvane-watchdog"));
    kv::NameWatchdogApplication();
    // The window closes to the tray: the program ends only when the window says so.
    QApplication::setQuitOnLastWindowClosed(false);

    const kv::TWatchdogStart start = kv::ReadWatchdogStart(app.arguments().mid(1), QStringLiteral(KV_PROGRAM_VERSION));
    // One watchdog per user: a second start shows the running one's window (an unattended one
    // leaves it be) and ends.
    if (const int code = kv::EndBesideRunningWatchdog(!start.Options.Force); code >= 0)
        return code;
    kv::SetUpWatchdogEnvironment(start);
    kv::SetDarkStyleName(QLatin1String(kv::DarkStyleName));
    // Started from its menu entry the watchdog has no "-dark": it looks as Kelvex does.
    if (start.Options.Dark || start.Main.DarkStyle)
        kv::ApplyDarkStyle(true);
    else if (start.Main.DarkMode != 0)
        kv::ApplySystemStyle();

    // An unattended start monitors first; its window is made when somebody asks for it.
    if (start.Options.Force)
        return runUnattended(start);

    kv::TfrmKvWatchdog form(start);
    kv::SetMainForm(&form);
    form.NoScreen = QGuiApplication::platformName() == u"offscreen";

    kv::TForceServer force;
    kv::ServeRequests(force, form);
    force.Show = [&form] { form.pmiProg->trigger(); };

    // The end of the session or a TERM keeps the pending lists: saved, then the program ends
    // without a last backup.
    kv::TRunSignals signalWatch;
    kv::TRunSignals::TListenerScope onSignal(kv::EndWatchdogOnSignal(form));
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager &) { (void)form.SaveSettingsQuietly(); });

    // Inside the event loop, so that TERM is served in every state of the start (an exit asked
    // for before the loop runs would be lost).
    QTimer::singleShot(0, &form, [&form, &force] {
        form.CheckForce();
        // Listening once the watchers run: a program that reached the socket finds changes seen.
        kv::ListenOrEndBeside(force, form);
    });
    return app.exec();
}
