/*
 * Checks the include/exclude filter through its public methods, with mask lists and with regular
 * expressions. Two factory functions build a ready filter from text and mode, and a shared helper
 * runs sample texts through MatchesFilter. The tests cover what is stored, what matches, what a
 * refused text leaves behind and what survives Reset and Assign. The order of calls matters in
 * them: kind and separator come before SetFilter, which reads the text according to both, while
 * the mode can be set at any time. The last test copies and uses one filter from several threads.
 */
#include "foundation/paths/TextFilter.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace kv;

namespace {

// The text is UTF-8 and is converted when it is tested, so rows can hold umlauts and characters
// outside the basic plane.
struct Case {
    const char *text;
    bool passes;
};

void expectCases(const TTextFilter &filter, std::initializer_list<Case> cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(filter.MatchesFilter(QString::fromUtf8(c.text)), c.passes);
    }
}

// A new filter already is of the mask kind, so the text can be set at once. The fixed true for
// ignoring case concerns regular expressions only.
TTextFilter maskFilter(const char *list, TFilterMode mode, bool fileFilter = true)
{
    TTextFilter f(fileFilter, true);
    f.SetFilter(QString::fromUtf8(list));
    f.SetMode(mode);
    return f;
}

TTextFilter regexFilter(const char *pattern, TFilterMode mode, bool ignoreCase = true)
{
    TTextFilter f(false, ignoreCase);
    // Has to come before SetFilter, which would otherwise check and store the pattern as a mask
    // list.
    f.SetRegular(true);
    f.SetFilter(QString::fromUtf8(pattern));
    f.SetMode(mode);
    return f;
}

} // namespace

// MatchAll() follows the kind at once: switching to regular turns its answer from "*" to "."
// without any text being set.
TEST(TextFilter, FreshFilterIsOffWithMaskEverything)
{
    TTextFilter f(true, true);
    EXPECT_EQ(f.Mode(), fmOff);
    EXPECT_FALSE(f.Regular());
    EXPECT_EQ(f.Filter(), "*");
    EXPECT_EQ(f.MatchAll(), "*");
    EXPECT_EQ(f.Separator(), u'|');
    f.SetRegular(true);
    EXPECT_EQ(f.MatchAll(), ".");
}

// Both texts would refuse the samples in fmInclude, so the passes come from the mode alone. It
// stays fmOff across the change of kind and the second SetFilter.
TEST(TextFilter, OffMatchesEverything)
{
    TTextFilter f(false, true);
    f.SetFilter(QStringLiteral("*.txt"));
    f.SetMode(fmOff);
    expectCases(f, {{"report.doc", true}, {"", true}});
    f.SetRegular(true);
    f.SetFilter(QStringLiteral("^never$"));
    expectCases(f, {{"other", true}});
}

TEST(TextFilter, MaskLists)
{
    struct Row {
        const char *list;
        bool fileFilter;
        TFilterMode mode;
        // The case lists live as long as rows, because brace initialisation of the struct extends
        // the life of their arrays; the loop below can therefore still read them.
        std::initializer_list<Case> cases;
    } rows[] = {
        // any-mode
        {"*.txt|*.doc", true, fmInclude, {{"report.doc", true}, {"notes.TXT", true}, {"report.pdf", false}}},
        {"*.txt|*.doc", true, fmExclude, {{"report.doc", false}, {"report.pdf", true}}},
        // all-mode with a negated entry
        {"+*.txt|!old*", false, fmInclude, {{"new.txt", true}, {"old.txt", false}, {"new.doc", false}}},
        {"+*.txt|!old*", true, fmInclude, {{"new.txt", true}, {"OLD.txt", false}, {"new.doc", false}}},
        // negation in any-mode: everything but the negated texts
        {"!*.tmp", true, fmInclude, {{"a.tmp", false}, {"a.txt", true}, {"makefile", true}}},
        // readme is stored as readme.* and matches with or without extension, in any case
        {"readme", true, fmInclude, {{"README.TXT", true}, {"readme", true}, {"readme2.txt", false}}},
        {"!readme", true, fmInclude, {{"readme", false}, {"readme.md", false}, {"other.md", true}}},
        // "*" means "*.*", which takes in names without extension too
        {"*", true, fmInclude, {{"a.b", true}, {"Makefile", true}}},
        // "*." selects the names without extension
        {"*.", true, fmInclude, {{"Makefile", true}, {"name.txt", false}}},
        {"*.", true, fmExclude, {{"Makefile", false}, {"name.txt", true}}},
        // empty entries are ignored, also at the start of a list that is no file filter
        {"|*.txt", false, fmInclude, {{"a.txt", true}, {"a.doc", false}, {".hidden", false}}},
        {"*.txt||", true, fmInclude, {{"a.txt", true}, {".hidden", false}}},
        {"+*.txt|", true, fmInclude, {{"a.txt", true}, {".hidden", false}}},
        {"|", false, fmInclude, {{"anything", true}}}, // no non-empty entry: passes
        // brackets and single characters, case-insensitive
        {"[a-c]?.log", true, fmInclude, {{"B1.LOG", true}, {"d1.log", false}, {"b12.log", false}}},
        {"[!a-c]*", false, fmInclude, {{"dog", true}, {"cat", false}}},
        // not a file filter: no extension rules
        {"readme", false, fmInclude, {{"readme", true}, {"readme.txt", false}}},
    };
    for (const Row &row : rows) {
        // The flag belongs in the trace because some lists, such as "readme", appear once with and
        // once without the extension rules and expect different answers.
        SCOPED_TRACE(std::string(row.list) + (row.fileFilter ? " (file filter)" : "") + " mode " +
                     std::to_string(row.mode));
        // In all-mode "old.txt" passes "*.txt" but fails "!old*", so the list "+*.txt|!old*"
        // refuses it. In the exclude rows the verdict on the whole list is reversed, not that of
        // single entries.
        expectCases(maskFilter(row.list, row.mode, row.fileFilter), row.cases);
    }
}

// The ".*" goes to the end of an entry while "+" and "!" keep their places, so "+new|!old*"
// becomes "+new.*|!old*.*". Empty entries get nothing appended and their separators are kept,
// which is why "+" and "|*.txt|" are stored unchanged.
TEST(TextFilter, FileFilterStoresEntriesWithExtension)
{
    struct Row {
        const char *value;
        const char *stored;
    } rows[] = {
        {"readme", "readme.*"},
        {"*", "*.*"},
        {"*.", "*."},
        {"*.txt|data", "*.txt|data.*"},
        {"!old|*.doc", "!old.*|*.doc"},
        {"+new|!old*", "+new.*|!old*.*"},
        {"+", "+"},
        {"|*.txt|", "|*.txt|"},
        {"dir.x/file", "dir.x/file.*"}, // the extension is looked for behind the last "/"
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        TTextFilter f(true, true);
        f.SetFilter(QString::fromUtf8(row.value));
        EXPECT_EQ(f.Filter(), row.stored);
    }
    TTextFilter plain(false, true);
    plain.SetFilter(QStringLiteral("readme|*"));
    EXPECT_EQ(plain.Filter(), "readme|*");
}

TEST(TextFilter, OtherSeparator)
{
    TTextFilter f(true, true);
    // Set before the text, because SetFilter splits by the separator in force. The last sample
    // proves the split: "a.txt;notes" would match if the whole text were a single mask.
    f.SetSeparator(u';');
    f.SetFilter(QStringLiteral("*.txt;notes"));
    EXPECT_EQ(f.Filter(), "*.txt;notes.*");
    f.SetMode(fmInclude);
    expectCases(f, {{"a.txt", true}, {"notes.md", true}, {"a.md", false}, {"a.txt;notes", false}});
}

// Here the mask text reads "*" although this is a file filter: the match-everything text is stored
// without the ".*" that a typed "*" would get. Each kind has its own text, so emptying one says
// nothing about the other.
TEST(TextFilter, EmptyTextGivesMatchAll)
{
    TTextFilter f(true, true);
    f.SetFilter(QStringLiteral("*.txt"));
    f.SetFilter(QString());
    EXPECT_EQ(f.Filter(), "*");
    f.SetRegular(true);
    f.SetFilter(QString());
    EXPECT_EQ(f.Filter(), ".");
    f.SetMode(fmInclude);
    expectCases(f, {{"x", true}, {"", false}}); // "." needs one character
}

// Without anchors a pattern may match anywhere, as "abc" does in "xxabcxx". The rows with umlauts
// and the surrogate pair fail if the pattern or the text is handled byte by byte.
TEST(TextFilter, RegularExpressions)
{
    struct Row {
        const char *pattern;
        bool ignoreCase;
        TFilterMode mode;
        std::initializer_list<Case> cases;
    } rows[] = {
        {"abc", false, fmInclude, {{"xxabcxx", true}, {"ABC", false}}},
        {"abc", true, fmInclude, {{"ABC", true}, {"aXc", false}}},
        {"^data_\\d{4}\\.csv$", true, fmInclude, {{"DATA_2024.csv", true}, {"data_24.csv", false}}},
        {"\\.(tmp|bak)$", true, fmExclude, {{"a.tmp", false}, {"a.BAK", false}, {"a.txt", true}}},
        {"ä", true, fmInclude, {{"SCHÄDEL", true}, {"schadel", false}}},            // UTF-16 case folding
        {"^.$", false, fmInclude, {{"\xF0\x9F\x98\x80", true}, {"ab", false}}},   // a surrogate pair is one character
        {"^Ü", false, fmInclude, {{"Über", true}, {"über", false}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + (row.ignoreCase ? " /i" : ""));
        const TTextFilter f = regexFilter(row.pattern, row.mode, row.ignoreCase);
        EXPECT_EQ(f.Filter(), QString::fromUtf8(row.pattern));
        expectCases(f, row.cases);
    }
}

// After the switch back to masks the compiled pattern is still there. The answer is the plain
// search result: "abbc" gives true although fmExclude would turn it round.
TEST(TextFilter, MatchRegExIgnoresKindAndMode)
{
    TTextFilter f = regexFilter("b+", fmExclude);
    f.SetRegular(false);
    EXPECT_TRUE(f.MatchRegEx(QStringLiteral("abbc")));
    EXPECT_FALSE(f.MatchRegEx(QStringLiteral("ac")));
}

TEST(TextFilter, MalformedTextsRaiseAndFallBackToMatchAll)
{
    struct Row {
        bool regular;
        const char *value;
        const char *message;
        const char *fallback;
    } rows[] = {
        {false, "[abc", "Illegal mask!", "*"},
        {false, "*.txt|[a-", "Illegal mask!", "*"},
        {false, "+*.txt|![x", "Illegal mask!", "*"},
        {true, "(", "Illegal regular expression!", "."},
        {true, "a{2,1}", "Illegal regular expression!", "."},
        {true, "[z-a]", "Illegal regular expression!", "."},
        {true, "\\", "Illegal regular expression!", "."},
        {true, "(?<n>a)(?<n>b)", "Illegal regular expression!", "."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        // Run with and without the extension rules, since the text left after an error has to be
        // the same in both cases, "*" and not "*.*".
        for (bool fileFilter : {false, true}) {
            TTextFilter f(fileFilter, true);
            f.SetRegular(row.regular);
            // A valid text that doesn't match "anything.txt" is set first. The match after the
            // error then proves that the old text is really gone and not merely kept.
            f.SetFilter(row.regular ? QStringLiteral("keep") : QStringLiteral("*.keep"));
            f.SetMode(fmInclude);
            try {
                // In the mask rows the bad bracket also sits in a later entry or behind "!", so a
                // check of the first entry alone would not be enough.
                f.SetFilter(QString::fromUtf8(row.value));
                ADD_FAILURE() << "no EFilterError";
            } catch (const EFilterError &e) {
                EXPECT_EQ(e.message(), row.message);
                EXPECT_STREQ(e.what(), row.message);
            }
            EXPECT_EQ(f.Filter(), row.fallback);
            EXPECT_TRUE(f.MatchesFilter(QStringLiteral("anything.txt"))); // match-everything state
            if (row.regular) {
                EXPECT_FALSE(f.RegExError().isEmpty());
            }
        }
    }
}

// The pattern "ab(c" has four characters, and the missing parenthesis is noticed at its end, hence
// offset 4. The message is only searched for key words, which leaves its exact wording to PCRE2.
TEST(TextFilter, RegExErrorNamesTheFaultAndClearsOnSuccess)
{
    TTextFilter f(false, true);
    f.SetRegular(true);
    EXPECT_THROW(f.SetFilter(QStringLiteral("ab(c")), EFilterError);
    EXPECT_TRUE(f.RegExError().contains(QStringLiteral("parenthesis"))) << f.RegExError().toStdString();
    EXPECT_TRUE(f.RegExError().contains(QStringLiteral("offset 4"))) << f.RegExError().toStdString();
    f.SetFilter(QStringLiteral("abc"));
    EXPECT_TRUE(f.RegExError().isEmpty());
}

TEST(TextFilter, RunawayMatchCountsAsNoMatch)
{
    // Catastrophic backtracking hits PCRE2's match limit; the filter answers instead of hanging.
    TTextFilter f = regexFilter("^(a+)+$", fmInclude);
    // Forty "a" can be divided among the nested repeats in 2^39 ways, and the final "b" makes each
    // of them fail. The same run without the "b" matches at the first attempt, so it is the search
    // that gives up, not the pattern that is refused.
    const QString subject = QString(40, u'a') + u'b';
    EXPECT_FALSE(f.MatchesFilter(subject));
    EXPECT_TRUE(f.MatchesFilter(QString(40, u'a')));
}

TEST(TextFilter, ResetKeepsThePattern)
{
    TTextFilter f = regexFilter("x\\d", fmInclude);
    f.Reset();
    EXPECT_FALSE(f.Regular());
    EXPECT_EQ(f.Mode(), fmOff);
    EXPECT_EQ(f.Filter(), "*");
    // The switch alone brings the pattern back, with no new SetFilter, and its compiled form must
    // have been kept too, or the search below would fail.
    f.SetRegular(true);
    EXPECT_EQ(f.Filter(), "x\\d");
    EXPECT_TRUE(f.MatchRegEx(QStringLiteral("ax1")));
}

// The source is case-sensitive and the target is not, so the compiled form can't simply be taken
// over: the pattern has to work with the target's own option. The separator ";" set beforehand is
// overwritten by that of the source.
TEST(TextFilter, AssignCopiesSettingsButKeepsOwnFlags)
{
    const TTextFilter source = regexFilter("abc", fmExclude, /*ignoreCase*/ false);

    TTextFilter caseless(true, true);
    caseless.SetSeparator(u';');
    caseless.Assign(source);
    EXPECT_TRUE(caseless.Regular());
    EXPECT_EQ(caseless.Mode(), fmExclude);
    EXPECT_EQ(caseless.Filter(), "abc");
    EXPECT_EQ(caseless.Separator(), u'|');
    EXPECT_TRUE(caseless.IsFileFilter());
    EXPECT_TRUE(caseless.IgnoreCase());
    EXPECT_FALSE(caseless.MatchesFilter(QStringLiteral("ABC"))); // its own case option applies
    EXPECT_FALSE(source.MatchesFilter(QStringLiteral("abc")));
    EXPECT_TRUE(source.MatchesFilter(QStringLiteral("ABC")));

    TTextFilter masks(false, false);
    // The argument is a temporary that is gone after this statement, so the checks below also show
    // that nothing depends on the source living on. "A.DOC" matches despite the false case option,
    // which has no effect on masks.
    masks.Assign(maskFilter("*.doc|*.txt", fmInclude));
    EXPECT_FALSE(masks.Regular());
    EXPECT_EQ(masks.Filter(), "*.doc|*.txt");
    EXPECT_TRUE(masks.MatchesFilter(QStringLiteral("A.DOC")));
}

// The copy is made inside the thread, so copying from the shared filter runs concurrently as well
// as matching. Even numbers produce names such as "f0.dat" that match, odd ones start with "g" and
// don't.
TEST(TextFilter, CopiesMatchFromSeveralThreads)
{
    const TTextFilter filter = regexFilter("^f\\d+\\.dat$", fmInclude);
    std::vector<std::thread> threads;
    // Counts wrong answers across the threads for one check at the end, instead of reporting up to
    // 8000 single failures. It has to be atomic because four threads may raise it at once.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&filter, &wrong, t] {
            const TTextFilter mine = filter;
            for (int i = 0; i < 2000; ++i) {
                const bool expected = i % 2 == 0;
                const QString name = expected ? QStringLiteral("f%1.dat").arg(i + t) : QStringLiteral("g%1.dat").arg(i);
                if (mine.MatchesFilter(name) != expected)
                    ++wrong;
            }
        });
    }
    // Needed before the result is read, and also because the threads refer to filter and wrong;
    // destroying a std::thread that is still joinable would end the program.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}
