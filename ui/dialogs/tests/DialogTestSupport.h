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

// Runs action on the modal dialog of type T once it shows.
template <class T> void whenShown(const std::function<void(T *)> &action)
{
    QTimer::singleShot(0, [action] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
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
