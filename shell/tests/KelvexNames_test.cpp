// The real kelvex program on awkward sources: entries the listing cannot examine, names that are
// no UTF-8 or hold control characters, and a destination on a read-only file system. Where
// permissions matter the program runs as "nobody" (CI runs as root, which permissions do not
// stop).
#include "platform/NativeNames.h"
#include "shell/tests/KelvexTestSupport.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class KelvexNamesTest : public kvtest::KelvexHome
{
protected:
    // Creates the file Bytes (a path as the kernel takes it) holding Data, beside the program's
    // own name conversion.
    static void writeRaw(const QByteArray &bytes, const QByteArray &data)
    {
        const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << bytes.toHex().constData();
        ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
        ::close(fd);
    }

    QStringList quietRun(const QString &job) const
    {
        return iniArgs() + QStringList{"-force", "-prompt:quiet", job};
    }
};

// A folder that can be read but not searched: its files and folders are listed but cannot be
// examined. Each is an error line with its whole path and the reason, and the run fails with
// exit code 4 instead of reporting "Status: OK" over a backup without them.
TEST_F(KelvexNamesTest, EntriesThatCannotBeExaminedAreErrorsOfTheirNames)
{
    kvtest::writeFile(path("src/ok/a.txt"), "readable\n");
    kvtest::writeFile(path("src/locked/hidden.txt"), "cannot be examined\n");
    QDir().mkpath(path("src/locked/inner"));
    kvtest::writeFile(path("src/secret.txt"), "no read permission\n");
    kvtest::writeFile(path("src/unlisted/file.txt"), "in a folder that cannot be listed\n");
    const QString job = backupTask("job.buj", {path("src")}, path("dest"));
    QFile::setPermissions(path("src/secret.txt"), QFileDevice::WriteOwner);
    // Read but no search permission for anyone.
    ASSERT_EQ(::chmod(QFile::encodeName(path("src/locked")).constData(), 0444), 0);
    // Search but no read permission: the folder cannot be listed.
    ASSERT_EQ(::chmod(QFile::encodeName(path("src/unlisted")).constData(), 0111), 0);

    const Run result = runUnprivileged(quietRun(job));
    ::chmod(QFile::encodeName(path("src/locked")).constData(), 0755);
    ::chmod(QFile::encodeName(path("src/unlisted")).constData(), 0755);
    const QString log = text(defaultLog());
    EXPECT_EQ(result.exitCode, 4) << qPrintable(result.err + log);
    const QString denied = QStringLiteral(" (Permission denied (EACCES))");
    EXPECT_TRUE(log.contains("Error - Could not open file: \"" + path("src/locked/hidden.txt") + "\"" + denied))
        << qPrintable(log);
    EXPECT_TRUE(log.contains("Error accessing directory: \"" + path("src/locked/inner/") + "\"" + denied))
        << qPrintable(log);
    EXPECT_TRUE(log.contains("Error accessing directory: \"" + path("src/unlisted/") + "\"" + denied))
        << qPrintable(log);
    // The file that cannot be read: its whole path and the reason on the line itself.
    EXPECT_TRUE(log.contains("Could not open file: \"" + path("src/secret.txt") + "\" (")
                && log.contains("Permission denied (EACCES)) (-> Copy)"))
        << qPrintable(log);
    EXPECT_FALSE(log.contains("Status: OK")) << qPrintable(log);
    EXPECT_EQ(kvtest::readFile(path("dest/ok/a.txt")), QByteArray("readable\n"));
}

// Names that are no UTF-8 are backed up under the same bytes, in folders and in a zip archive
// (raw bytes without the UTF-8 flag, which 7-Zip extracts byte for byte), and a second run finds
// the copies up to date.
TEST_F(KelvexNamesTest, NamesThatAreNoUtf8AreBackedUpByteForByte)
{
    const QByteArray src = QFile::encodeName(path("src"));
    ASSERT_TRUE(QDir().mkpath(path("src")));
    ASSERT_EQ(::mkdir((src + "/d\xE9\x81x").constData(), 0755), 0);
    writeRaw(src + "/d\xE9\x81x/in\xFFner.txt", "inner\n");
    writeRaw(src + "/caf\xE9.txt", "latin-1 name\n");
    kvtest::writeFile(path("src/plain.txt"), "plain\n");
    setFileTimes(path("src"));

    const QString job = backupTask("job.buj", {path("src")}, path("dest"));
    const Run first = run(quietRun(job));
    ASSERT_EQ(first.exitCode, 0) << qPrintable(first.err + text(defaultLog()));
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "");
    // The log shows the bytes escaped.
    EXPECT_TRUE(text(defaultLog()).contains("d\\xe9\\x81x/in\\xffner.txt")) << qPrintable(text(defaultLog()));

    const Run second = run(quietRun(job));
    EXPECT_EQ(second.exitCode, 0) << qPrintable(second.err + text(defaultLog()));
    EXPECT_TRUE(text(defaultLog()).contains("0 of 3 files copied")) << qPrintable(text(defaultLog()));

    const QString zipJob = backupTask("zip.buj", {path("src")}, path("zipdest"),
                                      [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmOneZip; });
    const Run zipped = run(quietRun(zipJob));
    ASSERT_EQ(zipped.exitCode, 0) << qPrintable(zipped.err + text(defaultLog()));
    const QStringList archives = QDir(path("zipdest")).entryList({"*.zip"}, QDir::Files);
    ASSERT_EQ(archives.size(), 1);
    if (!kvtest::haveTool("7zz"))
        KV_SKIP_WITHOUT_PEER("7zz missing");
    const kvtest::ToolResult x =
        kvtest::runTool("7zz", {"x", "-bd", "-y", "-o" + path("out"), path("zipdest/" + archives.front())});
    ASSERT_EQ(x.exitCode, 0) << x.out.constData();
    EXPECT_EQ(treeDifference(path("src"), path("out") + path("src")), "");
    // QTemporaryDir cannot name these files.
    kvtest::runTool("rm", {"-rf", path("src"), path("dest"), path("out")});
}

// A name with line breaks cannot forge lines of the log: control characters are escaped.
TEST_F(KelvexNamesTest, ControlCharactersInNamesCannotForgeLogLines)
{
    const QString forged = QStringLiteral("x\n  ==> End: forged\n  Status: OK\r\x1b[2J.txt");
    kvtest::writeFile(path("src/") + forged, "data\n");
    const QString job = backupTask("job.buj", {path("src")}, path("dest"));
    const Run result = run(quietRun(job));
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err);
    EXPECT_EQ(kvtest::readFile(path("dest/") + forged), QByteArray("data\n"));
    const QString log = text(defaultLog());
    EXPECT_TRUE(log.contains("x\\n  ==> End: forged\\n  Status: OK\\r\\x1b[2J.txt")) << qPrintable(log);
    for (const QString &line : log.split(QStringLiteral("\r\n"))) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(line.startsWith(QStringLiteral("  ==> End: forged")));
        EXPECT_FALSE(line.contains(u'\n') || line.contains(u'\r') || line.contains(QChar(0x1b)));
    }
}

// A destination folder on a read-only file system: the line names the folder and the system's
// reason. The file system is mounted in a mount namespace of the program's own (root only).
TEST_F(KelvexNamesTest, ReadOnlyDestinationNamesTheReason)
{
    if (::geteuid() != 0 || !kvtest::haveTool("unshare"))
        KV_SKIP_WITHOUT_PEER("mounting a read-only file system needs root and unshare");
    kvtest::writeFile(path("src/a.txt"), "a\n");
    QDir().mkpath(path("ro"));
    const QString job = backupTask("job.buj", {path("src")}, path("ro/dest"));
    const QString script = QStringLiteral("mount -t tmpfs -o size=1m tmpfs \"$1\" && mkdir \"$1/dest\" "
                                          "&& mount -o remount,ro \"$1\" && shift && exec \"$@\"");
    const Run result = run(QStringList{"--mount", "--propagation", "private", "sh", "-c", script, "sh", path("ro"),
                                       KV_KELVEX_PATH}
                               + quietRun(job),
                           QStringLiteral("unshare"));
    const QString log = text(defaultLog());
    EXPECT_EQ(result.exitCode, 2) << qPrintable(result.err + log);
    const QString line = "Could not write to path \"" + path("ro/dest") + "\"! (Read-only file system (EROFS))";
    EXPECT_TRUE(log.contains(line)) << qPrintable(log);
    // The error log beside the program's log gives the reason next to the exit code's text.
    const QString errors = text(path("kv/KvErrors.log"));
    EXPECT_TRUE(errors.contains(line)) << qPrintable(errors);
}

// The reasons the system gives are its own texts with the errno's name, on standard error of an
// unattended run and in its log, never a Windows text or code: a source folder that is gone, and
// a destination on a read-only file system (mounted in a mount namespace of the program's own).
TEST_F(KelvexNamesTest, SystemReasonsAreTheLinuxTexts)
{
    kvtest::writeFile(path("src/a.txt"), "a\n");
    QDir().mkpath(path("ro"));
    const QString roScript = QStringLiteral("mount -t tmpfs -o size=1m tmpfs \"$1\" && mkdir \"$1/dest\" "
                                            "&& mount -o remount,ro \"$1\" && shift && exec \"$@\"");
    const struct {
        const char *name;
        QString source, dest, reason;
        bool readOnly;
        int exitCode;
    } rows[] = {
        {"gone", path("gone"), path("dest-gone"), QStringLiteral("No such file or directory (ENOENT)"), false, 3},
        {"ro", path("src"), path("ro/dest"), QStringLiteral("Read-only file system (EROFS)"), true, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(defaultLog());
        const QString job = backupTask(QString::fromLatin1(row.name) + ".buj", {row.source}, row.dest);
        Run result;
        if (!row.readOnly) {
            result = run(quietRun(job));
        } else {
            if (::geteuid() != 0 || !kvtest::haveTool("unshare"))
                KV_SKIP_WITHOUT_PEER("mounting a read-only file system needs root and unshare");
            result = run(QStringList{"--mount", "--propagation", "private", "sh", "-c", roScript, "sh", path("ro"),
                                     KV_KELVEX_PATH}
                             + quietRun(job),
                         QStringLiteral("unshare"));
        }
        const QString log = text(defaultLog());
        EXPECT_EQ(result.exitCode, row.exitCode) << qPrintable(result.err + log);
        EXPECT_TRUE(result.err.contains(row.reason)) << qPrintable(result.err);
        EXPECT_TRUE(log.contains(row.reason)) << qPrintable(log);
        for (const QString &said : {result.err, log, text(path("kv/KvErrors.log"))})
            EXPECT_FALSE(said.contains(QLatin1String("(0x"))) << qPrintable(said);
    }
}

} // namespace
