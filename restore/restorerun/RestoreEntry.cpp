#include "restore/restorerun/RestoreEntry.h"

#include "foundation/program/KvUtils.h"
#include "restore/restorerun/RestoreRun.h"
#include "restore/restorerun/RestoreTask.h"

#include <QFileInfo>

#include <algorithm>

namespace kv {

int StartRestore(const QString &AFileName, TInteraction AIaMode, TRunUi &AUi, TRunControl &AControl,
                 const std::function<void(const QString &)> &AReport)
{
    if (!QFileInfo(AFileName).isFile()) {
        AReport(QStringLiteral("File\r\n\"%1\"\r\nnot found!").arg(AFileName));
        return 1;
    }
    TRestoreTask task;
    const TRestoreTaskLoad load = ReadRestoreTask(AFileName, task);
    if (!load.Ok) {
        AReport(load.Error);
        return 6;
    }
    TRestoreRun run(task, AUi, AControl, AIaMode);
    run.TaskName = QFileInfo(AFileName).fileName();
    QStringList errors;
    run.Log = [&errors](const QString &ALine) {
        if (ALine.startsWith(QLatin1String("  *** ")))
            errors << ALine.mid(6);
    };
    const int code = run.Execute();
    if (code != 0) {
        QString text = QStringLiteral("Restore task \"%1\" ended with exit code %2: %3").arg(AFileName).arg(code).arg(run.StatusText());
        for (const QString &line : std::as_const(errors))
            text += QStringLiteral("\n  ") + line;
        AReport(text);
    }
    return code;
}

TBuResult RunRestoreTaskList(const QString &ATasks, TInteraction AIaMode, TRunUi &AUi, TRunControl &AControl,
                             TRunHost &AHost, const std::function<void(const QString &)> &AReport)
{
    int worst = 0;
    int failedTask = 0, taskNr = 0;
    for (const QString &name : ATasks.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        ++taskNr;
        const int code = StartRestore(ExpandTaskFileName(name.trimmed(), QStringLiteral("rsj")), AIaMode, AUi,
                                      AControl, AReport);
        if (code > worst) {
            worst = code;
            failedTask = taskNr;
        }
        if (AControl.cancelStatus() == bsCancelAll)
            break;
        AControl.reset();
    }
    AHost.SetExitCode(worst, worst ? failedTask : 0);
    return worst == 0 ? brOK : brError;
}

} // namespace kv
