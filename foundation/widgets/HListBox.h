#pragma once
// A QMenu as the menu that a THistoryList mirrors its entries into.
#include "foundation/HListBox.h"

#include <QObject>
#include <QPointer>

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

} // namespace kv
