/*
 * Checks how the details about a backup task are gathered from its task file and from the
 * automatic slots in the program's ini. Most tests write a small task file into a temporary folder
 * with kvtest::writeTaskFile, read it with ReadStartTaskInfo and compare texts and icon flags. The
 * slot lookup is passed to that call as a function, so it can be faked or left empty, while
 * FindAutoTaskSlot is tested separately on an ini file written here.
 */
#include "shell/StartTaskInfo.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/KvUtils.h"

#include <QTemporaryDir>

#include "shell/tests/TaskFileFixture.h"

#include <gtest/gtest.h>

#include <map>

using namespace kv;

TEST(StartTaskInfo, notesAreParsedAsCommaTextOrShownAsWritten)
{
    // "#" is the quote character of the stored text, and "##" inside quotes is one literal quote.
    // Text that does not parse cleanly, such as one with blanks between words outside quotes or
    // with an unclosed quote, stays a single line in which each "#" is shown as a double quote.
    // Blanks around a comma are harmless, and a trailing comma yields an empty last line.
    const struct {
        const char *stored;
        QStringList lines;
    } rows[] = {
        {"#first line#,#second, with  blanks#", {"first line", "second, with  blanks"}},
        {"two words", {"two words"}},
        {"Daily backup, photos and music", {"Daily backup, photos and music"}},
        {"First,#quoted# line", {"First,\"quoted\" line"}},
        {"#open quote", {"\"open quote"}},
        {"  a , b ", {"a", "b"}},
        {"a,", {"a", ""}},
        {"#say ##hi###", {"say \"hi\""}},
        {"", {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(NoteLines(QString::fromUtf8(row.stored)), row.lines);
    }
}

TEST(StartTaskInfo, modeIconFromCompressionAndEncryption)
{
    QTemporaryDir dir;
    // Encryption counts for the values 1 and 2 alike, and combined with compression it gets an
    // icon and hint of its own.
    const struct {
        const char *compress;
        const char *encrypt;
        TModeIcon icon;
        const char *hint;
    } rows[] = {
        {"1", "0", TModeIcon::Compress, "Compress files"},
        {"0", "0", TModeIcon::None, ""},
        {"0", "2", TModeIcon::Crypt, "Encrypt files"},
        {"1", "1", TModeIcon::CompCrypt, "Encrypt and compress files"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.compress) + "/" + row.encrypt);
        // Every row writes both keys, so the reused file t.buj carries nothing over from the row
        // before.
        const QString file = kvtest::writeTaskFile(dir, "t.buj", {{"Compress", row.compress}, {"Encrypt", row.encrypt}});
        const TStartTaskInfo info = ReadStartTaskInfo(file, {});
        EXPECT_TRUE(info.Exists);
        EXPECT_EQ(info.Mode, row.icon);
        EXPECT_EQ(info.ModeHint, row.hint);
    }
}

TEST(StartTaskInfo, zipNamePlaceholderAndDestination)
{
    QTemporaryDir dir;
    // Without the key ZipName a default name with ".zip" is filled in. A key that is present but
    // empty means something else: the destination is then shown as the bare folder.
    const QString noName = kvtest::writeTaskFile(dir, "a.buj", {{"DestMode", "4"}, {"Destination", "/media/usb/Backup/"}});
    EXPECT_EQ(ReadStartTaskInfo(noName, {}).Destination, "/media/usb/Backup/" + DefaultZipName() + ".zip");
    const QString emptyName = kvtest::writeTaskFile(dir, "b.buj", {{"DestMode", "4"}, {"Destination", "/media/usb/Backup/"}, {"ZipName", ""}});
    EXPECT_EQ(ReadStartTaskInfo(emptyName, {}).Destination, "/media/usb/Backup/");
    // The missing slash is added between folder and name, and a name that already ends in ".zip"
    // does not get a second one.
    const QString named = kvtest::writeTaskFile(dir, "c.buj", {{"DestMode", "5"}, {"Destination", "/media/usb/Backup"}, {"ZipName", "Docs.zip"}});
    EXPECT_EQ(ReadStartTaskInfo(named, {}).Destination, "/media/usb/Backup/Docs.zip");
    // With DestMode 1 the destination is a folder, so the ZipName "x" must not show up in it.
    const QString folders = kvtest::writeTaskFile(dir, "d.buj", {{"DestMode", "1"}, {"Destination", "/srv/backup/"}, {"ZipName", "x"}});
    const TStartTaskInfo info = ReadStartTaskInfo(folders, {});
    EXPECT_EQ(info.Destination, "/srv/backup/");
    EXPECT_TRUE(info.Method.startsWith("Method: "));
    EXPECT_TRUE(info.DestinationHint.startsWith("Directories to be backed up:\r\n"));
    // A task that has no LastBackup key gives an empty text, not a label without a date.
    EXPECT_TRUE(info.LastBackup.isEmpty());
}

TEST(StartTaskInfo, iconsFromTheTaskAndTheSlots)
{
    QTemporaryDir dir;
    const QString file = kvtest::writeTaskFile(dir, "Docs.buj", {{"PostWait", QString::number(0x2001)}, {"SendMail", "1"}, {"BakFiles", "1"},
                                                    {"LastBackup", "12.12.2026 18:00"}});
    // The first function stands in for the slot lookup, and its text ends up in AutoHint. The
    // plain task below passes no functions and must manage without them.
    const TStartTaskInfo info = ReadStartTaskInfo(file, [](const QString &) { return TAutoSlotInfo{2, true, "daily at 18:00"}; },
                                                  [](const QString &) { return true; });
    EXPECT_TRUE(info.Exec);
    EXPECT_TRUE(info.Mail);
    EXPECT_TRUE(info.Sec);
    EXPECT_TRUE(info.Sched);
    ASSERT_TRUE(info.Auto);
    EXPECT_EQ(info.AutoHint, "Time schedule for backup: daily at 18:00");
    EXPECT_EQ(info.LastBackup, "Last backed up: 12.12.2026 18:00");

    const QString plain = kvtest::writeTaskFile(dir, "Plain.buj", std::map<QString, QString>{{"PreWait", "1"}});
    const TStartTaskInfo none = ReadStartTaskInfo(plain, {});
    EXPECT_FALSE(none.Exec || none.Mail || none.Sec || none.Sched || none.Auto);
    // A missing file is reported through Exists and is not an error.
    EXPECT_FALSE(ReadStartTaskInfo(dir.filePath("missing.buj"), {}).Exists);
}

TEST(StartTaskInfo, slotsOfTheProgramIniBelowSixteen)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("Kelvex.ini");
    {
        auto file = TUnicodeIniFile::CreateForWrite(ini);
        // A count above 16 shows that the limit lies in the lookup itself: slot 16 stays unfound
        // although TaskCount would cover it.
        file->WriteInteger("Config", "TaskCount", 20);
        file->WriteString("AutoTask2", "Name", "/home/u/Kelvex/Docs.buj");
        file->WriteInteger("AutoTask2", "Mode", 3);
        file->WriteString("AutoTask16", "Name", "/home/u/Kelvex/Late.buj");
        ASSERT_FALSE(file->Close().failed());
    }
    // Differs from the stored path in upper and lower case only, and must still match.
    const std::optional<TAutoSlotInfo> slot = FindAutoTaskSlot(ini, "/HOME/u/kelvex/docs.buj");
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->Index, 2);
    EXPECT_TRUE(slot->Active);
    EXPECT_FALSE(FindAutoTaskSlot(ini, "/home/u/Kelvex/Late.buj")) << "slot 16 is beyond the slots";
    // A missing ini file simply means that no slot was found.
    EXPECT_FALSE(FindAutoTaskSlot(dir.filePath("none.ini"), "/home/u/Kelvex/Docs.buj"));
}
