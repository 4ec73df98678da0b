/*
 * Checks the string routines that join, split and trim FTP paths, and the guard that keeps a
 * folder walk finite. The string routines are tested as plain input and output pairs. The guard
 * keeps state between calls, so its rows form one sequence and their order matters.
 */
#include "transfer/ftp/FtpPaths.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// The function pointer lets routines of the same signature share one loop; routine repeats the
// name only for the failure trace.
struct FtpPathsRow {
    const char *routine;
    QString (*fn)(const QString &);
    const char *in;
    const char *out;
};

} // namespace

TEST(FtpPaths, OneArgumentRoutines)
{
    // Empty input differs by side: a trailing slash is not added to "", but a leading one is.
    // ExcludeTrailingSlash removes a single slash, so "/a//" becomes "/a/". ExtractFtpDir also
    // splits at a backslash, and gives "" rather than "/" for "/a".
    const FtpPathsRow rows[] = {
        {"IncludeTrailingSlash", IncludeTrailingSlash, "", ""},
        {"IncludeTrailingSlash", IncludeTrailingSlash, "a", "a/"},
        {"IncludeTrailingSlash", IncludeTrailingSlash, "/a/", "/a/"},
        {"IncludeLeadingSlash", IncludeLeadingSlash, "", "/"},
        {"IncludeLeadingSlash", IncludeLeadingSlash, "a/b", "/a/b"},
        {"IncludeLeadingSlash", IncludeLeadingSlash, "/a", "/a"},
        {"ExcludeTrailingSlash", ExcludeTrailingSlash, "/a/b/", "/a/b"},
        {"ExcludeTrailingSlash", ExcludeTrailingSlash, "/a//", "/a/"},
        {"ExcludeTrailingSlash", ExcludeTrailingSlash, "a", "a"},
        {"ExtractFtpDir", ExtractFtpDir, "/a/b/c", "/a/b"},
        {"ExtractFtpDir", ExtractFtpDir, "a\\b", "a"},
        {"ExtractFtpDir", ExtractFtpDir, "/a", ""},
        {"ExtractFtpDir", ExtractFtpDir, "name", ""},
    };
    for (const FtpPathsRow &r : rows) {
        SCOPED_TRACE(std::string(r.routine) + "(" + r.in + ")");
        EXPECT_EQ(r.fn(QString::fromUtf8(r.in)), QString::fromUtf8(r.out));
    }
}

TEST(FtpPaths, TwoArgumentRoutines)
{
    // The first argument is a set of delimiter characters, not a string to search for.
    EXPECT_EQ(ExtractAfterLastDelimiter(QStringLiteral("/\\"), QStringLiteral("a/b\\c")), QStringLiteral("c"));
    EXPECT_EQ(ExtractAfterLastDelimiter(QStringLiteral("/"), QStringLiteral("abc")), QStringLiteral("abc"));
    EXPECT_EQ(ExtractAfterLastDelimiter(QStringLiteral("/"), QStringLiteral("a/")), QString());
    EXPECT_EQ(AddFtpPath(QString(), QStringLiteral("n")), QStringLiteral("n"));
    EXPECT_EQ(AddFtpPath(QStringLiteral("/d"), QStringLiteral("n")), QStringLiteral("/d/n"));
    // Backslashes count as slashes and case is ignored. A base without a trailing slash leaves the
    // result's leading one: "/a" gives "/b/c", "/a/" gives "b/c". A path outside the base gives an
    // empty string.
    EXPECT_EQ(ExtractRelativeFtpPath(QStringLiteral("/a"), QStringLiteral("\\a\\b\\c")), QStringLiteral("/b/c"));
    EXPECT_EQ(ExtractRelativeFtpPath(QStringLiteral("/a/"), QStringLiteral("\\a\\b\\c")), QStringLiteral("b/c"));
    EXPECT_EQ(ExtractRelativeFtpPath(QStringLiteral("/A"), QStringLiteral("/a/x")), QStringLiteral("/x"));
    EXPECT_EQ(ExtractRelativeFtpPath(QStringLiteral("/a"), QStringLiteral("/z/b")), QString());
}

TEST(FtpPaths, AWalkGoesIntoNoFolderTwiceAndNotTooDeep)
{
    // One guard serves all rows, since a refusal depends on the folders entered before it.
    TFtpWalkGuard guard;
    const struct {
        const char *path;
        int depth;
        const char *refusal;  // nullptr: entered
    } rows[] = {
        {"/backup", 0, nullptr},
        {"/backup/a", 1, nullptr},
        {"/backup/a/b", 2, nullptr},
        {"/backup/b", 1, nullptr},
        {"/backup/a", 1, "FTP directory not entered a second time: \"/backup/a\""},
        {"/backup", 3, "FTP directory not entered a second time: \"/backup\""},
        {"/deep", FtpWalkDepthLimit, nullptr},
        {"/deeper", FtpWalkDepthLimit + 1, "FTP directory not entered, more than 128 levels deep: \"/deeper\""},
        // A refused folder was not entered: within the limit it may be entered later.
        {"/deeper", 5, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.path);
        // An empty result means the folder was entered. The depth is the caller's argument, not
        // counted from the path, and the limit itself is still allowed; only limit + 1 is refused.
        EXPECT_EQ(guard.Enter(QString::fromUtf8(r.path), r.depth), r.refusal ? QString::fromUtf8(r.refusal) : QString());
    }
}
