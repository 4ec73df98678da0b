// The programs dialog's fields against the bit words, the history quoting and the histories in
// the program ini as another reader sees them.
#include "taskeditor/model/ExternalPrograms.h"

#include "testsupport/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

TEST(ExternalPrograms, BitWordsRoundTrip)
{
    TProgramFields before;
    LoadProgramFields(TExternalProg{QStringLiteral("pre.sh"), 3, 0x2005}, false, before);
    EXPECT_TRUE(before.Active);
    EXPECT_TRUE(before.LimitWait);
    EXPECT_EQ(before.Seconds, 5);
    EXPECT_EQ(before.Threshold, 3);
    EXPECT_FALSE(before.ShowConsole || before.IgnoreTimeout || before.AsAdmin);
    EXPECT_EQ(SaveProgramFields(before, false), (TExternalProg{QStringLiteral("pre.sh"), 3, 0x2005}));

    TProgramFields after;
    LoadProgramFields(TExternalProg{QStringLiteral("post.sh"), 0x0B, 0xD000}, true, after);
    EXPECT_TRUE(after.NotIfCanceled);
    EXPECT_TRUE(after.NotIfErrors);
    EXPECT_FALSE(after.NotIfNoFiles);
    EXPECT_TRUE(after.IgnoreExitCode);
    EXPECT_FALSE(after.Active);
    EXPECT_FALSE(after.LimitWait);
    EXPECT_EQ(after.Seconds, 5); // a zero time-out leaves the field as it was
    EXPECT_TRUE(after.ShowConsole && after.IgnoreTimeout && after.AsAdmin);
    EXPECT_EQ(SaveProgramFields(after, true), (TExternalProg{QStringLiteral("post.sh"), 0x0B, 0xD000}));
}

TEST(ExternalPrograms, AnEmptyCommandIsSavedInactive)
{
    TProgramFields fields;
    fields.Active = true;
    EXPECT_EQ(SaveProgramFields(fields, true).Wait & WaitEnabled, 0);
    fields.Command = QStringLiteral("x");
    EXPECT_NE(SaveProgramFields(fields, true).Wait & WaitEnabled, 0);
    EXPECT_EQ(DefaultExternalProg(1), (TExternalProg{QString(), 1, 0}));
}

TEST(ExternalPrograms, HistoryEntriesAndCommandFields)
{
    struct Row {
        const char *entry;
        bool after;
        const char *command;
    } rows[] = {
        {"/opt/my tools/pre.sh", false, "\"/opt/my tools/pre.sh\""},
        {"/opt/my-tools/pre.sh", false, "/opt/my-tools/pre.sh"},  // "-" reads as an option
        {"/opt/pre.sh -v now", false, "/opt/pre.sh -v now"},
        {"/opt/a.b/pre.sh x", false, "/opt/a.b/pre.sh x"},         // two dots
        {"\"/opt/my tools/pre.sh\" x", false, "\"/opt/my tools/pre.sh\" x"},
        {"/opt/pre.sh", false, "/opt/pre.sh"},
        {"/opt/my tools/post.sh", true, "\"/opt/my tools/post.sh\""},
        {"/opt/post.sh now", true, "/opt/post.sh now"},             // extension with a blank
        {"/opt/my tools/post", true, "/opt/my tools/post"},         // no extension
    };
    for (const Row &row : rows)
        EXPECT_EQ(CommandFromHistory(QString::fromUtf8(row.entry), row.after), QString::fromUtf8(row.command))
            << row.entry;
    EXPECT_EQ(FirstCommandField(QStringLiteral("\"/opt/my tools/a.sh\" -x y")), QStringLiteral("/opt/my tools/a.sh"));
    EXPECT_EQ(FirstCommandField(QStringLiteral("  /bin/ls -l")), QStringLiteral("/bin/ls"));
    EXPECT_EQ(HistoryText(QStringLiteral("\"/opt/my tools/a.sh\"")), QStringLiteral("/opt/my tools/a.sh"));
    EXPECT_EQ(HistoryText(QStringLiteral("\"/opt/a b\" \"c d\"")), QStringLiteral("\"/opt/a b\" \"c d\""));
    EXPECT_EQ(QuotedProgram(QStringLiteral("/opt/a b.sh")), QStringLiteral("\"/opt/a b.sh\""));
}

TEST(ExternalPrograms, HistoriesStoreQuotesAsHashForOtherReaders)
{
    const QString python = QStandardPaths::findExecutable(kvtest::python3());
    const QString iconv = QStandardPaths::findExecutable(QStringLiteral("iconv"));
    if (python.isEmpty() || iconv.isEmpty())
        KV_SKIP_WITHOUT_PEER("python3 and iconv are needed to read the file as another program");
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("kelvane.ini"));
    const QStringList pre{QStringLiteral("\"/opt/my tools/pre.sh\" -a"), QStringLiteral("/bin/true")};
    const QStringList post{QStringLiteral("/opt/post.sh \"x y\"")};
    WriteCommandHistories(ini, pre, post);

    QProcess reader;
    const QString script = QStringLiteral(
        "import configparser,subprocess,sys\n"
        "t=subprocess.run(['iconv','-f','UTF-16','-t','UTF-8',sys.argv[1]],capture_output=True,check=True).stdout"
        ".decode()\n"
        "c=configparser.ConfigParser(interpolation=None)\nc.optionxform=str\nc.read_string(t)\n"
        "print(c['PreCommands']['History0']);print(c['PreCommands']['History1']);"
        "print(c['PostCommands']['History0'])\n");
    reader.start(python, {QStringLiteral("-c"), script, ini});
    ASSERT_TRUE(kvtest::waitForEnd(reader, 30000));
    ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n').mid(0, 3),
              (QStringList{QStringLiteral("#/opt/my tools/pre.sh# -a"), QStringLiteral("/bin/true"),
                           QStringLiteral("/opt/post.sh #x y#")}));

    QStringList readPre, readPost;
    ReadCommandHistories(ini, readPre, readPost);
    EXPECT_EQ(readPre, pre);
    EXPECT_EQ(readPost, post);
}

// Every command comes back from the histories exactly as it went in, "#" included; a history
// written in the old form ("#" for every quote, nothing beside it) reads as it always did, and
// an exact text left behind by an older writer that changed the entry is not taken.
TEST(ExternalPrograms, HistoriesGiveBackEveryCommandExactly)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Kelvex.ini"));
    const QStringList commands{
        QStringLiteral("/opt/post#1 \u00fc.sh"),
        QStringLiteral("\"/opt/my tools/a#b.sh\" \"x # y\" ##"),
        QStringLiteral("/opt/run.sh 100% $HOME \"$PATH\" \"quoted \"\"inner\"\"\""),
        QStringLiteral("/opt/\u65e5\u672c/post.sh --name=\u00e9t\u00e9"),
        QStringLiteral("/bin/true"),
    };
    WriteCommandHistories(ini, commands, commands);
    QStringList pre, post;
    ReadCommandHistories(ini, pre, post);
    EXPECT_EQ(pre, commands);
    EXPECT_EQ(post, commands);
    // The entry picked from the list is the command that runs.
    EXPECT_EQ(CommandFromHistory(post.front(), true), QStringLiteral("\"/opt/post#1 \u00fc.sh\""));

    const struct {
        const char *file;     // the section as an older version wrote it
        QString expected;
    } old[] = {
        {"[PostCommands]\r\nHistory0=#/opt/my tools/a.sh# -x\r\n", QStringLiteral("\"/opt/my tools/a.sh\" -x")},
        // The exact text no longer matches the entry beside it: the entry wins.
        {"[PostCommands]\r\nHistory0=/opt/new.sh\r\nHistory0Text=%2Fopt%2Fold%23.sh\r\n", QStringLiteral("/opt/new.sh")},
    };
    for (const auto &row : old) {
        SCOPED_TRACE(row.file);
        const QString file = dir.filePath(QStringLiteral("old.ini"));
        kvtest::writeFile(file, row.file);
        QStringList oldPre, oldPost;
        ReadCommandHistories(file, oldPre, oldPost);
        EXPECT_EQ(oldPost, QStringList{row.expected});
    }
}
