// FTP transfers to a local vsftpd: Kelvane's connection object against curl over one
// connection, for 1,000 files of 16 KiB and for one large file, up and down. Prints the medians
// of three runs and the ratios (goal: at most 1.2 x curl for the small files, 1.05 x for the
// large one).
//   bench_FtpBench [large file MiB, default 1024] [tls: 0 plain, 2 explicit TLS]
// Needs root (vsftpd and its test account).
#include "BenchSupport.h"

#include "transfer/ftp/ExtFtp.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <random>

#include <unistd.h>

using namespace kv;

namespace {

// One set is 1,000 x 16 KiB, about 15.6 MiB, so the cost per file outweighs the raw transfer. The
// labels printed at the end of main spell out both numbers and must change with them.
constexpr int smallCount = 1000;
constexpr qint64 smallSize = 16 * 1024;

// Filled once by main before the first transfer. Both clients take port, account and TLS mode from
// here, so they run against the same server under the same conditions.
struct Setup {
    kvtest::FtpTestServer server;
    int secureMode = 0;
    QString work;
    QStringList smallFiles;
    QString largeFile;
};

// Returns a logged-in connection, or null after printing the reason; callers must test for null
// before use. Every timed transfer gets a new connection, so none inherits the current folder of
// an earlier one.
std::unique_ptr<TExtFtp> connect(Setup &s)
{
    auto ftp = std::make_unique<TExtFtp>();
    TFtpParams p;
    InitFtpParams(p);
    p.Host = QStringLiteral("127.0.0.1");
    p.Port = s.server.port();
    p.Username = s.server.user();
    p.SecureMode = s.secureMode;
    ftp->SetParams(p);
    ftp->SetPassword(s.server.password().toLatin1());
    if (!ftp->DoConnect(1, false)) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(ftp->IndyError()));
        return nullptr;
    }
    return ftp;
}

QStringList curlBase(const Setup &s)
{
    // -s drops the progress meter, while -S still lets error messages through.
    QStringList args = {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("--user"),
                        s.server.user() + u':' + s.server.password()};
    // --ssl-reqd makes curl fail instead of falling back to plain FTP, which would skew the
    // comparison. -k accepts the server's certificate without verifying it.
    if (s.secureMode > 0)
        args << QStringLiteral("--ssl-reqd") << QStringLiteral("-k");
    return args;
}

// Each timing starts without dirty pages of the one before, whose write-back would otherwise
// slow whichever transfer comes next.
void settle()
{
    ::sync();
}

// Path has no leading slash, so curl resolves it from the login folder.
QString url(const Setup &s, const QString &path)
{
    return QStringLiteral("ftp://127.0.0.1:%1/%2").arg(s.server.port()).arg(path);
}

// Seconds for sending the files one after another, or -1 on the first failure. Login and folder
// creation come before the clock starts.
double ourUpload(Setup &s, const QStringList &files, const QString &dir)
{
    auto ftp = connect(s);
    if (!ftp || !ftp->ForceDir(dir))
        return -1;
    settle();
    QElapsedTimer t;
    t.start();
    for (const QString &f : files) {
        // The remote name is bare, so this relies on ForceDir having left the connection inside
        // dir.
        if (ftp->CopyFile(f, QFileInfo(f).fileName()) != 0)
            return -1;
    }
    return t.elapsed() / 1000.0;
}

// Counterpart of ourUpload, reading the folder an earlier upload filled. An empty into discards
// the data; otherwise each file is opened and closed within the measured time.
double ourDownload(Setup &s, const QStringList &files, const QString &dir, const QString &into)
{
    auto ftp = connect(s);
    if (!ftp || !ftp->ChangeToDir(dir))
        return -1;
    if (!into.isEmpty())
        QDir().mkpath(into);
    settle();
    QElapsedTimer t;
    t.start();
    for (const QString &f : files) {
        QFile out(into.isEmpty() ? QStringLiteral("/dev/null") : into + u'/' + QFileInfo(f).fileName());
        if (!out.open(QIODevice::WriteOnly) || ftp->Fill(QFileInfo(f).fileName(), out) != 0)
            return -1;
    }
    return t.elapsed() / 1000.0;
}

// The time covers the whole curl process, its start and login included; -1 means a non-zero exit
// code.
double curlUpload(Setup &s, const QStringList &files, const QString &dir)
{
    QStringList names;
    for (const QString &f : files)
        names << f;
    QStringList args = curlBase(s);
    // The braces are curl's list syntax: {a,b} uploads both files from one process, which can
    // reuse its connection. The slash ending the URL makes curl append each local file name.
    args << QStringLiteral("--ftp-create-dirs") << QStringLiteral("-T") << u'{' + names.join(u',') + u'}'
         << url(s, dir + u'/');
    settle();
    QElapsedTimer t;
    t.start();
    const kvtest::ToolResult r = kvtest::runTool(QStringLiteral("curl"), args, {}, 3600000);
    return r.exitCode == 0 ? t.elapsed() / 1000.0 : -1;
}

double curlDownload(Setup &s, const QStringList &files, const QString &dir, const QString &into)
{
    if (!into.isEmpty())
        QDir().mkpath(into);
    QStringList args = curlBase(s);
    // curl pairs each -o with a URL in order, so every URL needs its own, even when all go to
    // /dev/null.
    for (const QString &f : files)
        args << url(s, dir + u'/' + QFileInfo(f).fileName()) << QStringLiteral("-o")
             << (into.isEmpty() ? QStringLiteral("/dev/null") : into + u'/' + QFileInfo(f).fileName());
    settle();
    QElapsedTimer t;
    t.start();
    const kvtest::ToolResult r = kvtest::runTool(QStringLiteral("curl"), args, {}, 3600000);
    return r.exitCode == 0 ? t.elapsed() / 1000.0 : -1;
}

// The ratio is our median over curl's: 2.4 s against 2.0 s gives 1.20, and above 1 means slower
// than curl. A median of curl that is not positive prints 0.00 instead of being divided by. The
// goal is only printed and does not affect the exit code.
void compare(const char *what, std::vector<double> ours, std::vector<double> theirs, double goal)
{
    const double a = kvbench::median(ours);
    const double b = kvbench::median(theirs);
    std::printf("%-28s kelvane %8.3f s   curl %8.3f s   ratio %5.2f (goal <= %.2f)\n", what, a, b, b > 0 ? a / b : 0.0, goal);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 largeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    Setup s;
    s.secureMode = argc > 2 ? QByteArray(argv[2]).toInt() : 0;
    kvtest::FtpTestServer::Options o;
    o.kind = kvtest::FtpTestServer::Kind::Vsftpd;
    // Follows the same mode as the clients, so server and clients agree on TLS.
    o.tls = s.secureMode > 0 ? kvtest::FtpTestServer::Tls::Explicit : kvtest::FtpTestServer::Tls::None;
    if (!s.server.start(o)) {
        std::fprintf(stderr, "vsftpd: %s\n", qPrintable(s.server.why()));
        return 1;
    }
    QTemporaryDir work;
    // The fixed seed gives the same file contents on every start.
    std::mt19937 gen(7);
    for (int i = 0; i < smallCount; ++i) {
        const QString f = work.filePath(QStringLiteral("small/f%1.bin").arg(i, 4, 10, QLatin1Char('0')));
        QDir().mkpath(QFileInfo(f).path());
        kvbench::writeAll(f, kvbench::randomData(smallSize, gen));
        s.smallFiles << f;
    }
    s.largeFile = work.filePath(QStringLiteral("large.bin"));
    {
        // Written 1 MiB at a time, so memory use stays small whatever the size. The enclosing
        // block closes the file, and so flushes it, before any transfer reads it.
        QFile f(s.largeFile);
        f.open(QIODevice::WriteOnly);
        for (qint64 i = 0; i < largeMiB; ++i)
            f.write(kvbench::randomData(1024 * 1024, gen));
    }
    // Index 0 is small files up, 1 small down, 2 large up, 3 large down, matching the compare
    // calls below.
    std::vector<double> ours[4], theirs[4];
    for (int run = 0; run < 3; ++run) {
        // Run 0 uses the folders k0, c0, K0 and C0. Each download reads what the same client
        // uploaded in this run, so uploads must come first.
        const QString tag = QString::number(run);
        ours[0].push_back(ourUpload(s, s.smallFiles, QStringLiteral("k") + tag));
        theirs[0].push_back(curlUpload(s, s.smallFiles, QStringLiteral("c") + tag));
        ours[1].push_back(ourDownload(s, s.smallFiles, QStringLiteral("k") + tag, work.filePath(QStringLiteral("dk") + tag)));
        theirs[1].push_back(curlDownload(s, s.smallFiles, QStringLiteral("c") + tag, work.filePath(QStringLiteral("dc") + tag)));
        ours[2].push_back(ourUpload(s, {s.largeFile}, QStringLiteral("K") + tag));
        theirs[2].push_back(curlUpload(s, {s.largeFile}, QStringLiteral("C") + tag));
        // The large file goes to /dev/null on both sides: writing 1 GiB to the disk would time
        // the disk's write-back, not the transfer.
        ours[3].push_back(ourDownload(s, {s.largeFile}, QStringLiteral("K") + tag, QString()));
        theirs[3].push_back(curlDownload(s, {s.largeFile}, QStringLiteral("C") + tag, QString()));
        // Keeps the copies of one run from piling up: at 1,024 MiB each run leaves two large files
        // on the server. This deletes the root folder too, so it is made again and handed back to
        // the FTP account, which must be able to create folders in it.
        QDir(s.server.root()).removeRecursively();
        QDir().mkpath(s.server.root());
        kvtest::runTool(QStringLiteral("chown"), {s.server.user(), s.server.root()});
        // Matches the download folders such as dk0 and dc0, but not "small", whose files the next
        // run uploads again.
        for (const QString &d : QDir(work.path()).entryList({QStringLiteral("d*"), QStringLiteral("D*")}, QDir::Dirs))
            QDir(work.filePath(d)).removeRecursively();
    }
    compare("1,000 x 16 KiB up", ours[0], theirs[0], 1.2);
    compare("1,000 x 16 KiB down", ours[1], theirs[1], 1.2);
    compare(qPrintable(QStringLiteral("%1 MiB up").arg(largeMiB)), ours[2], theirs[2], 1.05);
    compare(qPrintable(QStringLiteral("%1 MiB down").arg(largeMiB)), ours[3], theirs[3], 1.05);
    return 0;
}
