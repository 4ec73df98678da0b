#include "ui/WindowApplication.h"

#include "foundation/run/DialogService.h"
#include "ui/SelectDlg.h"

#include <QThread>

namespace kv {

namespace {

// Runs AShow in the GUI thread and waits for it: the dialogs live there.
template <typename F>
void inGuiThread(F AShow)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        AShow();
    else
        QMetaObject::invokeMethod(app, AShow, Qt::BlockingQueuedConnection);
}

} // namespace

void TDialogMessageSink::showError(const QString &title, const QString &text)
{
    // The box takes its title before the first "|": without one the program names itself.
    const QString caption = title.isEmpty() ? QCoreApplication::applicationName() : title;
    inGuiThread([&] { ErrorDialog(caption + u'|' + text); });
}

void TDialogMessageSink::showText(const QString &text)
{
    inGuiThread([&] { dialogService().showText({QCoreApplication::applicationName(), text, 0}); });
}

bool ApplicationWindowsAnswered()
{
    if (QGuiApplication::platformName() == u"offscreen")
        return false;
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

TWindowApplication::TWindowApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    m_answered = ApplicationWindowsAnswered();
    if (!m_answered)
        return;
    InstallDialogService();
    setProcessMessageSink(&m_sink);
}

TWindowApplication::~TWindowApplication()
{
    if (!m_answered)
        return;
    setProcessMessageSink(nullptr);
    setDialogService(nullptr);
}

} // namespace kv
