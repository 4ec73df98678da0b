/*
 * Gives tests file access, bounded waiting, process inspection and signalling, runs of outside
 * tools and servers, and repeatable pseudo-random values. The bounds that callers pass in go
 * through scaledMs(), so one environment factor stretches them together. runTool() collects a
 * whole run into a ToolResult, through QProcess or, under ThreadSanitizer, through runForked(),
 * while PeerServer keeps a child running between start() and stop(). File and peer problems are
 * recorded as non-fatal gtest failures, so control returns to the test, which must cope with an
 * empty or false result.
 */
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#endif

namespace kvtest {

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

double timeScale()
{
    // Read once per process: a later change of KV_TIME_SCALE has no effect.
    static const double scale = [] {
        bool ok = false;
        const double v = qEnvironmentVariable("KV_TIME_SCALE").toDouble(&ok);
        return ok && v > 0 ? v : 1.0;
    }();
    return scale;
}

int scaledMs(int AMs)
{
    // The product is capped while still a double, because converting one beyond int's range is
    // undefined. With a factor of 2.5, 60000 becomes 150000.
    return int(qMin(double(AMs) * timeScale(), double(std::numeric_limits<int>::max())));
}

// The condition is tested before the deadline, so one that already holds gives true even with a
// bound of 0.
bool waitUntil(const std::function<bool()> &ACondition, int ABoundMs)
{
    QDeadlineTimer deadline(scaledMs(ABoundMs));
    while (!ACondition()) {
        if (deadline.hasExpired())
            return false;
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        // processEvents() returns at once when nothing is pending; the sleep keeps the loop from
        // spinning.
        QThread::msleep(2);
    }
    return true;
}

bool waitForEnd(QProcess &AProcess, int ABoundMs)
{
    // QProcess::waitForFinished is false for a child QProcess has already seen end, which any
    // event processing before (waitUntil, waitForReadyRead) can do.
    if (AProcess.state() == QProcess::NotRunning)
        return AProcess.error() != QProcess::FailedToStart;
    return AProcess.waitForFinished(scaledMs(ABoundMs));
}

namespace {

// The state letter of /proc/PID/stat (after the command name in parentheses, which may itself
// hold blanks and parentheses); 0 when the process is gone.
char processStateLetter(qint64 APid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(APid));
    // A process that cannot be looked up reads as gone. processEnded() is therefore true for the
    // id 0 that QProcess reports once its child has ended.
    if (APid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // In "42 (my) app) S 1" the last parenthesis is at index 11 and the state letter two further,
    // at 13; searching for the first one would stop inside the name.
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() ? char(0) : line.at(close + 2);
}

} // namespace

bool processEnded(qint64 APid)
{
    const char state = processStateLetter(APid);
    return state == 0 || state == 'Z' || state == 'X';
}

bool processStopped(qint64 APid)
{
    // Capital T only: a process halted by a tracer shows a small t and does not count.
    return processStateLetter(APid) == 'T';
}

bool signalPid(qint64 APid, int ASignal)
{
    // The upper limit guards the narrowing to pid_t: 4294967295 would turn into -1, which
    // addresses every process the caller may signal. Signal 0 sends nothing and only asks whether
    // the process exists.
    return APid > 0 && APid <= std::numeric_limits<pid_t>::max() && ::kill(pid_t(APid), ASignal) == 0;
}

bool signalProgram(const QProcess &AProcess, int ASignal)
{
    return signalPid(AProcess.processId(), ASignal);
}

bool peersRequired()
{
    return qEnvironmentVariable("KV_REQUIRE_PEERS") == QLatin1String("1");
}

// root must come without a trailing slash, since its length plus one is cut from each path: with
// "/tmp/a", "/tmp/a/b/c.txt" becomes "b/c.txt". The sort is needed because the iterator promises
// no order.
QStringList relativeFilesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(root.size() + 1);
    files.sort();
    return files;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return f.readAll();
}

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes with every standard
// library; a distribution object would not promise that.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    std::mt19937 gen(seed);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(gen() & 0xFF);
    return data;
}

std::unique_ptr<QTemporaryDir> memoryScratchDir(qint64 ABytesNeeded)
{
    const char *shm = "/dev/shm";
    struct statfs fs {};
    // /dev/shm may be a plain folder on disk, hence the check of the file system type. f_bavail
    // counts the blocks open to unprivileged users.
    if (::statfs(shm, &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access(shm, W_OK) == 0
        && qint64(fs.f_bavail) * qint64(fs.f_bsize) >= 2 * ABytesNeeded)
        return std::make_unique<QTemporaryDir>(QString::fromLatin1(shm) + QStringLiteral("/kv-test-XXXXXX"));
    return std::make_unique<QTemporaryDir>();
}

#if defined(__SANITIZE_THREAD__)
namespace {

// Under ThreadSanitizer a tool starts with a plain fork. QProcess starts children with a clone
// that shares the parent's memory (vfork style); the child then runs the sanitizer's hooks on
// the parent's state and corrupts it, which shows later as races on correctly locked mutexes.
ToolResult runForked(const QString &program, const QStringList &args, const QByteArray &stdinData, int timeoutMs)
{
    ToolResult r;
    // The argument list is built before the fork, so the child need not allocate between fork and
    // exec. argv points into these arrays, so words must stay alive and unchanged until then.
    std::vector<QByteArray> words{program.toLocal8Bit()};
    for (const QString &a : args)
        words.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2], status[2];  // status: reports a failed exec (closed by exec)
    // Close-on-exec drops the pipe ends from the tool, while the dup2() copies on 0, 1 and 2 lack
    // the flag and survive. A tool that kept the write end of its own stdin would never see it
    // end.
    if (pipe2(in, O_CLOEXEC) != 0)
        return r;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0)
        return r;  // a test process that runs out of descriptors fails anyway
    // A tool may exit without reading all its input; the write then fails with EPIPE instead of
    // killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execvp(argv[0], argv.data());
        // Saved first, because write() may change errno.
        const int e = errno;
        [[maybe_unused]] ssize_t n = write(status[1], &e, sizeof e);
        // _exit() skips the exit handlers and stdio buffers copied from the parent, which exit()
        // would run and flush a second time.
        _exit(127);
    }
    // The parent must let go of the child's ends, or its reads would never reach end of file,
    // starting with the one on the status pipe.
    for (int fd : {in[0], out[1], err[1], status[1]})
        close(fd);
    if (pid < 0) {
        for (int fd : {in[1], out[0], err[0], status[0]})
            close(fd);
        return r;
    }
    int execError = 0;
    // Blocks until the exec is decided: success closes the pipe and gives 0 bytes, failure
    // delivers the child's errno.
    const bool execFailed = read(status[0], &execError, sizeof execError) > 0;
    close(status[0]);

    // A blocking write of a large input could hang: the tool stops reading while its full output
    // pipe waits for this process to drain it.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    int toChild = in[1];
    qsizetype written = 0;
    if (execFailed || stdinData.isEmpty()) {
        close(toChild);
        toChild = -1;
    }
    int fromChild[2] = {out[0], err[0]};
    QByteArray *sinks[2] = {&r.out, &r.err};
    QDeadlineTimer deadline(timeoutMs);
    bool timedOut = false;
    while (fromChild[0] >= 0 || fromChild[1] >= 0 || toChild >= 0) {
        // poll() skips negative descriptors, so a stream set to -1 keeps its slot and the indexes
        // stay fixed.
        pollfd fds[3] = {{fromChild[0], POLLIN, 0}, {fromChild[1], POLLIN, 0}, {toChild, POLLOUT, 0}};
        const int ready = poll(fds, 3, int(deadline.remainingTime()));
        if (ready == 0) {
            timedOut = true;
            break;
        }
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, n);
            } else if (n == 0 || errno != EINTR) {
                // End of file or a real error finishes this stream; an interrupted read is tried
                // again in the next round.
                close(fds[i].fd);
                fromChild[i] = -1;
            }
        }
        if (toChild >= 0 && (fds[2].revents & (POLLOUT | POLLHUP | POLLERR))) {
            // A pipe may take only part of the data. Of 100000 bytes a 65536-byte pipe first
            // accepts at most 65536, and the next round goes on from that offset.
            const ssize_t n = write(toChild, stdinData.constData() + written, size_t(stdinData.size() - written));
            if (n > 0)
                written += n;
            // Closing after the last byte is what tells the tool that its input has ended.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == stdinData.size()) {
                close(toChild);
                toChild = -1;
            }
        }
    }
    for (int fd : {fromChild[0], fromChild[1], toChild}) {
        if (fd >= 0)
            close(fd);
    }
    // Must come before waitpid(), which would otherwise wait for as long as the tool cares to run.
    if (timedOut)
        kill(pid, SIGKILL);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // Partial output is dropped, so a timeout looks the same as a failed start, as in the QProcess
    // branch of runTool().
    if (execFailed || timedOut)
        return ToolResult{};
    r.exitCode = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

} // namespace
#endif

ToolResult runTool(const QString &program, const QStringList &args, const QByteArray &stdinData, int timeoutMs)
{
#if defined(__SANITIZE_THREAD__)
    return runForked(program, args, stdinData, scaledMs(timeoutMs));
#else
    ToolResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(scaledMs(10000)))
        return r;
    if (!stdinData.isEmpty())
        p.write(stdinData);
    // Takes effect once the pending input is written; without it a tool that reads to end of file
    // would run into the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(scaledMs(timeoutMs))) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash also gives -1, but with the captured output kept; after a failed start or a timeout
    // both streams are empty.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
#endif
}

bool haveTool(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool havePeer(const QString &program)
{
    if (QFileInfo(program).isExecutable() || haveTool(program))
        return true;
    // ADD_FAILURE() does not leave the test, so the caller still has to act on the false result.
    if (qEnvironmentVariable("KV_REQUIRE_PEERS") == QLatin1String("1"))
        ADD_FAILURE() << qPrintable(program) << " is required (KV_REQUIRE_PEERS=1) but missing";
    return false;
}

QString python3()
{
    static const QString program =
        QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable() ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
    return program;
}

QByteArray iniSectionsByPython(const QString &file)
{
    // The assertion demands the bytes FF FE, and the utf-16 codec then uses and removes them.
    // interpolation=None keeps percent signs literal, and optionxform=str stops the lower-casing
    // of keys. ConfigParser is strict by default, so a duplicate section or key raises an error
    // and ends in a nonzero exit code.
    const QByteArray script = "import configparser, json, sys\n"
                              "data = open(sys.argv[1], 'rb').read()\n"
                              "assert data[:2] == b'\\xff\\xfe', data[:2]\n"
                              "cp = configparser.ConfigParser(interpolation=None)\n"
                              "cp.optionxform = str\n"
                              "cp.read_string(data.decode('utf-16'))\n"
                              "print(json.dumps({s: dict(cp[s]) for s in cp.sections()}, ensure_ascii=True))\n";
    const ToolResult r = runTool(python3(), {QStringLiteral("-c"), QString::fromUtf8(script), file});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return r.out;
}

// Defined here and not in the header, where QProcess is only declared: unique_ptr needs the
// complete type to destroy it.
PeerServer::PeerServer() = default;

PeerServer::~PeerServer()
{
    stop();
}

// Can be called again: a server still running is stopped first. The start and the wait for the
// port each get the full scaled bound.
bool PeerServer::start(const QString &program, const QStringList &args, int timeoutMs)
{
    stop();
    m_process = std::make_unique<QProcess>();
    m_process->start(program, args);
    timeoutMs = scaledMs(timeoutMs);
    if (!m_process->waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("%1 did not start: %2").arg(program, m_process->errorString());
        m_process.reset();
        return false;
    }
    // The port is the first line that is a number, or that ends in ":<number>" as a server
    // printing its bound address does (openssl s_server's "ACCEPT 127.0.0.1:40123").
    QByteArray seen;
    m_port = 0;
    QElapsedTimer clock;
    clock.start();
    while (m_port == 0 && m_process->state() == QProcess::Running) {
        // Lines already buffered are taken before waiting, as they may not be announced again. The
        // wait is at least 1 ms because QProcess takes -1 as no limit.
        if (!m_process->canReadLine() && !m_process->waitForReadyRead(int(std::max<qint64>(1, timeoutMs - clock.elapsed()))))
            break;
        while (m_port == 0 && m_process->canReadLine()) {
            const QByteArray line = m_process->readLine().trimmed();
            seen += line + '\n';
            bool ok = false;
            const quint16 port = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt(&ok));
            if (ok)
                m_port = port;
        }
        if (clock.elapsed() >= timeoutMs)
            break;
    }
    if (m_port == 0) {
        // Gives a failing server a second to end, so that its error text has arrived; stop() then
        // destroys the process object, so the text is read before it.
        m_process->waitForFinished(1000);
        m_error = QStringLiteral("%1 printed no port (%2): %3")
                      .arg(program, QString::fromUtf8(seen), QString::fromUtf8(m_process->readAllStandardError()));
        stop();
        return false;
    }
    return true;
}

qint64 PeerServer::pid() const
{
    return m_process ? m_process->processId() : 0;
}

// Leaves m_error alone, so errorString() still explains a failed start() that ended here.
void PeerServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
    m_port = 0;
}

// m_high is computed from m_low, which works because m_low is declared first. The range holds at
// least two moments: (-5, 0) becomes 0 to 1.
KillMoments::KillMoments(qint64 ALow, qint64 AHigh, quint32 ASeed)
    : m_low(std::max<qint64>(ALow, 0)), m_high(std::max<qint64>(AHigh, m_low + 1)), m_state(ASeed)
{
}

// Needs a nonzero seed, since xorshift maps 0 to 0. For 100 to 400 the remainder by 301 is 0 to
// 300, so both ends can be drawn.
qint64 KillMoments::next()
{
    // A fixed sequence for a seed (xorshift), whatever the standard library's engines do.
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return m_low + qint64(m_state % quint32(m_high - m_low + 1));
}

// A range of 100 to 400 shrinks to 50 to 200, and never below 0 to 1. The first 16 calls return
// true, the 17th false.
bool KillMoments::missed()
{
    m_low /= 2;
    m_high = std::max<qint64>(m_high / 2, m_low + 1);
    return ++m_misses <= 16;
}

} // namespace kvtest
