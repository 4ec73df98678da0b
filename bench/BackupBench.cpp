// A whole backup run of the program (kelvex -force -prompt:quiet, update mode, one destination
// folder) beside "rsync -a" and "cp -a" on the same generated tree in the same run:
//  - full backup into an empty destination,
//  - an unchanged second run (no file copied) against rsync -a on unchanged data,
//  - the peak memory of each run (GNU time's maximum resident set size).
// Trees: 10,000 and 100,000 small files of 1-16 KiB (text-like, 100 per folder) and a few hundred
// large files of 1-50 MiB (incompressible). Every kelvex destination is checked against its
// source with diff -r after the full run. Goals: full <= 1.0 x rsync, unchanged <= 0.5 x rsync,
// peak memory <= 2 x rsync's and about flat from 10,000 to 100,000 files.
// Each tree is read once before the first timed run, so that no tool pays alone for what the
// first reader of new files pays (their access times, pages not yet in the cache); every run is
// then done Rounds times, one tool after the other, and the medians are compared.
// Compressed cases, on a corpus of text-like files of 1-64 KiB (CompressedFiles files, default
// 10,000, about 320 MB): per-file gzip copies beside "gzip -6 -r" and "pigz -6 -r" on a copy of
// the tree (made untimed before each of their runs), one zip archive (layout 4) beside
// "zip -r -6" and "7zz a -tzip -mx=5", and one AES-256 zip archive beside
// "7zz a -tzip -mem=AES256". Goals: gzip <= 1.0 x pigz, zip <= 1.0 x 7zz, AES zip <= 1.0 x 7zz.
// Every kelvex result of the first round is read back with gzip -t, unzip -t or 7zz t.
// FTP case (in trees with tests): the small tree of FtpFiles files (default 10,000) backed up to a
// local vsftpd over explicit FTPS, full and unchanged, beside "lftp -e 'mirror -R'" on the same
// tree and server. Goals: full <= 1.0 x lftp, unchanged <= 0.5 x lftp. Each round also backs the
// tree up with four copy workers (uploads on four extra connections) for the ratio to one worker;
// FTP large files of 1-8 MiB join the FTP tree.
// Usage: bench_BackupBench [small trees, default 10000,100000] [large files, default 300]
//                          [largest MiB, default 50] [work folder, default the temporary folder]
//                          [FTP files, default 10000] [compressed files, default 10000]
//                          [1: a run of the program with one worker in each round too]
//                          [FTP large files, default 0]
//                          [files of the tree of many small folders, default 6900]
// Many small folders: the files (1-96 KiB) one or two to a folder, 5-10 folders deep, backed
// up into an empty folder beside cp -a, and the looks at files (the stat family) a file of
// each, counted by strace. Goals: <= 0.8 x cp -a, <= 10 looks a file.
// A count of 0 leaves that tree out. Run it in a release build (bench/README.md).
// KV_BENCH_KEEP=1 keeps the work folder with the last small tree, its task file and the home, and
// prints the program's command line, for profiling single runs; the other trees are left out
// then (they would be made in the kept tree's place). Without small trees the tree of many folders
// is the one kept.
#include "backup/task/BackupTask.h"
#include "foundation/ini/IniFileUtils.h"
#include "bench/BenchTask.h"
#include "bench/RunBenchSupport.h"
#ifdef KV_BENCH_FTP
#include "transfer/ftp/tests/FtpServers.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <QDirIterator>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <vector>

using namespace kvbench;

namespace {

struct Row {
    QString tree;
    Measure kvFull, kvUnchanged, rsFull, rsUnchanged, cpFull, kvOneFull;
};

using kvbench::ZipPassword;

enum class Packing { GzipFiles, OneZip, OneAesZip };

class Bench
{
public:
    Bench(const QString &work, bool oneWorkerToo)
        : m_work(work), m_home(work + QStringLiteral("/home")), m_env(privateHome(m_home)), m_oneWorker(oneWorkerToo)
    {
    }

    // The program's pool for the runs that follow: Workers threads, 0 its default (one per
    // processor).
    void setWorkers(int workers) const { setProgramWorkers(m_home, workers); }

    // RowKey, when given, names the tree's lines of the peer table; Files is its number of files.
    Row run(const QString &name, const QString &src, const QString &rowKey = QString(), int files = 0)
    {
        Row row;
        row.tree = name;
        const QString dest = m_work + QStringLiteral("/dest");
        const QString task = m_home + QStringLiteral("/bench.buj");
        writeTask(task, src, dest);
        const QStringList kelvex{QStringLiteral(KV_KELVEX_PATH), QStringLiteral("-ini:") + m_home + QStringLiteral("/kv/Kelvex.ini"),
                                 QStringLiteral("-noupdate"), QStringLiteral("-force"), QStringLiteral("-prompt:quiet"), task};
        if (!qEnvironmentVariableIsEmpty("KV_BENCH_KEEP"))
            std::printf("command: HOME=%s %s\n", qPrintable(m_home), qPrintable(kelvex.join(u' ')));

        // The program's console lines go to a file, as a scheduler would keep them.
        const QString output = m_work + QStringLiteral("/kelvex-output.txt");
        const QStringList rsync{QStringLiteral("rsync"), QStringLiteral("-a"), src + u'/', dest + u'/'};
        const bool withRsync = hasTool(QStringLiteral("rsync"));
        readTree(src);
        std::vector<Measure> kvFull, kvUnchanged, rsFull, rsUnchanged, cpFull, kvOneFull;
        for (int round = 0; round < Rounds; ++round) {
            if (m_oneWorker) {
                setWorkers(1);
                removeTree(dest);
                kvOneFull.push_back(measured(kelvex, m_env, output));
                require(kvOneFull.back(), "kelvex, one worker (full)");
                setWorkers(0);
            }
            removeTree(dest);
            kvFull.push_back(measured(kelvex, m_env, output));
            require(kvFull.back(), "kelvex (full)");
            if (round == 0)
                require(measured({QStringLiteral("diff"), QStringLiteral("-rq"), src, dest}), "diff -r of the kelvex backup");
            kvUnchanged.push_back(measured(kelvex, m_env, output));
            require(kvUnchanged.back(), "kelvex (unchanged)");
            removeTree(dest);

            if (withRsync) {
                rsFull.push_back(measured(rsync));
                require(rsFull.back(), "rsync -a (full)");
                rsUnchanged.push_back(measured(rsync));
                require(rsUnchanged.back(), "rsync -a (unchanged)");
                removeTree(dest);
            }

            cpFull.push_back(measured({QStringLiteral("cp"), QStringLiteral("-a"), src, dest}));
            require(cpFull.back(), "cp -a");
        }
        removeTree(dest);
        row.kvFull = medianOf(kvFull);
        row.kvUnchanged = medianOf(kvUnchanged);
        row.rsFull = medianOf(rsFull);
        row.rsUnchanged = medianOf(rsUnchanged);
        row.cpFull = medianOf(cpFull);
        if (m_oneWorker)
            row.kvOneFull = medianOf(kvOneFull);
        print(row);
        if (!rowKey.isEmpty()) {
            printRow(QStringLiteral("unchanged-") + rowKey, row.kvUnchanged, QStringLiteral("rsync -a"), row.rsUnchanged);
            printRow(QStringLiteral("backup-") + rowKey, row.kvFull, QStringLiteral("cp -a"), row.cpFull);
            printRow(QStringLiteral("backup-cpu-") + rowKey, cpuOf(row.kvFull), QStringLiteral("cp -a"), cpuOf(row.cpFull));
            if (files > 0 && files <= MaxTracedFiles && hasTool(QStringLiteral("strace")))
                traceCalls(rowKey, files, kelvex, src, dest, output);
        }
        return row;
    }

    // A full backup of a tree of many small folders into an empty folder beside cp -a, Rounds
    // times in turn (row deep-<key>, and deep-cpu-<key> with processor times), then each once
    // under strace: the looks at files (the stat family) a file (row deep-stat-<key>) and the
    // folder listings a folder.
    void runDeep(const QString &src, int files, int folders)
    {
        const QString dest = m_work + QStringLiteral("/dest");
        const QString task = m_home + QStringLiteral("/bench-deep.buj");
        writeTask(task, src, dest);
        const QStringList kelvex{QStringLiteral(KV_KELVEX_PATH), QStringLiteral("-ini:") + m_home + QStringLiteral("/kv/Kelvex.ini"),
                                 QStringLiteral("-noupdate"), QStringLiteral("-force"), QStringLiteral("-prompt:quiet"), task};
        if (!qEnvironmentVariableIsEmpty("KV_BENCH_KEEP"))
            std::printf("command: HOME=%s %s\n", qPrintable(m_home), qPrintable(kelvex.join(u' ')));
        const QString output = m_work + QStringLiteral("/kelvex-output.txt");
        readTree(src);
        std::vector<Measure> kv, cp;
        for (int round = 0; round < Rounds; ++round) {
            removeTree(dest);
            kv.push_back(measured(kelvex, m_env, output));
            require(kv.back(), "kelvex (many folders)");
            if (round == 0)
                require(measured({QStringLiteral("diff"), QStringLiteral("-rq"), src, dest}), "diff -r of the kelvex backup");
            removeTree(dest);
            cp.push_back(measured({QStringLiteral("cp"), QStringLiteral("-a"), src, dest}));
            require(cp.back(), "cp -a (many folders)");
        }
        removeTree(dest);
        const QString key = countKey(files);
        std::printf("%d files in %d folders, full backup: kelvex %.3f s (cpu %.3f s), cp -a %.3f s (cpu %.3f s)\n", files,
                    folders, medianOf(kv).seconds, medianOf(kv).cpuSeconds, medianOf(cp).seconds, medianOf(cp).cpuSeconds);
        printRow(QStringLiteral("deep-") + key, medianOf(kv), QStringLiteral("cp -a"), medianOf(cp));
        printRow(QStringLiteral("deep-cpu-") + key, cpuOf(medianOf(kv)), QStringLiteral("cp -a"), cpuOf(medianOf(cp)));
        if (!hasTool(QStringLiteral("strace")))
            return;
        const CallCounts ours = traced(kelvex, m_env, output);
        removeTree(dest);
        const CallCounts theirs = traced({QStringLiteral("cp"), QStringLiteral("-a"), src, dest}, {}, QString());
        removeTree(dest);
        const auto sum = [](const CallCounts &c, std::initializer_list<const char *> calls) {
            long n = 0;
            for (const char *call : calls)
                n += c.calls.count(QLatin1String(call)) ? c.calls.at(QLatin1String(call)) : 0L;
            return double(n);
        };
        const std::initializer_list<const char *> looks{"stat", "lstat", "fstat", "newfstatat", "statx", "fstatat64"};
        const double a = sum(ours, looks) / files, b = sum(theirs, looks) / files;
        std::printf("row deep-stat-%s: ours %.2f calls, peer cp -a %.2f calls, ratio %.3f\n", qPrintable(key), a, b,
                    b > 0 ? a / b : 0.0);
        std::printf("  folder listings (getdents64) a folder: kelvex %.2f, cp -a %.2f; all calls a file: kelvex %.2f, cp -a %.2f\n",
                    sum(ours, {"getdents64"}) / folders, sum(theirs, {"getdents64"}) / folders, double(ours.total) / files,
                    double(theirs.total) / files);
        std::fflush(stdout);
    }

    // A compressed case: kelvex against its peers, Rounds times in turn; medians and ratios.
    void runCompressed(const QString &name, const QString &src, Packing kind)
    {
        const QString dest = m_work + QStringLiteral("/dest");
        const QString task = m_home + QStringLiteral("/bench-packed.buj");
        writeTask(task, src, dest, kind);
        const QStringList kelvex{QStringLiteral(KV_KELVEX_PATH), QStringLiteral("-ini:") + m_home + QStringLiteral("/kv/Kelvex.ini"),
                                 QStringLiteral("-noupdate"), QStringLiteral("-force"), QStringLiteral("-prompt:quiet"), task};
        const QString output = m_work + QStringLiteral("/kelvex-output.txt");
        const QString copy = m_work + QStringLiteral("/copy");
        const QString archive = m_work + QStringLiteral("/peer.zip");
        struct Peer {
            const char *label;
            QStringList command;
            bool onCopy;  // works in place on a fresh copy of the tree
        };
        std::vector<Peer> peers;
        const char *title = "";
        switch (kind) {
        case Packing::GzipFiles:
            title = "gzip per file";
            peers = {{"gzip -6 -r", {QStringLiteral("gzip"), QStringLiteral("-6"), QStringLiteral("-r"), copy}, true},
                     {"pigz -6 -r", {QStringLiteral("pigz"), QStringLiteral("-6"), QStringLiteral("-r"), copy}, true}};
            break;
        case Packing::OneZip:
            title = "one zip archive";
            peers = {{"zip -r -6", {QStringLiteral("zip"), QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-6"), archive, src}, false},
                     {"7zz a -tzip -mx=5", {QStringLiteral("7zz"), QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-bso0"), QStringLiteral("-tzip"),
                                            QStringLiteral("-mx=5"), archive, src}, false}};
            break;
        case Packing::OneAesZip:
            title = "one AES-256 zip archive";
            peers = {{"7zz a -tzip AES256", {QStringLiteral("7zz"), QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-bso0"), QStringLiteral("-tzip"),
                                             QStringLiteral("-mem=AES256"), QStringLiteral("-p") + QLatin1String(ZipPassword), archive, src}, false}};
            break;
        }
        readTree(src);
        std::vector<Measure> kv, kvOne;
        std::vector<std::vector<Measure>> peerRuns(peers.size());
        for (int round = 0; round < Rounds; ++round) {
            if (m_oneWorker) {
                setWorkers(1);
                removeTree(dest);
                kvOne.push_back(measured(kelvex, m_env, output));
                require(kvOne.back(), "kelvex, one worker (compressed)");
                setWorkers(0);
            }
            removeTree(dest);
            kv.push_back(measured(kelvex, m_env, output));
            require(kv.back(), "kelvex (compressed)");
            if (round == 0)
                checkPacked(dest, kind);
            removeTree(dest);
            for (size_t i = 0; i < peers.size(); ++i) {
                removeTree(copy);
                QFile::remove(archive);
                if (peers[i].onCopy)
                    require(measured({QStringLiteral("cp"), QStringLiteral("-a"), src, copy}), "cp -a (copy for a peer)");
                peerRuns[i].push_back(measured(peers[i].command));
                require(peerRuns[i].back(), peers[i].label);
            }
            removeTree(copy);
            QFile::remove(archive);
        }
        const Measure k = medianOf(kv);
        std::printf("%s, %s (median of %d runs)\n", qPrintable(name), title, Rounds);
        std::printf("  %-22s %9.2f s  %8.1f MiB peak\n", "kelvex", k.seconds, double(k.peakKiB) / 1024.0);
        if (m_oneWorker) {
            const Measure one = medianOf(kvOne);
            std::printf("  %-22s %9.2f s  %8.1f MiB peak   kelvex / one worker %.2f\n", "kelvex, 1 worker", one.seconds,
                        double(one.peakKiB) / 1024.0, k.seconds / one.seconds);
        }
        for (size_t i = 0; i < peers.size(); ++i) {
            const Measure p = medianOf(peerRuns[i]);
            std::printf("  %-22s %9.2f s  %8.1f MiB peak   kelvex / peer %.2f\n", peers[i].label, p.seconds,
                        double(p.peakKiB) / 1024.0, k.seconds / p.seconds);
        }
        std::fflush(stdout);
    }

#ifdef KV_BENCH_FTP
    // The FTP case: kelvex and lftp mirror -R into two folders of one vsftpd (explicit FTPS).
    void runFtp(const QString &name, const QString &src)
    {
        kvtest::FtpTestServer server;
        kvtest::FtpTestServer::Options o;
        o.kind = kvtest::FtpTestServer::Kind::Vsftpd;
        o.tls = kvtest::FtpTestServer::Tls::ExplicitRequired;
        if (!server.start(o)) {
            std::printf("%s: FTP case skipped (%s)\n", qPrintable(name), qPrintable(server.why()));
            return;
        }
        const QString task = m_home + QStringLiteral("/bench-ftp.buj");
        writeFtpTask(task, src, server);
        const QStringList kelvex{QStringLiteral(KV_KELVEX_PATH), QStringLiteral("-ini:") + m_home + QStringLiteral("/kv/Kelvex.ini"),
                                 QStringLiteral("-noupdate"), QStringLiteral("-force"), QStringLiteral("-prompt:quiet"), task};
        const QString output = m_work + QStringLiteral("/kelvex-ftp-output.txt");
        const QString kvDest = server.root() + QStringLiteral("/kv");
        const QString lftpDest = server.root() + QStringLiteral("/lftp");
        const QString script = QStringLiteral("set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                                              "set ssl:verify-certificate no; set ftp:passive-mode true; "
                                              "mirror -R --no-perms %1 lftp; quit")
                                   .arg(src);
        const QStringList lftp{QStringLiteral("lftp"), QStringLiteral("-u"), server.user() + u',' + server.password(),
                               QStringLiteral("-p"), QString::number(server.port()), QStringLiteral("-e"), script,
                               server.host()};
        readTree(src);
        std::vector<Measure> kvFull, kvUnchanged, lfFull, lfUnchanged, kvFourFull;
        for (int round = 0; round < Rounds; ++round) {
            setWorkers(4);
            removeTree(kvDest);
            kvFourFull.push_back(measured(kelvex, m_env, output));
            require(kvFourFull.back(), "kelvex to FTP, four workers (full)");
            if (round == 0)
                require(measured({QStringLiteral("diff"), QStringLiteral("-rq"), src, kvDest}), "diff -r of the FTP backup");
            setWorkers(0);
            removeTree(kvDest);
            kvFull.push_back(measured(kelvex, m_env, output));
            require(kvFull.back(), "kelvex to FTP (full)");
            if (round == 0)
                require(measured({QStringLiteral("diff"), QStringLiteral("-rq"), src, kvDest}), "diff -r of the FTP backup");
            kvUnchanged.push_back(measured(kelvex, m_env, output));
            require(kvUnchanged.back(), "kelvex to FTP (unchanged)");
            removeTree(kvDest);

            removeTree(lftpDest);
            lfFull.push_back(measured(lftp, {}, output));
            require(lfFull.back(), "lftp mirror -R (full)");
            if (round == 0)
                require(measured({QStringLiteral("diff"), QStringLiteral("-rq"), src, lftpDest}), "diff -r of the lftp mirror");
            lfUnchanged.push_back(measured(lftp, {}, output));
            require(lfUnchanged.back(), "lftp mirror -R (unchanged)");
            removeTree(lftpDest);
        }
        const Measure kf = medianOf(kvFull), ku = medianOf(kvUnchanged), lf = medianOf(lfFull), lu = medianOf(lfUnchanged);
        const Measure k4 = medianOf(kvFourFull);
        std::printf("%s to vsftpd, explicit FTPS (median of %d runs)\n", qPrintable(name), Rounds);
        std::printf("  %-22s %9.2f s\n  %-22s %9.2f s\n  %-22s %9.2f s\n  %-22s %9.2f s\n  %-22s %9.2f s\n",
                    "kelvex full", kf.seconds, "kelvex full, 4 workers", k4.seconds, "lftp mirror -R full", lf.seconds,
                    "kelvex unchanged", ku.seconds, "lftp mirror -R unchanged", lu.seconds);
        std::printf("  ratios: full %.2f x lftp (goal <= 1.0); unchanged %.2f x lftp (goal <= 0.5); "
                    "4 workers %.2f x 1 worker\n",
                    kf.seconds / lf.seconds, ku.seconds / lu.seconds, k4.seconds / kf.seconds);
        std::fflush(stdout);
    }
#endif

    static void print(const Row &r)
    {
        const auto line = [](const char *what, const Measure &m) {
            std::printf("  %-22s %9.2f s  %8.1f MiB peak\n", what, m.seconds, double(m.peakKiB) / 1024.0);
        };
        std::printf("%s (median of %d runs)\n", qPrintable(r.tree), Rounds);
        line("kelvex full", r.kvFull);
        if (r.kvOneFull.seconds > 0)
            line("kelvex full, 1 worker", r.kvOneFull);
        line("rsync -a full", r.rsFull);
        line("cp -a full", r.cpFull);
        line("kelvex unchanged", r.kvUnchanged);
        line("rsync -a unchanged", r.rsUnchanged);
        std::printf("  ratios: full %.2f x rsync (goal <= 1.0), %.2f x cp; unchanged %.2f x rsync (goal <= 0.5); "
                    "peak memory %.2f x rsync (goal <= 2.0)\n",
                    r.kvFull.seconds / r.rsFull.seconds, r.kvFull.seconds / r.cpFull.seconds,
                    r.kvUnchanged.seconds / r.rsUnchanged.seconds,
                    double(std::max(r.kvFull.peakKiB, r.kvUnchanged.peakKiB))
                        / double(std::max(r.rsFull.peakKiB, r.rsUnchanged.peakKiB)));
        std::fflush(stdout);
    }

private:
    // Trees up to this size are also run once under strace (a run of 100,000 files traced takes
    // minutes and says nothing more per file).
    static constexpr int MaxTracedFiles = 10000;

    // The processor time of M in place of its time: the rows compare it as they compare seconds.
    static Measure cpuOf(const Measure &m)
    {
        Measure cpu = m;
        cpu.seconds = m.cpuSeconds;
        return cpu;
    }

    // The system calls of a full backup by kind, from "strace -f -c": call name -> count.
    struct CallCounts {
        std::map<QString, long> calls;
        long total = 0;
    };

    CallCounts traced(const QStringList &command, const QStringList &env, const QString &output) const
    {
        const QString summary = m_work + QStringLiteral("/strace-summary.txt");
        QFile::remove(summary);
        require(measured(QStringList{QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("-o"), summary}
                             + command,
                         env, output),
                "a run under strace");
        CallCounts counts;
        QFile file(summary);
        if (!file.open(QIODevice::ReadOnly))
            std::exit(1);
        // "% time, seconds, usecs/call, calls, [errors], syscall"; the last line is the total.
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 5 || !std::isdigit(static_cast<unsigned char>(fields[0].at(0))))
                continue;
            const long calls = fields[3].toLong();
            const QString call = QString::fromLatin1(fields.back());
            if (call == QLatin1String("total"))
                counts.total = calls;
            else
                counts.calls[call] = calls;
        }
        return counts;
    }

    // One full backup of the tree Src and one cp -a, each under strace -f -c (untimed): the row
    // of system calls per file, and each side's calls per file by kind.
    void traceCalls(const QString &rowKey, int files, const QStringList &kelvex, const QString &src,
                    const QString &dest, const QString &output) const
    {
        removeTree(dest);
        const CallCounts ours = traced(kelvex, m_env, output);
        removeTree(dest);
        const CallCounts theirs = traced({QStringLiteral("cp"), QStringLiteral("-a"), src, dest}, {}, QString());
        removeTree(dest);
        const double a = double(ours.total) / files, b = double(theirs.total) / files;
        std::printf("row backup-syscalls-%s: ours %.2f calls, peer cp -a %.2f calls, ratio %.3f\n", qPrintable(rowKey), a, b,
                    b > 0 ? a / b : 0.0);
        const auto byKind = [files](const char *who, const CallCounts &c) {
            std::vector<std::pair<long, QString>> kinds;
            for (const auto &[call, n] : c.calls)
                kinds.emplace_back(n, call);
            std::sort(kinds.rbegin(), kinds.rend());
            std::printf("  system calls per file, %s:", who);
            for (const auto &[n, call] : kinds) {
                if (double(n) / files >= 0.01)
                    std::printf(" %s %.2f", qPrintable(call), double(n) / files);
            }
            // Threads made by the run: clone3 (glibc) or clone.
            const auto count = [&c](const char *call) { return c.calls.count(QLatin1String(call)) ? c.calls.at(QLatin1String(call)) : 0L; };
            std::printf("; threads and processes started %ld\n", count("clone3") + count("clone"));
        };
        byKind("kelvex", ours);
        byKind("cp -a", theirs);
        std::fflush(stdout);
    }

    // The kelvex results of a compressed case read back with the peers.
    static void checkPacked(const QString &dest, Packing kind)
    {
        if (kind == Packing::GzipFiles) {
            require(measured({QStringLiteral("gzip"), QStringLiteral("-t"), QStringLiteral("-r"), dest}), "gzip -t -r of the kelvex copies");
            return;
        }
        QDirIterator it(dest, {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
        if (!it.hasNext()) {
            std::fprintf(stderr, "no archive in %s\n", qPrintable(dest));
            std::exit(1);
        }
        const QString zip = it.next();
        if (kind == Packing::OneZip)
            require(measured({QStringLiteral("unzip"), QStringLiteral("-tq"), zip}, {}, QStringLiteral("/dev/null")), "unzip -t of the kelvex archive");
        const QStringList password = kind == Packing::OneAesZip ? QStringList{QStringLiteral("-p") + QLatin1String(ZipPassword)} : QStringList{};
        require(measured(QStringList{QStringLiteral("7zz"), QStringLiteral("t"), QStringLiteral("-bd")} + password + QStringList{zip}, {},
                         QStringLiteral("/dev/null")),
                "7zz t of the kelvex archive");
    }

    static void writeTask(const QString &file, const QString &src, const QString &dest,
                          std::optional<Packing> packing = std::nullopt)
    {
        kv::BackupTask t;
        t.SetTaskDefaults();
        t.Settings.Destination = dest;
        t.Settings.DestMode = kv::dmOneFolder;
        if (packing == Packing::GzipFiles) {
            t.Settings.Compress = true;
        } else if (packing) {
            t.Settings.DestMode = kv::dmOneZip;
            t.Settings.Compress = true;
        }
        if (packing == Packing::OneAesZip)
            kvbench::encryptWithBenchPassword(t);
        kvbench::writeWithSource(t, src, file);
    }

#ifdef KV_BENCH_FTP
    static void writeFtpTask(const QString &file, const QString &src, const kvtest::FtpTestServer &server)
    {
        kv::BackupTask t;
        t.SetTaskDefaults();
        t.Settings.BuFtp = true;
        t.Settings.DestMode = kv::dmOneFolder;
        kv::TFtpParams &p = t.Settings.FtpPar;
        p.Host = server.host();
        p.Port = server.port();
        p.Username = server.user();
        p.Password = server.password().toUtf8();
        p.Directory = QStringLiteral("kv");
        p.Passive = true;
        p.SecureMode = 2;
        p.ForceUtf8 = true;
        kvbench::writeWithSource(t, src, file);
    }
#endif

    QString m_work, m_home;
    QStringList m_env;
    bool m_oneWorker = false;
};

QList<int> counts(const char *text)
{
    QList<int> list;
    for (const QString &part : QString::fromLatin1(text).split(u',', Qt::SkipEmptyParts))
        list << part.toInt();
    return list;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QList<int> smallCounts = counts(argc > 1 ? argv[1] : "10000,100000");
    const int largeCount = argc > 2 ? std::atoi(argv[2]) : 300;
    const int largeMiB = argc > 3 ? std::max(1, std::atoi(argv[3])) : 50;
    QTemporaryDir work(argc > 4 ? QString::fromLocal8Bit(argv[4]) + QStringLiteral("/kv-backupbench-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/kv-backupbench-XXXXXX"));
    if (!work.isValid())
        return 1;
    const bool keep = !qEnvironmentVariableIsEmpty("KV_BENCH_KEEP");
    work.setAutoRemove(!keep);
    Bench bench(work.path(), argc > 7 && std::atoi(argv[7]) != 0);
    bench.setWorkers(0);
    std::mt19937 gen(20261212);
    std::vector<Row> rows;
    for (int count : smallCounts) {
        if (count <= 0)
            continue;
        const QString src = work.path() + QStringLiteral("/src");
        smallTree(src, count, gen);
        rows.push_back(bench.run(QStringLiteral("%1 files of 1-16 KiB").arg(count), src, countKey(count), count));
        if (keep && count == smallCounts.back())
            return 0;
        removeTree(src);
    }
    if (largeCount > 0) {
        const QString src = work.path() + QStringLiteral("/src");
        largeTree(src, largeCount, largeMiB, gen);
        rows.push_back(bench.run(QStringLiteral("%1 files of 1-%2 MiB").arg(largeCount).arg(largeMiB), src));
        removeTree(src);
    }
    const int deepCount = argc > 9 ? std::atoi(argv[9]) : 6900;
    if (deepCount > 0) {
        const QString src = work.path() + QStringLiteral("/src");
        deepTree(src, deepCount, gen);
        int folders = 0;
        for (QDirIterator it(src, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++folders;
        bench.runDeep(src, deepCount, folders);
        if (keep)
            return 0;
        removeTree(src);
    }
    const int packedCount = argc > 6 ? std::atoi(argv[6]) : 10000;
    if (packedCount > 0) {
        const QString src = work.path() + QStringLiteral("/src");
        packedTree(src, packedCount, gen);
        const QString name = QStringLiteral("%1 files of 1-64 KiB").arg(packedCount);
        for (Packing kind : {Packing::GzipFiles, Packing::OneZip, Packing::OneAesZip})
            bench.runCompressed(name, src, kind);
        removeTree(src);
    }
#ifdef KV_BENCH_FTP
    const int ftpCount = argc > 5 ? std::atoi(argv[5]) : 10000;
    if (ftpCount > 0) {
        const QString src = work.path() + QStringLiteral("/src");
        smallTree(src, ftpCount, gen);
        const int ftpLarge = argc > 8 ? std::atoi(argv[8]) : 0;
        QString name = QStringLiteral("%1 files of 1-16 KiB").arg(ftpCount);
        if (ftpLarge > 0) {
            largeTree(src, ftpLarge, 8, gen);
            name += QStringLiteral(" and %1 of 1-8 MiB").arg(ftpLarge);
        }
        bench.runFtp(name, src);
        removeTree(src);
    }
#endif
    // Flat memory: the peak of the largest small tree against that of the smallest.
    if (smallCounts.size() >= 2 && rows.size() >= 2) {
        const Row &a = rows.front(), &b = rows[size_t(smallCounts.size() - 1)];
        std::printf("peak memory of kelvex from %s to %s: %.2f x (rsync: %.2f x)\n", qPrintable(a.tree), qPrintable(b.tree),
                    double(b.kvFull.peakKiB) / double(a.kvFull.peakKiB), double(b.rsFull.peakKiB) / double(a.rsFull.peakKiB));
    }
    return 0;
}
