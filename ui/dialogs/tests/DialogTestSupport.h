#pragma once
// What the offscreen tests of the dialogs share: acting on a modal dialog once it shows, Esc,
// the messages a scripted service received, and closing with OK, Cancel or Esc.
#include "foundation/run/ScriptedDialogService.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

namespace kv::test {

// Runs action on the modal dialog of type T once it shows (asked again every 20 ms for up to
// 10 s; a dialog that never shows fails the test and the modal widget in its place is closed).
template <class T> void whenShown(const std::function<void(T *)> &action, int attempts = 500)
{
    QTimer::singleShot(attempts == 500 ? 0 : 20, [action, attempts] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog && attempts > 0)
            return whenShown<T>(action, attempts - 1);
        if (!dialog) {
            ADD_FAILURE() << "the expected dialog did not show";
            if (QWidget *other = QApplication::activeModalWidget())
                other->close();
            return;
        }
        action(dialog);
    });
}

inline void pressKey(QWidget *widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

inline void pressEsc(QWidget *dialog)
{
    pressKey(dialog, Qt::Key_Escape);
}

// The messages that the scripted service received.
inline QStringList messages(const ScriptedDialogService &service)
{
    QStringList texts;
    for (const auto &call : service.calls())
        if (call.kind == ScriptedDialogService::Kind::Message)
            texts.append(call.message.Text);
    return texts;
}

enum class Close { Ok, Cancel, Esc };

template <class T> void finish(T *d, Close how)
{
    if (how == Close::Ok)
        d->OKBtn->click();
    else if (how == Close::Cancel)
        d->CancelBtn->click();
    else
        pressEsc(d);
}

} // namespace kv::test
