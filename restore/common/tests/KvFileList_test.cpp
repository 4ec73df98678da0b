/*
 * Exercises the transfer list through its public methods, with a fresh list in each test, or in
 * each pass where types are looped over. Entries are added with made-up paths and then read back
 * by index, so no file is touched. The checks cover what each change must leave alone as well as
 * what it sets, since the runs and the confirmation list work on the same entries.
 */
#include "restore/common/KvFileList.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Time stamps count in days, so an hour is 1/24 and any whole number serves as a base day.
constexpr TDateTime kDay = 46000.0;
constexpr TDateTime kHour = 1.0 / 24;

TEST(KvFileList, ZipFileIsStoredAsFileFromZipOtherTypesAsPassed)
{
    // Walks the whole enumeration by number, which relies on ftRoot staying its first value and
    // ftNone its last.
    for (int T = ftRoot; T <= ftNone; ++T) {
        SCOPED_TRACE(T);
        TFileTransferList List;
        const int I = List.AddItem("x", TFileType(T), "src", "/d/x", kDay, 0);
        EXPECT_EQ(List.FileType(I), T == ftZipFile ? ftFile : TFileType(T));
        EXPECT_EQ(List.FileTransferInfo(I).FromZip, T == ftZipFile);
    }
}

TEST(KvFileList, NameIsTheFilePartOfTheDestination)
{
    TFileTransferList List;
    const int WithDest = List.AddItem("a.txt", ftFile, "/b/a.txt", "/home/u/Data/a.txt", kDay, 0);
    // This overload takes the size before the attributes: 7 is the FSize checked below and 0 is
    // the attribute value.
    const int NoDest = List.AddItem("a.txt", ftFile, "/b/a.txt", kDay, 7, 0);
    EXPECT_EQ(List.FileTransferInfo(WithDest).FName, "a.txt");
    EXPECT_EQ(List.FileTransferInfo(NoDest).FName, "");
    EXPECT_EQ(List.FileTransferInfo(NoDest).FDest, "");
    EXPECT_EQ(List.FileTransferInfo(NoDest).FSize, 7);
}

TEST(KvFileList, IndexesOutsideTheListReadTheSentinelAndIgnoreWrites)
{
    TFileTransferList List;
    List.AddAndSelectItem("a", ftFile, "/s/a", "/d/a", kDay, 0);
    // With one entry in the list, these are the nearest indexes outside it on either side.
    for (int I : {-1, 1}) {
        SCOPED_TRACE(I);
        // Addresses are compared, to show that the sentinel itself is returned and not an equal
        // copy.
        EXPECT_EQ(&List.FileTransferInfo(I), &List.NoItem);
        EXPECT_EQ(List.FileTransferInfo(I).FType, ftNone);
        EXPECT_TRUE(List.FileTransferInfo(I).FSource.isEmpty());
        EXPECT_TRUE(List.FileTransferInfo(I).FDest.isEmpty());
        EXPECT_EQ(List.FileType(I), ftNone);
        EXPECT_FALSE(List.Selected(I));
        List.SetFileType(I, ftDir);
        List.SetSelected(I, true);
        // Read again after the writes: a setter that reached the sentinel would show here, and
        // would spoil later reads outside the list.
        EXPECT_EQ(List.FileType(I), ftNone);
        EXPECT_FALSE(List.Selected(I));
        EXPECT_EQ(List.Item(I), nullptr);
        List.RemoveEntry(I);
        List.UpdateItem(I, "z", kDay + 1, 0, 0, 0, 0, false, false, false);
        List.SetError(I, "err");
    }
    EXPECT_EQ(List.Count(), 1);
    EXPECT_TRUE(List.Selected(0));
    // The sentinel carries the time at which the list was made.
    EXPECT_GT(List.NoItem.FTimeStamp, 0);
}

TEST(KvFileList, UpdateItemKeepsTheNewestVersion)
{
    TFileTransferList List;
    const int I = List.AddAndSelectItem("a", ftFile, "/old/a", "/d/a", kDay, 1);
    // The same stamp is not later, so none of the new values may be taken over.
    List.UpdateItem(I, "/same/a", kDay, 2, 3, 4, 5, true, true, true);
    EXPECT_EQ(List.FileTransferInfo(I).FSource, "/old/a");
    EXPECT_EQ(List.FileTransferInfo(I).FAttr, 1);
    EXPECT_FALSE(List.FileTransferInfo(I).Compressed);

    // One hour later the update counts; the different numbers 2 to 5 would reveal values that
    // landed in the wrong field.
    List.UpdateItem(I, "/new/a", kDay + kHour, 2, 3, 4, 5, true, true, true);
    const TFileTransferInfo &Info = List.FileTransferInfo(I);
    EXPECT_EQ(Info.FSource, "/new/a");
    EXPECT_EQ(Info.FTimeStamp, kDay + kHour);
    EXPECT_EQ(Info.FAttr, 2);
    EXPECT_EQ(Info.DirIndex, 3);
    EXPECT_EQ(Info.USize, 4);
    EXPECT_EQ(Info.FSize, 5);
    EXPECT_TRUE(Info.Compressed && Info.ZipCompressed && Info.Encrypted);
    // From here on come the fields that an update must not touch, among them the selection made
    // when the entry was added.
    EXPECT_EQ(Info.FType, ftFile);
    EXPECT_EQ(Info.FName, "a");
    EXPECT_EQ(Info.FDest, "/d/a");
    EXPECT_TRUE(Info.IsSelected);
    EXPECT_FALSE(Info.FromZip);
}

TEST(KvFileList, SetErrorChangesTypeAndTextOnly)
{
    TFileTransferList List;
    const int I = List.AddItem("a", ftFile, "/s/a", "/d/a", kDay, 0);
    List.SetError(I, "broken");
    EXPECT_EQ(List.FileType(I), ftError);
    EXPECT_EQ(List.Strings(I), "broken");
    // The source survives, so an error line can still be traced to its file.
    EXPECT_EQ(List.FileTransferInfo(I).FSource, "/s/a");
    const int E = List.AddError("no access");
    EXPECT_EQ(List.FileType(E), ftError);
    EXPECT_EQ(List.Strings(E), "no access");
    // An added error line has stamp 0 and would therefore sort before dated entries.
    EXPECT_EQ(List.FileTransferInfo(E).FTimeStamp, 0);
}

TEST(KvFileList, SearchesBySourceAndDestination)
{
    TFileTransferList List;
    List.AddItem("a", ftFile, "/s/a", "/d/a", kDay, 0);
    List.AddItem("b", ftFile, "/s/b", "/d/b", kDay, 0);
    List.AddItem("B", ftFile, "/s/B", "/d/B", kDay, 0);
    // The entry sits at index 1, so limits 0 and 1 end before it and limit 2 is the first to reach
    // it.
    EXPECT_EQ(List.IndexOfSourceFile("/s/b", 0), -1);
    EXPECT_EQ(List.IndexOfSourceFile("/s/b", 1), -1);
    EXPECT_EQ(List.IndexOfSourceFile("/s/b", 2), 1);
    EXPECT_EQ(List.IndexOfSourceFile("/s/B", -1), 2);
    EXPECT_EQ(List.IndexOfSourceFile("/s/c", -1), -1);
    EXPECT_EQ(List.IndexOfDestFile("/d/B"), 2);
    // The list holds "/d/a" but not "/d/A", so a search that ignored case would wrongly give 0.
    EXPECT_EQ(List.IndexOfDestFile("/d/A"), -1);
    EXPECT_EQ(List.IndexOf("B"), 2);
}

TEST(KvFileList, SortsByDateAndBySize)
{
    TFileTransferList List;
    // Insertion order, date order and size order all differ, so each sort has to move entries. By
    // date the sizes run 50, 5, 10; by size 50, 10, 5.
    List.AddItem("ten", ftFile, "/s/1", kDay + 10 * kHour, 5, 0);
    List.AddItem("nine", ftFile, "/s/2", kDay + 9 * kHour, 50, 0);
    List.AddItem("eleven", ftFile, "/s/3", kDay + 11 * kHour, 10, 0);
    List.SortByDate();
    EXPECT_EQ(List.Strings(0), "nine");
    EXPECT_EQ(List.Strings(1), "ten");
    EXPECT_EQ(List.Strings(2), "eleven");
    List.SortBySize();
    EXPECT_EQ(List.FileTransferInfo(0).FSize, 50);
    EXPECT_EQ(List.FileTransferInfo(1).FSize, 10);
    EXPECT_EQ(List.FileTransferInfo(2).FSize, 5);
}

TEST(KvFileList, ClassifiesEntryTypes)
{
    // An empty folder counts as a folder only when the caller asks for it, while ftDir does so
    // with the flag off.
    EXPECT_FALSE(IsDirEntry(ftEmpty, false));
    EXPECT_TRUE(IsDirEntry(ftEmpty, true));
    EXPECT_TRUE(IsDirEntry(ftDir, false));
    EXPECT_FALSE(IsDirEntry(ftRoot, true));
    EXPECT_TRUE(IsFileEntry(ftLink));
    EXPECT_TRUE(IsFileEntry(ftFile));
    EXPECT_FALSE(IsFileEntry(ftZipName));
    EXPECT_FALSE(IsFileEntry(ftNone));
}

TEST(KvFileList, RemoveAndClearDropEntries)
{
    TFileTransferList List;
    List.AddItem("a", ftFile, "/s/a", "/d/a", kDay, 0);
    List.AddItem("b", ftFile, "/s/b", "/d/b", kDay, 0);
    List.RemoveEntry(0);
    EXPECT_EQ(List.Count(), 1);
    // The entry behind the removed one has moved up to index 0.
    EXPECT_EQ(List.Strings(0), "b");
    List.Clear();
    EXPECT_EQ(List.Count(), 0);
}

} // namespace
