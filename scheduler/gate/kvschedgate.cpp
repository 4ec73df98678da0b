// kvschedgate: the gate of the suite's scheduled tasks, installed beside kelvex.
//
//   kvschedgate -check FILE                 exit 0 when a scheduled start of the task is due now,
//                                           1 when not (a systemd ExecCondition= skips the run)
//   kvschedgate -conditions FILE            exit 0 when the task's conditions (only on AC power,
//                                           only with a network connection) let it start now,
//                                           else log why and exit 1
//   kvschedgate -run [-check] [-trigger:N] [-delay:S] FILE
//                                           with -check: quietly end unless trigger N (or any) is
//                                           due (exit 2 when FILE cannot be read); after S
//                                           seconds (a logon start from the desktop's autostart)
//                                           run the task's program unless its conditions hold it
//                                           back (logged), stop it at its run-time limit, when
//                                           the computer switches to battery power as the task
//                                           asks or when the gate gets SIGTERM, SIGINT or SIGHUP, record
//                                           the run and end with its exit code (2 when it cannot
//                                           start)
//   kvschedgate -stopbattery -- PROGRAM [ARGUMENT...]
//                                           run the program and stop it when the computer
//                                           switches to battery power (a systemd service's
//                                           ExecStart=); end with its exit code
//
// FILE is the task's file in the store. What fails is logged: one line on standard error (the
// journal, cron's mail) and in the syslog. A start through "systemctl --user start" (run now) has
// no TRIGGER_UNIT in its environment and always passes; a logon start of the timer
// (OnStartupSec=, monotonic) passes too. systemd passes these variables on a best-effort basis.
#include "scheduler/backends/TaskGate.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

using namespace kv::sched;

namespace {

int usage()
{
    std::fputs("usage: kvschedgate -check FILE | -conditions FILE | -run [-check] [-trigger:N] [-delay:S] FILE"
               " | -stopbattery -- PROGRAM [ARGUMENT...]\n",
               stderr);
    return 2;
}

bool startedBySystemdWithoutCalendar()
{
    if (!qEnvironmentVariableIsSet("TRIGGER_UNIT"))
        return qEnvironmentVariableIsSet("INVOCATION_ID"); // a service started by hand
    return !qEnvironmentVariableIsSet("TRIGGER_TIMER_REALTIME_USEC")
           && qEnvironmentVariableIsSet("TRIGGER_TIMER_MONOTONIC_USEC");
}

// Reads the task file; logs why it cannot.
bool readTask(const QString &file, TaskDefinitionData &task)
{
    QString why;
    if (readTaskFile(file, task, &why))
        return true;
    gateLog(QStringLiteral("The task \"%1\" cannot be read: %2").arg(file, why));
    return false;
}

// Whether the task's conditions let it start now; logs why not.
bool conditionsHold(const QString &file)
{
    TaskDefinitionData task;
    if (!readTask(file, task))
        return false;
    const QString why = heldBackBecause(task);
    if (!why.isEmpty())
        gateLog(QStringLiteral("The task \"%1\" was not started: %2").arg(file, why));
    return why.isEmpty();
}

enum class Gate { Due, NotDue, Unreadable };

// Lets a start through and records it.
Gate gate(const QString &file, int trigger)
{
    TaskDefinitionData task;
    if (!readTask(file, task))
        return Gate::Unreadable;
    if (!task.settings->enabled)
        return Gate::NotDue;
    return letDueStartThrough(file, task, trigger, QDateTime::currentDateTime()) ? Gate::Due : Gate::NotDue;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() >= 3 && args[0] == QLatin1String("-stopbattery") && args[1] == QLatin1String("--")) {
        const int code = superviseCommand(args.mid(2), QString(), 0, true);
        if (code >= 0)
            return code;
        gateLog(QStringLiteral("\"%1\" could not be started: %2").arg(args[2], startErrorText(-code)));
        return 2;
    }
    bool run = false, check = false, conditions = false;
    int trigger = -1;
    int delay = 0;
    QString file;
    for (const QString &arg : args) {
        if (arg == QLatin1String("-run"))
            run = true;
        else if (arg == QLatin1String("-check"))
            check = true;
        else if (arg == QLatin1String("-conditions"))
            conditions = true;
        else if (arg.startsWith(QLatin1String("-trigger:")))
            trigger = arg.mid(9).toInt();
        else if (arg.startsWith(QLatin1String("-delay:")))
            delay = arg.mid(7).toInt();
        else if (file.isEmpty() && !arg.startsWith(u'-'))
            file = arg;
        else
            return usage();
    }
    if (file.isEmpty() || (!run && !check && !conditions) || (conditions && (run || check)))
        return usage();
    if (conditions)
        return conditionsHold(file) ? 0 : 1;
    if (!run)
        return startedBySystemdWithoutCalendar() || gate(file, trigger) == Gate::Due ? 0 : 1;
    if (check) {
        // A start that is not due ends quietly; one whose task cannot be read is a failure.
        switch (gate(file, trigger)) {
        case Gate::Due: break;
        case Gate::NotDue: return 0;
        case Gate::Unreadable: return 2;
        }
    }
    if (delay > 0)
        QThread::sleep(delay);
    return runTaskFile(file, trigger);
}
