#include "ui/RunWindowUi.h"

#include "foundation/run/DialogService.h"
#include "foundation/run/StopRequests.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/GnuGetText.h"
#include "ui/StatusWindow.h"
#include "ui/dialogs/ShowStringList.h"
#include "ui/ZeigFortschritt.h"
#include "ui/widgets/NxButtons.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace kv {

namespace {

TMsgDlgType dialogType(TMsgIcon AIcon)
{
    switch (AIcon) {
    case miInformation: return mtInformation;
    case miWarning: return mtWarning;
    case miError: return mtError;
    case miQuestion: return mtConfirmation;
    default: return mtCustom;
    }
}

// One call handed to the GUI thread; the waiting thread sleeps until it has run.
class TGuiCall
{
public:
    void finish()
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_finished.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [this] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
};

// Owned by the queued work: when the work has run, or is dropped unrun because the window went
// away, its end releases the waiting thread.
class TGuiCallFinisher
{
public:
    explicit TGuiCallFinisher(std::shared_ptr<TGuiCall> ACall) : m_call(std::move(ACall)) {}
    ~TGuiCallFinisher() { m_call->finish(); }
    TGuiCallFinisher(const TGuiCallFinisher &) = delete;
    TGuiCallFinisher &operator=(const TGuiCallFinisher &) = delete;

private:
    std::shared_ptr<TGuiCall> m_call;
};

// Holds a question's lock (1) for its duration, so the window's buttons do nothing meanwhile.
class TQuestionLock
{
public:
    explicit TQuestionLock(TRunUi &AUi) : m_ui(AUi) { m_ui.SetLockStatus(1); }
    ~TQuestionLock() { m_ui.SetLockStatus(0); }
    TQuestionLock(const TQuestionLock &) = delete;
    TQuestionLock &operator=(const TQuestionLock &) = delete;

private:
    TRunUi &m_ui;
};

} // namespace

TRunWindowUi::TRunWindowUi(TZeigFortschritt *AWindow, TRunControl *AControl, TStatusWindow *AStatusWindow)
    : m_window(AWindow), m_statusWindow(AStatusWindow), m_control(AControl)
{
    // The flag the run polls follows the status window's Cancel button.
    if (m_statusWindow)
        m_statusConnection = QObject::connect(m_statusWindow->btnCancel, &QPushButton::clicked, m_statusWindow.data(),
                                              [this] { m_statusStopped.store(true); });
}

template <typename F>
auto TRunWindowUi::inGui(F &&AWork)
{
    using Result = std::invoke_result_t<F>;
    QObject *context = m_window.data();
    if (!context || QThread::currentThread() == context->thread())
        return AWork();
    // The hand-over is the standard library's, so the result is seen by the waiting thread (and
    // by a thread checker) without relying on the event queue's own locking.
    auto call = std::make_shared<TGuiCall>();
    std::conditional_t<std::is_void_v<Result>, int, Result> result{};
    QMetaObject::invokeMethod(
        context,
        [&AWork, &result, finisher = std::make_shared<TGuiCallFinisher>(call)] {
            if constexpr (std::is_void_v<Result>)
                AWork();
            else
                result = AWork();
        },
        Qt::QueuedConnection);
    call->wait();
    if constexpr (!std::is_void_v<Result>)
        return result;
}

TRunWindowUi::~TRunWindowUi()
{
    QObject::disconnect(m_statusConnection);
    // Queued refreshes check the window's source, so none reaches this object afterwards.
    inGui([this] {
        if (m_window && m_window->Source() == this)
            m_window->SetSource(nullptr);
    });
}

void TRunWindowUi::ShowProgress(const QString &ATask, const QString &ADesc, const QString &ADest,
                                TProgressOptions AOptions, int ASelectedAction, bool AQuiet, bool ASwapped)
{
    TRunUi::ShowProgress(ATask, ADesc, ADest, AOptions, ASelectedAction, AQuiet, ASwapped);
    inGui([&] {
        if (!m_window)
            return;
        m_window->SetSource(this);
        m_window->ShowProgress(m_control, ATask, ADesc, ADest, AOptions, ASelectedAction, AQuiet, ASwapped);
    });
}

void TRunWindowUi::UpdateView()
{
    // One pending refresh at a time: a run that announces thousands of items a second queues one.
    if (!m_window || m_viewQueued.exchange(true))
        return;
    TZeigFortschritt *window = m_window.data();
    // Queued with the window as context: the work is dropped when the window goes away.
    QMetaObject::invokeMethod(
        window,
        [window, this, source = static_cast<TRunUi *>(this)] {
            if (window->Source() != source)
                return;
            m_viewQueued.store(false);
            if (window->isVisible() && window->AutoUpdate)
                window->UpdateView();
        },
        Qt::QueuedConnection);
}

bool TRunWindowUi::Confirm(const QString &AMsg)
{
    TQuestionLock lock(*this);
    return inGui([&] { return ConfirmDialog(AMsg); });
}

void TRunWindowUi::ShowError(const QString &AMsg)
{
    TQuestionLock lock(*this);
    inGui([&] { ErrorDialog(AMsg); });
}

int TRunWindowUi::SelectOption(const QString &ATitle, const QString &AText, TMsgIcon AIcon,
                               const QStringList &AButtons, const QString &ACheckBox)
{
    TQuestionLock lock(*this);
    return inGui([&] { return kv::SelectOption(ATitle, AText, dialogType(AIcon), 0, AButtons, ACheckBox); });
}

bool TRunWindowUi::InputPassword(const QString &ATitle, const QString &APrompt, bool AConfirm, int AMinLength,
                                 QString &APassword)
{
    TQuestionLock lock(*this);
    return inGui([&] {
        if (AConfirm) {
            // A new password: the encryption password dialog, entered twice with its minimum
            // length (an empty one is the caller's matter).
            EntryRequest request;
            request.Dialog = EntryDialog::CryptPassword;
            request.Title = ATitle;
            request.Desc = APrompt;
            request.MinLen = AMinLength;
            const EntryAnswer answer = dialogService().inputEntry(request);
            if (answer.Result != mrOk)
                return false;
            APassword = answer.Password;
            return true;
        }
        // An existing password: three attempts, as on the console.
        for (int attempt = 0; attempt < 3; ++attempt) {
            QString typed;
            if (!QueryPasswordStr(DefaultPos, ATitle, APrompt, typed))
                return false;
            if (typed.size() < AMinLength) {
                ErrorDialog(SafeFormat(_("The password must have at least %d characters."), AMinLength));
                continue;
            }
            APassword = typed;
            return true;
        }
        return false;
    });
}

bool TRunWindowUi::ConfirmCertificate(const TCertificateFacts &ACertInfo)
{
    TQuestionLock lock(*this);
    return inGui([&] {
        EntryRequest request;
        request.Dialog = EntryDialog::Certificate;
        request.Certificate = &ACertInfo;
        return dialogService().inputEntry(request).Result == mrOk;
    });
}

int TRunWindowUi::SelectedAction() const
{
    const TProgressSnapshot state = Snapshot();
    if (!state.Options.contains(poAction) || !m_window)
        return 0;
    return m_window->ActionIndex();
}

void TRunWindowUi::closeWindow()
{
    if (m_window && m_window->isVisible())
        m_window->close();
}

TStatusAnswer TRunWindowUi::ShowStatus(TResultStatus AMode, const QString &AHint, const QString &AStatus1,
                                       const QString &AStatus2, std::uint32_t AColor, int AWait)
{
    // The cache takes the end state first, so the window shows it. Its answer is the one without
    // a display: the preselected action, or the cancel.
    const TStatusAnswer unattended = TRunUi::ShowStatus(AMode, AHint, AStatus1, AStatus2, AColor, AWait);
    if (!m_window)
        return unattended;
    // After a stop request of the process nobody may be there to press "Done": the window closes
    // and the run ends as an unattended one does.
    if (TStopRequests::Count() > 0) {
        inGui([this] {
            if (!m_window)
                return;
            (void)m_window->Terminate();
            closeWindow();
        });
        return unattended;
    }
    if (QThread::currentThread() == m_window->thread()) {
        const TStatusAnswer result = m_window->ShowStatus(AMode, AHint, AStatus1, AStatus2, AColor, AWait);
        closeWindow();
        m_logRequested = result.ShowLog;
        return result;
    }
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        TStatusAnswer result;
    };
    auto pending = std::make_shared<Pending>();
    inGui([&] {
        m_window->BeginStatus(AMode, AHint, AStatus1, AStatus2, AColor, AWait, [this, pending](TStatusAnswer AResult) {
            closeWindow();
            std::lock_guard lock(pending->mutex);
            pending->finished = true;
            pending->result = AResult;
            pending->done.notify_all();
        });
    });
    std::unique_lock lock(pending->mutex);
    pending->done.wait(lock, [&] { return pending->finished; });
    // Ended by a stop request (RunInProgressWindow): as if nobody had been there.
    if (TStopRequests::Count() > 0)
        return unattended;
    m_logRequested = pending->result.ShowLog;
    return pending->result;
}

TModalResult TRunWindowUi::Terminate()
{
    const TModalResult result = inGui([this] {
        if (!m_window)
            return mrNone;
        const TModalResult shown = m_window->Terminate();
        closeWindow();
        return shown;
    });
    TRunUi::Terminate();
    return result;
}

void TRunWindowUi::ShowStatusWindow(const QString &ATitle, const QString &AStatus, bool AAllowBreak, int AInterval)
{
    if (!m_statusWindow) {
        TRunUi::ShowStatusWindow(ATitle, AStatus, AAllowBreak, AInterval);
        return;
    }
    m_statusStopped.store(false);
    inGui([&] {
        if (!m_statusWindow)
            return;
        m_statusWindow->ShowStatus(DefaultPos, ATitle, AStatus, AAllowBreak, AInterval);
    });
}

void TRunWindowUi::SetStatusText(const QString &AText)
{
    if (!m_statusWindow) {
        TRunUi::SetStatusText(AText);
        return;
    }
    inGui([&] {
        if (m_statusWindow)
            m_statusWindow->SetStatus(AText);
    });
}

void TRunWindowUi::SetStatusInfo(const QString &AText)
{
    if (!m_statusWindow)
        return;
    inGui([&] {
        if (m_statusWindow)
            m_statusWindow->SetInfo(AText);
    });
}

void TRunWindowUi::SetStatusProgress(int AValue)
{
    if (!m_statusWindow) {
        TRunUi::SetStatusProgress(AValue);
        return;
    }
    inGui([&] {
        if (m_statusWindow)
            m_statusWindow->SetProgress(AValue);
    });
}

bool TRunWindowUi::StatusStopped() const
{
    return m_statusStopped.load();
}

void TRunWindowUi::CloseStatusWindow()
{
    inGui([&] {
        if (m_statusWindow)
            m_statusWindow->close();
    });
}

void TRunWindowUi::ShowErrorList(const QString &ADesc)
{
    const QString task = Snapshot().Task;
    inGui([&] { ShowStatusList(spTopRight, task, ADesc); });
}

void TRunWindowUi::AddErrorListItem(const QString &AText)
{
    inGui([&] { AddStatusListItem(AText); });
}

void TRunWindowUi::CloseErrorList()
{
    inGui([] { CloseStatusList(); });
}

namespace {

// After a stop request of the process: what the run opened above its progress window (its
// questions, the confirmation list) is cancelled, and its end display ends, so that the run ends
// and the program with it. ABelow is the modal window that was open before the run; it stays.
void endForStop(TZeigFortschritt &AWindow, const QWidget *ABelow)
{
    for (int guard = 0; guard < 32; ++guard) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == &AWindow || modal == ABelow)
            break;
        // Past their own done(): a dialog's override may ask a question of its own.
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->QDialog::done(QDialog::Rejected);
        else
            modal->hide();
    }
    AWindow.CloseStatus();
}

} // namespace

TBuResult RunInProgressWindow(TMainFormServices *AServices, TRunControl &AControl,
                              const std::function<TBuResult(TRunUi &)> &AJob, bool *ALogRequested)
{
    TZeigFortschritt window(AServices);
    const QPointer<QWidget> below = QApplication::activeModalWidget();
    // Started from a modal dialog, the window is modal above it: otherwise the dialog blocks its
    // Pause, Cancel and end-display buttons.
    if (below)
        window.setWindowModality(Qt::ApplicationModal);
    // A stop request of the process cancels the run, and the program ends only after it.
    const TStopRequests::TRunScope stopScope(AControl);
    TRunWindowUi ui(&window, &AControl);
    TBuResult result = brError;
    std::exception_ptr failure;
    std::atomic<bool> finished{false};
    QEventLoop loop;
    std::thread run([&] {
        try {
            result = AJob(ui);
        } catch (...) {
            failure = std::current_exception();
        }
        finished.store(true);
        // Queued: delivered once the loop runs, even when the run ends before exec() starts.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Checked on a timer, also in the loops of the run's questions: a question may open after
    // the request.
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, &window, [&window, &below] {
        if (TStopRequests::Count() > 0)
            endForStop(window, below.data());
    });
    stopCheck.start(100);
    // The GUI thread never waits for the run's thread before the run has ended: the run may be
    // waiting for it. A quit of the application ends the loop early (and every loop entered
    // after it at once), so the events are served here until the run has ended.
    loop.exec();
    while (!finished.load())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.join();
    if (ALogRequested)
        *ALogRequested = ui.LogRequested();
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

} // namespace kv
