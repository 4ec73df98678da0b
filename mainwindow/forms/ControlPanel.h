#pragma once
// The window program's main window service: the "Control Panel" (TBuMainForm) over the program
// settings the start loaded, the splash screen of the start, and the program ini file written
// back when the window closes. Restore, verify and cleanup tasks, the start dialog and the log
// viewer stay with TWindowMainService.
#include "mainwindow/model/EditorEntries.h"
#include "shell/MainWindowService.h"
#include "shell/widgets/WindowMainService.h"

#include <functional>
#include <memory>

namespace kv {

class TAutoTaskList;
class TBuMainForm;
class TStartScreen;
struct TBackupPageServices;

class TControlPanel : public TWindowMainService
{
public:
    explicit TControlPanel(TTaskEditorEntries AEditor = {});
    ~TControlPanel() override;

    [[nodiscard]] bool Exists() const override { return true; }
    void AttachProgram(const TMainWindowParts &AParts) override;
    void ShowMainWindow() override;
    bool SetCurrentTask(const QString &AFileName) override;

    // The window once shown; null before.
    [[nodiscard]] TBuMainForm *Form() const { return m_form.get(); }
    [[nodiscard]] TStartScreen *Splash() const { return m_splash.get(); }
    // Writes the program ini file; a failure is shown in an error box. True when it was written.
    bool SaveSettings();
    // Tests replace what the page starts and asks.
    std::function<void(TBackupPageServices &)> AdjustPage;

private:
    void closeSplash();
    bool closeRequested();

    TTaskEditorEntries m_editor;
    TMainWindowParts m_parts;
    std::unique_ptr<TAutoTaskList> m_slots;
    std::unique_ptr<TBuMainForm> m_form;
    std::unique_ptr<TStartScreen> m_splash;
    QString m_pendingTask;
};

} // namespace kv
