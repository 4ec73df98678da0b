#pragma once
// The modal results of every dialog and of the end-of-run display, in one space: the class
// library's numbers 1 to 8, then the display's after-run actions and "repeat". The display's
// own answers are names of two of them (mrNone is its OK, mrRunCanceled the No of a cancelled
// run's window). 0 means that nothing was shown.
namespace kv {

enum TModalResult : int {
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8,
    // The end-of-run display: an after-run action chosen, "repeat".
    mrShutdown = 9,
    mrLogOff = 10,
    mrStandby = 11,
    mrHibernate = 12,
    mrRepeat = 13,
};

// The end-of-run display closed without an action: its OK.
inline constexpr int mrNone = mrOk;
// The end-of-run display of a cancelled run closed.
inline constexpr int mrRunCanceled = mrNo;
// Added to the display's result when the user asked for the log.
inline constexpr int mrShowLogFlag = 256;

} // namespace kv
