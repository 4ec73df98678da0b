#pragma once
// The application object of every program that shows windows. Made before the first window, it
// installs the Qt dialogs as the dialog service and message boxes as the process message sink, so
// that no question of a window program is answered unseen. Where nobody could answer a window
// (Qt's offscreen platform, or no display named) the silent answers and the log stay.
#include "foundation/system/WinExecute.h"

#include <QApplication>
#include <QIcon>

namespace kv {

// The process messages (a failed program start, a program's output, "Help is not available")
// in the suite's message box and text window; from another thread through the GUI thread.
class TDialogMessageSink final : public ProcessMessageSink
{
public:
    void showError(const QString &title, const QString &text) override;
    void showText(const QString &text) override;
};

class TWindowApplication : public QApplication
{
public:
    // AIconName: the program's icon in the desktop's icon theme (the name its desktop entry
    // gives), shown by its windows and the task bar.
    TWindowApplication(int &argc, char **argv, const QString &AIconName);
    ~TWindowApplication() override;
    TWindowApplication(const TWindowApplication &) = delete;
    TWindowApplication &operator=(const TWindowApplication &) = delete;

    // Whether somebody can answer this program's windows: the dialogs and the message boxes are
    // installed.
    [[nodiscard]] bool WindowsAnswered() const { return m_answered; }

private:
    bool m_answered = false;
    TDialogMessageSink m_sink;
};

// The program's icon AName: the icon theme's (installed under <prefix>/share/icons), else the
// picture installed beside the program's prefix or, for a program of the build tree, the source
// tree's; null when there is none.
[[nodiscard]] QIcon ProgramIcon(const QString &AName);

// Whether a window of the running application can be answered: its platform is not offscreen and
// a display is named.
[[nodiscard]] bool ApplicationWindowsAnswered();

} // namespace kv
