/*
 * Builds the texts that start backup tasks from the selected list entries: command lines, a
 * scheduler argument, shortcut fields and two messages. SelectedTaskFiles supplies the file names,
 * and the other functions only join strings, with QuotedTaskName deciding where quotes are needed.
 * Nothing is started here.
 */
#include "mainwindow/model/StartCommands.h"

#include "foundation/program/KvUtils.h"
#include "foundation/text/BuStrings.h"
#include "mainwindow/model/BackupList.h"

#include <QFileInfo>

namespace kv {

namespace {

constexpr ResString rsTasksSelected{"%1 backup tasks selected"};
constexpr ResString rsChooseHowToRun{"Choose how to run the backups:"};
constexpr ResString rsStartFile{"File"};
constexpr ResString rsNotFound{"not found!"};

} // namespace

// Files come out in the order of ARows, and a row given twice is listed twice. Rows outside the
// list are skipped, so an outdated selection does no harm.
QStringList SelectedTaskFiles(const TTaskList &AList, const QList<int> &ARows, bool AExistingOnly)
{
    QStringList files;
    for (int row : ARows) {
        if (row < 0 || row >= AList.size() || AList[row].IsComment)
            continue;
        const QString file = EntryTaskFile(AList[row]);
        if (AExistingOnly && !QFileInfo(file).isFile())
            continue;
        files << file;
    }
    return files;
}

QString QuotedTaskName(const QString &AName, bool AComma)
{
    if (AName.contains(u' ') || (AComma && AName.contains(u',')))
        return u'"' + AName + u'"';
    return AName;
}

// The pieces are joined without a separator here, so each option has to bring its own leading
// blank.
QString BatchCommandLine(const QString &AProgram, const QString &AIniName, bool ADelay)
{
    return QuotedTaskName(AProgram) + MakeOption(QStringLiteral("force")) + MakeOption(QStringLiteral("noaction"))
           + MakeOptionValue(QStringLiteral("prompt"), ADelay ? QStringLiteral("delay") : QStringLiteral("wait"))
           + MakeOptionValue(QStringLiteral("ini"), AIniName) + MakeOption(QStringLiteral("hide"));
}

QString SequenceCommandLine(const QString &AProgram, const QString &AIniName, bool ADelay, const QStringList &AFiles)
{
    QString cmd = BatchCommandLine(AProgram, AIniName, ADelay);
    for (const QString &file : AFiles)
        cmd += u' ' + QuotedTaskName(file);
    return cmd;
}

QString SchedulerArgument(const QStringList &AFiles)
{
    QStringList quoted;
    // The comma is the separator here, so a name that holds one needs quotes too: "/a/x,y.buj" is
    // quoted, while "/b.buj" stays bare.
    for (const QString &file : AFiles)
        quoted << QuotedTaskName(file, true);
    return quoted.join(u',');
}

// Unlike QuotedTaskName, this quotes every file, with or without a blank. The names lose only
// their last extension, so "data.old.buj" becomes "data.old".
TMultiShortcut MultiShortcut(const QString &ACurrentTask, const QStringList &AFiles)
{
    TMultiShortcut s;
    s.Name = QStringLiteral("Kv-Bu-") + QFileInfo(ACurrentTask).completeBaseName();
    QStringList names, quoted;
    for (const QString &file : AFiles) {
        names << QFileInfo(file).completeBaseName();
        quoted << u'"' + file + u'"';
    }
    s.Description = QStringLiteral("Backup: ") + names.join(QStringLiteral(", "));
    s.Tasks = quoted.join(u' ');
    return s;
}

QString RunChoiceText(int ACount)
{
    return rsTasksSelected.text().arg(ACount) + QStringLiteral("\r\n") + rsChooseHowToRun.text();
}

QString TaskNotFoundText(const QString &AFile)
{
    return rsStartFile.text() + QStringLiteral("\r\n\"") + AFile + QStringLiteral("\"\r\n") + rsNotFound.text();
}

} // namespace kv
