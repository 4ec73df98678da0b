#pragma once
// The main window's menu items that act on the program itself: the settings dialog with what
// its OK changes in the running program, export and import of settings and tasks, and the
// manual update check. They work on the settings the program handed the window.
#include "shell/MainWindowService.h"
#include "shell/SettingsTransfer.h"
#include "shell/update/UpdateCheck.h"

#include <QPoint>

#include <functional>

class QWidget;

namespace kv {

class TProgramMenuActions : public TSettingsTransferHost, public TUpdateHost
{
public:
    // AParts stays the program's: a settings folder chosen in the dialog renames its ini file.
    explicit TProgramMenuActions(TMainWindowParts &AParts) : m_parts(AParts) {}

    // The window the dialogs and messages belong to (may be null).
    std::function<QWidget *()> Window;
    // Saves the program ini file (the window's WriteSettings); false when that failed.
    std::function<bool()> Save;
    // The settings were changed or loaded again: the window shows them.
    std::function<void()> SettingsChanged;

    // "Preferences" at page AIndex (6: printer). True on OK.
    bool EditSettings(int AIndex);
    void Export();
    void Import();
    void CheckUpdate();

    QString BrowseForFolder(const QString &Title, const QString &StartDir) override;
    QString ChooseImportArchive(const QString &StartDir, const QString &FileName) override;
    bool SaveSettings() override { return !Save || Save(); }
    [[nodiscard]] QPoint MessagePos() const override;
    void OpenUrl(const QString &Url) override;

private:
    // What OK changes in the running program: folders, the log's place and the run windows.
    void applySettings();

    TMainWindowParts &m_parts;
};

} // namespace kv
