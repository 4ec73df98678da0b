#pragma once
// THistoryList: the most-recent-first history behind every text field that remembers what the
// user typed (folders, masks, servers, commands). It can mirror itself into a menu (numbered
// entries, optionally radio-checked) and into another string list, and loads and saves itself as
// the ini keys History0, History1, ...
//
// The menu is reached through HistoryMenu so that this class stays free of Qt Widgets; the
// adapter over a QMenu lives in ui/widgets.
#include "foundation/ini/IniFileUtils.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace kv {

enum class SectionErase : bool { No, Yes };

// One item of a mirrored menu.
struct HistoryMenuItem {
    QString caption;
    bool separator = false;
    bool enabled = true;
    bool checked = false;
    bool radio = false;
    int groupIndex = 0;
};

// A menu that a history mirrors its entries into. Items are addressed by position.
class HistoryMenu
{
public:
    virtual ~HistoryMenu();
    [[nodiscard]] virtual int itemCount() const = 0;
    [[nodiscard]] virtual HistoryMenuItem item(int index) const = 0;
    // Appends an item; a click on a non-separator item must reach
    // THistoryList::HistoryItemClick(this, its position).
    virtual void addItem(const HistoryMenuItem &item) = 0;
    virtual void setItemChecked(int index, bool checked) = 0;
    virtual void removeItem(int index) = 0;
};

class THistoryList
{
public:
    static constexpr int DefaultMaxLen = 15;
    static constexpr int MaxMaxLen = 100;

    THistoryList();
    // Removes the mirrored menu items.
    ~THistoryList();
    THistoryList(const THistoryList &) = delete;
    THistoryList &operator=(const THistoryList &) = delete;

    // The entries, most recent first.
    [[nodiscard]] const QStringList &Strings() const { return m_items; }
    [[nodiscard]] int Count() const { return int(m_items.size()); }
    [[nodiscard]] QVariant Objects(int index) const { return m_objects.value(index); }
    // Position of s (case-insensitive), -1 when absent.
    [[nodiscard]] int IndexOf(const QString &s) const;

    // Puts s at the top (an equal entry in any letter case is replaced), drops the oldest entry
    // beyond MaxLen, then rebuilds the menu and refreshes the mirror list. Empty s: nothing.
    void AddString(const QString &s);
    void AddStringObject(const QString &s, const QVariant &object);
    // Deletes s when present; menu rebuilt, mirror list refreshed.
    void RemString(const QString &s);
    // Removes the mirrored menu items and mirror lines, then empties the list.
    void ClearAll();
    // Checks the menu item of s; returns whether s is in the list. Without a menu nothing is
    // checked.
    bool SelectMenuItem(const QString &s);

    [[nodiscard]] HistoryMenu *Menu() const { return m_menu; }
    // Detaches the previous menu (its mirrored items removed), attaches value after its current
    // items and builds the mirrored items. The menu must outlive its attachment.
    void SetMenu(HistoryMenu *value);
    [[nodiscard]] HistoryMenu *Menu2() const { return m_menu2; }
    // A second menu that receives a copy of the mirrored items of Menu on every rebuild.
    void SetMenu2(HistoryMenu *value);
    [[nodiscard]] QStringList *StrList() const { return m_list; }
    // Detaches the previous list (its mirrored lines removed), attaches value and appends all
    // entries behind its current lines. The list must outlive its attachment.
    void SetStrList(QStringList *value);

    [[nodiscard]] int MaxLen() const { return m_maxLen; }
    // Ignored unless 1 <= value <= 100; entries beyond the new length are dropped. Attached menus
    // and lists are not rebuilt (set the length before attaching them).
    void SetMaxLen(int value);
    [[nodiscard]] bool ShowHotKeys() const { return m_showHotKeys; }
    void SetShowHotKeys(bool value);
    [[nodiscard]] bool RadioMenu() const { return m_radioMenu; }
    void SetRadioMenu(bool value);

    // Empties the list and reads History0 ... History(MaxLen - 1) of section in order; "?" is a
    // single blank, missing and empty values are skipped. Menus are not rebuilt.
    void LoadFromIni(const TMemIniFile &ini, const QString &section);
    // The same from a file; a missing file or section gives an empty history.
    void LoadFromIni(const QString &iniName, const QString &section);
    // Writes entry i as "History<i>" (a single blank as "?"), after erasing the section when asked.
    void SaveToIni(TMemIniFile &ini, const QString &section, SectionErase erase);
    // The same into a file, saved in the encoding it was read in (a new file as UTF-16LE).
    [[nodiscard]] IniWriteError SaveToIni(const QString &iniName, const QString &section, SectionErase erase);
    // Empties the list and takes the first MaxLen lines of list.
    void AssignList(const QStringList &list);

    // Click on the mirrored item at index of menu: checks it, reads the entry number from its
    // caption and calls OnAutoItemClick (Sender = Menu) with the entry's text or, when that is
    // not set, OnAutoItemClickIndex with the entry's position.
    void HistoryItemClick(HistoryMenu *menu, int index);

    std::function<void(HistoryMenu *sender, const QString &menuText)> OnAutoItemClick;
    std::function<void(HistoryMenu *sender, int index)> OnAutoItemClickIndex;

    // Caption of entry i (0-based): the number i + 1 in upper-case hexadecimal, a blank and the
    // text; every "&" doubled when showHotKeys is false.
    [[nodiscard]] static QString MenuCaption(int index, const QString &text, bool showHotKeys);

private:
    void insertTop(const QString &s, const QVariant &object);
    void removeMenuItems();
    void buildMenuItems();
    void refreshList();
    void changed();

    QStringList m_items;
    QList<QVariant> m_objects;
    HistoryMenu *m_menu = nullptr;
    HistoryMenu *m_menu2 = nullptr;
    QStringList *m_list = nullptr;
    int SeparatorCount = 0;
    int ListSizeBefore = 0;
    int MenuSizeBefore = 0;
    bool m_showHotKeys = true;
    bool m_radioMenu = false;
    QString FCheckedItem;
    int m_maxLen = DefaultMaxLen;
};

} // namespace kv
