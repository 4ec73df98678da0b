#pragma once
// The modal results of every dialog and of the end-of-run display, in one space: the class
// library's names with its numbers (mrNone 0, mrOk 1 to mrClose 8), then the display's after-run
// actions, "repeat" and the close of a cancelled run's window, then the tray popup's start. Code
// compares them by name; the numbers stay inside the process (Qt's QDialog carries them as an
// int, see ModalResultNumber), no log, file or other program sees one.
namespace kv {

enum class TModalResult : int {
    mrNone = 0,         // no result: a button that leaves its dialog open; the display's OK
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8,
    // The end-of-run display: an after-run action chosen, "repeat", a cancelled run's window.
    mrShutdown = 9,
    mrLogOff = 10,
    mrStandby = 11,
    mrHibernate = 12,
    mrRepeat = 13,
    mrRunCanceled = 14,
    // The tray's information popup: start a backup now.
    mrStartBackup = 15,
};
// The suite's spelling of the names (mrOk, mrCancel ...) is kept at every call site.
using enum TModalResult;

// The number Qt's dialog carries (QDialog::done, exec), and back.
[[nodiscard]] constexpr int ModalResultNumber(TModalResult Result)
{
    return static_cast<int>(Result);
}
[[nodiscard]] constexpr TModalResult ModalResultOf(int Number)
{
    return static_cast<TModalResult>(Number);
}

// The answer of the end-of-run display: the modal result, and whether the user asked for the log.
struct TStatusAnswer {
    TModalResult Result = mrNone;
    bool ShowLog = false;

    friend bool operator==(const TStatusAnswer &, const TStatusAnswer &) = default;
};

} // namespace kv
