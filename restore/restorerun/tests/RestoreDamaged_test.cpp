// The restore run over backups that cannot come back whole: an archive cut short (a full disk, a
// broken transfer) gives back every entry that is complete and names what was lost; a wrong or
// missing password ends the run with one line before anything is written.
#include "copyengine/CompareThreads.h"
#include "copyengine/ZipRead.h"
#include "copyengine/ZipWrite.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/program/KvTexts.h"
#include "foundation/run/ScriptedRunUi.h"
#include "restore/restorerun/RestoreRun.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace kv;
using namespace kvtest;

namespace {

// Packs one set of 24 generated files into backups, cuts them short or gives a wrong password, and
// checks the exit code, error count, log and files of the restore. The fixture writes the sources;
// makeArchive puts them into one zip, storeCopies into separate copies. zipTask describes a
// restore and runRestore carries it out quietly. For the cut archives spansOf first reads the
// entry offsets from the whole file, and the test works out from them what each shortened copy
// must still give.
struct TRunResult {
    TExitCode Code = TExitCode::Success;
    int Errors = 0;
    QStringList Log;
    // The marker is matched anywhere in a line. The tests check these lines and Errors separately,
    // because a run can log such a line without counting an error.
    QStringList ErrorLines() const { return Log.filter(QStringLiteral("  *** ")); }
};

TRunResult runRestore(const TRestoreTask &ATask)
{
    TScriptedRunUi ui;
    TRunControl control;
    TRestoreRun run(ATask, ui, control, iaQuiet);
    TRunResult r;
    run.Log = [&r](const QString &ALine) { r.Log << ALine; };
    r.Code = run.Execute();
    r.Errors = run.Errors();
    return r;
}


class RestoreDamagedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Sizes from empty to larger than a buffer, some that compress and some that do not.
        for (int i = 0; i < 24; ++i) {
            const QString rel = QStringLiteral("d%1/f%2.bin").arg(i % 4).arg(i);
            // Every third file is random: f0 is empty and f21 has 105000 bytes. The others repeat
            // one letter, up to 16100 bytes of 'x' in f23.
            const QByteArray data = i % 3 == 0 ? randomBytes(i * 5000, quint32(i + 1)) : QByteArray(i * 700, char('a' + i));
            writeFile(path("src/" + rel), data);
            m_files << rel;
        }
        // Sorted as text, so d0/f12.bin stands before d0/f4.bin. The archive gets its entries in
        // this order, and the list of a full restore is compared with it.
        m_files.sort();
    }

    QString path(const QString &Rel) const { return m_dir.filePath(Rel); }

    // The files of "src" in the archive ZipName, in the order of m_files.
    void makeArchive(const QString &ZipName, const QByteArray &Password)
    {
        // Key mode 0 goes with an empty password, 2 with any other. Segment size 0 keeps the
        // archive in one file, which spansOf needs for its offsets.
        TZipWrite zip(ZipName, path("src"), 0, Password, Password.isEmpty() ? 0 : 2, 0);
        for (const QString &rel : m_files)
            zip.AddFile(path("src/" + rel), rel, true);
        zip.WriteDirectory();
    }

    TRestoreTask zipTask(const QString &ZipName, const QString &Dest, const QByteArray &Password) const
    {
        TRestoreTask t;
        t.Source = ZipName;
        t.RestoreMode = 2;
        t.DestDir = Dest;
        t.Overwrite = 0;
        t.UnCompress = 3;
        t.Date = QDate::currentDate();
        t.Password = Password;
        return t;
    }

    QTemporaryDir m_dir;
    QStringList m_files;
};

// Where an entry's local header begins, where its name ends and where its data ends.
struct TSpan {
    QString Name;
    qint64 Header, NameEnd, DataEnd;
};

std::vector<TSpan> spansOf(const QString &ZipName)
{
    const QByteArray bytes = readFile(ZipName);
    TZipRead zip(ZipName);
    zip.ReadDirectory();
    std::vector<TSpan> spans;
    for (const TZipEntry &e : zip.Directory()) {
        // The lengths of the name and the extra field stand at bytes 26 and 28 of the 30-byte
        // local header. They are read here because the extra field in the directory may have
        // another length. For "d0/f0.bin" at offset 0 the name has 9 bytes and ends at 39; the
        // data begins after the extra field.
        LEReader r(bytes.constData() + e.Header.Offset + 26, 4);
        const quint16 nameLength = r.u16(), extraLength = r.u16();
        const qint64 nameEnd = e.Header.Offset + 30 + nameLength;
        spans.push_back({e.Name, e.Header.Offset, nameEnd, nameEnd + extraLength + e.Header.CSize});
    }
    return spans;
}

TEST_F(RestoreDamagedTest, AnArchiveCutShortGivesBackEveryCompleteEntryAndNamesTheLost)
{
    for (const QByteArray &password : {QByteArray(), QByteArray("zip-pw")}) {
        SCOPED_TRACE(password.isEmpty() ? "plain" : "AES");
        makeArchive(path("whole.zip"), password);
        const QByteArray whole = readFile(path("whole.zip"));
        const std::vector<TSpan> spans = spansOf(path("whole.zip"));
        std::random_device seed;
        // Drawn anew for each password and shown in the trace, so that a failing cut can be
        // repeated.
        const unsigned s = seed();
        std::mt19937 random(s);
        for (int round = 0; round < 10; ++round) {
            // Anywhere after the first local header's signature, the directory included.
            const qint64 cut = std::uniform_int_distribution<qint64>(4, whole.size() - 1)(random);
            SCOPED_TRACE(QStringLiteral("seed %1, cut at %2 of %3").arg(s).arg(cut).arg(whole.size()).toStdString());
            const QString dir = path(QStringLiteral("r%1%2").arg(round).arg(password.isEmpty() ? "p" : "a"));
            writeFile(dir + "/bk.zip", whole.left(cut));
            const TRunResult r = runRestore(zipTask(dir + "/bk.zip", dir + "/out", password));

            EXPECT_EQ(r.Code, TExitCode::RunErrors);
            QStringList complete;
            QString cutEntry;
            for (const TSpan &span : spans) {
                // The ends are exclusive: with data ending at 500, a cut at 500 leaves the entry
                // complete and one at 499 does not. A cut inside the name leaves cutEntry empty,
                // since a name that is not whole cannot be reported.
                if (span.DataEnd <= cut)
                    complete << span.Name;
                else if (span.Header < cut && span.NameEnd <= cut && cutEntry.isEmpty())
                    cutEntry = span.Name;
            }
            complete.sort();
            EXPECT_EQ(kvtest::relativeFilesBelow(dir + "/out"), complete);
            for (const QString &rel : complete)
                EXPECT_EQ(readFile(dir + "/out/" + rel), readFile(path("src/" + rel))) << rel.toStdString();
            // One line names the archive and what it lost.
            const QStringList damaged = r.ErrorLines().filter(QStringLiteral("Damaged archive \"%1\"").arg(dir + "/bk.zip"));
            ASSERT_EQ(damaged.size(), 1) << r.Log.join('\n').toStdString();
            EXPECT_EQ(r.Errors, 1);
            // With no cut entry to name, the position decides. A cut exactly at the end of the
            // last entry keeps every file but no byte of the directory, so nothing shows that the
            // list was finished and entries may have followed. One byte more and the directory has
            // begun, which rules out a further entry.
            const QString expected = !cutEntry.isEmpty() ? QStringLiteral("lost: \"%1\" (cut short) and any entries after it").arg(cutEntry)
                                     : cut <= spans.back().DataEnd && complete.isEmpty() ? QStringLiteral("lost: every entry")
                                     : cut <= spans.back().DataEnd ? QStringLiteral("lost: any entries after")
                                                                   : QStringLiteral("no entry was lost");
            EXPECT_TRUE(damaged.front().contains(expected)) << damaged.front().toStdString();
        }
    }
}

// The text is long enough to hold a signature but does not start with one. The run gives up with a
// single error line and does not even create the target folder.
TEST_F(RestoreDamagedTest, AFileThatIsNoArchiveSaysWhy)
{
    writeFile(path("bk.zip"), QByteArray("no archive at all"));
    const TRunResult r = runRestore(zipTask(path("bk.zip"), path("out"), {}));
    EXPECT_EQ(r.Code, TExitCode::RunErrors);
    ASSERT_EQ(r.ErrorLines().size(), 1);
    EXPECT_EQ(r.ErrorLines().front(), QStringLiteral("  *** Error reading from \"%1\": Illegal zip signature").arg(path("bk.zip")));
    EXPECT_FALSE(QFileInfo::exists(path("out")));
}

// Stores every source file in "bk" as the backup run would with Options and the password.
void storeCopies(const QString &Src, const QString &Backup, const QStringList &Files, TCopyOptions Options,
                 const QString &Ext, const QByteArray &Password)
{
    TEncryption crypt(Password, PwdKeyMode(QString::fromUtf8(Password)), 65536);
    for (const QString &rel : Files) {
        QDir().mkpath(QFileInfo(Backup + "/" + rel).path());
        TWinCopyThread w(Src + "/" + rel, Backup + "/" + rel + Ext, &crypt, Options | coTimeStamp | coAttributes, true, 65536);
        w.Start();
        // One crypt serves all the copies. Waiting here keeps two threads from using it at the
        // same time, and the error code is read only after the copy has ended.
        w.waitFor(-1);
        ASSERT_EQ(w.ErrorCode(), 0) << qPrintable(w.SysErrorMsg());
    }
}

// Each layout is tried with a wrong, an empty and at last the right password, each time into a new
// folder: out0 to out2 for the archive, up to out11 for the zip copies. The last try shows that
// the password, not the backup, made the first two fail.
TEST_F(RestoreDamagedTest, AWrongOrMissingPasswordEndsTheRunWithOneLineBeforeAnythingIsWritten)
{
    const QByteArray right = "the-right-one";
    makeArchive(path("one.zip"), right);
    storeCopies(path("src"), path("enc"), m_files, {}, ".enc", right);
    storeCopies(path("src"), path("gze"), m_files, coCompress, ".gze", right);
    storeCopies(path("src"), path("zips"), m_files, coZipCompress | coCompress, ".zip", right);
    const struct {
        const char *layout;
        QString source;
        int mode;
    } layouts[] = {{"one archive", path("one.zip"), 2}, {".enc", path("enc"), 0}, {".gze", path("gze"), 0}, {"zip copies", path("zips"), 0}};
    int n = 0;
    for (const auto &layout : layouts) {
        for (const QByteArray &password : {QByteArray("wrong"), QByteArray()}) {
            SCOPED_TRACE(std::string(layout.layout) + (password.isEmpty() ? ", none" : ", wrong"));
            const QString out = path(QStringLiteral("out%1").arg(n++));
            TRestoreTask t = zipTask(layout.source, out, password);
            t.RestoreMode = layout.mode;
            const TRunResult r = runRestore(t);
            EXPECT_EQ(r.Code, TExitCode::RunErrors);
            // The backup holds 24 encrypted files, but the count stays at 1: the run ends at the
            // password and does not fail file by file.
            EXPECT_EQ(r.Errors, 1);
            ASSERT_EQ(r.ErrorLines().size(), 1) << r.Log.join('\n').toStdString();
            EXPECT_TRUE(r.ErrorLines().front().contains(password.isEmpty() ? "No password for the encrypted backup"
                                                                             : "Wrong password for the encrypted backup"))
                << r.ErrorLines().front().toStdString();
            EXPECT_EQ(kvtest::relativeFilesBelow(out), QStringList());
        }
        // The right one restores everything.
        const QString out = path(QStringLiteral("out%1").arg(n++));
        TRestoreTask t = zipTask(layout.source, out, right);
        t.RestoreMode = layout.mode;
        const TRunResult r = runRestore(t);
        EXPECT_EQ(r.Code, TExitCode::Success) << r.Log.join('\n').toStdString();
        EXPECT_EQ(kvtest::relativeFilesBelow(out), m_files);
    }
}

} // namespace
