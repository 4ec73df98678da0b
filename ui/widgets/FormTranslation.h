#pragma once
// Translation of forms and the language menu.
//
// TranslateComponent walks a form's widgets and menu actions and translates their texts (window
// title, tool tips, label, button and group-box texts, place-holder texts, action texts) in a
// text domain. It keeps each source text, so the form can be translated again: it re-translates
// itself whenever the language changes (QEvent::LanguageChange, sent by ChangeLanguage). A text
// that the form set after the last translation counts as its new source text. Widgets with the
// property "kvNoTranslate" set are left alone.
#include "foundation/program/LangUtils.h"

#include <QObject>
#include <QPointer>

class QAction;
class QActionGroup;
class QMenu;
class QWidget;

namespace kv {

void TranslateComponent(QWidget *Form, const QString &TextDomain);

// A QMenu as the menu of a TLanguageList; clicks reach the list's LangItemClick.
class QMenuLanguageMenu : public QObject, public LanguageMenu
{
    Q_OBJECT
public:
    QMenuLanguageMenu(QMenu *menu, TLanguageList *list, QObject *parent = nullptr);

    int itemCount() const override;
    void addSeparator() override;
    void addRadioItem(const QString &caption, int tag, int groupIndex) override;
    int itemTag(int index) const override;
    void setItemChecked(int index, bool checked) override;
    bool itemChecked(int index) const override;
    void removeItem(int index) override;

private:
    QPointer<QMenu> m_menu;
    TLanguageList *m_list;
    QActionGroup *m_group;
};

} // namespace kv
