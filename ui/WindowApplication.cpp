#include "ui/WindowApplication.h"

#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "ui/SelectDlg.h"

#include <QDir>
#include <QFileInfo>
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

QIcon ProgramIcon(const QString &AName)
{
    const QIcon themed = QIcon::fromTheme(AName);
    if (!themed.isNull())
        return themed;
    const QString file = AName + QStringLiteral(".svg");
    QStringList places{
        QDir::cleanPath(ProgramFolder() + QStringLiteral("../share/icons/hicolor/scalable/apps/") + file)};
#if defined(KV_ICON_SOURCE_DIR) && defined(KV_ICON_BUILD_DIR)
    // Only a program of the build tree: a copy elsewhere finds what its prefix holds, as installed.
    if (ProgramFolder().startsWith(QStringLiteral(KV_ICON_BUILD_DIR "/")))
        places << QStringLiteral(KV_ICON_SOURCE_DIR "/") + file;
#endif
    for (const QString &place : places)
        if (QFileInfo(place).isFile())
            return QIcon(place);
    return {};
}

bool ApplicationWindowsAnswered()
{
    if (QGuiApplication::platformName() == u"offscreen")
        return false;
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

TWindowApplication::TWindowApplication(int &argc, char **argv, const QString &AIconName)
    : QApplication(argc, argv)
{
    setWindowIcon(ProgramIcon(AIconName));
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
