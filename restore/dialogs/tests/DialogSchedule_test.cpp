// "Scheduled tasks" of the restore, verify and cleanup dialogs: the current task saved (Yes) or
// another one loaded (No) becomes a new scheduled task of the dialog's kind, created through the
// program's wizard over the store-only backend; without a wizard the button is disabled.
#include "restore/dialogs/CleanupDlg.h"
#include "restore/dialogs/RestoreDlg.h"
#include "restore/dialogs/VerifyDlg.h"

#include "foundation/run/ScriptedDialogService.h"
#include "scheduler/backends/TaskBackend.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "scheduler/wintask/WinTask.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kv;
using namespace kv::sched;
using kv::test::whenShown;

namespace {

// One dialog kind: how to make it, give it a saved task, and reach its button and file chooser.
struct DialogKind {
    const char *name;
    const char *extension;
    const char *option; // the kind's option in the scheduled task's arguments
    std::function<QDialog *()> make;
    std::function<bool(QDialog *, const QString &)> save;
    std::function<void(QDialog *, const QString &)> chooseGives; // the load dialog's answer
    std::function<TNxButton *(QDialog *)> button;
};

const DialogKind Kinds[] = {
    {"restore", "rsj", "-restore",
     [] {
         auto *d = new TRestoreDialog;
         d->PrepareDir(QString());
         return static_cast<QDialog *>(d);
     },
     [](QDialog *d, const QString &f) { return static_cast<TRestoreDialog *>(d)->WriteTaskFile(f); },
     [](QDialog *d, const QString &f) {
         static_cast<TRestoreDialog *>(d)->ChooseTaskFile = [f](const QString &, const QString &, bool) { return f; };
     },
     [](QDialog *d) { return static_cast<TRestoreDialog *>(d)->btnSchedTask; }},
    {"verify", "vfj", "-verify",
     [] {
         auto *d = new TVerifyDialog;
         d->PrepareNew(QString());
         return static_cast<QDialog *>(d);
     },
     [](QDialog *d, const QString &f) { return static_cast<TVerifyDialog *>(d)->WriteTaskFile(f); },
     [](QDialog *d, const QString &f) {
         static_cast<TVerifyDialog *>(d)->ChooseFile = [f](const QString &, const QString &, const QString &, bool) {
             return f;
         };
     },
     [](QDialog *d) { return static_cast<TVerifyDialog *>(d)->btnSchedTask; }},
    {"cleanup", "cuj", "-clean",
     [] {
         auto *d = new TCleanUpDialog;
         d->PrepareNew(QString());
         return static_cast<QDialog *>(d);
     },
     [](QDialog *d, const QString &f) { return static_cast<TCleanUpDialog *>(d)->SaveTask(f); },
     [](QDialog *d, const QString &f) {
         static_cast<TCleanUpDialog *>(d)->ChooseTaskFile = [f](const QString &, const QString &, bool) { return f; };
     },
     [](QDialog *d) { return static_cast<TCleanUpDialog *>(d)->btnSchedTask; }},
};

class DialogScheduleTest : public ::testing::TestWithParam<DialogKind>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        setDialogService(&m_service);
        m_scheduler = std::make_unique<TWinTaskScheduler>(m_dir.filePath(QStringLiteral("store")),
                                                          makeStoreOnlyBackend(m_config), m_config);
        ASSERT_EQ(m_scheduler->Init(), 0);
        m_wizard.InitTaskScheduler(m_scheduler.get());
        SetProgramScheduleWizard(&m_wizard);
    }
    void TearDown() override
    {
        SetProgramScheduleWizard(nullptr);
        setDialogService(nullptr);
    }

    // Answers the wizard's name question and steps through its three pages.
    void passWizard(const QString &AName)
    {
        EntryAnswer name;
        name.Result = mrOk;
        name.Text = AName;
        m_service.answerEntry(name);
        whenShown<TTaskScheduleDialog>([](TTaskScheduleDialog *w) {
            for (int step = 0; step < 3; ++step)
                w->btnNext->click();
        });
    }

    // The arguments of the one stored task named AName; empty when there is none.
    QString storedArguments(const QString &AName)
    {
        TWinTaskFolder *folder = m_scheduler->TaskFolder();
        folder->Refresh();
        for (int i = 0; i < folder->TaskCount(); ++i) {
            TWinRegisteredTask *task = folder->GetTask(i);
            if (task->TaskName() == AName) {
                TWinTask *definition = task->Definition();
                return definition->GetAction(definition->IndexOfNextExecAction(0))->GetArguments();
            }
        }
        return QString();
    }

    QTemporaryDir m_dir;
    BackendConfig m_config;
    std::unique_ptr<TWinTaskScheduler> m_scheduler;
    ScriptedDialogService m_service;
    TTaskScheduleDialog m_wizard;
};

TEST_P(DialogScheduleTest, CurrentTaskOrALoadedOneBecomesAScheduledTaskOfTheDialogsKind)
{
    const DialogKind &kind = GetParam();
    std::unique_ptr<QDialog> dialog(kind.make());
    TNxButton *button = kind.button(dialog.get());
    ASSERT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Scheduled tasks"));

    // Yes: the loaded task is written again and scheduled.
    const QString current = m_dir.filePath(QStringLiteral("nightly.") + QLatin1String(kind.extension));
    ASSERT_TRUE(kind.save(dialog.get(), current));
    m_service.answer(mrYes);
    passWizard(QStringLiteral("Nightly"));
    button->click();
    ASSERT_FALSE(m_service.calls().isEmpty());
    EXPECT_EQ(m_service.calls().front().message.Text, QStringLiteral("Use current settings?"));
    QString arguments = storedArguments(QStringLiteral("Nightly"));
    EXPECT_TRUE(arguments.contains(QLatin1String(kind.option))) << arguments.toStdString();
    EXPECT_TRUE(arguments.contains(current)) << arguments.toStdString();

    // No: the task picked with the load dialog is scheduled instead.
    const QString other = m_dir.filePath(QStringLiteral("weekly.") + QLatin1String(kind.extension));
    ASSERT_TRUE(kind.save(dialog.get(), other));
    ASSERT_TRUE(kind.save(dialog.get(), current));
    kind.chooseGives(dialog.get(), other);
    m_service.answer(mrNo);
    passWizard(QStringLiteral("Weekly"));
    button->click();
    arguments = storedArguments(QStringLiteral("Weekly"));
    EXPECT_TRUE(arguments.contains(other)) << arguments.toStdString();

    // Cancel schedules nothing.
    m_service.answer(mrCancel);
    button->click();
    EXPECT_EQ(m_scheduler->TaskFolder()->TaskCount(), 2);
}

TEST_P(DialogScheduleTest, WithoutAWizardTheButtonIsDisabled)
{
    SetProgramScheduleWizard(nullptr);
    std::unique_ptr<QDialog> dialog(GetParam().make());
    EXPECT_FALSE(GetParam().button(dialog.get())->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogScheduleTest, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<DialogKind> &info) { return std::string(info.param.name); });

} // namespace
