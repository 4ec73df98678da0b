/*
 * Takes the place of the main window in a program that has none. Requests to show or open
 * something become lines on standard output, and the answer to the start dialog leads to the
 * control panel. The default reaction to a stop request, ending the event loop, is here too.
 */
#include "shell/MainWindowService.h"

#include "foundation/program/BuConsts.h"
#include "foundation/program/ProgramEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cstdio>

namespace kv {

namespace {

void printLine(const QString &AText)
{
    // Standard output is buffered in blocks when it goes to a pipe or file; the flush makes the
    // line visible at once.
    std::fputs(qPrintable(AText + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

void TMainWindowService::StopRequested()
{
    QCoreApplication::quit();
}

void THeadlessMainWindow::ShowMainWindow()
{
    printLine(QStringLiteral("Kelvex is running without its main window and waits for tasks handed over."));
}

void THeadlessMainWindow::OpenTaskInEditor(const QString &AFileName)
{
    printLine(QStringLiteral("Task handed over for editing: %1").arg(AFileName));
}

bool THeadlessMainWindow::SetCurrentTask(const QString &AFileName)
{
    if (!QFileInfo::exists(AFileName))
        return false;
    printLine(QStringLiteral("Task handed over: %1").arg(AFileName));
    return true;
}

bool THeadlessMainWindow::ShowLog(const QString &ALogName)
{
    QFile file(ALogName.isEmpty() ? ProgramEnvironment()->DefaultLogName : ALogName);
    // The default log name can be empty as well, and a folder of that name is no log.
    if (file.fileName().isEmpty() || !QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    // Logs are UTF-16 with a byte-order mark or UTF-8.
    auto encoding = QStringConverter::encodingForData(data);
    // Without a byte-order mark encodingForData gives no value, and UTF-8 is assumed.
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    std::fputs(qPrintable(QString(decoder(data))), stdout);
    std::fflush(stdout);
    return true;
}

TModalResult THeadlessMainWindow::ShowStartDialog(const QString &, const QString &)
{
    return StartControlPanel;
}

} // namespace kv
