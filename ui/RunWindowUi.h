#pragma once
// TRunWindowUi: the run's display and questions with a display, on the progress window and the
// status window. The run works in its own thread and writes the progress cache of TRunUi; the
// progress window shows snapshots of it on its timer. Everything that touches a window runs in
// the GUI thread: questions and the opening of the display through a blocking queued call, the
// end-of-run display by starting it there and waiting for its result, so the run never runs an
// event loop of its own. The window's Pause and Cancel buttons set the run's TRunControl.
// Called from the GUI thread itself, the same members work directly (the end display then waits
// in the window's local event loop). The GUI thread must never block waiting for the run's
// thread (join it only after the run has ended): the run may be waiting for the GUI thread.
// After a stop request of the process (foundation/run/StopRequests.h) nobody may be there to
// answer: the end display is not waited for, and RunInProgressWindow cancels what the run opened.
//
// Without a display (or on Qt's offscreen platform, where nobody could answer the window's
// questions) the program uses TConsoleRunUi instead.
#include "foundation/run/RunInterfaces.h"

#include <QPointer>

#include <atomic>
#include <functional>

namespace kv {

class TStatusWindow;
class TZeigFortschritt;

class TRunWindowUi : public TRunUi
{
public:
    // AWindow and AStatusWindow live in the GUI thread and outlive this object; AStatusWindow may
    // be null (the status texts then go to the progress window's status line).
    TRunWindowUi(TZeigFortschritt *AWindow, TRunControl *AControl, TStatusWindow *AStatusWindow = nullptr);
    ~TRunWindowUi() override;

    void ShowProgress(const QString &ATask, const QString &ADesc, const QString &ADest, TProgressOptions AOptions,
                      int ASelectedAction, bool AQuiet, bool ASwapped) override;
    void UpdateView() override;

    bool Confirm(const QString &AMsg) override;
    void ShowError(const QString &AMsg) override;
    int SelectOption(const QString &ATitle, const QString &AText, TMsgIcon AIcon, const QStringList &AButtons,
                     const QString &ACheckBox = QString()) override;
    bool InputPassword(const QString &ATitle, const QString &APrompt, bool AConfirm, int AMinLength,
                       QString &APassword) override;
    bool ConfirmCertificate(const TCertificateFacts &ACertInfo) override;

    // The end display; the window closes afterwards.
    TStatusAnswer ShowStatus(TResultStatus AMode, const QString &AHint, const QString &AStatus1,
                             const QString &AStatus2, std::uint32_t AColor, int AWait) override;
    // Ends the display without end display and closes the window.
    TModalResult Terminate() override;
    // The end display was answered with "Log"; the run's owner shows it once the run is over.
    [[nodiscard]] bool LogRequested() const { return m_logRequested.load(); }

    void ShowStatusWindow(const QString &ATitle, const QString &AStatus, bool AAllowBreak, int AInterval) override;
    void SetStatusText(const QString &AText) override;
    void SetStatusInfo(const QString &AText) override;
    void SetStatusProgress(int AValue) override;
    bool StatusStopped() const override;
    void CloseStatusWindow() override;

    // The shared string-list window at the screen's top right, captioned with the task.
    void ShowErrorList(const QString &ADesc) override;
    void AddErrorListItem(const QString &AText) override;
    void CloseErrorList() override;

protected:
    // The action the user sees selected in the window's action group.
    int SelectedAction() const override;

private:
    // Runs AWork in the GUI thread and returns its result; directly when called there.
    template <typename F>
    auto inGui(F &&AWork);
    void closeWindow();

    QPointer<TZeigFortschritt> m_window;
    QPointer<TStatusWindow> m_statusWindow;
    TRunControl *m_control;
    std::atomic<bool> m_viewQueued{false};
    std::atomic<bool> m_statusStopped{false};
    std::atomic<bool> m_logRequested{false};
    QMetaObject::Connection m_statusConnection;
};

class TMainFormServices;

// Runs AJob on a thread of its own with the progress window of AServices while the calling (GUI)
// thread keeps its event loop going to show the window and answer the run's questions, also after
// a quit of the application; the run is the one a stop request cancels meanwhile. Returns
// what the job returned and rethrows what it threw. ALogRequested, when given, tells whether the
// user pressed "Log" in the end display: the caller shows the log once the run is over.
TBuResult RunInProgressWindow(TMainFormServices *AServices, TRunControl &AControl,
                              const std::function<TBuResult(TRunUi &)> &AJob, bool *ALogRequested = nullptr);

} // namespace kv
