/*
 * Makes F1 work inside Qt's file dialogs through one event filter on the application object. When
 * a dialog is shown, the filter stores the window behind it in a property of the dialog; a later
 * F1 reads that property and climbs from window to window until one yields a topic. Without a
 * topic the key press goes on as usual.
 */
#include "ui/widgets/FileDialogHelp.h"

#include "foundation/program/KvUtils.h"
#include "ui/widgets/ModalDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPointer>

namespace kv {

namespace {

const char *const OwnerProperty = "kvHelpOwner";

class FileDialogHelpFilter : public QObject
{
public:
    std::function<void(const QString &)> Show;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::Show) {
            // Still the window the dialog was opened from: the dialog is not active yet.
            auto *dialog = qobject_cast<QFileDialog *>(AWatched);
            // The property is valid even when it holds a null owner, so a dialog shown again keeps
            // the owner found the first time.
            if (dialog && !dialog->property(OwnerProperty).isValid()) {
                QWidget *owner = dialog->parentWidget() ? dialog->parentWidget()->window() : QApplication::activeWindow();
                // The QPointer turns null when the owner is destroyed; the F1 search then ends at
                // once with no topic.
                dialog->setProperty(OwnerProperty, QVariant::fromValue(QPointer<QWidget>(owner)));
            }
            return false;
        }
        if (AEvent->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(AEvent);
        auto *widget = qobject_cast<QWidget *>(AWatched);
        // The press arrives at the child with the focus, such as the name field, so the dialog is
        // found through window().
        auto *dialog = widget ? qobject_cast<QFileDialog *>(widget->window()) : nullptr;
        if (!dialog || key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier)
            return false;
        QString topic;
        for (QWidget *w = dialog->property(OwnerProperty).value<QPointer<QWidget>>(); w && topic.isEmpty();
             w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
            topic = WindowHelpTopic(w);
        if (topic.isEmpty())
            return false;
        (Show ? Show : [](const QString &ATopic) { ShowHelp(ATopic); })(topic);
        return true;
    }
};

} // namespace

QString WindowHelpTopic(const QWidget *AWindow)
{
    if (!AWindow)
        return QString();
    if (const auto *dialog = qobject_cast<const TModalDialog *>(AWindow); dialog && !dialog->helpTopic().isEmpty())
        return dialog->helpTopic();
    return AWindow->property("kvHelpTopic").toString();
}

void InstallFileDialogHelp(std::function<void(const QString &ATopic)> AShow)
{
    // Reads null again once the application object has deleted the filter, so the next call builds
    // a new one.
    static QPointer<FileDialogHelpFilter> filter;
    if (!filter) {
        filter = new FileDialogHelpFilter;
        filter->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(filter);
    }
    filter->Show = std::move(AShow);
}

} // namespace kv
