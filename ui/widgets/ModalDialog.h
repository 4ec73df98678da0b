#pragma once
// The base of the suite's dialogs: a TNxButton with a modal result ends the dialog with it, Esc
// clicks the cancel button (nothing without one), the close box gives mrCancel, Enter clicks the
// default button, F1 opens the dialog's help page (when it has one) and F11 shows the help text of
// the focused control in a self-closing box.
#include "foundation/run/ModalResults.h"

#include <QDialog>
#include <QString>

namespace kv {

class TNxButton;

class TModalDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TModalDialog(QWidget *parent = nullptr);

    // Connects every TNxButton child with a modal result (call after building the form).
    void connectModalButtons();
    // The button that Esc clicks; none when no visible button is marked Cancel.
    [[nodiscard]] TNxButton *cancelButton() const;
    // The help text that F11 shows for a control: for a line edit its place-holder text, else its
    // tool tip.
    [[nodiscard]] static QString helpTextOf(const QWidget *control);
    // The help page F1 opens ("kv-restore.html", with an anchor if need be); none when empty.
    void setHelpTopic(const QString &topic) { m_helpTopic = topic; }
    [[nodiscard]] const QString &helpTopic() const { return m_helpTopic; }

    // Shows the dialog modally; the result it ended with (mrNone when it closed without one).
    TModalResult execModal();
    // Ends the dialog with result (through done(), which a dialog may override to check first).
    void endModal(TModalResult result);

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_helpTopic;
};

} // namespace kv
