/*
 * Checks TExtensionList, the selection of one source folder, together with the parts it is built
 * from: type lists, tagged subfolders, packed attributes and the one-line summary. The two helpers
 * supply a period with recognisable values and type lists with counters, so that the tests can
 * tell what the constructor, Reset, Clear, CopyFilter and CreateAssign each keep or drop. The last
 * test covers TBuildExtListThread, which calls back in the thread of a receiver object and needs a
 * running event loop there.
 */
#include "backup/task/ExtensionList.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// The values differ from what a new list is expected to hold, so a test can see which of them the
// constructor keeps: Mode and Days come out as tmAll and 1, while TmRef and Dat1 pass through.
TTimePeriod period()
{
    TTimePeriod p;
    p.Mode = tmSpan; // Init resets the mode
    p.TmRef = trCreate;
    p.Days = 9;
    p.DayTime = 0.25;
    p.Dat1 = 45000;
    p.Dat2 = 45010;
    return p;
}

void addTypes(TExtTypeList &list, std::initializer_list<const char *> names, int count = 0)
{
    for (const char *n : names) {
        // Add returns the position of the entry, also for a name already present, and SetData
        // stores the counters there. With a count of 4, the second name gets {1, 4, 400}.
        const int i = list.Add(QString::fromLatin1(n));
        list.SetData(i, TExtListData{i, count, qint64(count) * 100});
    }
}

} // namespace

TEST(ExtensionList, NewListSelectsAllTypes)
{
    TExtensionList l(period(), sdmNormal);
    EXPECT_TRUE(l.Selected);
    EXPECT_FALSE(l.IsAvailable);
    EXPECT_EQ(l.InclMode, buExclude);
    EXPECT_TRUE(l.Include.IsEmpty());
    EXPECT_TRUE(l.Exclude.IsEmpty());
    EXPECT_EQ(l.TmPeriod.Mode, tmAll);
    EXPECT_EQ(l.TmPeriod.Days, 1);
    EXPECT_EQ(l.TmPeriod.TmRef, trCreate);
    EXPECT_EQ(l.TmPeriod.Dat1, 45000);
    // The default upper limit is 16 GiB, 2 to the power of 34.
    EXPECT_EQ(l.SizeLimits.MaxSize, 17179869184LL);
    // FFilter works on file names only in the normal folder mode; a list made with sdmFiles has it
    // switched to the other kind, as the end of this test shows.
    EXPECT_TRUE(l.FFilter.IsFileFilter());
    EXPECT_FALSE(l.EFilter.IsFileFilter());
    EXPECT_EQ(l.FFilter.Mode(), fmOff);
    TExtensionList files(period(), sdmFiles);
    EXPECT_FALSE(files.FFilter.IsFileFilter());
}

TEST(ExtensionList, TypeListIgnoresDuplicatesWithoutCase)
{
    TExtTypeList list;
    EXPECT_EQ(list.Add(QStringLiteral("DOC")), 0);
    EXPECT_EQ(list.Add(QStringLiteral("XLS")), 1);
    // A duplicate in other case gives back the index of the existing entry, and the spelling added
    // first stays.
    EXPECT_EQ(list.Add(QStringLiteral("doc")), 0);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.CommaText(), QStringLiteral("DOC,XLS"));
    // SetCommaText replaces the old entries. A name with a space needs quotes, the second A is
    // dropped, and the angle brackets of <ohne> need no quoting.
    list.SetCommaText(QStringLiteral("A,\"B C\",A,<ohne>"));
    EXPECT_EQ(list.Names(), (QStringList{"A", "B C", "<ohne>"}));
    EXPECT_EQ(list.CommaText(), QStringLiteral("A,\"B C\",<ohne>"));
}

TEST(ExtensionList, ClearKeepsSavedCountersAndResetKeepsTypes)
{
    TExtensionList l(period(), sdmNormal);
    addTypes(l.Include, {"DOC"}, 3);
    l.InclMode = buInclude;
    l.ICount = 5;
    l.IBytes = 500;
    l.TCount = 7;
    l.SCount = 4;
    l.SBytes = 400;
    l.SyncCount = 9;
    l.SSyncCount = 8;
    // Reset zeroes the counters but keeps the types. Clear also empties the type lists and returns
    // to exclude mode, yet the saved counters and both sync counts survive the two calls.
    l.Reset();
    EXPECT_EQ(l.Include.Count(), 1);
    EXPECT_EQ(l.Include.Data(0)->FileCount, 0);
    EXPECT_EQ(l.ICount, 0);
    l.Clear();
    EXPECT_EQ(l.InclMode, buExclude);
    EXPECT_TRUE(l.Include.IsEmpty());
    EXPECT_EQ(l.SCount, 4);
    EXPECT_EQ(l.SBytes, 400);
    EXPECT_EQ(l.SyncCount, 9u);
    EXPECT_EQ(l.SSyncCount, 8u);
}

TEST(ExtensionList, CopyFilterTakesTheTypesInForce)
{
    TExtensionList from(period(), sdmNormal);
    from.InclMode = buInclude;
    addTypes(from.Include, {"DOC", "XLS"}, 4);
    addTypes(from.Exclude, {"TMP"}, 1);
    TExtensionList to(period(), sdmNormal);
    to.FFilter.SetFilter(QStringLiteral("*.txt"));
    to.FFilter.SetMode(fmInclude);
    addTypes(to.Exclude, {"OLD"});
    // Only the list that the source's mode uses is taken over. TMP stays behind because the source
    // is in include mode, and the target's own OLD is removed. The counters start at zero, so XLS
    // arrives as {1, 0, 0} and not {1, 4, 400}. The source's inactive name filter replaces the
    // active one.
    to.CopyFilter(from);
    EXPECT_EQ(to.InclMode, buInclude);
    EXPECT_EQ(to.Include.Names(), (QStringList{"DOC", "XLS"}));
    EXPECT_TRUE(to.Exclude.IsEmpty());
    ASSERT_NE(to.Include.Data(1), nullptr);
    EXPECT_EQ(*to.Include.Data(1), (TExtListData{1, 0, 0}));
    EXPECT_EQ(to.FFilter.Mode(), fmOff);
}

TEST(ExtensionList, AssignCopiesTheWholeSelection)
{
    TExtensionList from(period(), sdmFiles);
    from.InclMode = buInclude;
    addTypes(from.Include, {"DOC"}, 2);
    from.ICount = 3;
    from.IBytes = 33;
    from.SSyncCount = 4;
    from.VPath = QStringLiteral("%profile%/x");
    from.SPath = QStringLiteral("/home/u/x");
    from.FFilter.SetFilter(QStringLiteral("*.txt"));
    from.FFilter.SetMode(fmExclude);
    from.Attributes.Hidden = amExclude;
    from.SizeLimits = TSizeLimits{szBetween, 10, 20};
    from.DirMask = QStringList{"cache*"};
    from.SubDirList.Add(QStringLiteral("/home/u/x/a"));
    from.SubDirList.Add(QStringLiteral("/home/u/x/b"), true);
    from.TmPeriod.Mode = tmLastDays;
    // Unlike CopyFilter, this takes the counters, paths, filters and folder marks along, and even
    // the folder mode given to the constructor.
    const auto copy = TExtensionList::CreateAssign(from);
    EXPECT_EQ(copy->SubDirMode, sdmFiles);
    EXPECT_EQ(copy->Include, from.Include);
    EXPECT_EQ(copy->ICount, 3);
    EXPECT_EQ(copy->IBytes, 33);
    EXPECT_EQ(copy->SSyncCount, 4u);
    EXPECT_EQ(copy->VPath, from.VPath);
    EXPECT_EQ(copy->FFilter.Filter(), QStringLiteral("*.txt"));
    EXPECT_EQ(copy->FFilter.Mode(), fmExclude);
    EXPECT_EQ(copy->Attributes, from.Attributes);
    EXPECT_EQ(copy->SizeLimits, from.SizeLimits);
    EXPECT_EQ(copy->DirMask, from.DirMask);
    EXPECT_EQ(copy->SubDirList, from.SubDirList);
    EXPECT_EQ(copy->TmPeriod, from.TmPeriod);
}

TEST(ExtensionList, SubDirListKeepsMarksAndComparesExactly)
{
    TSubDirList l;
    l.Add(QStringLiteral("/d/b/"), true);
    l.Add(QStringLiteral("/d/a"));
    l.Add(QStringLiteral("/d/A"));
    // The trailing slash is cut off before storing, so this is the same entry as the first one and
    // the count stays at 3. Case is significant: a and A are two folders.
    l.Add(QStringLiteral("/d/b"), true);
    EXPECT_EQ(l.Count(), 3);
    EXPECT_TRUE(l.Contains(QStringLiteral("/d/b/")));
    EXPECT_TRUE(l.Entries().at(QStringLiteral("/d/b")));
    // Adding a path again overwrites its mark, here from true to the default false.
    l.Add(QStringLiteral("/d/b"));
    EXPECT_FALSE(l.Entries().at(QStringLiteral("/d/b")));
    // Entries are sorted by character code, which puts A before a.
    EXPECT_EQ(l.Entries().begin()->first, QStringLiteral("/d/A"));
}

TEST(ExtensionList, PackedAttributeWord)
{
    const TAttributes a{amInclude, amExclude, amIgnore, amInclude};
    // Each attribute takes two bits in field order, with ignore as 0, include as 1 and exclude as
    // 2. Here that gives 1 + 8 + 64 = 73.
    EXPECT_EQ(PackAttributes(a), 1 | 2 << 2 | 1 << 6);
    EXPECT_EQ(UnpackAttributes(PackAttributes(a)), a);
    // Every pair of bits holds 3, which is no mode, and each one falls back to the default.
    EXPECT_EQ(UnpackAttributes(0xFF), TAttributes());
}

TEST(ExtensionList, SummaryOfASelection)
{
    // Dates and sizes in the summary follow the default locale, so it is fixed for this test and
    // set back to the system's at the end.
    QLocale::setDefault(QLocale::c());
    TExtensionList plain(period(), sdmNormal);
    EXPECT_EQ(SelectionSummary(plain, true), QStringLiteral(" [all]"));

    TExtensionList l(period(), sdmNormal);
    // Three listed folders show as -3 because they are left out; with IncludeDirs set, the sign
    // becomes a plus.
    l.SubDirList.Add(QStringLiteral("/s/a"));
    l.SubDirList.Add(QStringLiteral("/s/b"));
    l.SubDirList.Add(QStringLiteral("/s/c"));
    l.TmPeriod.Mode = tmNewer;
    l.TmPeriod.TmRef = trCreate;
    TDateTime from = 0;
    ASSERT_TRUE(TryEncodeDateTime(2024, 3, 1, 0, 0, 0, 0, from));
    l.TmPeriod.Dat1 = from;
    l.FFilter.SetFilter(QStringLiteral("*.doc"));
    l.FFilter.SetMode(fmInclude);
    l.Attributes.Archive = amInclude;
    l.SizeLimits.Mode = szSmaller;
    l.SizeLimits.MaxSize = 1000;
    l.InclMode = buInclude;
    const QString date = QLocale().toString(QDate(2024, 3, 1), QLocale::ShortFormat);
    EXPECT_EQ(SelectionSummary(l, true),
              QStringLiteral(" [-3] [from %1[C], only *.doc [+a] <1000 B] [I]").arg(date));

    TExtensionList f(period(), sdmNormal);
    f.FFilter.SetFilter(QStringLiteral("abcdef.txt|ghijkl.txt|mnop.txt")); // 30 characters
    f.FFilter.SetMode(fmExclude);
    f.IncludeDirs = true;
    addTypes(f.Exclude, {"TMP"});
    // With the flag set, a long name filter is cut to 25 characters and two dots follow. Without
    // it, all 30 characters appear.
    EXPECT_EQ(SelectionSummary(f, true), QStringLiteral(" [+0] [all except abcdef.txt|ghijkl.txt|mno..] [E]"));
    EXPECT_EQ(SelectionSummary(f, false),
              QStringLiteral(" [+0] [all except abcdef.txt|ghijkl.txt|mnop.txt] [E]"));

    TExtensionList days(period(), sdmFiles);
    days.TmPeriod.Mode = tmLastDays;
    days.TmPeriod.Days = 1;
    days.TmPeriod.TmRef = trBoth;
    days.SizeLimits = TSizeLimits{szBetween, 100, 200};
    days.FFilter.SetRegular(true);
    days.FFilter.SetFilter(QStringLiteral("^a"));
    days.FFilter.SetMode(fmInclude);
    // A regular expression is marked with R: and followed by two dots even when nothing is
    // shortened. [B] stands for the time reference trBoth, [F] for the mode sdmFiles.
    EXPECT_EQ(SelectionSummary(days, false),
              QStringLiteral(" [F] [not older than 1 day[B], only R:^a.. 100 B..200 B]"));
    QLocale::setDefault(QLocale::system());
}

TEST(ExtensionList, DeferredSelectionRebuildRunsInTheReceiversThread)
{
    QObject receiver;
    int shown = -1;
    Qt::HANDLE thread = nullptr;
    QEventLoop loop;
    // The worker starts itself. Its callback is delivered as an event to the receiver's thread, so
    // it cannot run before loop.exec() and the quit() cannot come too early. The captured locals
    // stay valid because exec() waits for the callback.
    QPointer<TBuildExtListThread> worker = new TBuildExtListThread(4, &receiver, [&](int index) {
        shown = index;
        thread = QThread::currentThreadId();
        loop.quit();
    });
    loop.exec();
    EXPECT_EQ(shown, 4);
    EXPECT_EQ(thread, QThread::currentThreadId());
    // The thread deletes itself once it has finished.
    for (int i = 0; worker && i < 2000; ++i) {
        QCoreApplication::processEvents();
        // Outside a running event loop, processEvents() may leave deferred deletions queued, so
        // they are sent explicitly. The QPointer turns null once the worker is gone; the loop
        // gives up after about 10 seconds.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    EXPECT_TRUE(worker.isNull());
}
