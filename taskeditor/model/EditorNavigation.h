#pragma once
// The editor's navigation as data: the items of the pop-up menu that name every area of the
// editor (the page shown, then the control focused, checked or pressed), the window keys, and
// the help topic of the place the user is at. The form builds its menu and shortcuts from these
// tables and runs one routine over them.
#include <QKeyCombination>
#include <QString>

#include <vector>

namespace kv {

enum class TNavAction {
    None,       // only the page
    Focus,      // focus the control when it is visible
    Check,      // click the radio button or box (its handlers run)
    Press,      // click the button
    OptionPage, // show option page Option of "Other options"
    Menu,       // open the menu Control
    Help,       // open help topic Control
    Preview,    // the preview of the files to be backed up
    ReadOut,    // F11: what the focused control is about, in a message box
    Trigger,    // trigger the form's menu action Control (the destination's tools menu)
};

struct TNavItem {
    const char *Path;    // menu path, ">" between levels
    const char *Name;    // objectName of the menu item (unique)
    const char *Page;    // objectName of the page of pcMain shown first; nullptr: none
    TNavAction Action;
    const char *Control; // objectName of the control, menu or topic; nullptr for None
    int Option = -1;
    const char *ThenFocus = nullptr; // objectName of a control focused afterwards (when it can be)
};

// The navigation menu pmHelper, in menu order.
[[nodiscard]] const std::vector<TNavItem> &NavigationItems();
// The help submenu of the main menu.
[[nodiscard]] const std::vector<TNavItem> &HelpItems();

struct TKeyItem {
    QKeyCombination Key;
    const char *Item;          // Name of a navigation or help item it runs
    const char *On = nullptr;  // objectName of the control the key belongs to; nullptr: the window's
};

// The window keys, and keys of one control. Ctrl+C, V, X and A are none of them: they stay with a
// focused text field.
[[nodiscard]] const std::vector<TKeyItem> &EditorKeys();
// The item of that name in either table; nullptr when there is none.
[[nodiscard]] const TNavItem *FindNavItem(const QString &AName);

// Where the user is when F1 is pressed.
enum class TSelectionFocus { None, SubDirs, Files, Types };
// "kv-settings.html" on the settings page, "kv-options.html" on the options page; otherwise the
// selection topic of the focused selection tab; otherwise the destination topic (FTP or local).
[[nodiscard]] QString DataBackupTopic(const QString &APage, TSelectionFocus AFocus, bool AFtp);

// The focused control as F11 sees it.
struct TReadOutFocus {
    bool DirList = false;   // the list of source folders
    bool HasEntry = false;  // ... with an entry selected
    bool Checked = false;   // ... which is backed up
    bool TreeView = false;  // a tree (its nodes tell their own texts)
    QString Hint;           // the control's hint
};
// F11: the selected folder's check mark in the list of source folders, else the focused
// control's hint; empty when there is nothing to read out.
[[nodiscard]] QString ReadOutText(const TReadOutFocus &AFocus);

} // namespace kv
