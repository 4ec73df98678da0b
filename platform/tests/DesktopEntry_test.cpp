/*
 * Checks desktop entries by writing them, reading them back and comparing the fields, and by
 * splitting Exec lines in forms other programs may write. Files go to a temporary folder per test,
 * and desktop-file-validate gives a second opinion on the written ones where it is installed.
 */
#include "platform/DesktopEntry.h"

#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Without the tool this check passes silently, so the round trip still runs on such machines.
void expectValid(const QString &file)
{
    if (!kvtest::haveTool("desktop-file-validate"))
        return;
    const auto r = kvtest::runTool("desktop-file-validate", {file});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_FALSE(r.out.contains("error")) << r.out.constData();
}

TEST(DesktopEntry, RoundTripsAndValidates)
{
    QTemporaryDir dir;
    // The rows cover what Exec quoting must preserve: blanks, quotes, a dollar sign, backslashes,
    // a percent sign, backticks and an empty argument. The last row combines a blank in the
    // program path with the administrator prefix.
    const struct Row {
        const char *program;
        QStringList args;
        bool admin;
    } rows[] = {
        {"/opt/Kelvane/Kelvex", {}, false},
        {"/opt/Kelvane/Kelvex", {"-ini:/home/u/my settings/", "task.buj"}, false},
        {"/opt/Kelvane/Kelvex", {"say \"hi\"", "$HOME", "back\\slash", "100%", "`cmd`", ""}, false},
        {"/opt/Kel vane/Kelvex", {"-auto"}, true},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(n);
        sys::DesktopEntry e;
        e.name = "Kelvane backup";
        e.program = row.program;
        e.arguments = row.args;
        e.workDir = "/home/u/work dir";
        // The tab and the newline must be escaped in the file; a raw newline would end the Comment
        // line and start a bogus one.
        e.comment = "Backs up\tthings\nsafely";
        e.icon = "/opt/Kelvane/kelvex.svg";
        e.runAsAdmin = row.admin;
        const QString file = dir.path() + QString("/e%1.desktop").arg(n++);
        ASSERT_EQ(sys::writeDesktopEntry(file, e), 0);
        expectValid(file);
        const QString text = QString::fromUtf8(kvtest::readFile(file));
        // The leading newline ties the match to the start of a line, so the text cannot match
        // inside another value.
        EXPECT_EQ(text.contains("\nExec=pkexec "), row.admin);

        sys::DesktopEntry back;
        ASSERT_EQ(sys::readDesktopEntry(file, back), 0);
        EXPECT_EQ(back.name, e.name);
        // For the administrator row this also proves that reading strips pkexec again and does not
        // return it as the program.
        EXPECT_EQ(back.program, e.program);
        EXPECT_EQ(back.arguments, e.arguments);
        EXPECT_EQ(back.workDir, e.workDir);
        EXPECT_EQ(back.comment, e.comment);
        EXPECT_EQ(back.icon, e.icon);
        EXPECT_EQ(back.runAsAdmin, e.runAsAdmin);
    }
}

TEST(DesktopEntry, ExecLinesOfOtherWritersSplit)
{
    // Field codes such as %f and %U vanish, %% becomes one percent sign, and a backslash inside
    // double quotes protects the next character, so \$HOME comes out as $HOME.
    const struct {
        const char *exec;
        QStringList words;
    } rows[] = {
        {"kelvex %f", {"kelvex"}},
        {"kelvex --rate 50%% %U", {"kelvex", "--rate", "50%"}},
        {"\"/opt/My App/run\" \"a \\\"b\\\"\" c", {"/opt/My App/run", "a \"b\"", "c"}},
        {"sh -c \"echo \\$HOME\"", {"sh", "-c", "echo $HOME"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.exec);
        EXPECT_EQ(sys::splitExecLine(r.exec), r.words);
    }
}

TEST(DesktopEntry, MissingFileAndForeignFiles)
{
    QTemporaryDir dir;
    sys::DesktopEntry e;
    // A leftover value, so the check below proves that a failed read clears the entry.
    e.name = "x";
    EXPECT_EQ(sys::readDesktopEntry(dir.path() + "/none.desktop", e), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(e.name.isEmpty());
    // The file can be read but has no desktop entry group, which gives a different code from a
    // missing file.
    kvtest::writeFile(dir.path() + "/other.desktop", "[Something]\nName=x\n");
    EXPECT_EQ(sys::readDesktopEntry(dir.path() + "/other.desktop", e), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sys::writeDesktopEntry(dir.path() + "/bad.desktop", sys::DesktopEntry{}), ERROR_INVALID_PARAMETER);
    e.name = "ok";
    e.program = "/bin/true";
    // Any failure code will do here; the parent folder does not exist.
    EXPECT_NE(sys::writeDesktopEntry(dir.path() + "/no/such/dir/x.desktop", e), 0);
}

} // namespace
