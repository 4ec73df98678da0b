/*
 * Maps a key press to one TKeyCommand by way of three tables, one for Alt, one for Ctrl and one
 * for keys with neither. MainWindowKey picks the table from the modifiers, and the table weighs
 * the key against the page, focus and visibility in the context. An empty command means the window
 * does not want the key. Nothing is stored or carried out here, so the same input gives the same
 * answer however often it is asked.
 */
#include "mainwindow/model/MainKeys.h"

#include <iterator>

namespace kv {

namespace {

// The digit of a key, also of the shifted digits of a US keyboard; -1 for other keys.
int digitOf(int AKey, bool AShifted)
{
    // Qt numbers Key_0 to Key_9 consecutively, so the difference is the digit. Keypad digits have
    // the same codes; only the keypad modifier tells them apart.
    if (AKey >= Qt::Key_0 && AKey <= Qt::Key_9)
        return AKey - Qt::Key_0;
    if (!AShifted)
        return -1;
    // The position is the digit: 0 is the right parenthesis, 6 the circumflex. The table can stop
    // at 6 because ctrlKey gives Shift with 7 to 9 no action.
    static constexpr int shifted[] = {Qt::Key_ParenRight, Qt::Key_Exclam,    Qt::Key_At,
                                      Qt::Key_NumberSign, Qt::Key_Dollar,    Qt::Key_Percent,
                                      Qt::Key_AsciiCircum};
    for (int d = 0; d < int(std::size(shifted)); ++d) {
        if (shifted[d] == AKey)
            return d;
    }
    return -1;
}

TKeyCommand altKey(int AKey, bool AKeypad, const TKeyContext &AContext)
{
    const int digit = digitOf(AKey, false);
    // Keypad 1 to 6 open slots 10 to 15, so keypad 3 gives 12. Alt with a digit of the main row
    // finds no case below and stays without action.
    if (AKeypad && digit >= 1 && digit <= 6)
        return {TKeyAction::ShowAutoBackups, 9 + digit};
    const bool backup = AContext.Page == TMainPage::Backup;
    const bool tools = AContext.Page == TMainPage::Tools;
    switch (AKey) {
    case Qt::Key_Down:
        return backup || tools ? TKeyCommand{TKeyAction::MoveDown} : TKeyCommand{};
    case Qt::Key_Up:
        return backup || tools ? TKeyCommand{TKeyAction::MoveUp} : TKeyCommand{};
    case Qt::Key_B: return backup ? TKeyCommand{TKeyAction::StartBackup} : TKeyCommand{};
    case Qt::Key_L: return backup ? TKeyCommand{TKeyAction::ShowLog} : TKeyCommand{};
    // A tool starts only while its own sub-page is shown, and Arg repeats that sub-page's number.
    case Qt::Key_R: return tools && AContext.ToolsSubPage == 0 ? TKeyCommand{TKeyAction::StartTool, 0} : TKeyCommand{};
    case Qt::Key_V: return tools && AContext.ToolsSubPage == 1 ? TKeyCommand{TKeyAction::StartTool, 1} : TKeyCommand{};
    case Qt::Key_C: return tools && AContext.ToolsSubPage == 2 ? TKeyCommand{TKeyAction::StartTool, 2} : TKeyCommand{};
    default: return {};
    }
}

TKeyCommand ctrlKey(int AKey, bool AShift, const TKeyContext &AContext)
{
    const int digit = digitOf(AKey, AShift);
    if (digit >= 0) {
        if (AShift)
            return digit >= 1 && digit <= 6 ? TKeyCommand{TKeyAction::ShowAutoBackups, 9 + digit} : TKeyCommand{};
        // Digits follow the keyboard row: 1 gives slot 0, 9 gives slot 8 and 0 gives slot 9. Shift
        // continues with slots 10 to 15.
        return {TKeyAction::ShowAutoBackups, digit == 0 ? 9 : digit - 1};
    }
    // The clipboard keys of a text field are the field's.
    const bool textField = AContext.Focus == TKeyFocus::TextField || AContext.Focus == TKeyFocus::FindField;
    if (textField && (AKey == Qt::Key_A || AKey == Qt::Key_C || AKey == Qt::Key_V || AKey == Qt::Key_X))
        return {};
    switch (AKey) {
    case Qt::Key_A: return {TKeyAction::ShowAutoBackups, -1};
    case Qt::Key_B: return {TKeyAction::BackupPage};
    case Qt::Key_R: return {TKeyAction::ToolsPage, 0};
    case Qt::Key_V: return {TKeyAction::ToolsPage, 1};
    case Qt::Key_C: return {TKeyAction::ToolsPage, 2};
    case Qt::Key_E: return {TKeyAction::Edit};
    case Qt::Key_P: return {TKeyAction::TaskScheduler};
    case Qt::Key_X: return {TKeyAction::KeepRunningQuestion};
    default: return {};
    }
}

TKeyCommand plainKey(int AKey, const TKeyContext &AContext)
{
    switch (AKey) {
    case Qt::Key_F1: return {TKeyAction::HelpContext};
    case Qt::Key_F2: return {TKeyAction::HelpOverview};
    case Qt::Key_F5: return AContext.TaskListVisible ? TKeyCommand{TKeyAction::RefreshScheduledTasks} : TKeyCommand{};
    case Qt::Key_F10: return {TKeyAction::OpenMenu};
    case Qt::Key_F11: return {TKeyAction::ShowHint};
    case Qt::Key_Escape: return {TKeyAction::Close};
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return and keypad Enter act only in the task log and the find field; elsewhere the
        // focused control keeps them.
        if (AContext.Focus == TKeyFocus::TaskLog)
            return {TKeyAction::EditLogSettings};
        if (AContext.Focus == TKeyFocus::FindField)
            return {TKeyAction::Find};
        return {};
    default: return {};
    }
}

} // namespace

TKeyCommand MainWindowKey(int AKey, Qt::KeyboardModifiers AModifiers, const TKeyContext &AContext)
{
    const bool alt = AModifiers.testFlag(Qt::AltModifier);
    const bool ctrl = AModifiers.testFlag(Qt::ControlModifier);
    // Alt is tested before Ctrl, so Ctrl+Alt+B is looked up as Alt+B.
    if (alt)
        return altKey(AKey, AModifiers.testFlag(Qt::KeypadModifier), AContext);
    if (ctrl)
        return ctrlKey(AKey, AModifiers.testFlag(Qt::ShiftModifier), AContext);
    return plainKey(AKey, AContext);
}

} // namespace kv
