// Tasks handed over by a second start through the single-instance socket while a restore, verify
// or cleanup dialog is open: the open dialog asks its save question and takes the task, or
// refuses it while something is open above it; it never runs a second modal loop.
#include "shell/widgets/WindowMainService.h"

#include "foundation/run/ScriptedDialogService.h"
#include "platform/InstanceManager.h"
#include "restore/dialogs/CleanupDlg.h"
#include "restore/dialogs/RestoreDlg.h"
#include "restore/dialogs/VerifyDlg.h"
#include "shell/RunEntries.h"
#include "shell/StartDispatch.h"
#include "testsupport/TestSupport.h"
#include "ui/viewer/ShowMemo.h"
#include "ui/widgets/HistoryCombo.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>
#include <ostream>
#include <optional>

using namespace kv;

// Readable names in failure messages.
static void PrintTo(const QString &AText, std::ostream *AOut)
{
    *AOut << '"' << AText.toStdString() << '"';
}

namespace {

// The limit in milliseconds for the polling loops of these tests; a dialog or an answer that does
// not come within 60 seconds is given up.
constexpr int DeadlineMs = 60000;

// What the tests need of each dialog kind.
template <class TDialog>
struct TKind;

// The three dialogs name their methods and folder boxes differently; these wrappers give them one
// shape, so the hand-over test is written once. edit opens the dialog modally and returns the name
// of the task it held when it closed.
template <>
struct TKind<TRestoreDialog> {
    static constexpr const char *Ext = "rsj";
    static void preset(TRestoreDialog &d) { d.PrepareDir(QString()); }
    static bool write(TRestoreDialog &d, const QString &f) { return d.WriteTaskFile(f); }
    static bool read(TRestoreDialog &d, const QString &f) { return d.ReadTaskFile(f); }
    static QComboBox *folder(TRestoreDialog &d) { return d.cbSource; }
    static QString edit(const QString &f) { return EditRestoreTask(f); }
};

template <>
struct TKind<TVerifyDialog> {
    static constexpr const char *Ext = "vfj";
    static void preset(TVerifyDialog &d) { d.PrepareNew(QString()); }
    static bool write(TVerifyDialog &d, const QString &f) { return d.WriteTaskFile(f); }
    static bool read(TVerifyDialog &d, const QString &f) { return d.ReadTaskFile(f); }
    static QComboBox *folder(TVerifyDialog &d) { return d.cbSource; }
    static QString edit(const QString &f) { return EditVerifyTask(f); }
};

// The cleanup dialog differs most from the other two: it saves and loads with SaveTask and
// LoadTask, and its folder box is cbDir.
template <>
struct TKind<TCleanUpDialog> {
    static constexpr const char *Ext = "cuj";
    static void preset(TCleanUpDialog &d) { d.PrepareNew(QString()); }
    static bool write(TCleanUpDialog &d, const QString &f) { return d.SaveTask(f); }
    static bool read(TCleanUpDialog &d, const QString &f) { return d.LoadTask(f); }
    static QComboBox *folder(TCleanUpDialog &d) { return d.cbDir; }
    static QString edit(const QString &f) { return EditCleanupTask(f); }
};

// Qt's messages while a test runs: a second exec of an open dialog shows as "Recursive call".
QStringList &qtMessages()
{
    // A message handler is a plain function without an object, so the list is static. It outlives
    // each test and is emptied in SetUp.
    static QStringList messages;
    return messages;
}

void recordQtMessage(QtMsgType, const QMessageLogContext &, const QString &AText)
{
    qtMessages().append(AText);
}

// Errors and infos go into the same list, in the order they come, with the text alone.
class TRecordedMessages : public TRunMessages
{
public:
    void ShowError(const QString &AText, TInteraction) override { Lines.append(AText); }
    void ShowInfo(const QString &AText) override { Lines.append(AText); }
    QStringList Lines;
};

// The window program's first instance: its socket, the start dispatch and the windowed main
// window service, wired as the program wires them.
class HandOverTest : public ::testing::Test
{
protected:
    // The private runtime folder, the scripted dialogs and the message handler are in place before
    // becomeFirst, so the instance starts in the test's surroundings and not in those of the
    // user's session.
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.isValid() && m_dir.isValid());
        // The runtime folder is open to its owner alone, as the XDG base directory rules demand of
        // XDG_RUNTIME_DIR.
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        setDialogService(&m_service);
        qtMessages().clear();
        m_previousHandler = qInstallMessageHandler(recordQtMessage);
        ASSERT_TRUE(m_manager.becomeFirst());
        // The manager reports a task while events are processed, so with a dialog open the
        // dispatch runs inside that dialog's modal loop. This is the situation the tests are
        // about.
        QObject::connect(&m_manager, &sys::TInstanceManager::taskHandedOver, &m_manager,
                         [this](int mode, const QString &name) { m_dispatch.OpenHandedOverTask(mode, name); });
    }
    // The old handler comes back before the list is read, so nothing is added during the check.
    // The dialog service is unset here because m_service is destroyed with the fixture.
    void TearDown() override
    {
        qInstallMessageHandler(m_previousHandler);
        for (const QString &message : qtMessages())
            EXPECT_FALSE(message.contains(QLatin1String("Recursive call"))) << message.toStdString();
        setDialogService(nullptr);
        qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
    }

    // A second start hands AFile over; true when the first instance answered that it took it.
    static bool handOver(const QString &AFile)
    {
        // The second start runs in a thread of its own because the first instance lives in this
        // one and can answer only while this thread processes events. A direct call would wait for
        // an answer that nobody could give.
        auto result = std::async(std::launch::async, [AFile] { return sys::TInstanceManager::handOver(0, AFile); });
        const QDeadlineTimer deadline(DeadlineMs);
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            if (deadline.hasExpired()) {
                ADD_FAILURE() << "the hand-over of " << AFile.toStdString() << " was not answered";
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return result.get();
    }

    // Runs AStep once a dialog of kind TDialog is the active modal window (inside its loop).
    template <class TDialog>
    static void whenModal(std::function<void(TDialog &)> AStep)
    {
        // The caller arms this timer and then opens the dialog, whose own loop makes it tick. It
        // has no parent and deletes itself, whether the dialog was found or the time ran out.
        auto *timer = new QTimer;
        timer->setInterval(5);
        const QDeadlineTimer deadline(DeadlineMs);
        QObject::connect(timer, &QTimer::timeout, [timer, deadline, AStep] {
            if (auto *d = qobject_cast<TDialog *>(QApplication::activeModalWidget())) {
                // The timer stops before AStep runs. The step processes events itself while it
                // hands a task over, and a timer still running would find the same dialog and
                // start the step a second time.
                timer->stop();
                timer->deleteLater();
                AStep(*d);
            } else if (deadline.hasExpired()) {
                timer->stop();
                timer->deleteLater();
                ADD_FAILURE() << "the dialog did not open";
            }
        });
        timer->start();
    }

    // Two task files of kind TDialog that differ in their folder.
    template <class TDialog>
    std::pair<QString, QString> writeTasks(const QString &ABase)
    {
        // This dialog is never shown; it just writes the files. For the base "saved" and the
        // restore dialog they are saved-a.rsj with folder-a and saved-b.rsj with folder-b.
        TDialog d;
        TKind<TDialog>::preset(d);
        const QString a = m_dir.filePath(ABase + QStringLiteral("-a.") + QLatin1String(TKind<TDialog>::Ext));
        const QString b = m_dir.filePath(ABase + QStringLiteral("-b.") + QLatin1String(TKind<TDialog>::Ext));
        TKind<TDialog>::folder(d)->setEditText(m_dir.filePath(QStringLiteral("folder-a")));
        EXPECT_TRUE(TKind<TDialog>::write(d, a));
        TKind<TDialog>::folder(d)->setEditText(m_dir.filePath(QStringLiteral("folder-b")));
        EXPECT_TRUE(TKind<TDialog>::write(d, b));
        return {a, b};
    }

    // The save question asked since call AFrom, if one was.
    std::optional<QString> questionSince(qsizetype AFrom) const
    {
        // The search begins at AFrom because the service keeps the calls of earlier cases too. The
        // first matching question is returned.
        for (qsizetype i = AFrom; i < m_service.calls().size(); ++i)
            if (m_service.calls()[i].message.Text.startsWith(QLatin1String("Save changed task to")))
                return m_service.calls()[i].message.Text;
        return std::nullopt;
    }

    template <class TDialog>
    void handOverToTheOpenDialog();

    // Members are destroyed in reverse order, so the folder is still there while m_manager,
    // declared further down, is taken apart.
    QTemporaryDir m_runtime;
    QTemporaryDir m_dir;
    QByteArray m_savedRuntime;
    QtMessageHandler m_previousHandler = nullptr;
    ScriptedDialogService m_service;
    sys::TInstanceManager m_manager;
    TStartOptions m_options;
    TEndState m_end;
    TRecordedMessages m_messages;
    TUnavailableRunEntries m_runs{m_messages, m_end};
    TWindowMainService m_window;
    // The dispatch is built from the members above and therefore comes last: they exist before it
    // and are destroyed after it.
    TStartDispatch m_dispatch{m_options, m_end, TDispatchContext{}, m_runs, m_window, m_messages};
};

// Each answer to the save question, and an unchanged task that is replaced without one.
template <class TDialog>
void HandOverTest::handOverToTheOpenDialog()
{
    using K = TKind<TDialog>;
    const QString edited = m_dir.filePath(QStringLiteral("edited"));
    // Change says whether the folder is edited before the hand-over, Answer is the scripted reply,
    // and Replaced is whether the second task ends up in the dialog. mrNone means that no reply is
    // scripted, as no question may come.
    const struct {
        const char *Name;
        bool Change;
        TModalResult Answer;
        bool Replaced;
    } cases[] = {
        {"saved", true, mrYes, true},
        {"dropped", true, mrNo, true},
        {"kept", true, mrCancel, false},
        {"unchanged", false, mrNone, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const auto [a, b] = writeTasks<TDialog>(QLatin1String(c.Name));
        // The bytes of the first file are kept to prove later that it was not written when the
        // answer was no or cancel, or when nothing had changed.
        const QByteArray before = kvtest::readFile(a);
        const qsizetype callsBefore = m_service.calls().size();
        bool taken = false;
        QString job, folder;
        TEditStatus status = esNew;
        bool stillOpen = false;
        // The step is armed here but runs inside K::edit below, which blocks until the dialog
        // closes. The values are copied out because the dialog is not at hand after that.
        whenModal<TDialog>([&](TDialog &d) {
            if (c.Change)
                K::folder(d)->setEditText(edited);
            // The answer must be waiting before the hand-over, since the question is asked while
            // handOver processes events.
            if (c.Answer != mrNone)
                m_service.answer(c.Answer);
            taken = handOver(b);
            job = d.JobName();
            folder = K::folder(d)->currentText();
            status = d.EditStatus();
            stillOpen = d.isVisible();
            // After a cancelled question the old task is still changed, so rejecting the dialog
            // asks once more and needs an answer of its own. In the other cases an extra answer
            // would stay pending and fail the check below.
            if (d.EditStatus() == esChanged)
                m_service.answer(mrNo); // close without saving what was kept
            d.reject();
        });
        EXPECT_EQ(K::edit(a), c.Replaced ? b : a);
        // True even when the user kept the old task: it says that the first instance took the
        // message, not that the dialog switched to the new file.
        EXPECT_TRUE(taken);
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(m_service.pendingAnswers(), 0);
        const std::optional<QString> question = questionSince(callsBefore);
        EXPECT_EQ(question.has_value(), c.Change);
        if (question) {
            EXPECT_TRUE(question->contains(QFileInfo(a).fileName())) << question->toStdString();
        }
        // In the case "kept" the dialog still has the first file, the edited folder and the status
        // esChanged. In the other three it has the second file, folder-b and esSaved.
        EXPECT_EQ(job, c.Replaced ? b : a);
        EXPECT_EQ(folder, c.Replaced ? m_dir.filePath(QStringLiteral("folder-b")) : edited);
        EXPECT_EQ(status, c.Replaced ? esSaved : esChanged);
        // With yes the edit must have reached the first file before the second was loaded, so a
        // fresh dialog reads it back. Otherwise the file must be the same byte for byte.
        if (c.Answer == mrYes) {
            TDialog saved;
            ASSERT_TRUE(K::read(saved, a));
            EXPECT_EQ(K::folder(saved)->currentText(), edited);
        } else {
            EXPECT_EQ(kvtest::readFile(a), before);
        }
    }
}

} // namespace

TEST_F(HandOverTest, TheOpenRestoreDialogAsksBeforeItTakesTheTask)
{
    handOverToTheOpenDialog<TRestoreDialog>();
}

TEST_F(HandOverTest, TheOpenVerifyDialogAsksBeforeItTakesTheTask)
{
    handOverToTheOpenDialog<TVerifyDialog>();
}

TEST_F(HandOverTest, TheOpenCleanupDialogAsksBeforeItTakesTheTask)
{
    handOverToTheOpenDialog<TCleanUpDialog>();
}

// A verify task handed to the open restore dialog opens the verify dialog above it; a restore task
// handed over then finds the restore dialog busy: refused, its changed task untouched.
TEST_F(HandOverTest, ADialogWithAnotherOneAboveItRefusesTheTask)
{
    const auto [restoreA, restoreB] = writeTasks<TRestoreDialog>(QStringLiteral("busy"));
    // Both kinds can share the base name because their extensions differ: busy-a.rsj and
    // busy-a.vfj.
    const auto [verifyA, verifyB] = writeTasks<TVerifyDialog>(QStringLiteral("busy"));
    const QString edited = m_dir.filePath(QStringLiteral("edited"));
    bool verifyTaken = false, restoreTaken = false;
    QString verifyJob, restoreJob, restoreFolder;
    TEditStatus restoreStatus = esNew;
    qsizetype callsBefore = 0;
    whenModal<TRestoreDialog>([&](TRestoreDialog &restore) {
        restore.cbSource->setEditText(edited);
        // The inner step must be armed before the verify task is handed over. That hand-over opens
        // the verify dialog while it processes events, so the inner step runs within the outer
        // handOver call.
        whenModal<TVerifyDialog>([&](TVerifyDialog &verify) {
            verifyJob = verify.JobName();
            // The number of calls so far is the index of the next one, which lets the test find
            // the refusal message afterwards.
            callsBefore = m_service.calls().size();
            restoreTaken = handOver(restoreB);
            restoreJob = restore.JobName();
            restoreFolder = restore.cbSource->currentText();
            restoreStatus = restore.EditStatus();
            // Closing the verify dialog ends its loop and lets the outer hand-over finish.
            verify.reject();
        });
        verifyTaken = handOver(verifyA); // answered when the verify dialog has closed
        // The restore dialog still holds its changed folder, so closing it asks whether to save;
        // the answer no leaves the file alone.
        m_service.answer(mrNo);
        restore.reject();
    });
    EXPECT_EQ(EditRestoreTask(restoreA), restoreA);
    EXPECT_TRUE(verifyTaken);
    // The second start gets a positive answer although the open dialog refused the task; the
    // refusal shows in the message and in the unchanged restore dialog.
    EXPECT_TRUE(restoreTaken);
    EXPECT_EQ(verifyJob, verifyA);
    EXPECT_EQ(restoreJob, restoreA);
    EXPECT_EQ(restoreFolder, edited);
    EXPECT_EQ(restoreStatus, esChanged);
    // Stops the test before the index below could run past the end of the list.
    ASSERT_GT(m_service.calls().size(), callsBefore);
    EXPECT_EQ(m_service.calls()[callsBefore].message.Text,
              QStringLiteral("The editor window is already opened for another task!"));
    EXPECT_EQ(m_service.pendingAnswers(), 0);
}

// "-showlog" and the end window's "Log": the log opens in the viewer, modal, from the GUI thread
// and from a run's thread alike.
TEST(WindowMainServiceLog, ShowLogOpensTheLogViewerUntilItIsClosed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("Kelvex.log"));
    // Three lines, each ended by CR LF. The viewer must count 3, so the last line end does not
    // open a fourth, empty line.
    kvtest::writeFile(log, "Kelvane - Backup\r\n  *** (1) B: /home/ada/locked.db\r\nlast line\r\n");
    TWindowMainService window;

    for (const bool fromRunThread : {false, true}) {
        SCOPED_TRACE(fromRunThread ? "from a run's thread" : "from the GUI thread");
        QString shownFile, shownCaption;
        int shownLines = 0;
        auto *timer = new QTimer;
        timer->setInterval(5);
        const QDeadlineTimer deadline(DeadlineMs);
        // The lambda may refer to the locals of this round because ShowLog returns only after the
        // viewer has closed. The timer pointer is copied.
        QObject::connect(timer, &QTimer::timeout, [&, timer] {
            auto *viewer = qobject_cast<TShowTextDialog *>(QApplication::activeModalWidget());
            if (viewer == nullptr && !deadline.hasExpired())
                return;
            timer->stop();
            timer->deleteLater();
            // When the time is up without a viewer, shownFile stays empty and the comparison below
            // reports it.
            if (viewer == nullptr)
                return;
            shownFile = viewer->TextName();
            shownCaption = viewer->windowTitle();
            shownLines = viewer->LineCount();
            viewer->close();
        });
        timer->start();
        bool shown = false;
        if (fromRunThread) {
            // The run's thread waits in ShowLog while this thread goes on processing events, which
            // it must do for the viewer to open and the timer to tick.
            auto result = std::async(std::launch::async, [&] { return window.ShowLog(log); });
            while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            shown = result.get();
        } else {
            shown = window.ShowLog(log);
        }
        EXPECT_TRUE(shown);
        EXPECT_EQ(shownFile, log) << "the viewer was not shown";
        EXPECT_TRUE(shownCaption.contains(QStringLiteral(" - Show log file"))) << shownCaption.toStdString();
        EXPECT_EQ(shownLines, 3);
    }
    // A missing file and a folder must be turned down before a viewer opens. No timer is armed
    // here that would close one.
    EXPECT_FALSE(window.ShowLog(dir.filePath(QStringLiteral("missing.log"))));
    EXPECT_FALSE(window.ShowLog(dir.path())) << "a folder is no log";
}

TEST(WindowMainServiceEditor, BackupTasksGoToThePluggedInEditor)
{
    kv::TWindowMainService service;
    struct Row {
        const char *file;
        bool editable;
    };
    const Row rows[] = {{"/t/a.buj", true}, {"/t/A.BUJ", true}, {"/t/a.rsj", true}, {"/t/a.txt", false}};
    // Without an editor for backup tasks just the .rsj row can be edited. The column editable
    // holds the result once one is plugged in: then both .buj spellings count, upper case
    // included, and .txt still does not.
    for (const Row &row : rows)
        EXPECT_EQ(service.CanEditTask(QString::fromLatin1(row.file)), row.editable && QString::fromLatin1(row.file).endsWith("rsj"))
            << row.file;
    QStringList opened;
    service.BackupTaskEditor = [&opened](const QString &file) { opened.append(file); };
    for (const Row &row : rows)
        EXPECT_EQ(service.CanEditTask(QString::fromLatin1(row.file)), row.editable) << row.file;
    service.OpenTaskInEditor(QStringLiteral("/t/a.buj"));
    service.OpenTaskInEditor(QString());  // "edit" without a task: a new one
    // The editor receives the names unchanged and in order; the empty one is passed on, not
    // dropped.
    EXPECT_EQ(opened, (QStringList{QStringLiteral("/t/a.buj"), QString()}));
}
