#pragma once
// A QMenu as the menu that a THistoryList mirrors its entries into, and THistoryCombo, the
// combo box that keeps its drop-down list in a THistoryList and loads and saves it by itself.
#include "foundation/ini/HListBox.h"

#include <QComboBox>
#include <QObject>
#include <QPointer>

#include <memory>

class QAction;
class QActionGroup;
class QMenu;

namespace kv {

// Wraps menu (not owned); clicks on the mirrored items reach history->HistoryItemClick. Attach
// with history.SetMenu(&adapter) and keep the adapter alive while it is attached.
class QMenuHistoryMenu : public QObject, public HistoryMenu
{
    Q_OBJECT
public:
    QMenuHistoryMenu(QMenu *menu, THistoryList *history, QObject *parent = nullptr);
    // Detaches itself from the history list when still attached.
    ~QMenuHistoryMenu() override;

    int itemCount() const override;
    HistoryMenuItem item(int index) const override;
    void addItem(const HistoryMenuItem &item) override;
    void setItemChecked(int index, bool checked) override;
    void removeItem(int index) override;

private:
    QAction *actionAt(int index) const;

    QPointer<QMenu> m_menu;
    THistoryList *m_history;
    QActionGroup *m_radioGroup;
};

// The styles of a history combo box. csDropDown: an edit field with a drop-down list;
// csSimple: an edit field without one (no history yet, or read-only); csDropDownList: a pick
// list without an edit field (a combo box that is not editable).
enum TComboStyle { csDropDown, csSimple, csDropDownList };

// The style of combo: csDropDownList when it is not editable, else the style last set.
TComboStyle ComboStyle(const QComboBox *combo);
// csDropDownList makes combo not editable; the other two make it editable. A THistoryCombo in
// csSimple shows no drop-down list.
void SetComboStyle(QComboBox *combo, TComboStyle style);

class THistoryCombo : public QComboBox
{
    Q_OBJECT
public:
    // AutoUpdate on, EraseSection off, empty texts, its own history of 15 entries.
    explicit THistoryCombo(QWidget *parent = nullptr);
    // Saves the history to IniFileName/IniSection when both are set (errors are logged).
    ~THistoryCombo() override;

    // After the form has set its properties: loads the history from IniFileName/IniSection when
    // both are set, and updates the list.
    void Loaded();

    // Remembers both names; loads the history when the file exists and the section is not empty.
    void LoadFromIni(const QString &iniName, const QString &iniSection);
    // Loads from an open ini file (nothing remembered).
    void LoadFromIni(const TMemIniFile &ini, const QString &iniSection);
    void SaveToIni(TMemIniFile &ini, const QString &iniSection, SectionErase erase);
    void AssignList(const QStringList &list);
    void AddItem(const QString &s);
    void AddItemObject(const QString &s, const QVariant &object);
    void DeleteItem(const QString &s);
    // Position of the first entry that begins with text (case-insensitive), -1 when none.
    [[nodiscard]] int FindItem(const QString &text) const;
    // Copies the history into the items; csSimple without items or when read-only, else
    // csDropDown. The edit text is kept.
    void UpdateList();

    [[nodiscard]] THistoryList &HistoryList() { return *FHistoryList; }
    [[nodiscard]] int MaxItems() const { return FHistoryList->MaxLen(); }
    void SetMaxItems(int value) { FHistoryList->SetMaxLen(value); }
    [[nodiscard]] bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    [[nodiscard]] bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }
    [[nodiscard]] bool AutoUpdate() const { return FAutoUpdate; }
    void SetAutoUpdate(bool value) { FAutoUpdate = value; }
    [[nodiscard]] QString IniFileName() const { return FIniFileName; }
    void SetIniFileName(const QString &value) { FIniFileName = value; }
    [[nodiscard]] QString IniSection() const { return FIniSection; }
    void SetIniSection(const QString &value) { FIniSection = value; }
    [[nodiscard]] bool EraseSection() const { return FEraseSection; }
    void SetEraseSection(bool value) { FEraseSection = value; }

    void showPopup() override;
    // The pop-up menu of the control: "Edit list ..." (EditList) and "Cancel". The caller owns it.
    [[nodiscard]] QMenu *CreatePopupMenu();
    // Opens the list editor below the control, titled with its hint, to remove and reorder the
    // entries; on OK the history and the items take the edited list, the text stays.
    bool EditList();

Q_SIGNALS:
    // Raised when the control is left, before Modified is set and the history updated.
    void Exited();
    // Raised when the list editor changed the history (EditList answered OK).
    void ListEdited();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // The edit field leaves its context menu to the control, which shows its own.
    void routeContextMenu();

    QString FSaveText;
    bool FReadOnly = false;
    bool FModified = false;
    bool FAutoUpdate = true;
    QString FIniFileName;
    QString FIniSection;
    std::unique_ptr<THistoryList> FHistoryList;
    bool FEraseSection = false;
};

} // namespace kv
