// Runs started from the restore and verify dialogs, offscreen, while the dialog is open and modal:
// they go through the entry of the command line (the same run log), their progress window takes
// Cancel and the end display's after-run action, which reaches the session commands (recording
// stand-ins first on PATH).
#include "restore/dialogs/CleanupDlg.h"
#include "restore/dialogs/RestoreDlg.h"
#include "restore/dialogs/VerifyDlg.h"

#include "foundation/run/ScriptedDialogService.h"
#include "restore/cleanup/CleanupTask.h"
#include "restore/restorerun/RestoreTask.h"
#include "restore/verify/VerifyTask.h"
#include "testsupport/TestSupport.h"
#include "transfer/tests/SmtpSink.h"
#include "ui/ZeigFortschritt.h"
#include "ui/viewer/ShowMemo.h"
#include "ui/widgets/NxButtons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kv;
using namespace kvtest;

namespace {

class DialogRunsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        setDialogService(&m_service);
        QDir().mkpath(path("stubs"));
        for (const char *name : {"systemctl", "loginctl"}) {
            const QString stub = path("stubs/") + QLatin1String(name);
            writeFile(stub, QByteArray("#!/bin/sh\necho \"") + name + " $*\" >> \"" + path("session.log").toUtf8() + "\"\n");
            QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        m_path = qgetenv("PATH");
        qputenv("PATH", path("stubs").toLocal8Bit() + ':' + m_path);
    }
    void TearDown() override
    {
        qputenv("PATH", m_path);
        setDialogService(nullptr);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString sessionLog() const { return QString::fromUtf8(readFile(path("session.log"))); }

    // What a log says, without what differs between two runs of one task: each line up to its
    // first ":" (or whole), digits and dots (versions, dates) removed.
    static QStringList lineKinds(const QString &ALog)
    {
        QStringList kinds;
        for (const QString &line : QString::fromUtf8(readFile(ALog)).split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts))
            kinds << line.section(u':', 0, 0).remove(QRegularExpression("[0-9.]"));
        return kinds;
    }

    // A click as the window system delivers it: through the control's window, so that a window
    // that a modal dialog blocks does not get it (QTest's widget overload bypasses that check).
    static void click(QWidget *AControl)
    {
        ASSERT_NE(AControl, nullptr);
        QWidget *top = AControl->window();
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, AControl->mapTo(top, AControl->rect().center()));
    }

    // Shows ADialog application-modal (as the program does) and calls AStart inside it while
    // ADriver is called on the visible progress window every 20 ms.
    static void startInOpenDialog(QDialog &ADialog, const std::function<void()> &AStart,
                                  const std::function<void(TZeigFortschritt &)> &ADriver)
    {
        ADialog.setWindowModality(Qt::ApplicationModal);
        ADialog.show();
        QTimer drive;
        QObject::connect(&drive, &QTimer::timeout, [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *window = qobject_cast<TZeigFortschritt *>(w); window && window->isVisible())
                    ADriver(*window);
        });
        drive.start(20);
        AStart();
        drive.stop();
        ADialog.hide();
    }

    // The end display's driver: picks the after-run action AAction ("rgAction3": standby; empty:
    // none), then clicks "Done".
    static std::function<void(TZeigFortschritt &)> endWith(const QString &AAction)
    {
        auto chosen = std::make_shared<bool>(AAction.isEmpty());
        auto giveUp = std::make_shared<QDeadlineTimer>();
        return [AAction, chosen, giveUp](TZeigFortschritt &AWindow) {
            auto *button = AWindow.findChild<TNxButton *>("Button");
            if (!button || button->text() != u"Done")
                return;
            if (!*chosen) {
                click(AWindow.findChild<QRadioButton *>(AAction));
                *chosen = true;
                giveUp->setRemainingTime(20000);
                return;
            }
            click(button);
            if (giveUp->hasExpired())
                button->click(); // the clicks did not get through: end the display for the checks below
        };
    }

    // Mail settings that reach the sink.
    static TMailData sinkMail(quint16 APort)
    {
        TMailData m;
        InitMailData(m);
        m.SMTP = QStringLiteral("127.0.0.1");
        m.Port = APort;
        m.Sender = QStringLiteral("kv@example.org");
        m.Recipients = QStringLiteral("admin@example.org");
        return m;
    }

    // A verify task of a small backup against its source, logged into "verify.log".
    QString verifyTask(const std::function<void(TVerifyTask &)> &AAdjust = {})
    {
        writeFile(path("src/a.txt"), "same\n");
        writeFile(path("bk/a.txt"), "same\n");
        TVerifyTask t;
        t.Origin = false;
        t.Source = path("bk");
        t.DestDir = path("src");
        t.VerifyMode = vlSingle;
        t.ProtMode = 3;
        t.TaskLogName = path("verify.log");
        if (AAdjust)
            AAdjust(t);
        EXPECT_TRUE(t.WriteTaskFile(path("v.vfj")));
        return path("v.vfj");
    }

    // A cleanup task deleting "*.tmp" of "cu", logged into "cleanup.log".
    QString cleanupTask(const std::function<void(TCleanupTask &)> &AAdjust = {})
    {
        writeFile(path("cu/old.tmp"), "old");
        writeFile(path("cu/keep.txt"), "keep");
        TCleanupTask t;
        t.Directory = path("cu");
        t.Mode = 0;
        t.Types = 1;
        t.TypeList = QStringLiteral("tmp");
        t.LogFile = 3;
        t.LogName = path("cleanup.log");
        if (AAdjust)
            AAdjust(t);
        EXPECT_TRUE(SaveCleanupTask(path("c.cuj"), t));
        return path("c.cuj");
    }

    QTemporaryDir m_dir;
    ScriptedDialogService m_service;
    QByteArray m_path;
};

TEST_F(DialogRunsTest, RestoreLogsAsTheCommandLineAndCarriesOutTheStandbyChosenAtItsEnd)
{
    writeFile(path("bk/a.txt"), "first\n");
    writeFile(path("bk/sub/b.txt"), "second\n");
    const auto task = [this](const QString &AName, const QString &ATarget) {
        TRestoreTask t;
        t.Source = path("bk");
        t.DestDir = ATarget;
        t.Date = QDate::currentDate();
        t.LogFile = 3;
        t.LogName = path(AName + ".log");
        EXPECT_TRUE(WriteRestoreTask(path(AName + ".rsj"), t));
        return path(AName + ".rsj");
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", path("home"));
    env.insert("XDG_CONFIG_HOME", path("home/config"));
    env.remove("DISPLAY");
    QProcess kelvex;
    kelvex.setProcessEnvironment(env);
    kelvex.start(QStringLiteral(KV_KELVEX_PATH), {"-ini:" + path("home/Kelvex.ini"), "-noupdate", "-restore",
                                                  "-prompt:quiet", task("console", path("out1"))});
    ASSERT_TRUE(kvtest::waitForEnd(kelvex, 60000));
    ASSERT_EQ(kelvex.exitCode(), 0) << kelvex.readAllStandardError().constData();

    TRestoreDialog d;
    ASSERT_TRUE(d.ReadTaskFile(task("dialog", path("out2"))));
    bool chosen = false;
    QDeadlineTimer giveUp;
    startInOpenDialog(d, [&] { EXPECT_TRUE(d.StartClick()); }, [&](TZeigFortschritt &AWindow) {
        auto *button = AWindow.findChild<TNxButton *>("Button");
        if (!button || button->text() != u"Done")
            return;
        if (!chosen) {
            click(AWindow.findChild<QRadioButton *>("rgAction3"));
            chosen = true;
            giveUp.setRemainingTime(20000);
            return;
        }
        click(button);
        if (giveUp.hasExpired())
            button->click(); // the clicks did not get through: end the display for the checks below
    });
    EXPECT_EQ(d.LastExitCode(), TExitCode::Success);
    EXPECT_EQ(readFile(path("out2/sub/b.txt")), "second\n");
    const QStringList kinds = lineKinds(path("dialog.log"));
    EXPECT_FALSE(kinds.isEmpty()) << "the dialog's run writes the task's log";
    EXPECT_EQ(kinds, lineKinds(path("console.log")));
    EXPECT_EQ(d.LastResult(), brStandby);
    EXPECT_EQ(sessionLog(), "systemctl suspend\n");
}

TEST_F(DialogRunsTest, CancelInTheProgressWindowEndsAVerifyStartedFromTheDialog)
{
    // Large sparse files: the comparison takes long enough for the click to reach it.
    QDir().mkpath(path("src"));
    QDir().mkpath(path("bk"));
    for (const QString &dir : {path("src"), path("bk")})
        for (const char *name : {"big1", "big2"})
            ASSERT_EQ(runTool("truncate", {"-s", "3G", dir + "/" + name}).exitCode, 0);
    TVerifyTask t;
    t.Origin = false;
    t.Source = path("bk");
    t.DestDir = path("src");
    t.VerifyMode = vlSingle;
    t.ProtMode = 3;
    t.TaskLogName = path("verify.log");
    ASSERT_TRUE(t.WriteTaskFile(path("v.vfj")));

    TVerifyDialog d;
    ASSERT_TRUE(d.ReadTaskFile(path("v.vfj")));
    m_service.answer(mrYes); // "Do you really want to cancel the action?"
    bool clicked = false;
    startInOpenDialog(d, [&] { EXPECT_TRUE(d.StartClick()); }, [&](TZeigFortschritt &AWindow) {
        auto *button = AWindow.findChild<TNxButton *>("Button");
        if (button && button->text() == u"Done") {
            button->click(); // the run reached its end: it was not cancelled
            return;
        }
        // At once: the window shows a file only once it was compared, and on a busy machine the
        // workers may finish both files together.
        if (clicked || !button || !AWindow.Source())
            return;
        clicked = true;
        click(button);
    });
    EXPECT_TRUE(clicked);
    EXPECT_EQ(d.LastExitCode(), ExitCodeNumber(TExitCode::Aborted));
    EXPECT_TRUE(QString::fromUtf8(readFile(path("verify.log"))).contains("Canceled by user"));
}

TEST_F(DialogRunsTest, VerifyAndCleanupStartedFromTheirDialogsLogAndCarryOutTheActionChosenAtTheirEnd)
{
    {
        TVerifyDialog d;
        ASSERT_TRUE(d.ReadTaskFile(verifyTask()));
        startInOpenDialog(d, [&] { EXPECT_TRUE(d.StartClick()); }, endWith(QStringLiteral("rgAction3")));
        EXPECT_EQ(d.LastExitCode(), ExitCodeNumber(TExitCode::Success));
        EXPECT_EQ(d.LastResult(), brStandby);
        EXPECT_TRUE(QString::fromUtf8(readFile(path("verify.log"))).contains("Status: OK (1 file verified)"))
            << readFile(path("verify.log")).constData();
    }
    EXPECT_EQ(sessionLog(), "systemctl suspend\n");
    {
        TCleanUpDialog d;
        ASSERT_TRUE(d.LoadTask(cleanupTask()));
        startInOpenDialog(d, [&] { EXPECT_TRUE(d.StartClick()); }, endWith(QStringLiteral("rgAction3")));
        EXPECT_EQ(d.LastExitCode(), TExitCode::Success);
        EXPECT_EQ(d.LastResult(), brStandby);
    }
    EXPECT_FALSE(QFileInfo::exists(path("cu/old.tmp")));
    EXPECT_TRUE(QFileInfo::exists(path("cu/keep.txt")));
    const QString log = QString::fromUtf8(readFile(path("cleanup.log")));
    EXPECT_TRUE(log.contains("File was deleted: \"old.tmp\"")) << log.toStdString();
    EXPECT_EQ(sessionLog(), "systemctl suspend\nsystemctl suspend\n");
}

// The progress window of a cleanup names the folder it cleans while the run goes on and at its end.
TEST_F(DialogRunsTest, TheCleanupProgressWindowShowsTheFolderItCleans)
{
    TCleanUpDialog d;
    ASSERT_TRUE(d.LoadTask(cleanupTask()));
    QStringList shown;
    const auto done = endWith(QString());
    startInOpenDialog(d, [&] { EXPECT_TRUE(d.StartClick()); }, [&](TZeigFortschritt &AWindow) {
        auto *desc = AWindow.findChild<QLabel *>("laDesc");
        auto *dir = AWindow.findChild<QLabel *>("ZielLabel");
        ASSERT_TRUE(desc && dir);
        const QString line = desc->text() + u' ' + dir->text();
        if (shown.isEmpty() || shown.back() != line)
            shown << line;
        done(AWindow);
    });
    EXPECT_FALSE(QFileInfo::exists(path("cu/old.tmp")));
    ASSERT_FALSE(shown.isEmpty());
    for (const QString &line : std::as_const(shown))
        EXPECT_EQ(line, QStringLiteral("Directory: ") + path("cu/")) << shown.join(u'|').toStdString();
}

// "Log" in the end display of a run started from the restore, cleanup or verify dialog: once the
// run is over, the viewer beside the dialog shows that run's own log.
TEST_F(DialogRunsTest, LogAtTheEndOfARunFromItsDialogShowsThatRunsLog)
{
    writeFile(path("bk/a.txt"), "first\n");
    TRestoreTask restore;
    restore.Source = path("bk");
    restore.DestDir = path("out");
    restore.Date = QDate::currentDate();
    restore.LogFile = 3;
    restore.LogName = path("restore.log");
    ASSERT_TRUE(WriteRestoreTask(path("r.rsj"), restore));
    bool pressed = false;
    const auto pressLog = [&pressed](TZeigFortschritt &AWindow) {
        auto *log = AWindow.findChild<QAbstractButton *>("ViewLog");
        if (pressed || !log || !log->isVisible() || !log->isEnabled())
            return;
        pressed = true;
        log->click();
    };
    // "Log" was pressed and the viewer shows ALog; closed for the next run.
    const auto expectLogShown = [&pressed](const QString &ALog) {
        EXPECT_TRUE(pressed);
        EXPECT_EQ(TextViewer && TextViewer->isVisible() ? TextViewer->TextName() : QString(), ALog);
        if (TextViewer)
            TextViewer->close();
        pressed = false;
    };
    {
        TRestoreDialog d;
        ASSERT_TRUE(d.ReadTaskFile(path("r.rsj")));
        startInOpenDialog(d, [&] { EXPECT_TRUE(d.StartClick()); }, pressLog);
        EXPECT_EQ(d.LastExitCode(), TExitCode::Success);
    }
    EXPECT_EQ(readFile(path("out/a.txt")), "first\n");
    expectLogShown(path("restore.log"));
    {
        TCleanUpDialog d;
        ASSERT_TRUE(d.LoadTask(cleanupTask()));
        startInOpenDialog(d, [&] { EXPECT_TRUE(d.StartClick()); }, pressLog);
        EXPECT_EQ(d.LastExitCode(), TExitCode::Success);
    }
    EXPECT_FALSE(QFileInfo::exists(path("cu/old.tmp")));
    expectLogShown(path("cleanup.log"));
    {
        TVerifyDialog d;
        ASSERT_TRUE(d.ReadTaskFile(verifyTask()));
        startInOpenDialog(d, [&] { EXPECT_TRUE(d.StartClick()); }, pressLog);
        EXPECT_EQ(d.LastExitCode(), ExitCodeNumber(TExitCode::Success));
    }
    expectLogShown(path("verify.log"));
}

TEST_F(DialogRunsTest, EachDialogsRunSendsItsMailReport)
{
    KV_REQUIRE_SMTP_SINK();
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    const TMailData mail = sinkMail(sink.port());
    struct Row {
        const char *kind;
        std::function<TBuResult()> run;
        QString subject;
    };
    writeFile(path("rbk/r.txt"), "restored\n");
    TRestoreTask r;
    r.Source = path("rbk");
    r.DestDir = path("rout");
    r.Date = QDate::currentDate();
    r.SendMail = mmAlways;
    r.MailData = mail;
    ASSERT_TRUE(WriteRestoreTask(path("r.rsj"), r));
    const QString verify = verifyTask([&](TVerifyTask &t) {
        t.MailMode = mmAlways;
        t.MailData = mail;
    });
    const QString cleanup = cleanupTask([&](TCleanupTask &t) {
        t.SendMail = mmAlways;
        t.MailData = mail;
    });
    const Row rows[] = {
        {"restore",
         [&] {
             TRestoreDialog d;
             EXPECT_TRUE(d.ReadTaskFile(path("r.rsj")));
             startInOpenDialog(d, [&] { EXPECT_TRUE(d.StartClick()); }, endWith(QString()));
             return d.LastResult();
         },
         QStringLiteral("Restore")},
        {"verify",
         [&] {
             TVerifyDialog d;
             EXPECT_TRUE(d.ReadTaskFile(verify));
             startInOpenDialog(d, [&] { EXPECT_TRUE(d.StartClick()); }, endWith(QString()));
             return d.LastResult();
         },
         QStringLiteral("Verif")},
        {"cleanup",
         [&] {
             TCleanUpDialog d;
             EXPECT_TRUE(d.LoadTask(cleanup));
             startInOpenDialog(d, [&] { EXPECT_TRUE(d.StartClick()); }, endWith(QString()));
             return d.LastResult();
         },
         QStringLiteral("Clean")},
    };
    int sent = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.kind);
        EXPECT_EQ(row.run(), brOK);
        ++sent;
        ASSERT_TRUE(waitUntil([&] { return sink.messageCount() >= sent; }, 30000)) << sink.record().toStdString();
        const QJsonObject m = sink.parsed(sent);
        EXPECT_TRUE(m.value("subject").toString().contains(row.subject)) << m.value("subject").toString().toStdString();
        EXPECT_EQ(sink.envelope(sent).value("to").toArray().first().toString(), QStringLiteral("admin@example.org"));
    }
    EXPECT_FALSE(QFileInfo::exists(path("session.log"))) << "no after-run action was chosen";
}

} // namespace
