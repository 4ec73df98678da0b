// Pictures of the scheduled-task dialogs in the light and the dark style, with the layout checks
// of the screenshot fixture.
#include "scheduler/dialogs/AdvancedScheduleDlg.h"
#include "scheduler/dialogs/ErrorActionDlg.h"
#include "scheduler/dialogs/ShortcutDlg.h"
#include "ui/tests/ScreenshotSupport.h"

using namespace kv;
using kvtest::Screenshots;

TEST_F(Screenshots, ScheduleOptionDialogs)
{
    shoot(QStringLiteral("advanced-schedule"), [] {
        auto dialog = std::make_unique<TAdvancedScheduleDialog>();
        TAdvancedSettings set;
        set.RepeatTask = true;
        set.UseLimit = true;
        set.MinutesInterval = 90;
        dialog->Prepare(set, QDate(2026, 12, 13));
        return dialog;
    });
    shoot(QStringLiteral("error-action"), [] {
        auto dialog = std::make_unique<TErrorActionDialog>();
        dialog->Prepare(QStringLiteral("Shutdown"), 0x15);
        return dialog;
    });
    shoot(QStringLiteral("starter-shortcut"), [] {
        auto dialog = std::make_unique<TShortcutDialog>();
        dialog->Prepare(QStringLiteral("Create Desktop shortcut"), QStringLiteral("Name of shortcut:"), true,
                        QStringLiteral("Daily,\"My docs\",Weekly"), QStringLiteral("Evening"),
                        QStringLiteral("Daily -force -logmode:1 -end:shutdown -term"), QString());
        return dialog;
    });
}
