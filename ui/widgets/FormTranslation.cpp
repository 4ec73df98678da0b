/*
 * Translates a form's texts in place and does so again when the language changes.
 * TranslateComponent visits the form and its child widgets, then attaches a FormTranslator, whose
 * event filter calls TranslateComponent again on LanguageChange. The source and the last shown
 * translation of a text are kept as dynamic properties of the object itself, so a repeated run
 * starts from the source and not from a translation. The language menu marks its items
 * kvNoTranslate, which makes these runs leave the language captions as they were given.
 */
#include "ui/widgets/FormTranslation.h"

#include "foundation/text/GnuGetText.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>

namespace kv {
namespace {

// Translates the string property name of object from its remembered source text.
void translateProperty(QObject *object, const char *name, const QString &domain)
{
    const QString current = object->property(name).toString();
    const QByteArray sourceKey = QByteArray("kvSource_") + name;
    const QByteArray shownKey = QByteArray("kvShown_") + name;
    const QVariant shown = object->property(shownKey.constData());
    QString source = object->property(sourceKey.constData()).toString();
    // A text that differs from the last translation was set since then and becomes the new source.
    // With the source "Open" shown as "Öffnen", a current "Öffnen" is translated from "Open"
    // again, while a current "Save" replaces the source.
    if (!shown.isValid() || shown.toString() != current)
        source = current;
    if (source.isEmpty())
        return;
    const QString translated = DGetText(domain, source);
    object->setProperty(sourceKey.constData(), source);
    object->setProperty(shownKey.constData(), translated);
    if (translated != current)
        object->setProperty(name, translated);
}

void translateWidget(QWidget *widget, const QString &domain)
{
    // Covers this widget and its actions only; its children are visited on their own and need the
    // property themselves.
    if (widget->property("kvNoTranslate").toBool())
        return;
    if (widget->isWindow())
        translateProperty(widget, "windowTitle", domain);
    translateProperty(widget, "toolTip", domain);
    if (qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget))
        translateProperty(widget, "text", domain);
    else if (qobject_cast<QGroupBox *>(widget))
        translateProperty(widget, "title", domain);
    else if (qobject_cast<QLineEdit *>(widget))
        translateProperty(widget, "placeholderText", domain);
    if (qobject_cast<QMenu *>(widget))
        translateProperty(widget, "title", domain);
    // An action shared by several widgets is met more than once; the later visits find the shown
    // text unchanged and reuse its source.
    for (QAction *action : widget->actions())
        if (!action->isSeparator() && !action->property("kvNoTranslate").toBool())
            translateProperty(action, "text", domain);
}

// Re-translates its form when the language changes.
class FormTranslator : public QObject
{
public:
    FormTranslator(QWidget *form, const QString &domain) : QObject(form), m_domain(domain)
    {
        setObjectName(QStringLiteral("kvFormTranslator"));
        form->installEventFilter(this);
    }
    void setDomain(const QString &domain) { m_domain = domain; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // TranslateComponent finds this same translator again and only sets its domain, so no
        // second one is added. Returning false below lets the form handle the event as well.
        if (event->type() == QEvent::LanguageChange && watched == parent())
            TranslateComponent(static_cast<QWidget *>(watched), m_domain);
        return false;
    }

private:
    QString m_domain;
};

} // namespace

void TranslateComponent(QWidget *Form, const QString &TextDomain)
{
    if (!Form)
        return;
    translateWidget(Form, TextDomain);
    for (QWidget *child : Form->findChildren<QWidget *>())
        translateWidget(child, TextDomain);
    // Only direct children are searched, so the translator of a nested form is not taken for this
    // form's own.
    auto *translator = Form->findChild<FormTranslator *>(QStringLiteral("kvFormTranslator"), Qt::FindDirectChildrenOnly);
    if (translator)
        translator->setDomain(TextDomain);
    else
        new FormTranslator(Form, TextDomain);
}

QMenuLanguageMenu::QMenuLanguageMenu(QMenu *menu, TLanguageList *list, QObject *parent)
    : QObject(parent), m_menu(menu), m_list(list), m_group(new QActionGroup(this))
{
    m_group->setExclusive(true);
}

int QMenuLanguageMenu::itemCount() const
{
    return m_menu ? int(m_menu->actions().size()) : 0;
}

void QMenuLanguageMenu::addSeparator()
{
    if (m_menu)
        m_menu->addSeparator();
}

void QMenuLanguageMenu::addRadioItem(const QString &caption, int tag, int groupIndex)
{
    if (!m_menu)
        return;
    QAction *action = m_menu->addAction(caption);
    action->setCheckable(true);
    action->setData(tag);
    action->setProperty("kvGroupIndex", groupIndex);
    action->setProperty("kvNoTranslate", true);
    m_group->addAction(action);
    // With this object as the context, the connection ends when it is destroyed. The list is held
    // as a plain pointer and must outlive the clicks.
    connect(action, &QAction::triggered, this, [this, tag] { m_list->LangItemClick(tag); });
}

int QMenuLanguageMenu::itemTag(int index) const
{
    // An index out of range gets null from value() and so gives 0, the same result as a separator
    // or an item whose tag is 0.
    return m_menu ? m_menu->actions().value(index) ? m_menu->actions().at(index)->data().toInt() : 0 : 0;
}

void QMenuLanguageMenu::setItemChecked(int index, bool checked)
{
    if (QAction *action = m_menu ? m_menu->actions().value(index) : nullptr)
        action->setChecked(checked);
}

bool QMenuLanguageMenu::itemChecked(int index) const
{
    QAction *action = m_menu ? m_menu->actions().value(index) : nullptr;
    return action && action->isChecked();
}

void QMenuLanguageMenu::removeItem(int index)
{
    QAction *action = m_menu ? m_menu->actions().value(index) : nullptr;
    if (!action)
        return;
    m_menu->removeAction(action);
    m_group->removeAction(action);
    // removeAction only detaches the action. One made by addRadioItem has the menu as its parent
    // and is deleted here; an action owned elsewhere survives.
    if (action->parent() == m_menu)
        delete action;
}

} // namespace kv

#include "moc_FormTranslation.cpp"
