/*
 * Runs the upload, download and comparison threads against a test server on the loopback address
 * and checks their result codes, the bytes on both sides and the temporary files left over. The
 * fixture holds one logged-in main connection and two folders, one for the engine's temporary
 * files and one for the test's own. Its run helper starts a thread and waits for its code. A table
 * of upload forms drives the tests that must hold for plain, packed and encrypted files alike,
 * while the last test starts its own server because its fault is set before the start.
 */
#include "transfer/ftp/ExtFtpCopyUtils.h"

#include "foundation/crypto/AesLib.h"
#include "foundation/files/FileErrors.h"
#include "testsupport/TestSupport.h"
#include "transfer/ftp/FtpSessions.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::FtpTestServer;

namespace {

constexpr int Buf = 256 * 1024;
const QByteArray Password = "Ftp-Thread-Pw-42";

// Data that deflate shrinks but not to nothing.
QByteArray sampleData(qsizetype size)
{
    // The counted text lines pack well, the 16 random bytes after each do not. The last round
    // usually overshoots the size, and truncate sets it exactly.
    QByteArray text;
    while (text.size() < size)
        text += "line " + QByteArray::number(text.size()) + " of the file to back up\n" + kvtest::randomBytes(16, quint32(text.size()));
    text.truncate(size);
    return text;
}

class FtpThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!server.start({}))
            KV_SKIP_WITHOUT_PEER(server.why().toStdString());
        TFtpParams p;
        InitFtpParams(p);
        p.Host = QStringLiteral("127.0.0.1");
        p.Port = server.port();
        p.Username = server.user();
        p.ResponseTimeOut = 20000;
        ftp.SetParams(p);
        ftp.SetPassword(server.password().toLatin1());
        ftp.SetTempDir(temp.path());
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // logged-in connection.
        ASSERT_TRUE(ftp.DoConnect(1, false)) << ftp.IndyError().toStdString();
    }

    // Takes the thread over and returns its result code: 0, or an operation flag combined with an
    // error code. The parameter is a pointer to the base class, so threads of each direction can
    // be passed.
    int run(std::unique_ptr<TCopyThread> job)
    {
        job->Start();
        return WaitForWorker(job, 60000);
    }

    QStringList temporaryFiles() const { return QDir(temp.path()).entryList(QDir::Files); }
    // Files open in the temporary folder, named or not (Qt makes them unnamed where it can).
    int openTemporaries() const
    {
        int count = 0;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::AllEntries)) {
            // The link of an open descriptor still begins with the file's folder when the file has
            // no name there, so this finds files temporaryFiles cannot list. The added slash keeps
            // out a folder whose name merely begins the same. It needs Linux's /proc; without it
            // the count is 0.
            if (QFileInfo(fds.filePath(fd)).symLinkTarget().startsWith(temp.path() + u'/'))
                ++count;
        }
        return count;
    }

    FtpTestServer server;
    TExtFtp ftp;
    QTemporaryDir temp;
    QTemporaryDir local;
};

// One way to store a file on the server: the options that make it, what a reader must be told to
// undo it, and the operation flags expected in result codes.
struct Form {
    const char *name;
    TCopyOptions options;
    bool encrypted;
    bool gzip;
    bool zip;
    // The operation part of an upload's code and of a reader's code. They differ for gzip, and for
    // encryption alone, where the upload reports foEncrypt but reading reports foCopy.
    int uploadFlag;
    int readFlag;
    const char *checker;  // a tool that tests the uploaded file, or null
};

// Encrypted rows name no checker, because the tools are run without a password. The names all
// differ, so the uploads of one test lie side by side on the server.
const Form forms[] = {
    {"plain.txt", {}, false, false, false, foCopy, foCopy, nullptr},
    {"packed.txt.gz", coCompress, false, true, false, foGzip, foGunzip, "gzip"},
    {"secret.txt.gze", coCompress, true, true, false, foGzip, foGunzip, nullptr},
    {"secret.txt.enc", {}, true, false, false, foEncrypt, foCopy, nullptr},
    {"packed.zip", coZipCompress | coCompress, false, false, true, foZip, foZip, "unzip"},
    {"secret.zip", coZipCompress | coCompress, true, false, true, foZip, foZip, nullptr},
};

// The encryption object of a form (null: none).
std::unique_ptr<TEncryption> encryptionOf(const Form &f)
{
    return f.encrypted ? std::make_unique<TEncryption>(Password, 3, Buf) : nullptr;
}

} // namespace

TEST_F(FtpThreads, EveryFormUploadsDownloadsAndCompares)
{
    // 716803 bytes make two full buffers of 256 KiB and a third of 192515 bytes, so the end falls
    // on no buffer edge and on no multiple of 16.
    const QByteArray data = sampleData(700 * 1024 + 3);
    const QString source = local.filePath(QStringLiteral("source.txt"));
    kvtest::writeFile(source, data);
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        const std::unique_ptr<TEncryption> crypt = encryptionOf(f);
        const QString name = QString::fromLatin1(f.name);
        // coVerify is added to the form's own options, so a code of 0 covers the check after the
        // upload too.
        ASSERT_EQ(run(std::make_unique<TWriteFtpThread>(&ftp, source, QString(), name, crypt.get(),
                                                        f.options | coVerify, true, Buf)),
                  0);
        bool ok = false;
        const QByteArray uploaded = server.readBack(name, &ok);
        ASSERT_TRUE(ok);
        // Only the plain row must arrive byte for byte. For the others a difference merely shows
        // that something was done to the data; the checker and the restored file show that it was
        // the right thing.
        if (!f.gzip && !f.zip && !f.encrypted) {
            EXPECT_EQ(uploaded, data);
        } else {
            EXPECT_NE(uploaded, data);
        }
        if (f.checker) {
            // The copy keeps the form's name, because gzip goes by the suffix even when it only
            // tests.
            const QString copy = local.filePath(name);
            kvtest::writeFile(copy, uploaded);
            const kvtest::ToolResult r = kvtest::runTool(QString::fromLatin1(f.checker), {QStringLiteral("-t"), copy});
            EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
        }

        // The engine's own readers restore it.
        const QString restored = local.filePath(QStringLiteral("restored"));
        // Each form restores to the same name; without the removal, the file of the form before
        // could stand in for a download that wrote nothing.
        QFile::remove(restored);
        // The size passed is that of the stored file, not of the restored data.
        EXPECT_EQ(run(std::make_unique<TReadFtpThread>(&ftp, name, restored, uploaded.size(), crypt.get(), f.gzip,
                                                       f.zip, true, Buf)),
                  0);
        EXPECT_EQ(kvtest::readFile(restored), data);

        // Equal compares equal; one changed byte does not.
        EXPECT_EQ(run(std::make_unique<TCompareFtpThread>(&ftp, name, source, uploaded.size(), crypt.get(), f.gzip,
                                                          f.zip, true, Buf)),
                  0);
        QByteArray changed = data;
        // Flips one bit of byte 358401, the middle one. The length stays equal, so only a
        // comparison of the contents can find it.
        changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
        const QString other = local.filePath(QStringLiteral("changed.txt"));
        kvtest::writeFile(other, changed);
        // A difference is reported with the operation that read the file: foGunzip or foZip for
        // packed forms, foCopy for the plain one and the one that is only encrypted.
        EXPECT_EQ(run(std::make_unique<TCompareFtpThread>(&ftp, name, other, uploaded.size(), crypt.get(), f.gzip,
                                                          f.zip, true, Buf)),
                  f.readFlag | ecDifferent);
        EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(u' ').toStdString();
    }
}

// Pooled uploads: each takes a session of its own in its folder, reads back what it sent, and
// gives the session back for the next; the main connection stays where it is.
TEST_F(FtpThreads, PooledUploadsRunOnSessionsOfTheirOwn)
{
    const QByteArray data = sampleData(300 * 1024 + 5);
    const QString source = local.filePath(QStringLiteral("source.txt"));
    kvtest::writeFile(source, data);
    // The main connection makes the folder and notes its path for the sessions, then goes back to
    // base. That lets the check after each pair of uploads show that they did not move it.
    const QString base = ftp.RemoteDir();
    ASSERT_TRUE(ftp.ChangeToDir(base));
    ASSERT_EQ(ftp.ChangeToNewDir(QStringLiteral("pool")), 1);
    const QString dir = ftp.CurrentDir();
    ASSERT_TRUE(ftp.ChangeToDir(base));
    // Two uploads run at a time and the set allows two sessions, so each can have one. The set is
    // made before the loop, so later forms can reuse the sessions of earlier ones.
    auto sessions = std::make_shared<TFtpSessions>(ftp, 2);
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        const std::unique_ptr<TEncryption> crypt = encryptionOf(f);
        const QString name = QString::fromLatin1(f.name);
        // Both jobs use the one encryption object through a bare pointer. The list is declared
        // after it and therefore destroyed first.
        std::vector<std::unique_ptr<TWriteFtpThread>> jobs;
        for (const QString &n : {name, QStringLiteral("2-") + name}) {
            jobs.push_back(std::make_unique<TWriteFtpThread>(sessions, source, dir, n, crypt.get(), f.options | coVerify,
                                                             true, Buf));
            jobs.back()->Start();
        }
        for (const auto &job : jobs) {
            // Both jobs were started before the first wait, so they can overlap on the server.
            ASSERT_TRUE(job->waitFor(60000));
            EXPECT_EQ(job->ErrorCode(), 0);
            EXPECT_FALSE(job->NoSession());
            EXPECT_TRUE(job->Sent());
            EXPECT_TRUE(job->Verified());
        }
        EXPECT_EQ(ftp.CurrentDir(), base);
        // The comparison threads work on the main connection and name the file without a folder,
        // so that connection has to enter the folder first; it goes back to base before the next
        // form.
        ASSERT_TRUE(ftp.ChangeToDir(dir));
        for (const QString &n : {name, QStringLiteral("2-") + name}) {
            ASSERT_TRUE(ftp.FtpFileExists(n));
            EXPECT_EQ(run(std::make_unique<TCompareFtpThread>(&ftp, n, source, ftp.GetSize(n), crypt.get(), f.gzip,
                                                              f.zip, true, Buf)),
                      0);
        }
        ASSERT_TRUE(ftp.ChangeToDir(base));
    }
    // The number depends on timing: a job may start when the other has already given its session
    // back, so one session can be enough, and two is the limit.
    EXPECT_LE(sessions->Connected(), 2);
    EXPECT_GE(sessions->Connected(), 1);
    EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(u' ').toStdString();

    // No session to be had: nothing is sent.
    auto none = std::make_shared<TFtpSessions>(ftp, 0);
    // With a maximum of 0, Take returns null without trying to connect. The job must then end with
    // an error, and NoSession tells this case from a failed transfer.
    TWriteFtpThread job(none, source, dir, QStringLiteral("never.txt"), nullptr, {}, true, Buf);
    job.Start();
    ASSERT_TRUE(job.waitFor(60000));
    EXPECT_TRUE(job.NoSession());
    EXPECT_FALSE(job.Sent());
    EXPECT_NE(job.ErrorCode(), 0);
}

TEST_F(FtpThreads, ResultCodesCarryTheOperation)
{
    // The name is never created, so each upload fails on its source and only the operation part of
    // the code changes from form to form.
    const QString missing = local.filePath(QStringLiteral("missing"));
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        const std::unique_ptr<TEncryption> crypt = encryptionOf(f);
        EXPECT_EQ(run(std::make_unique<TWriteFtpThread>(&ftp, missing, QString(), QStringLiteral("x"), crypt.get(),
                                                        f.options, true, Buf)),
                  f.uploadFlag | ecNotFound);
    }
    // A local file that cannot be created: 257, and the server is not asked.
    EXPECT_EQ(run(std::make_unique<TReadFtpThread>(&ftp, QStringLiteral("x"), QStringLiteral("/nonexistent/dir/x"), 1,
                                                   nullptr, false, false, true, Buf)),
              foCopy | ecCreate);
    // Shows that the local file is opened before the download is asked for. The check has to come
    // before the gzip case below, whose download does put a RETR into the log.
    EXPECT_FALSE(server.commandLog().contains("RETR"));
    // A source that is no gzip file.
    kvtest::writeFile(server.root() + QStringLiteral("/not.gz"), "plain text");
    // 10 is the length of "plain text". The transfer itself works, and unpacking then refuses the
    // first bytes.
    EXPECT_EQ(run(std::make_unique<TReadFtpThread>(&ftp, QStringLiteral("not.gz"), local.filePath(QStringLiteral("n")),
                                                   10, nullptr, true, false, true, Buf)),
              foGunzip | ecIllegalHeader);
    // The refused file must not leave an empty or partial destination behind.
    EXPECT_FALSE(QFileInfo::exists(local.filePath(QStringLiteral("n"))));
}

TEST_F(FtpThreads, GzipHeaderDecidesAboutDecryption)
{
    // A ".gz" copy that is not encrypted, read by a run that has a password: it is inflated,
    // in the download and in the comparison alike.
    const QByteArray data = sampleData(200 * 1024);
    const QString source = local.filePath(QStringLiteral("plain.txt"));
    kvtest::writeFile(source, data);
    // Uploaded with a null encryption object, so the stored file is gzip data and nothing else.
    ASSERT_EQ(run(std::make_unique<TWriteFtpThread>(&ftp, source, QString(), QStringLiteral("p.gz"), nullptr,
                                                    TCopyOptions(coCompress), true, Buf)),
              0);
    const qint64 size = QFileInfo(server.root() + QStringLiteral("/p.gz")).size();
    TEncryption crypt(Password, 3, Buf);
    const QString restored = local.filePath(QStringLiteral("r"));
    // The arguments are those for an encrypted gzip file: an encryption object and the gzip flag.
    // Only the file's own first bytes can tell the reader that there is nothing to decrypt.
    EXPECT_EQ(run(std::make_unique<TReadFtpThread>(&ftp, QStringLiteral("p.gz"), restored, size, &crypt, true, false,
                                                   true, Buf)),
              0);
    EXPECT_EQ(kvtest::readFile(restored), data);
    EXPECT_EQ(run(std::make_unique<TCompareFtpThread>(&ftp, QStringLiteral("p.gz"), source, size, &crypt, true, false,
                                                      true, Buf)),
              0);
}

TEST_F(FtpThreads, EmptyFileUploadsEmpty)
{
    const QString source = local.filePath(QStringLiteral("empty"));
    kvtest::writeFile(source, QByteArray());
    ASSERT_EQ(run(std::make_unique<TWriteFtpThread>(&ftp, source, QString(), QStringLiteral("empty"), nullptr,
                                                    TCopyOptions(), true, Buf)),
              0);
    // QFileInfo gives size 0 for a missing file as well, so existence is checked on its own.
    EXPECT_TRUE(QFileInfo(server.root() + QStringLiteral("/empty")).exists());
    EXPECT_EQ(QFileInfo(server.root() + QStringLiteral("/empty")).size(), 0);
}

TEST_F(FtpThreads, PackedUploadsLeaveMemoryAboveFiftyMebibytes)
{
    // Tests both sides of the edge: a source of exactly the limit is packed in memory, one byte
    // more goes through a temporary file.
    for (qint64 size : {FtpMemoryLimit, FtpMemoryLimit + 1}) {
        SCOPED_TRACE(size);
        const QString source = local.filePath(QStringLiteral("big"));
        {
            QFile f(source);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // resize makes a file of zeros without writing them out. Zeros pack to a small
            // fraction of their size, so the expected switch shows that the source's size decides,
            // not the packed one's. The block closes the file before the upload reads it.
            ASSERT_TRUE(f.resize(size));
        }
        bool sawTemporary = false;
        auto job = std::make_unique<TWriteFtpThread>(&ftp, source, QString(), QStringLiteral("big.gz"), nullptr,
                                                     TCopyOptions(coCompress), true, Buf);
        job->setOnProgress([&](TFileAction action, qint64, bool) {
            // The temporary file is gone when the run ends, so it has to be looked for while data
            // is being sent. The flag is captured by reference and read only after run has waited
            // for the thread.
            if (action == acFtpWrite && openTemporaries() > 0)
                sawTemporary = true;
        });
        ASSERT_EQ(run(std::move(job)), 0);
        EXPECT_EQ(sawTemporary, size > FtpMemoryLimit);
        EXPECT_TRUE(temporaryFiles().isEmpty());
        // Asked besides the list of names, because a file without a name would show up only as an
        // open descriptor.
        EXPECT_EQ(openTemporaries(), 0);
        const kvtest::ToolResult r = kvtest::runTool(QStringLiteral("gzip"), {QStringLiteral("-t"), server.root() + QStringLiteral("/big.gz")});
        EXPECT_EQ(r.exitCode, 0);
    }
}

TEST_F(FtpThreads, PackedDownloadsLeaveMemoryAboveOneMebibyte)
{
    for (qint64 size : {FtpPackedMemoryLimit, FtpPackedMemoryLimit + 1}) {
        SCOPED_TRACE(size);
        // A gzip file of exactly that size: stored data (-1 hardly packs random bytes).
        const QString name = QStringLiteral("d.gz");
        // The bytes need not be valid gzip data: where they are held is seen during the transfer,
        // before unpacking refuses them.
        const QByteArray payload = kvtest::randomBytes(size);
        bool sawTemporary = false;
        kvtest::writeFile(server.root() + u'/' + name, payload);
        auto job = std::make_unique<TReadFtpThread>(&ftp, name, local.filePath(QStringLiteral("d")), size, nullptr, true,
                                                    false, true, Buf);
        job->setOnProgress([&](TFileAction action, qint64, bool) {
            // Only reports of received data count, since that is when a packed download fills its
            // memory or its temporary file.
            if (action == acFtpRead && openTemporaries() > 0)
                sawTemporary = true;
        });
        EXPECT_EQ(run(std::move(job)), foGunzip | ecIllegalHeader);  // not gzip data: only the buffer is looked at
        // As with uploads, the limit itself still stays in memory and one byte more does not.
        EXPECT_EQ(sawTemporary, size > FtpPackedMemoryLimit);
        EXPECT_TRUE(temporaryFiles().isEmpty());
    }
}

TEST(FtpThreadsFaults, PlainDownloadCutOffLeavesNoFile)
{
    FtpTestServer::Options o;
    // Has to be set before start, which takes the options; the fixture starts its server without a
    // fault, so this test does not use it.
    o.fault = QStringLiteral("drop-retr");
    FtpTestServer server;
    if (!server.start(o))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    kvtest::writeFile(server.root() + QStringLiteral("/big.bin"), kvtest::randomBytes(2 * 1024 * 1024));
    TExtFtp ftp;
    ftp.SetHost(QStringLiteral("127.0.0.1"));
    ftp.SetPort(server.port());
    ftp.SetUsername(server.user());
    ftp.SetPassword(server.password().toLatin1());
    ASSERT_TRUE(ftp.DoConnect(1, false));
    QTemporaryDir local;
    const QString dest = local.filePath(QStringLiteral("big.bin"));
    // The local file is written where it cannot be set back: a cut-off download is not tried
    // again on top of its first part, and fails instead of passing as complete.
    auto job = std::make_unique<TReadFtpThread>(&ftp, QStringLiteral("big.bin"), dest, 2 * 1024 * 1024, nullptr, false,
                                                false, true, Buf);
    // Moved into a pointer to the base class, as run does through its parameter, because
    // WaitForWorker is given that type.
    std::unique_ptr<TCopyThread> worker = std::move(job);
    worker->Start();
    // The code must name the closed connection besides the copy operation, so the caller can tell
    // a cut-off from a local error.
    EXPECT_EQ(WaitForWorker(worker, 60000), foCopy | feError | feFtpClosed);
    // The part that did arrive is removed, so it cannot be taken for the whole file.
    EXPECT_FALSE(QFileInfo::exists(dest));
}
