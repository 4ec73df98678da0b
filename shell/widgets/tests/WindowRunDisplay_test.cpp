// The window display runs a backup job in a thread of its own beside the progress window: the GUI
// thread stays free for the window, the window's Pause reaches the run, and the run's result and
// failures come back to the caller.
#include "shell/widgets/WindowRunDisplay.h"

#include "foundation/run/ScriptedDialogService.h"
#include "ui/SelectDlg.h"
#include "ui/ZeigFortschritt.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/StyleUtils.h"

#include "foundation/tests/FoundationTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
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

// Answers the next modal question with its button Name once it shows (GUI thread).
void answerQuestion(const QString &Name)
{
    QTimer::singleShot(20, qApp, [Name] {
        QWidget *question = QApplication::activeModalWidget();
        if (!question) {
            answerQuestion(Name);
            return;
        }
        question->findChild<TNxButton *>(Name)->click();
    });
}

} // namespace

// The program's display sets the look when it is made, before the start dialog, the Control
// Panel or any run shows a window: the dark style with "dark" or the setting, else the desktop's.
TEST(WindowRunDisplay, TheLookIsSetBeforeTheFirstWindow)
{
    kvtest::EnvScope env;
    env.set("PATH", QString());
    const struct {
        bool dark;
        bool follow;
        const char *gtkTheme;
        bool darkLook;
    } rows[] = {
        {true, false, "Adwaita", true},
        {false, false, "Adwaita:dark", false},
        {false, true, "Adwaita:dark", true},
        {false, true, "Adwaita", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.dark << row.follow << row.gtkTheme);
        ApplyDarkStyle(false);
        env.set("GTK_THEME", QString::fromLatin1(row.gtkTheme));
        TRunDisplayOptions options;
        options.Dark = row.dark;
        options.FollowDesktopStyle = row.follow;
        const TWindowRunDisplay display(options);
        EXPECT_EQ(IsVclStyleActive(), row.darkLook);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window) == DarkPalette().color(QPalette::Window),
                  row.darkLook);
    }
    ApplyDarkStyle(false);
}

// Cancel (the button or Escape) asks whether to cancel, and cancels the run on yes only.
TEST(WindowRunDisplay, CancelAsksAndCancelsTheRunOnYes)
{
    const struct {
        bool escape;
        const char *answer;
        bool cancelled;
    } rows[] = {{false, "btCenter", true}, {true, "btCenter", true}, {false, "btClose", false}};
    // The Qt dialogs, as the window program's start-up installs them.
    UiDialogService dialogs;
    const DialogServiceScope scope(dialogs);
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << (row.escape ? "Escape " : "click ") << row.answer);
        TWindowRunDisplay display;
        TRunControl control;
        std::atomic<bool> asked{false};
        display.Run(iaQuiet, control, [&](TRunUi &ui) {
            ui.ShowProgress(QStringLiteral("Task"), QString(), QStringLiteral("/dest"), TProgressOptions::fromInt(13),
                            0, false, false);
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    answerQuestion(QLatin1String(row.answer));
                    TZeigFortschritt *window = progressWindow();
                    if (row.escape) {
                        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                        QApplication::sendEvent(window, &escape);
                    } else {
                        window->findChild<TNxButton *>(QStringLiteral("Button"))->click();
                    }
                    asked = true;
                },
                Qt::BlockingQueuedConnection);
            ui.Terminate();
            return brOK;
        });
        EXPECT_TRUE(asked.load());
        EXPECT_EQ(control.Stopped(), row.cancelled);
        EXPECT_EQ(control.CancelStatus(), row.cancelled ? bsCanceled : bsOK);
        EXPECT_FALSE(control.Paused()) << "the run goes on after the question";
    }
}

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
        pausedSeen = control.Paused();
        control.SetPaused(false);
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

// The program's display shows its window in the dark style with "dark".
TEST(WindowRunDisplay, TheDarkOptionGivesTheWindowTheDarkStyle)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        TRunDisplayOptions options;
        options.Dark = dark;
        TWindowRunDisplay display(options);
        TRunControl control;
        QColor shown;
        display.Run(iaQuiet, control, [&](TRunUi &ui) {
            ui.ShowProgress(QStringLiteral("Task"), QString(), QStringLiteral("/dest"), TProgressOptions::fromInt(13),
                            0, false, false);
            QMetaObject::invokeMethod(
                qApp, [&] { shown = progressWindow()->palette().color(QPalette::Window); },
                Qt::BlockingQueuedConnection);
            ui.Terminate();
            return brOK;
        });
        EXPECT_EQ(shown == DarkPalette().color(QPalette::Window), dark);
    }
    ApplyDarkStyle(false);
}

// The tray icon of a window run: the run's thread animates it and puts its progress into the tip,
// the menu's "Quit program" cancels the run, and the run's end stops the animation. Offscreen no
// tray exists: the icon's state is kept all the same.
TEST(WindowRunDisplay, TheRunShowsItselfInTheTrayIcon)
{
    TWindowRunDisplay display;
    TRunControl control;
    QString tipWhileRunning;
    int frameWhileRunning = 0;

    display.Run(iaQuiet, control, [&](TRunUi &ui) {
        display.StartIconAnimate('V');
        display.SetProgressInfo(QStringLiteral("Verify files"), QStringLiteral("Documents"), 40);
        // Read in the GUI thread, after the icon has taken the calls posted before.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                tipWhileRunning = display.Tray()->Tip();
                frameWhileRunning = display.Tray()->TbIconCnt();
                for (QAction *action : display.Tray()->pmTaskbar()->actions())
                    if (action->objectName() == QLatin1String("itQuit"))
                        action->trigger();
            },
            Qt::BlockingQueuedConnection);
        ui.Terminate();
        return brOK;
    });

    EXPECT_EQ(tipWhileRunning, QCoreApplication::applicationName() + QStringLiteral(" - Verify files\r\nDocuments - 40%"));
    EXPECT_GE(frameWhileRunning, 1) << "animated while the run works";
    EXPECT_EQ(control.CancelStatus(), bsCancelAll) << "the tray's Quit cancels the run";
    ASSERT_NE(display.Tray(), nullptr);
    EXPECT_EQ(display.Tray()->Tip(), QCoreApplication::applicationName()) << "the animation stops with the run";
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_FALSE(display.Tray()->InTaskBar());
    }
}
