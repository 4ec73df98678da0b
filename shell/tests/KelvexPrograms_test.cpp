// The programs before and after a backup, saved in a task and run by the real program.
#include "shell/tests/KelvexTestSupport.h"

#include <QFile>

namespace {

class KelvexProgramsTest : public kvtest::KelvexHome
{
protected:
    // A script that writes its arguments, one "[...]" a line, to its own name + ".out".
    QString argsScript(const QString &name)
    {
        const QString file = path("scripts dir/" + name);
        kvtest::writeFile(file, "#!/bin/sh\n: > \"$0.out\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$0.out\"; done\n"
                                "exit \"${KV_TEST_EXIT:-0}\"\n");
        QFile::setPermissions(file, QFile::permissions(file) | QFile::ExeOwner);
        return file;
    }
    static kv::TExternalProg prog(const QString &command, int errorLevel)
    {
        return kv::TExternalProg{command, errorLevel, kv::WaitEnabled};
    }
};

// Commands holding "#", quotes, blanks, "%" and "$" are saved in the task and read back as typed:
// the programs run with their arguments as written.
TEST_F(KelvexProgramsTest, CommandsSavedInTheTaskRunAsTyped)
{
    const QString pre = argsScript("pre#1.sh");
    const QString post = argsScript("post#1.sh");
    struct Row {
        QString arguments;
        QByteArray expected;
    };
    const std::vector<Row> rows = {
        {"\"a # b\" #x", "[a # b]\n[#x]\n"},
        {"100% $HOME \"$PATH\"", "[100%]\n[$HOME]\n[$PATH]\n"},
        {"\"quoted \"\"inner\"\" text\" ##", "[quoted \"inner\" text]\n[##]\n"},
    };
    sourceTree(path("src"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments.toStdString());
        QFile::remove(pre + ".out");
        QFile::remove(post + ".out");
        const QString job = backupTask("programs.buj", {path("src")}, path("dest"), [&](kv::BackupTask &t) {
            t.Settings.BuPreCmd = prog('"' + pre + "\" " + row.arguments, 1);
            t.Settings.BuPostCmd = prog('"' + post + "\" " + row.arguments, 0);
        });
        const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", job});
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
        EXPECT_EQ(kvtest::readFile(pre + ".out"), row.expected) << qPrintable(text(defaultLog()));
        EXPECT_EQ(kvtest::readFile(post + ".out"), row.expected) << qPrintable(text(defaultLog()));
    }
}

// A program after the backup that fails is an error of the run (exit code 4) unless the task
// ignores its exit code; the log says which program failed.
TEST_F(KelvexProgramsTest, AFailingProgramAfterTheBackupIsAnErrorOfTheRun)
{
    const QString post = argsScript("after.sh");
    struct Row {
        int conditions;
        int exitCode;
        QString logLine;
    };
    const std::vector<Row> rows = {
        {0, 4, "  ### Error executing: \"" + post + "\" -> Returned errorlevel = 3"},
        {kv::ErrorLevelIgnoreCode, 0, "  ### External program (\"" + post + "\") returned accepted errorlevel: 3"},
    };
    sourceTree(path("src"));
    m_env.insert("KV_TEST_EXIT", "3");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.conditions);
        const QString job = backupTask("after.buj", {path("src")}, path("dest"), [&](kv::BackupTask &t) {
            t.Settings.BuPostCmd = prog('"' + post + '"', row.conditions);
        });
        QFile::remove(path("tasks/after.log"));
        const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", job});
        EXPECT_EQ(result.exitCode, row.exitCode) << qPrintable(result.err + text(defaultLog()));
        const QString log = text(defaultLog()) + text(path("kv/after.log"));
        EXPECT_TRUE(log.contains(row.logLine)) << qPrintable(log);
    }
}

} // namespace
