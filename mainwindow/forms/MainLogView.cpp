/*
 * Settles which log file to show and opens it in the text viewer. ShowMainLog first finds a file
 * that exists, asking the user once if the wanted one is missing, then builds a request with
 * LogViewRequest and passes it to the context's OpenViewer or, without one, to ShowTextDialog.
 * UpdateLogView and CloseLogView work on the shared TextViewer pointer and do nothing while it is
 * null.
 */
#include "mainwindow/forms/MainLogView.h"

#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "ui/viewer/ShowMemo.h"

#include <QFileDialog>
#include <QFileInfo>

namespace kv {

namespace {

constexpr ResString rsViewLog{"View log"};
constexpr ResString rsNotFound{"Log file not found: "};
constexpr ResString rsShowOther{"Show other log file?"};
constexpr ResString rsSelect{"Select"};
constexpr ResString rsDefault{"Default"};
constexpr ResString rsViewLoadLog{"Load log"};

// The log menu's choice of a log file, starting in the folder of AFileName.
bool chooseLogFile(const TLogViewContext &AContext, QString &AFileName)
{
    const QString start = QFileInfo(AFileName).path();
    if (AContext.SelectLogFile)
        return AContext.SelectLogFile(start, AFileName);
    const QString chosen = QFileDialog::getOpenFileName(nullptr, rsViewLoadLog, start, QStringLiteral("*.log"));
    // A cancelled dialog leaves AFileName as it was.
    if (chosen.isEmpty())
        return false;
    AFileName = chosen;
    return true;
}

} // namespace

bool ShowMainLog(const TLogViewContext &AContext, const QString &ALogName, bool AShowModal, QPoint AQuestionPos)
{
    QString name = ALogName.isEmpty() ? AContext.DefaultLogFile : ALogName;
    if (!QFileInfo(name).isFile()) {
        const QString text = rsNotFound.text() + QStringLiteral("\r\n") + name + QStringLiteral("\r\n") + rsShowOther.text();
        const int choice = SelectOptionAt(AQuestionPos, rsViewLog, text, mtConfirmation, 0, {rsSelect.text(), rsDefault.text()});
        // The choice is the position in the button list: 0 is "Select", 1 is "Default", and every
        // other value ends the call without a viewer.
        if (choice == 0) {
            if (!chooseLogFile(AContext, name))
                return false;
        } else if (choice == 1) {
            name = AContext.DefaultLogFile;
        } else {
            return false;
        }
        if (!QFileInfo(name).isFile())
            return false;
    }
    // Every button of the viewer, erasing included.
    TLogViewRequest r = LogViewRequest(AContext, name, true);
    r.Modal = AShowModal;
    if (AContext.OpenViewer) {
        AContext.OpenViewer(r);
        return true;
    }
    // Reached only without an OpenViewer service: a viewer still on screen is closed before the
    // next one opens.
    if (TextViewer && TextViewer->isVisible())
        TextViewer->close();
    ShowTextDialog(r.Caption, r.FileName, r.SectionPrev, r.SectionNext, r.SectionText, r.ErrorPrev, r.ErrorNext,
                   r.ErrorText, r.Filter, DefaultPos, 0, r.Modal ? stModal : stShow, r.Buttons, AContext.Printer, 0);
    return true;
}

void UpdateLogView()
{
    // Tests only for null, so an existing but hidden viewer reloads too.
    if (TextViewer)
        TextViewer->ReloadText();
}

void CloseLogView()
{
    if (TextViewer && TextViewer->isVisible())
        TextViewer->close();
}

} // namespace kv
