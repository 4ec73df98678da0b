#include "restore/dialogs/TaskDialogParts.h"

#include "foundation/run/ScriptedDialogService.h"

#include <QDialog>
#include <gtest/gtest.h>

using namespace kv;

// A task handed to an open dialog: a run from the dialog refuses it before anything is asked; the
// save question's answer decides whether the file is read.
TEST(TakeTaskIntoOpenDialog, RunsRefuseAndTheSaveQuestionDecides)
{
    const struct {
        const char *Name;
        bool Running;
        int SaveAnswer; // QuerySave: 0 or 1 go on, 2 stay
        bool Asked;
        bool Loaded;
    } cases[] = {
        {"a run goes on", true, 0, false, false},
        {"saved or unchanged", false, 0, true, true},
        {"left unsaved", false, 1, true, true},
        {"cancelled", false, 2, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedDialogService service;
        const DialogServiceScope scope(service);
        QDialog dialog;
        dialog.show();
        bool asked = false, loaded = false;
        const bool taken = TakeTaskIntoOpenDialog(
            &dialog, c.Running, [&] { asked = true; return c.SaveAnswer; }, [&] { loaded = true; return true; });
        EXPECT_EQ(taken, c.Loaded);
        EXPECT_EQ(asked, c.Asked);
        EXPECT_EQ(loaded, c.Loaded);
        ASSERT_EQ(service.calls().size(), c.Running ? 1 : 0);
        if (c.Running) {
            EXPECT_EQ(service.calls()[0].message.Text, QStringLiteral("The editor window is already opened for another task!"));
        }
    }
}
