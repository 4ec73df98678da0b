/*
 * Checks the path routines against tables of literal inputs and expected results. Three small
 * helpers take a function and its rows and compare row by row, recording the inputs so that a
 * failure names its row; tests that need more arguments declare a local row type and loop
 * themselves. Two tests go beyond fixed rows: one runs the path shortener through a range of
 * lengths, the other compares joined paths with near misses. Most rows are pure text, but the
 * existing-folder and current-folder tests need real temporary folders, and the latter changes
 * process-wide state that it has to restore.
 */
#include "foundation/paths/PathUtils.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace kv;

namespace {

struct Unary {
    QString in;
    QString out;
};

// The fields are filled by position, so a row reads as first argument, second argument, result.
// For routines that are not symmetric, such as GetCommonDir, swapping the first two changes the
// expected value.
struct Binary {
    QString a;
    QString b;
    QString out;
};

// The order of a and b is that of the tested call: the folder comes first for IsInDir and the mask
// comes first for FileMatchesMask.
struct Predicate {
    QString a;
    QString b;
    bool out;
};

// The quotes make an empty string or a trailing "/" visible in the failure text. Without a second
// argument the trace ends in an empty pair of quotes.
std::string trace(const QString &a, const QString &b = {})
{
    return ("'" + a + "' '" + b + "'").toStdString();
}

// Taking std::function lets the same helper run a free function or a lambda that adapts one.
// EXPECT_EQ does not leave the loop, so the rows after a failing one are still checked.
void checkUnary(const std::function<QString(const QString &)> &f, std::initializer_list<Unary> rows)
{
    for (const Unary &row : rows) {
        SCOPED_TRACE(trace(row.in));
        EXPECT_EQ(f(row.in), row.out);
    }
}

void checkBinary(const std::function<QString(const QString &, const QString &)> &f,
                 std::initializer_list<Binary> rows)
{
    for (const Binary &row : rows) {
        SCOPED_TRACE(trace(row.a, row.b));
        EXPECT_EQ(f(row.a, row.b), row.out);
    }
}

void checkPredicate(const std::function<bool(const QString &, const QString &)> &f,
                    std::initializer_list<Predicate> rows)
{
    for (const Predicate &row : rows) {
        SCOPED_TRACE(trace(row.a, row.b));
        EXPECT_EQ(f(row.a, row.b), row.out);
    }
}

} // namespace

// An empty path stays empty when a delimiter is asked for: a "/" there would turn "no folder" into
// the root.
TEST(PathUtils, AddPathDelimiterAndJoinPath)
{
    checkUnary(AddPathDelimiter, {
        {"", ""},
        {"/", "/"},
        {"/a", "/a/"},
        {"/a/", "/a/"},
        {"a", "a/"},
        {"//srv/share", "//srv/share/"},
    });
    // An empty name returns the folder exactly as given, with or without its "/", and an empty
    // folder returns the bare name. A delimiter is inserted only where the folder doesn't already
    // end in one, so "/" and "x" give "/x".
    checkBinary(JoinPath, {
        {"/a", "", "/a"},
        {"/a/", "", "/a/"},
        {"", "x.txt", "x.txt"},
        {"/a", "x.txt", "/a/x.txt"},
        {"/a/", "x.txt", "/a/x.txt"},
        {"/", "x", "/x"},
    });
    // IsJoinedPath tells JoinPath's result from every near miss without building it.
    const QStringList dirs{"", "/", "/a", "/a/", "//srv/share"};
    // "a/x" is included because a name may carry its own delimiter, which must not be mistaken for
    // the joint between folder and name.
    const QStringList names{"", "x", "x.txt", "a/x"};
    for (const QString &dir : dirs)
        for (const QString &name : names) {
            const QString joined = JoinPath(dir, name);
            SCOPED_TRACE(trace(dir, name));
            EXPECT_TRUE(IsJoinedPath(joined, dir, name));
            // For "/a" and "x" the joined path is "/a/x" and the near misses are "/a/xx", "/a/",
            // "_a_x", "/ax" and "/a//x". An empty result is chopped by 0, because chopped() must
            // not be asked for more characters than there are. Some candidates can equal the
            // joined path, for example folder "/a/" plus the name, so those are skipped.
            for (const QString &other : {joined + u'x', joined.chopped(joined.isEmpty() ? 0 : 1), QString(joined).replace(u'/', u'_'),
                                         dir + name, dir + u'/' + u'/' + name})
                if (other != joined)
                    EXPECT_FALSE(IsJoinedPath(other, dir, name)) << qPrintable(other);
        }
}

// The default extension is added only if the name holds no dot at all, while the folder is put in
// front only if the name is relative. The two decisions are independent: "/b/task" ignores the
// folder but still gets ".buj".
TEST(PathUtils, BuildFileNameAddsDefaultExtensionAndDirectory)
{
    struct Row {
        QString dir, name, ext, out;
    } rows[] = {
        {"/a", "task", "buj", "/a/task.buj"},
        {"/a/", "task", ".buj", "/a/task.buj"},        // leading dot of the default dropped
        {"/a", "task.x", "buj", "/a/task.x"},           // any dot keeps the name as it is
        {"/a", "sub.d/task", "buj", "/a/sub.d/task"},   // also a dot in a folder part
        {"/a", "task", "", "/a/task"},
        {"/a", "/b/task", "buj", "/b/task.buj"},        // absolute name ignores Dir
        {"/a", "//srv/sh/task", "buj", "//srv/sh/task.buj"},
        {"", "task", "buj", "task.buj"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(trace(row.dir, row.name));
        EXPECT_EQ(BuildFileName(row.dir, row.name, row.ext), row.out);
        // MakeFileName has to agree with BuildFileName on the same rows, so a change to one of
        // them must be carried over to the other.
        EXPECT_EQ(MakeFileName(row.dir, row.name, row.ext), row.out);
    }
}

// Only a dot behind the last "/" starts an extension, and of several dots the last one counts.
// GetExt returns the text without the dot, so "name." and a name without a dot both give an empty
// result; a leading dot counts as well, which makes "profile" the extension of ".profile".
TEST(PathUtils, ExtensionsBelongToTheLastComponent)
{
    checkUnary(GetExt, {
        {"/dir.x/file", ""},
        {"archive.tar.gz", "gz"},
        {"/a/b.TXT", "TXT"},
        {"name.", ""},
        {"", ""},
        {".profile", "profile"},
    });
    checkUnary(RemoveExt, {
        {"archive.tar.gz", "archive.tar"},
        {"/dir.x/file", "/dir.x/file"},
        {"name.", "name"},
        {"/a/b.txt", "/a/b"},
    });
    // The new extension may be given with or without its dot. An empty one also removes the dot,
    // and an empty name stays empty instead of becoming ".txt".
    checkBinary(ChangeExt, {
        {"", "txt", ""},
        {"a.doc", "txt", "a.txt"},
        {"a.doc", ".txt", "a.txt"},
        {"a.doc", "", "a"},
        {"a", "txt", "a.txt"},
        {"/d.x/a", "txt", "/d.x/a.txt"},
    });
}

// Mode 0 adds the extension unless the name already ends in it, mode 1 replaces the present one
// and mode 2 adds it even when it is there already. The row with mode 7 shows that a number
// outside these still extends a bare name. An empty name or an empty extension leaves the name
// alone in mode 2.
TEST(PathUtils, AddExtModes)
{
    struct Row {
        QString name, ext;
        int mode;
        QString out;
    } rows[] = {
        {"backup.zip", ".zip", 0, "backup.zip"},
        {"backup.ZIP", "zip", 0, "backup.ZIP"},        // extension compared without case
        {"backup.zip", "log", 0, "backup.zip.log"},
        {"backup", "zip", 0, "backup.zip"},
        {"backup.", "zip", 0, "backup.zip"},           // no second dot
        {"backup.zip", "log", 1, "backup.log"},
        {"backup.zip", ".log", 1, "backup.log"},
        {"backup.zip", "zip", 2, "backup.zip.zip"},    // always add
        {"backup.", ".zip", 2, "backup.zip"},
        {"backup", ".zip", 7, "backup.zip"},
        {"", "zip", 2, ""},
        {"backup", "", 2, "backup"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(trace(row.name, row.ext) + " mode " + std::to_string(row.mode));
        EXPECT_EQ(AddExt(row.name, row.ext, row.mode), row.out);
    }
}

// The suffix goes in front of the last dot of the last component, so "archive.tar.gz" becomes
// "archive.tar-old.gz" and the dot in "/d.x/log" is left alone. InsertNameSuffixExt also replaces
// the extension, and an empty one drops it together with its dot.
TEST(PathUtils, NameSuffixes)
{
    EXPECT_EQ(InsertNameSuffixExt("a.txt", "_1", "bak"), "a_1.bak");
    EXPECT_EQ(InsertNameSuffixExt("a.txt", "_1", ".bak"), "a_1.bak");
    EXPECT_EQ(InsertNameSuffixExt("a.txt", "_1", ""), "a_1");
    checkBinary(InsertNameSuffix, {
        {"/d/log.txt", "_2", "/d/log_2.txt"},
        {"/d.x/log", "_2", "/d.x/log_2"},
        {"archive.tar.gz", "-old", "archive.tar-old.gz"},
    });
}

// The root, a bare name and an empty path are their own parents, and a network path stops at
// server and share. A caller that climbs in a loop must therefore stop when the result no longer
// changes, not when it is empty.
TEST(PathUtils, ParentAndLastComponent)
{
    checkUnary(GetParentDir, {
        {"/a/b/", "/a"},
        {"/a/b", "/a"},
        {"/a", "/"},          // the root plays the drive: never climbs above it
        {"/", "/"},
        {"name", "name"},
        {"a/b", "a"},
        {"", ""},
        {"//srv/sh/a/b", "//srv/sh/a"},
        {"//srv/sh/a", "//srv/sh"},
        {"//srv/sh/", "//srv/sh"},
        {"smb://srv/sh/a", "smb://srv/sh"},
        {"/a//", "/"},        // every trailing "/" is dropped before climbing
    });
    // The view gives the same parent, always as a leading part of the path itself.
    checkUnary([](const QString &path) {
        // The view points into the characters of path, which belongs to the row and outlives the
        // lambda call; toString() copies them before they are handed back. Only a leading part of
        // the path can be returned this way, which is what the next check holds it to.
        const QStringView parent = ParentDirView(path);
        EXPECT_TRUE(QStringView(path).startsWith(parent));
        return parent.toString();
    }, {
        {"/a/b/", "/a"},
        {"/a", "/"},
        {"/", "/"},
        {"///", "/"},
        {"name", "name"},
        {"", ""},
        {"//a", "//a"},
        {"//srv/x", "//srv/x"},
        {"//srv/sh/a", "//srv/sh"},
        {"SMB://srv/sh/a/", "SMB://srv/sh"},
        {"/a//", "/"},
    });
    // The trailing delimiters are skipped before the last component is taken, so "/a/b//" gives
    // "b". The root has no component to name and gives an empty text.
    checkUnary(GetLastDirName, {
        {"/a/b/", "b"},
        {"/a/b//", "b"},
        {"/a/b", "b"},
        {"/", ""},
        {"name", "name"},
        {"//srv/sh", "sh"},
    });
}

// A path made of delimiters alone keeps one of them: "///" shrinks to "/", since an empty result
// would no longer mean the root.
TEST(PathUtils, TrailingDelimiters)
{
    checkUnary(withoutTrailingDelimiters, {
        {"/a/b/", "/a/b"},
        {"/a/b///", "/a/b"},
        {"/a/b", "/a/b"},
        {"/", "/"},
        {"///", "/"},
        {"", ""},
    });
}

// Server and share together play the part of the drive, and the case of a scheme such as "SMB:" is
// kept. A local absolute path has no drive part, yet RemoveDrive also takes its leading "/" away,
// so the remainder can be joined to another folder.
TEST(PathUtils, DriveParts)
{
    checkUnary(ExtractDrivePart, {
        {"/a/b", ""},
        {"a/b", ""},
        {"//srv/sh/a", "//srv/sh"},
        {"//srv/sh", "//srv/sh"},
        {"//srv/", "//srv"},
        {"SMB://srv/sh/a", "SMB://srv/sh"},
    });
    checkUnary(RemoveDrive, {
        {"/a/b", "a/b"},
        {"/", ""},
        {"a/b", "a/b"},
        {"//srv/sh/a/b", "a/b"},
        {"//srv/sh", ""},
        {"smb://srv/sh/x", "x"},
    });
    // The old drive part, or the root "/", gives way to the new folder: "//srv/sh/x" moved to
    // "/mnt/sh" becomes "/mnt/sh/x". Relative and empty paths have nothing to replace and stay as
    // they are, as does a path given an empty new drive.
    checkBinary(ChangeDriveLetter, {
        {"/data/x", "/media/usb", "/media/usb/data/x"},
        {"/data/x", "/media/usb/", "/media/usb/data/x"},
        {"//srv/sh/x", "/mnt/sh", "/mnt/sh/x"},
        {"/", "/mnt", "/mnt"},
        {"", "/mnt", ""},
        {"/data", "", "/data"},
        {"rel/x", "/mnt", "rel/x"},
    });
}

// The first path has 18 characters. With a limit of 17, "/a/bb/.../file.txt" would again take 18,
// so the next shorter candidate, "/a/.../file.txt" with 15, is chosen; at 14 only "/.../file.txt"
// with 13 fits. When no folder can be kept, the end of the path follows the dots, and below three
// characters even the dots are cut.
TEST(PathUtils, ShortenPathCutsWholeFolders)
{
    struct Row {
        QString path;
        int maxLen;
        QString out;
    } rows[] = {
        {"/a/bb/ccc/file.txt", 18, "/a/bb/ccc/file.txt"},   // exactly MaxLen: unchanged
        {"/a/bb/ccc/file.txt", 17, "/a/.../file.txt"},
        {"/a/bb/ccc/file.txt", 15, "/a/.../file.txt"},
        {"/a/bb/ccc/file.txt", 14, "/.../file.txt"},
        {"/a/bb/ccc/file.txt", 12, ".../file.txt"},         // no candidate fits
        {"/aaaa/bbbb/cccc/", 15, "/aaaa/.../cccc/"},        // trailing "/" is not the cut point
        {"/aaaa/bbbb/cccc/", 14, "/.../cccc/"},
        {"averyveryverylongname.txt", 10, "...ame.txt"},    // no delimiter at all
        {"/averyveryverylongname.txt", 10, "...ame.txt"},
        {"/a/b", 3, "..."},
        {"/a/b", 2, ".."},
        {"/a/b", 0, ""},
        {"/a/b", -5, ""},
        {"", 5, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(trace(row.path) + " " + std::to_string(row.maxLen));
        EXPECT_EQ(ShortenPath(row.path, row.maxLen), row.out);
    }
}

TEST(PathUtils, ShortenPathNeverExceedsMaxLen)
{
    // The last path ends in characters that take two UTF-16 units each. As size() counts units,
    // some of the limits below fall in the middle of such a pair.
    const QString paths[] = {
        "/home/user/Documents/Projects/2024/report-final-version.odt",
        "/x/y/z",
        "//server/share/a/very/deep/folder/tree/with/many/levels/file",
        "/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/",
        "nodelimiterbutquitelongindeed",
        QString::fromUtf8("/fotos/urlaub/\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80.jpg"),
    };
    for (const QString &path : paths) {
        // Runs from a negative limit through 0 and the exact length to two characters of spare
        // room, so both sides of each boundary are met.
        for (int maxLen = -1; maxLen <= path.size() + 2; ++maxLen) {
            SCOPED_TRACE(trace(path) + " " + std::to_string(maxLen));
            const QString shortened = ShortenPath(path, maxLen);
            // A negative limit counts as 0, which allows only the empty text.
            ASSERT_LE(shortened.size(), std::max(maxLen, 0));
            if (path.size() <= maxLen) {
                EXPECT_EQ(shortened, path);
            }
            // A cut never leaves half of a surrogate pair behind.
            if (!shortened.isEmpty()) {
                // Looks for a pair cut at the end of the result; the loop below looks for a second
                // half that has lost its first, as happens when the kept tail starts inside a
                // pair.
                EXPECT_FALSE(shortened.back().isHighSurrogate());
            }
            for (qsizetype i = 0; i < shortened.size(); ++i) {
                if (shortened.at(i).isLowSurrogate()) {
                    ASSERT_TRUE(i > 0 && shortened.at(i - 1).isHighSurrogate());
                }
            }
        }
    }
}

// A trailing "/" makes no difference, but letter case does. Two empty paths are the same path, yet
// not the same folder, since an empty text names none.
TEST(PathUtils, SamePathAndInDirCompareExactly)
{
    checkPredicate(IsSamePath, {
        {"", "", true},
        {"/a", "/a/", true},
        {"/a", "/A", false},      // Linux file names are case-sensitive
        {"/a", "/b", false},
        {"", "/", false},
    });
    checkPredicate(IsSameDir, {
        {"", "", false},
        {"/a/", "/a", true},
        {"/a", "/a/b", false},
    });
    // A folder counts as lying in itself. The prefix has to end at a component boundary, so "/ab"
    // is not inside "/a", and an empty folder contains nothing, not even an absolute path.
    checkPredicate(IsInDir, {
        {"/a", "/a", true},
        {"/a", "/a/", true},
        {"/a", "/a/b", true},
        {"/a/", "/a/b/c", true},
        {"/a", "/ab", false},
        {"/a", "/A/", false},
        {"/", "/x/y", true},
        {"", "/a", false},
    });
}

// The two answers are independent: an empty path counts as a root without being absolute. Server
// and share form a root with or without a trailing "/", while one more component makes an ordinary
// absolute path.
TEST(PathUtils, RootAndAbsolutePaths)
{
    struct Row {
        QString path;
        bool root;
        bool absolute;
    } rows[] = {
        {"", true, false},
        {"/", true, true},
        {"/a", false, true},
        {"/a/", false, true},
        {"//srv/sh", true, true},
        {"//srv/sh/", true, true},
        {"//srv/sh/x", false, true},
        {"smb://srv/sh/", true, true},
        {"a", false, false},
        {"a:b", false, false},   // a colon is an ordinary file-name character here
        {"./a", false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(trace(row.path));
        EXPECT_EQ(IsRootDir(row.path), row.root);
        EXPECT_EQ(IsAbsolutePath(row.path), row.absolute);
    }
}

// Each refused character is replaced by one substitute, so the length stays the same. The name
// with a NUL in front is built from a QChar because a string literal would end at that character.
TEST(PathUtils, ValidFileNames)
{
    struct Row {
        QString name;
        bool valid;
        QString replaced;
    } rows[] = {
        {"", true, ""},
        {"report 2024.txt", true, "report 2024.txt"},
        {"a\tb", false, "a_b"},
        {"what?", false, "what_"},
        {"a/b", false, "a_b"},
        {"a:b*c<d>e\"f\\g|h", false, "a_b_c_d_e_f_g_h"},
        {QString(QChar(0)) + "x", false, "_x"},
        {QString::fromUtf8("\xC3\xA4\xE2\x82\xAC\xE4\xB8\xAD"), true, QString::fromUtf8("\xC3\xA4\xE2\x82\xAC\xE4\xB8\xAD")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(trace(row.name));
        EXPECT_EQ(IsValidFileName(row.name), row.valid);
        EXPECT_EQ(ReplaceInvalidChars(row.name, u'_'), row.replaced);
    }
    // Only the two special entries are refused here; three dots, a hidden name and even an empty
    // text pass.
    EXPECT_FALSE(IsNormalDirName("."));
    EXPECT_FALSE(IsNormalDirName(".."));
    EXPECT_TRUE(IsNormalDirName("..."));
    EXPECT_TRUE(IsNormalDirName(".hidden"));
    EXPECT_TRUE(IsNormalDirName(""));
}

// The mask has to cover the whole text, and case is ignored inside sets and ranges too. In "[a-]"
// the last "-" has no upper end and stands for itself. An empty set matches nothing, so its
// negation "[!]" takes one character, whatever it is. The long row of "a" has no "b", so no way of
// dividing it among the stars may end in a match.
TEST(PathUtils, FileMatchesMask)
{
    checkPredicate(FileMatchesMask, {
        {"", "a", false},
        {"*", "", true},
        {"*", "anything.txt", true},
        {"*.*", "noext", false},          // "." is an ordinary character
        {"*.*", "a.b", true},
        {"*.txt", "README.TXT", true},    // case-insensitive
        {"*.TXT", "readme.txt", true},
        {"*.txt", "a.txt.bak", false},    // whole text
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"[a-c]x", "Bx", true},
        {"[A-C]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "ax", false},
        {"[abc]", "c", true},
        {"[ABC]", "b", true},
        {"[!ABC]", "b", false},
        {"[a-]", "-", true},
        {"[]x", "x", false},              // an empty set matches no character
        {"[!]x", "yx", true},
        {"?", QString::fromUtf8("\xF0\x9F\x98\x80"), true},  // one character, not one code unit
        {QString::fromUtf8("\xC3\x84*"), QString::fromUtf8("\xC3\xA4pfel"), true},
        {"back[0-9][0-9].zip", "back07.zip", true},
    });
}

// An unclosed bracket is an error of the mask, not a failed match. With "ok*[x-" the text "xyz"
// already differs at the first letter, and the error still has to come.
TEST(PathUtils, MalformedMaskRaisesWhateverTheText)
{
    for (const QString mask : {"[abc", "*.[tx", "a[!", "[", "ok*[x-"}) {
        SCOPED_TRACE(trace(mask));
        try {
            (void)FileMatchesMask(mask, "xyz");
            // Reached only when the call returns normally; without it a mask that is silently
            // accepted would pass the test.
            ADD_FAILURE() << "no error raised";
        } catch (const EFilterError &e) {
            EXPECT_EQ(e.message(), "Illegal mask!");
            EXPECT_STREQ(e.what(), "Illegal mask!");
        }
        // Also when the match would fail before reaching the bracket.
        EXPECT_THROW((void)FileMatchesMask(mask, ""), EFilterError);
    }
}

// A mask made around a name: the name's own text is taken as it is, wildcards and case included.
TEST(PathUtils, NameMaskTakesTheNameLiterally)
{
    // The three parts follow different rules. The first is compared exactly, so "x*" does not take
    // "xa" and "report" does not take "Report". The middle part is a real mask, where ".bak-#?"
    // takes ".bak-#2" and ".bak" takes ".BAK". It must be present, so "report.docx" alone does not
    // match.
    struct Row {
        TNameMask mask;
        const char *name;
        bool matches;
    };
    const Row rows[] = {
        {{"x*", ".bak", ".txt"}, "x*.bak.txt", true},
        {{"x*", ".bak", ".txt"}, "xa.bak.txt", false},
        {{"x?", ".bak", ".txt"}, "xa.bak.txt", false},
        {{"[x]a", ".bak", ".txt"}, "xa.bak.txt", false},
        {{"[x]a", ".bak", ".txt"}, "[x]a.bak.txt", true},
        {{"a[b", ".bak", ".txt"}, "a[b.bak.txt", true},
        {{"report", ".bak-#?", ".docx.gz"}, "report.bak-#2.docx.gz", true},
        {{"report", ".bak-#?", ".docx.gz"}, "Report.bak-#2.docx.gz", false},
        {{"report", ".bak-#?", ".docx"}, "report.docx", false},
        {{"gone", ".bak", ""}, "gone.BAK", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.mask.Matches(QString::fromUtf8(row.name)), row.matches);
    }
}

// A path that isn't below the base comes back unchanged, be it for a partial component ("/a/bc"
// against "/a/b") or for different case. The base itself gives an empty text, and a trailing "/"
// on the path survives.
TEST(PathUtils, RelativeAndAbsolutePaths)
{
    checkBinary(GetRelativePath, {
        {"/a/b", "/a/b", ""},
        {"/a/b/", "/a/b", ""},
        {"/a/b", "/a/b/c/d.txt", "c/d.txt"},
        {"/a/b/", "/a/b/c/", "c/"},
        {"/a/b", "/a/bc/d", "/a/bc/d"},
        {"/a/b", "/A/b/c", "/A/b/c"},
        {"", "x/y", "x/y"},
        {"/", "/x", "x"},
    });
    checkBinary(MakeAbsolutePath, {
        {"/base", "/abs/x", "/abs/x"},
        {"/base", "rel/x", "/base/rel/x"},
        {"/base/", "rel", "/base/rel"},
        {"", "rel", "rel"},
        {"/base", "//srv/sh/x", "//srv/sh/x"},
    });
    // GetRelativePath and MakeAbsolutePath undo each other below the base.
    for (const QString rel : {"c/d.txt", "x", "deep/er/still/"}) {
        SCOPED_TRACE(trace(rel));
        // The inner call yields "/a/b/c/d.txt" for "c/d.txt", and taking "/a/b" off again must
        // restore the text exactly, including the trailing "/" of the last sample.
        EXPECT_EQ(GetRelativePath("/a/b", MakeAbsolutePath("/a/b", rel)), rel);
    }
}

// From "/a/b" four ".." meet only two folders; the two left over are dropped at the root, giving
// "/x". On a share the climb ends at "//srv/sh". An absolute second path is returned with its dots
// unresolved, so the result isn't always free of them.
TEST(PathUtils, ExpandRelativePathResolvesDots)
{
    checkBinary(ExpandRelativePath, {
        {"/a/b", "../x", "/a/x"},
        {"/a/b/", "./x/./y", "/a/b/x/y"},
        {"/a/b", "/abs/../kept", "/abs/../kept"},   // absolute: unchanged
        {"/a/b", "../../../../x", "/x"},            // ".." stops at the root
        {"/a/b", "x/", "/a/b/x/"},
        {"/a/b", "..", "/a"},
        {"/a", "..", "/"},
        {"", "x/../y", "/y"},
        {"//srv/sh/d", "../../x", "//srv/sh/x"},    // never above the share
        {"/a//b", "c", "/a/b/c"},
        {"rel", "../../x", "../../x"},              // cannot be normalised: unchanged
    });
    // A single component of 5000 characters is handed back as given, without even the base in
    // front, so callers can't count on an absolute result.
    const QString longName(5000, u'n');
    EXPECT_EQ(ExpandRelativePath("/a", longName), longName);
}

// The result ends in "/" unless the whole first path is shared, in which case it is returned as
// written. The order of the arguments therefore matters: "/a/b" with "/a/b/c" gives "/a/b", the
// other way round "/a/b/". An empty result means that nothing is shared, not even the root.
TEST(PathUtils, GetCommonDir)
{
    checkBinary(GetCommonDir, {
        {"/a/b/x", "/a/b/y", "/a/b/"},
        {"/a/b/x", "/A/b/y", "/"},            // exact comparison: only the root is shared
        {"/a/b", "/a/b/c", "/a/b"},           // all of Path1 shared: Path1 as it is
        {"/a/b/", "/a/b/c", "/a/b/"},
        {"/a/b/c", "/a/b", "/a/b/"},
        {"/a", "/b", "/"},
        {"/", "/x", "/"},
        {"/a", "//srv/sh/a", ""},             // other "drives"
        {"//srv/sh/a/x", "//srv/sh/a/y", "//srv/sh/a/"},
        {"//srv/sh/a", "//srv/other/a", ""},
        {"/a/b", "a/b", ""},                  // absolute against relative
        {"a/b/c", "a/b/d", "a/b/"},
        {"", "/a", ""},
        {"/a/bc", "/a/b", "/a/"},             // whole components only
    });
}

TEST(PathUtils, GetExistingDirWalksUpToAnExistingFolder)
{
    QTemporaryDir tmp;
    // Stops the test before the folders are made: with an empty base the paths below would lie
    // directly under the root.
    ASSERT_TRUE(tmp.isValid());
    const QString base = tmp.path();
    ASSERT_TRUE(QDir().mkpath(base + "/x/y"));
    ASSERT_TRUE(QFile::link(base + "/x", base + "/link"));
    const QString fallback = "/fallback";

    // A folder that exists is returned as written, including its trailing "/"; otherwise missing
    // components are dropped until one exists, at the latest "/". The fallback is for paths
    // without such a last resort: empty and relative ones, and shares that can't be reached.
    checkBinary(GetExistingDir, {
        {base + "/x/y", fallback, base + "/x/y"},
        {base + "/x/y/", fallback, base + "/x/y/"},
        {base + "/x/missing/deeper", fallback, base + "/x"},
        {base + "/link/y/gone", fallback, base + "/link/y"},   // links are followed
        {base + "/gone", fallback, base},
        {"/no-such-top-level-folder-kv/a/b", fallback, "/"},
        {"", fallback, fallback},
        {"relative/path", fallback, fallback},
        {"//no-such-server/share/dir", fallback, fallback},
        {"smb://no-such-server/share/dir", fallback, fallback},
    });
}

TEST(PathUtils, MakeAbsoluteNameExpandsOnlyRelativeNamesAgainstTheCurrentFolder)
{
    QTemporaryDir dir;
    // The current folder belongs to the whole process, so it is remembered here for the tests that
    // run later.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // Read back instead of using dir.path(), because the system may report the folder under
    // another spelling when a symbolic link lies on the way.
    const QString cwd = QDir::currentPath();
    const struct {
        QString name, expected;
    } rows[] = {
        {"/x/y", "/x/y"},
        {"//server/share", "//server/share"},
        {"smb://server/share/a", "smb://server/share/a"},
        {"folder", cwd + "/folder"},
        {"a/../b/./c.txt", cwd + "/b/c.txt"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(MakeAbsoluteName(r.name), r.expected) << qPrintable(r.name);
    // Has to happen before dir goes out of scope, since its destructor removes the folder that is
    // current until now. The checks above use EXPECT and can't skip this line.
    QDir::setCurrent(saved);
}
