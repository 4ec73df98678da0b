/*
 * Turns button clicks and keys into the result of a modal dialog. A click on a connected button
 * leads through endModal to done(), which ends exec(), and execModal converts the number back into
 * a modal result.
 */
#include "ui/widgets/ModalDialog.h"

#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "ui/widgets/NxButtons.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace kv {

TModalDialog::TModalDialog(QWidget *parent) : QDialog(parent) {}

void TModalDialog::connectModalButtons()
{
    for (TNxButton *button : findChildren<TNxButton *>()) {
        // The mark lets the method run again after more buttons were added, without a click ending
        // the dialog twice.
        if (button->property("kvModalConnected").toBool())
            continue;
        button->setProperty("kvModalConnected", true);
        connect(button, &QAbstractButton::clicked, this, [this, button] {
            // Read at the click, so a result assigned after connecting counts; mrNone leaves the
            // dialog open.
            if (button->ModalResult() != mrNone)
                endModal(button->ModalResult());
        });
    }
}

TNxButton *TModalDialog::cancelButton() const
{
    for (TNxButton *button : findChildren<TNxButton *>())
        if (button->Cancel() && button->isVisibleTo(this) && button->isEnabled())
            return button;
    return nullptr;
}

QString TModalDialog::helpTextOf(const QWidget *control)
{
    if (!control)
        return QString();
    if (const auto *edit = qobject_cast<const QLineEdit *>(control); edit && !edit->placeholderText().isEmpty())
        return edit->placeholderText();
    return control->toolTip();
}

TModalResult TModalDialog::execModal()
{
    return ModalResultOf(exec());
}

void TModalDialog::endModal(TModalResult result)
{
    done(ModalResultNumber(result));
}

void TModalDialog::reject()
{
    endModal(mrCancel);
}

void TModalDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Clicking the button, rather than ending the dialog here, lets its other click handlers
        // run.
        if (TNxButton *button = cancelButton())
            button->click();
        // Accepted even without a cancel button, because QDialog would otherwise close the dialog
        // on Esc.
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier && !m_helpTopic.isEmpty()) {
        ShowHelp(m_helpTopic);
        event->accept();
        return;
    }
    // Modifiers are not tested here, and the key is used up even when there is no text to show.
    if (event->key() == Qt::Key_F11) {
        const QString text = helpTextOf(focusWidget());
        if (!text.isEmpty())
            MessageDialog(text, mdtCustom);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace kv

#include "moc_ModalDialog.cpp"
