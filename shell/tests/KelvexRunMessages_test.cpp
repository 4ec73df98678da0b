// The real kelvex program in a private home: a backup whose destination or source is not what a
// plain folder of files is ends with a line that says what it is, and with its exit code.
#include "shell/tests/KelvexTestSupport.h"

#include <QFileInfo>

namespace {

class KelvexRunMessages : public kvtest::KelvexHome
{
protected:
    // The log of the last run in the default log.
    QString lastLog() const
    {
        const QString all = text(defaultLog());
        return all.mid(all.lastIndexOf("Data backup"));
    }
};

struct MessageRow {
    const char *name;
    // Makes the source "src" and the destination below the home; returns the destination.
    std::function<QString()> setUp;
    int exitCode;
    QString said;       // in the log or on standard error
    QString notSaid;    // nowhere
};

TEST_F(KelvexRunMessages, EachUnusableSourceOrDestinationSaysWhatItIs)
{
    const auto writable = [this] {
        kvtest::writeFile(path("src/a.txt"), "a\n");
        return path("dest");
    };
    const std::vector<MessageRow> rows = {
        {"destination is a file",
         [&] {
             writable();
             kvtest::writeFile(path("destfile"), "not a folder\n");
             return path("destfile");
         },
         2, "is a file, not a folder", "Destination path not found"},
        // Root writes into any folder: a folder whose write permissions are all off is taken for
        // write-protected by everyone, as a read-only drive is.
        {"read-only destination folder",
         [&] {
             const QString dest = writable();
             QDir().mkpath(dest);
             QFile::setPermissions(dest, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                             | QFile::ReadOther | QFile::ExeOther);
             return dest;
         },
         2, "is write-protected", "Destination path not found"},
        {"pipe and socket in the source",
         [&] {
             const QString dest = writable();
             EXPECT_EQ(kvtest::runTool("mkfifo", {path("src/pipe")}).exitCode, 0);
             EXPECT_EQ(kvtest::runTool(QStringLiteral("/usr/bin/python3"),
                                       {"-c", "import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])",
                                        path("src/sock")})
                           .exitCode,
                       0);
             return dest;
         },
         0, "\"sock\" - not a regular file", QString()},
    };
    for (const MessageRow &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(path("src")).removeRecursively();
        const QString dest = row.setUp();
        const QString task = backupTask("messages.buj", {path("src")}, dest,
                                        [](kv::BackupTask &t) { t.Settings.TaskProtMode = 1; });
        const Run r = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
        const QString said = lastLog() + r.err + text(path("kv/KvErrors.log"));
        EXPECT_EQ(r.exitCode, row.exitCode) << qPrintable(said);
        EXPECT_TRUE(said.contains(row.said)) << qPrintable(said);
        if (!row.notSaid.isEmpty())
            EXPECT_FALSE(said.contains(row.notSaid)) << qPrintable(said);
        if (row.exitCode == 0)
            EXPECT_TRUE(said.contains("\"pipe\" - not a regular file")) << qPrintable(said);
        QFile::setPermissions(dest, QFile::permissions(dest) | QFile::WriteOwner);
        QFile::remove(path("kv/KvErrors.log"));
    }
}

// A zip entry that is a symbolic link (zip -y stores the link, its target as the data) is refused
// with a line that says so; the files beside it are restored, and nothing is made at the link's
// name.
TEST_F(KelvexRunMessages, ZipEntryThatIsASymbolicLinkIsRefused)
{
    if (!kvtest::havePeer("zip"))
        KV_SKIP_WITHOUT_PEER("zip missing");
    kvtest::writeFile(path("src/a.txt"), "a\n");
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/passwd"), path("src/link")));
    ASSERT_EQ(kvtest::runTool("sh", {"-c", "cd '" + path("src") + "' && zip -qry '" + path("z.zip") + "' ."}).exitCode, 0);
    const QString task = restoreTask("z.rsj", path("z.zip"), path("out"), [](kv::TRestoreTask &t) { t.RestoreMode = 2; });
    const Run r = run(iniArgs() + QStringList{"-restore", "-prompt:quiet", task});
    QString said = r.err;
    for (const QString &f : files(path("kv")))
        said += text(path("kv/") + f);
    EXPECT_EQ(r.exitCode, 4) << qPrintable(said);
    EXPECT_TRUE(said.contains("the zip entry is a symbolic link, which is not restored")) << qPrintable(said);
    EXPECT_FALSE(said.contains("Permission denied")) << qPrintable(said);
    EXPECT_EQ(kvtest::readFile(path("out/a.txt")), "a\n");
    EXPECT_FALSE(QFileInfo(path("out/link")).exists() || QFileInfo(path("out/link")).isSymLink());
}

} // namespace
