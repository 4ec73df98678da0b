// The window display runs a backup job in a thread of its own beside the progress window: the GUI
// thread stays free for the window, the window's Pause reaches the run, and the run's result and
// failures come back to the caller.
#include "shell/widgets/WindowRunDisplay.h"

#include "foundation/widgets/NxButtons.h"
#include "ui/ZeigFortschritt.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace kv;

namespace {

// The progress window of the running job, looked up among the top-level widgets.
TZeigFortschritt *progressWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<TZeigFortschritt *>(w))
            return window;
    return nullptr;
}

} // namespace

TEST(WindowRunDisplay, JobRunsInItsOwnThreadWhileTheWindowShowsItsProgress)
{
    TProgramFormServices services;
    TWindowRunDisplay display(&services);
    TRunControl control;
    std::atomic<bool> windowSeen{false};
    QThread *jobThread = nullptr;

    const TBuResult result = display.Run(iaPrompt, control, [&](TRunUi &ui) {
        jobThread = QThread::currentThread();
        ui.ShowProgress(QStringLiteral("Backup task: Documents"), QString(), QStringLiteral("/media/backup"),
                        TProgressOptions::fromInt(13), 0, false, false);
        // The GUI thread answers while the job waits: it finds the shown window.
        QMetaObject::invokeMethod(
            qApp, [&] { windowSeen = progressWindow() != nullptr && progressWindow()->isVisible(); },
            Qt::BlockingQueuedConnection);
        ui.Terminate();
        return brShutdown;
    });

    EXPECT_EQ(result, brShutdown);
    EXPECT_NE(jobThread, QThread::currentThread());
    EXPECT_TRUE(windowSeen.load());
}

TEST(WindowRunDisplay, PauseOfTheWindowReachesTheRunControl)
{
    TWindowRunDisplay display;
    TRunControl control;
    std::atomic<bool> pausedSeen{false};

    display.Run(iaPrompt, control, [&](TRunUi &ui) {
        ui.ShowProgress(QStringLiteral("Task"), QString(), QStringLiteral("/dest"), TProgressOptions::fromInt(13), 0,
                        false, false);
        // A click on the window's Pause button, made in the GUI thread.
        QMetaObject::invokeMethod(
            qApp, [] { progressWindow()->findChild<TNxButton *>(QStringLiteral("PauseBtn"))->click(); },
            Qt::BlockingQueuedConnection);
        pausedSeen = control.paused();
        control.setPaused(false);
        ui.Terminate();
        return brOK;
    });

    EXPECT_TRUE(pausedSeen.load());
}

TEST(WindowRunDisplay, FailureOfTheJobReachesTheCaller)
{
    TWindowRunDisplay display;
    TRunControl control;
    EXPECT_THROW(display.Run(iaQuiet, control, [](TRunUi &) -> TBuResult { throw std::runtime_error("disk gone"); }),
                 std::runtime_error);
}
