#pragma once
// Small helpers shared by the tests: scratch folders, whole-file reads and writes, running
// external tools (gzip, unzip, 7z, openssl) as independent peers.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QProcess;

namespace kvtest {

// The factor every time limit of a test is multiplied by: KV_TIME_SCALE from the environment
// (a busy or slow machine sets it above 1), 1 when unset or not a positive number.
double timeScale();
// AMs scaled by timeScale().
int scaledMs(int AMs);
// Polls ACondition until it holds (true) or the scaled ABoundMs passes (false). A test waits for
// what it needs (a file, a log line, a port), never for a fixed time. Between polls the calling
// thread's events are processed: a QProcess learns that its child ended only from its event
// loop, so a condition on QProcess::state() changes here as it would in the program.
bool waitUntil(const std::function<bool()> &ACondition, int ABoundMs = 60000);
// Waits for AProcess to end (waitForFinished with the scaled bound); true when it has ended, also
// when it ended before the call. Tests use it, never waitForFinished's own result.
bool waitForEnd(QProcess &AProcess, int ABoundMs = 60000);

// Moments (ms after the start) to kill a run at, drawn from [low, high] of a run timed
// beforehand. A run faster than the timed one ends before a late moment: missed() halves the
// range, so that the next kill lands in the run, and the test counts only kills that hit one.
class KillMoments {
public:
    KillMoments(qint64 ALow, qint64 AHigh, quint32 ASeed);
    qint64 next();
    // False once the runs have ended before their kill too often to go on.
    [[nodiscard]] bool missed();

private:
    qint64 m_low;
    qint64 m_high;
    quint32 m_state;
    int m_misses = 0;
};
// Whether the process APid has ended: gone, or a zombie its parent has not collected yet
// (/proc/PID/stat state Z or X). Needs no event loop, so it also holds for children of others.
bool processEnded(qint64 APid);
// Whether the process APid is stopped by a signal (/proc/PID/stat state T).
bool processStopped(qint64 APid);
// Sends ASignal to the process APid; false, sending nothing, for an id of 0 or below: kill()
// would take it for the caller's process group (ctest with every test beside this one) or for
// every process there is.
bool signalPid(qint64 APid, int ASignal);
// Sends ASignal to the program AProcess started; false, sending nothing, once AProcess has seen
// it end (its id is 0 then).
bool signalProgram(const QProcess &AProcess, int ASignal);

// Writes data to path (creating parent folders); fails the current test on error.
void writeFile(const QString &path, const QByteArray &data);
QByteArray readFile(const QString &path);
// The files below root (hidden ones too, links to folders not entered), relative and sorted.
QStringList relativeFilesBelow(const QString &root);

// Deterministic pseudo-random bytes (for payloads that must not compress to nothing).
QByteArray randomBytes(qsizetype size, quint32 seed = 1);

// A scratch folder on the memory file system (/dev/shm) when it has room for ABytesNeeded and as
// much again to spare, else in the temporary folder. For tests that write and rewrite large trees
// where the disk is not their subject: their files' syncs to a busy disk took most of their time,
// and a killed process leaves the page cache just as it leaves the disk.
std::unique_ptr<QTemporaryDir> memoryScratchDir(qint64 ABytesNeeded);

struct ToolResult {
    int exitCode = -1;          // -1 when the program could not be started
    QByteArray out;             // stdout
    QByteArray err;             // stderr
};
// Runs program with args, feeding stdin; waits up to timeoutMs.
ToolResult runTool(const QString &program, const QStringList &args, const QByteArray &stdinData = {},
                   int timeoutMs = 120000);
// True when program is found on PATH.
bool haveTool(const QString &program);
// KV_REQUIRE_PEERS=1 (set by CI): a test whose peer tool or second file system is missing must
// fail, so a missing package never looks like a pass.
bool peersRequired();
// True when the peer program (a name on PATH or an absolute path) is there. When it is missing
// and KV_REQUIRE_PEERS=1 is set, the current test fails; otherwise the caller skips.
bool havePeer(const QString &program);
// Debian's Python (which has the packages the tests install) when it is there, else python3 on
// PATH: a version manager's shim found first on PATH costs about half a second per start.
QString python3();
// The sections of an ini file as Python's configparser reads it (UTF-16 with byte-order mark
// required, key case kept), as a JSON object of objects; fails the current test when Python
// cannot read it.
QByteArray iniSectionsByPython(const QString &file);

// A server started for a test (a python script on 127.0.0.1) that prints the port it listens on
// as the first line of its standard output. Stopped by its pid (SIGTERM, then SIGKILL) in stop()
// and on destruction.
class PeerServer {
public:
    PeerServer();
    ~PeerServer();
    PeerServer(const PeerServer &) = delete;
    PeerServer &operator=(const PeerServer &) = delete;
    // False (with errorString()) when the program does not start or prints no port in time.
    bool start(const QString &program, const QStringList &args, int timeoutMs = 30000);
    quint16 port() const { return m_port; }
    qint64 pid() const;
    void stop();
    // What went wrong, with the server's standard error.
    QString errorString() const { return m_error; }

private:
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace kvtest

// Ends the test when a peer it needs is missing: skipped, or failed when peers are required.
//   if (!kvtest::haveTool("unzip"))
//       KV_SKIP_WITHOUT_PEER("unzip missing");
#define KV_SKIP_WITHOUT_PEER(reason)                                                                  \
    do {                                                                                              \
        if (::kvtest::peersRequired())                                                                \
            GTEST_FAIL() << (reason) << " (KV_REQUIRE_PEERS=1)";                                      \
        GTEST_SKIP() << (reason);                                                                     \
    } while (0)
