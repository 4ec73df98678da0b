#pragma once
// Callback types shared by the workers, the archive classes and the runs: what a progress report
// is about, and the small questions a worker asks its owner (stop now? timed out?).
//
// The callbacks run in the worker's thread; an owner that touches a form forwards the call to
// the GUI thread itself.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace kv {

// The step a progress report is about. The order is fixed: the progress window maps the ordinal
// to its action text.
enum TFileAction : std::uint8_t {
    acNone,
    acCopy,
    acCompress,
    acUnCompress,
    acEncrypt,
    acDecrypt,
    acVerify,
    acZipVerify,
    acAddVerify,
    acFtpWrite,
    acFtpRead,
    acScan,
    acZipCopy,
    acSegmentCopy,
    acPrepare,
};

// A negative ACount announces a new step of that many bytes (-1 when the size is not known); a
// positive one is the running count of bytes done in the step. ASpeedLimit marks the reports of
// a file's main data pass, which the owner may throttle by returning late.
using TFileProgressEvent = std::function<void(TFileAction AAction, qint64 ACount, bool ASpeedLimit)>;

// Questions without arguments; the caller documents what true means (for TStatusEvent: stop now).
using TStatusEvent = std::function<bool()>;
using TTimeOutEvent = std::function<bool()>;
using TConfirmEvent = std::function<bool()>;

using TGetStrings = std::function<void(QStringList &AList)>;
using TGetNumStrProc = std::function<void(int Value, const QString &s)>;

} // namespace kv
