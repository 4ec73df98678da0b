/*
 * Checks how INI files are loaded, edited and saved, mainly by comparing what ends up on disk down
 * to byte-order mark, line breaks and file mode. A typical test writes raw bytes into a temporary
 * folder, opens them through an INI object, edits the object and reads the file back. Objects
 * opened for writing save in Close() or, failing that, in their destructor, so the inner blocks
 * matter: the file may be read back only after the block has released the object. Failure tests
 * hand the object a FaultInjectingFileIo that makes a chosen operation fail, then check both the
 * reported code and the untouched file.
 */
#include "foundation/ini/IniFileUtils.h"

#include "foundation/files/FileUtils.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kv;

namespace {

// The mark is put in front by hand because QStringEncoder writes none unless asked to. "A" becomes
// the four bytes FF FE 41 00.
QByteArray utf16le(const QString &text)
{
    return QByteArray("\xFF\xFE") + QStringEncoder(QStringConverter::Utf16LE).encode(text);
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot stand in a
// function that returns one. A missing mark is therefore reported and decoding still goes on;
// sliced(2) needs at least two bytes.
QString iniText(const QByteArray &bytes)
{
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE")) << bytes.left(16).toHex().constData();
    return QStringDecoder(QStringConverter::Utf16LE).decode(QByteArrayView(bytes).sliced(2));
}

// GoogleTest builds a new fixture for each test, so each one starts with its own empty folder and
// file names cannot clash between tests. The folder goes away with the fixture.
class IniFileTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QStringList folderEntries() const
    {
        // Hidden files are listed too, so a leftover temporary file whose name starts with a dot
        // would also show up. QDir sorts by name by default, which fixes the order the expected
        // lists must have.
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(IniFileTest, NewFileWrittenAndReleasedHoldsExactlyTheMarkerSection)
{
    const QString file = path("new.ini");
    {
        auto ini = TUnicodeIniFile::CreateForWrite(file);
        // The returned IniWriteError converts to true when the save failed, so EXPECT_FALSE here
        // means that the file was written.
        EXPECT_FALSE(ini->Close());
    }
    EXPECT_EQ(kvtest::readFile(file), utf16le("[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n"));

    // Released without Close(): the destructor saves the same bytes.
    const QString second = path("second.ini");
    { auto ini = TUnicodeIniFile::CreateForWrite(second); }
    EXPECT_EQ(kvtest::readFile(second), utf16le("[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n"));
    EXPECT_EQ(folderEntries(), QStringList({"new.ini", "second.ini"})); // no temporary file left
}

TEST_F(IniFileTest, OlderEncodingsAreReadAndRewrittenAsUtf16)
{
    struct Row {
        const char *name;
        QByteArray bytes;
    };
    // The euro and trademark signs sit at 0x80 and 0x99 in Windows-1252, where Latin-1 has control
    // characters. A reader that took the old files for Latin-1 would pass on the umlaut and fail
    // on these two.
    const QString value = QStringLiteral("Gr\u00FC\u00DFe \u20AC \u2122");
    // The rows also differ in their line ends: CR LF, LF, none after the last line, and a lone CR.
    // The literal "\xDF" "e" is split because a hexadecimal escape swallows every hex digit that
    // follows, and e is one.
    const Row rows[] = {
        {"utf8-bom", QByteArray("\xEF\xBB\xBF") + "[Main]\r\nText=" + value.toUtf8() + "\r\n"},
        {"windows-1252", QByteArray("[Main]\nText=Gr\xFC\xDF" "e \x80 \x99\n")},
        {"utf16be", QByteArray("\xFE\xFF") + QStringEncoder(QStringConverter::Utf16BE).encode("[Main]\r\nText=" + value)},
        {"utf16le", utf16le("[Main]\rText=" + value)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString file = path(QString::fromLatin1(row.name) + ".ini");
        kvtest::writeFile(file, row.bytes);
        // The temporary reader is destroyed at the end of this statement, so it is gone before the
        // same file is opened for writing below.
        EXPECT_EQ(TUnicodeIniFile::CreateForRead(file)->ReadString("main", "text", "?"), value);
        {
            // Nothing is edited here, yet Close() must rewrite the file in the new encoding. The
            // marker section lands after [Main], since a section already in the file keeps its
            // place.
            auto ini = TUnicodeIniFile::CreateForWrite(file);
            ASSERT_FALSE(ini->Close());
        }
        EXPECT_EQ(kvtest::readFile(file),
                  utf16le("[Main]\r\nText=" + value + "\r\n\r\n[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n"));
    }
}

TEST_F(IniFileTest, ExistingEncodingValueIsKeptButFileIsSavedAsUtf16)
{
    const QString file = path("other.ini");
    kvtest::writeFile(file, "[Unicode]\r\nEncoding=cp1252\r\nProgram=Old\r\n[A]\r\nx=1\r\n");
    {
        auto ini = TUnicodeIniFile::CreateForWrite(file);
        // WriteProgramInfo stores its key in the Unicode section: Version=6.0 appears there behind
        // the existing Program line. The destructor does the saving, as there is no Close() in
        // this block.
        ini->WriteProgramInfo("Version", "6.0");
    }
    EXPECT_EQ(iniText(kvtest::readFile(file)),
              "[Unicode]\r\nEncoding=cp1252\r\nProgram=Old\r\nVersion=6.0\r\n\r\n[A]\r\nx=1\r\n\r\n");

    // A Unicode section without the key gets it added.
    kvtest::writeFile(file, "[unicode]\r\nProgram=Old\r\n");
    { auto ini = TUnicodeIniFile::CreateForWrite(file); }
    // The lower-case [unicode] is accepted as the marker section and keeps its spelling; a second
    // section named Unicode must not appear beside it.
    EXPECT_EQ(iniText(kvtest::readFile(file)), "[unicode]\r\nProgram=Old\r\nEncoding=UTF-16LE\r\n\r\n");
}

TEST_F(IniFileTest, ClearEntriesDropsOldSectionsAndPutsUnicodeFirst)
{
    const QString file = path("clear.ini");
    kvtest::writeFile(file, utf16le("[Old]\r\na=1\r\n[Unicode]\r\nEncoding=X\r\n"));
    {
        // Clearing drops the old marker section along with the rest, so its Encoding=X does not
        // survive, unlike an existing value in a file opened without clearing. The new marker
        // section must come before anything written afterwards.
        auto ini = TUnicodeIniFile::CreateForWrite(file, ClearEntries::Yes);
        ini->WriteString("New", "b", "2");
    }
    EXPECT_EQ(iniText(kvtest::readFile(file)), "[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n[New]\r\nb=2\r\n\r\n");
}

TEST_F(IniFileTest, IntegersAreReadAsDecimalOrHexadecimal)
{
    struct Row {
        const char *text;
        qint64 int64;
        int int32;
    };
    // No row contains the number -77, so getting it back proves that the text was refused and the
    // default used.
    const qint64 d64 = -77;
    const int d32 = -77;
    // Hexadecimal text may fill the whole width of the type and is then taken as its bit pattern:
    // $FFFFFFFF is 4294967295 as 64 bits but -1 as 32 bits. Decimal text gets no such treatment,
    // so 2147483648 yields the 32-bit default. Numbers too wide for the type also yield the
    // default instead of wrapping. The smallest int is spelled -2147483647 - 1 because the literal
    // 2147483648 does not fit an int.
    const Row rows[] = {
        {"0x1F", 31, 31},
        {"0X1f", 31, 31},
        {"$1F", 31, 31},
        {"0x", d64, d32},
        {"$", d64, d32},
        {"12abc", d64, d32},
        {"", d64, d32},
        {"-5", -5, -5},
        {"+7", 7, 7},
        {"-$10", -16, -16},
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", 2147483648LL, d32},
        {"-2147483648", -2147483648LL, -2147483647 - 1},
        {"$FFFFFFFF", 0xFFFFFFFFLL, -1},
        {"$FFFFFFFFFFFFFFFF", -1, d32},
        {"9223372036854775807", 9223372036854775807LL, d32},
        {"9223372036854775808", d64, d32},
        {"1 2", d64, d32},
    };
    const QString file = path("int.ini");
    QByteArray text = "[N]\r\n";
    // Each key is the letter k followed by the row's own text, so the loop below can rebuild the
    // name from the row.
    for (const Row &row : rows)
        text += QByteArray("k") + row.text + "=" + row.text + "\r\n";
    kvtest::writeFile(file, text);
    auto ini = TUnicodeIniFile::CreateForRead(file);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const QString key = QStringLiteral("k") + QString::fromLatin1(row.text);
        EXPECT_EQ(ini->ReadInt64("N", key, d64), row.int64);
        EXPECT_EQ(ini->ReadInteger("N", key, d32), row.int32);
    }
    // A number other than zero reads as true, here 0x1F, which is 31. Text that is no number and a
    // key that is missing both fall back to the default, false in one call and true in the other.
    EXPECT_TRUE(ini->ReadBool("N", "k0x1F", false));
    EXPECT_FALSE(ini->ReadBool("N", "k0x", false));
    EXPECT_TRUE(ini->ReadBool("N", "missing", true));
}

TEST_F(IniFileTest, CountsNeverExceedWhatTheFileHolds)
{
    TMemIniFile ini(path(QStringLiteral("counts.ini")));
    // LoadFromData fills the object straight from bytes, so the file named in the constructor need
    // not exist.
    ini.LoadFromData("[List]\nCount=2147483647\nItem0=a\nItem1=b\n[Neg]\nCount=-3\n[Few]\nCount=1\nItem0=a\n");
    // [List] holds three lines, the Count line included, so the claimed 2147483647 is cut to 3. A
    // caller that loops up to the returned count therefore cannot be kept busy by a huge number in
    // the file; a negative count becomes 0.
    EXPECT_EQ(ini.ReadCount(QStringLiteral("List"), QStringLiteral("Count")), 3);
    EXPECT_EQ(ini.ReadCount(QStringLiteral("Neg"), QStringLiteral("Count")), 0);
    EXPECT_EQ(ini.ReadCount(QStringLiteral("Few"), QStringLiteral("Count")), 1);
    EXPECT_EQ(ini.ReadCount(QStringLiteral("Missing"), QStringLiteral("Count")), 0);
    // The file has three sections and [List] has three lines, so a limit taken from either gives
    // the same 3 here.
    EXPECT_EQ(ini.ReadSectionCount(QStringLiteral("List"), QStringLiteral("Count")), 3);
    EXPECT_EQ(ini.ReadSectionCount(QStringLiteral("Few"), QStringLiteral("Count")), 1);
}

TEST_F(IniFileTest, LinesAreTrimmedAndNamesCompareWithoutLetterCase)
{
    const QString file = path("case.ini");
    kvtest::writeFile(file, "stray=before any section\r\n"
                            "  [ Sec One ]  \r\n"
                            "\t  Key Name   =   Some Value  \r\n"
                            "; a comment\r\n"
                            "Empty=\r\n"
                            "=no key\r\n"
                            "flag line\r\n"
                            "dup=first\r\n"
                            "DUP=second\r\n"
                            "[SEC ONE]\r\n"
                            "late=merged\r\n");
    TMemIniFile ini(file);
    // [SEC ONE] differs from the first header only in case and blanks, so its lines join the first
    // section, whose spelling wins.
    EXPECT_EQ(ini.ReadSections(), QStringList({"Sec One"}));
    EXPECT_EQ(ini.ReadString("sec one", "KEY NAME", "?"), "Some Value");
    EXPECT_EQ(ini.ReadString("Sec One", "empty", "?"), "");
    EXPECT_EQ(ini.ReadString("Sec One", "", "?"), "no key");
    // A line without an equals sign has no value, so a lookup by its text gives the default. It is
    // still kept as a line: ReadSection leaves it out, ReadSectionValues shows it.
    EXPECT_EQ(ini.ReadString("Sec One", "flag line", "?"), "?");
    // With a name stored twice, a lookup finds the first line. Both lines stay in the section and
    // both are listed below.
    EXPECT_EQ(ini.ReadString("Sec One", "Dup", "?"), "first");
    EXPECT_EQ(ini.ReadString("Sec One", "late", "?"), "merged");
    EXPECT_EQ(ini.ReadString("Nope", "late", "?"), "?");
    // The stray line stood before the first header and belongs to no section, so it must not slip
    // into the one that follows.
    EXPECT_FALSE(ini.ValueExists("Sec One", "stray"));
    EXPECT_EQ(ini.ReadSection("sec one"), QStringList({"Key Name", "Empty", "", "dup", "DUP", "late"}));
    EXPECT_EQ(ini.ReadSectionValues("sec one"),
              QStringList({"Key Name=Some Value", "Empty=", "=no key", "flag line", "dup=first", "DUP=second",
                           "late=merged"}));
}

TEST_F(IniFileTest, UnknownLinesSurviveLoadAndSave)
{
    const QString file = path("keep.ini");
    kvtest::writeFile(file, utf16le("[Task]\r\nKnown=1\r\nFutureKey=x\r\nflag line\r\ndup=a\r\ndup=b\r\n"));
    {
        auto ini = TUnicodeIniFile::CreateForWrite(file);
        // The lookup ignores case and the line is changed in place: the file keeps the spelling
        // Known and the line's position, and only the value becomes 2.
        ini->WriteInteger("Task", "KNOWN", 2);
        // A write goes to the same line that a lookup finds, the first one. The second, dup=b, is
        // left as it was, so the saved file still holds two such lines.
        ini->WriteString("Task", "Dup", "c");
    }
    EXPECT_EQ(iniText(kvtest::readFile(file)),
              "[Task]\r\nKnown=2\r\nFutureKey=x\r\nflag line\r\ndup=c\r\ndup=b\r\n\r\n"
              "[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n");
}

TEST_F(IniFileTest, WritingEditsDeletingAndErasing)
{
    const QString file = path("edit.ini");
    {
        auto ini = TUnicodeIniFile::CreateForWrite(file);
        ini->WriteString("A", "one", "1");
        ini->WriteBool("A", "yes", true);
        ini->WriteBool("A", "no", false);
        // This number does not fit into 32 bits, so it would come back changed if writing or
        // reading went through an int.
        ini->WriteInt64("A", "big", -9000000000LL);
        ini->WriteString("B", "x", "y");
        ini->WriteString("C", "gone", "soon");
        // Erasing the values leaves an empty [B] behind, while EraseSection takes the header away
        // too. The checks on SectionExists and the saved text below depend on this difference.
        ini->EraseSectionValues("B");
        ini->EraseSection("c");
        ini->DeleteKey("A", "ONE");
        // Deleting a key that is not there must pass quietly and leave the other lines alone.
        ini->DeleteKey("A", "absent");
        EXPECT_EQ(ini->ReadString("B", "x", "default"), "default");
        EXPECT_TRUE(ini->SectionExists("b"));
        EXPECT_FALSE(ini->SectionExists("C"));
        EXPECT_EQ(ini->ReadInt64("A", "big", 0), -9000000000LL);
    }
    EXPECT_EQ(iniText(kvtest::readFile(file)),
              "[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n[A]\r\nyes=1\r\nno=0\r\nbig=-9000000000\r\n\r\n[B]\r\n\r\n");
}

TEST_F(IniFileTest, LineBreaksInWrittenTextCannotAddSectionsOrKeys)
{
    const QString file = path("inject.ini");
    {
        auto ini = TUnicodeIniFile::CreateForWrite(file);
        // Written as it is, this value would load again as a new section Evil with a key Run. The
        // write must throw instead, and the same holds for line breaks in section and key names.
        EXPECT_THROW(ini->WriteString("Mail", "Subject", "hi\r\n[Evil]\r\nRun=rm -rf"), EInOutError);
        EXPECT_THROW(ini->WriteString("Mail\n[X]", "k", "v"), EInOutError);
        EXPECT_THROW(ini->WriteString("Mail", "k\nj", "v"), EInOutError);
    }
    TMemIniFile ini(file);
    // The destructor has saved the file after the three refused writes. Only the marker section is
    // there, so a refused write must not leave even an empty [Mail] behind.
    EXPECT_EQ(ini.ReadSections(), QStringList({"Unicode"}));
}

TEST_F(IniFileTest, ValuesRoundTripWithTheirBlanksAndUnstorableKeysAreRefused)
{
    const QString file = path("round.ini");
    // Loading trims the blanks around a value, so these texts survive only if the writer stores
    // them in a form that protects their ends. Texts that already carry quotes are included
    // because they must come back with their own quotes, neither losing a pair nor gaining one.
    const QStringList values = {
        " /home/u/leading blank",
        "/home/u/trailing blank ",
        "\tboth\t",
        " ",
        "\"quoted\"",
        "\" quoted with blanks \"",
        "\"\" \"\"",
        "\"",
        "a = b ; c",
        "",
    };
    {
        auto ini = TUnicodeIniFile::CreateForWrite(file);
        for (int i = 0; i < values.size(); ++i)
            ini->WriteString("Paths", QStringLiteral("P%1").arg(i), values[i]);
        // These names would not load again as themselves: a=b would be cut at its equals sign,
        // ;comment would be dropped as a comment, and blanks at the ends would be trimmed away.
        // They are refused when written, before they can reach the file.
        for (const QString key : {"a=b", ";comment", "[section", " blank", "blank ", ""}) {
            SCOPED_TRACE(key.toStdString());
            EXPECT_THROW(ini->WriteString("Paths", key, "x"), EInOutError);
        }
        EXPECT_THROW(ini->WriteString(" Paths", "k", "x"), EInOutError);
        // The refusals above leave the object usable: the valid values written before them are
        // still saved without an error.
        EXPECT_EQ(ini->Close().code, 0);
    }
    TMemIniFile ini(file);
    // An equal count shows that none of the refused keys left a line in the section.
    EXPECT_EQ(ini.ReadSection("Paths").size(), values.size());
    for (int i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i].toStdString());
        EXPECT_EQ(ini.ReadString("Paths", QStringLiteral("P%1").arg(i), "missing"), values[i]);
    }
    // A file written before keeps reading as it did: quotes without blanks inside stay.
    ini.LoadFromData("[Old]\r\nCmd=\"/usr/bin/prog\" -x \"y\"\r\nQ=\"q\"\r\n");
    // The value starts and ends with a quote, but the two belong to different pairs. Taking them
    // off as if they enclosed the whole text would leave /usr/bin/prog" -x "y and break the
    // command.
    EXPECT_EQ(ini.ReadString("Old", "Cmd", ""), "\"/usr/bin/prog\" -x \"y\"");
    EXPECT_EQ(ini.ReadString("Old", "Q", ""), "\"q\"");
}

TEST_F(IniFileTest, LinesTheModelDropsAreCounted)
{
    TMemIniFile ini(path("none.ini"));
    ini.LoadFromData("[A]\r\nK=1\r\n\r\nno value\r\n");
    // Blank lines and lines without a value do not count as dropped: the first carry nothing and
    // the second are kept in the section.
    EXPECT_EQ(ini.DroppedLines(), 0);
    ini.LoadFromData("; written by hand\r\nstray=1\r\n[A]\r\n  ; a comment\r\nK=1\r\n");
    // The three are the comment on top, the key before the first section and the indented comment
    // inside [A].
    EXPECT_EQ(ini.DroppedLines(), 3);
    EXPECT_EQ(ini.ReadString("A", "K", ""), "1");
}

TEST_F(IniFileTest, FailureWhileFillingKeepsTheSavedFile)
{
    const QString file = path("task.ini");
    {
        auto ini = TUnicodeIniFile::CreateForWrite(file);
        ini->WriteString("Task", "Name", "complete");
        ini->WriteString("Task", "Dirs", "12");
    }
    const QByteArray good = kvtest::readFile(file);
    try {
        // Clearing empties the object in memory; the file on disk must stay as it is until a save
        // succeeds.
        auto ini = TUnicodeIniFile::CreateForWrite(file, ClearEntries::Yes);
        ini->WriteString("Task", "Name", "half");
        // The exception destroys the object while the stack unwinds. Its destructor has to tell
        // this from a normal end of the block and skip the save, or the file would be left with
        // Name=half and without Dirs.
        throw std::runtime_error("filling failed");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(kvtest::readFile(file), good);
    EXPECT_EQ(folderEntries(), QStringList({"task.ini"}));
}

TEST_F(IniFileTest, ReadOnlyObjectNeverWrites)
{
    const QString file = path("ro.ini");
    const QByteArray original = "[A]\r\nk=v\r\n";
    kvtest::writeFile(file, original);
    {
        auto ini = TUnicodeIniFile::CreateForRead(file);
        EXPECT_TRUE(ini->ReadOnly());
        // Writing to a read-only object is no error: the call does not throw and Close() reports
        // success, but nothing reaches the disk.
        ini->WriteString("A", "k", "changed");
        EXPECT_FALSE(ini->Close());
    }
    EXPECT_EQ(kvtest::readFile(file), original);

    { auto ini = TUnicodeIniFile::CreateForRead(path("missing.ini")); }
    EXPECT_FALSE(QFile::exists(path("missing.ini")));
}

TEST_F(IniFileTest, SavingIntoMissingFolderReportsTheWriteError)
{
    const QString file = path("no/such/folder/x.ini");
    // Opening does not complain about the missing folder, because a file that is not there yet
    // counts as new. The error shows up when the save is tried.
    auto ini = TUnicodeIniFile::CreateForWrite(file);
    const IniWriteError error = ini->Close();
    EXPECT_TRUE(error);
    EXPECT_NE(error.code, ERROR_SUCCESS);
    EXPECT_EQ(error.message, QStringLiteral("Error writing to \"%1\"").arg(file));
    // The object is closed: a second close and the destructor do nothing more.
    EXPECT_FALSE(ini->Close());

    // The one-shot routine opens, changes and saves within a single call, so it hands back the
    // write error directly, with the same code and text as Close().
    const IniWriteError oneShot = WriteIniString(file, "A", "k", "v");
    EXPECT_EQ(oneShot.code, error.code);
    EXPECT_EQ(oneShot.message, error.message);
}

TEST_F(IniFileTest, FailedSaveLeavesOldFileWholeAndNoTemporaryFile)
{
    struct Row {
        const char *name;
        FaultInjectingFileIo::Op op;
        int code;
    };
    // The rows fail a save at each of its steps: creating the temporary file, writing it, flushing
    // it and renaming it over the old one. The old file must stay whole up to the rename, and the
    // temporary file must be gone after a failure.
    const Row rows[] = {
        {"disk full on write", FaultInjectingFileIo::Op::Write, ERROR_DISK_FULL},
        {"flush fails", FaultInjectingFileIo::Op::Sync, ERROR_IO_DEVICE},
        {"rename refused", FaultInjectingFileIo::Op::Rename, ERROR_ACCESS_DENIED},
        {"create refused", FaultInjectingFileIo::Op::Open, ERROR_ACCESS_DENIED},
    };
    const QString file = path("settings.ini");
    const QByteArray original = utf16le("[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n[Main]\r\nKey=old\r\n\r\n");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        kvtest::writeFile(file, original);
        // Declared before the INI object so that it outlives it: locals are destroyed in reverse
        // order, and the object's destructor still runs at the end of this pass.
        FaultInjectingFileIo io;
        // Open #1 is the load; the save's open is #2.
        io.failOn(row.op, row.op == FaultInjectingFileIo::Op::Open ? 2 : 1, row.code);
        TUnicodeIniFile ini(file, TUnicodeIniFile::Access::Write, ClearEntries::No, io);
        // 100,000 characters make 200,000 bytes in UTF-16, far more than the old file holds, so
        // anything written over it in place could not go unnoticed.
        ini.WriteString("Main", "Key", QString(100000, u'n'));
        const IniWriteError error = ini.Close();
        EXPECT_EQ(error.code, row.code);
        EXPECT_EQ(error.message, QStringLiteral("Error writing to \"%1\"").arg(file));
        EXPECT_EQ(kvtest::readFile(file), original);
        EXPECT_EQ(folderEntries(), QStringList({"settings.ini"}));
    }
}

// Settings and task files hold passwords: a save leaves them readable by their owner only, also
// a new file under a umask that lets everyone read, a file replaced through a link, and an old
// file that others could read. A read-only file stays read-only.
TEST_F(IniFileTest, SavedFilesAreReadableByTheirOwnerOnly)
{
    struct Row {
        const char *name;
        int before;   // mode of the existing file; -1: none
        bool throughLink;
        unsigned after;
    };
    // The 0400 row still expects a successful save. Replacing a file by renaming needs write
    // permission on its folder, not on the file itself.
    const Row rows[] = {
        {"new file", -1, false, 0600},
        {"readable by all", 0644, false, 0600},
        {"writable by all", 0666, false, 0600},
        {"group only", 0640, false, 0600},
        {"read-only for its owner", 0400, false, 0400},
        {"readable by all, through a link", 0644, true, 0600},
    };
    // stat() follows links, so a link yields the mode of the file behind it. The structure starts
    // out zeroed, so a failed call gives mode 0, which matches no expected value.
    const auto modeOf = [](const QString &file) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0) << qPrintable(file);
        return unsigned(st.st_mode & 07777);
    };
    // A umask that lets everyone read what is created; restored also when an assertion ends the
    // test early.
    struct OpenUmask {
        // umask() sets the new mask and returns the old one. The mask belongs to the whole
        // process, so it would otherwise carry over into later tests. With a mask of 0 the system
        // removes no permission bits, so the expected 0600 has to come from the saving code.
        mode_t old = ::umask(0);
        ~OpenUmask() { ::umask(old); }
    } openUmask;
    using Writer = std::function<bool(const QString &)>;
    // Each entry reaches the save by another way: Close(), UpdateFile() and the one-shot routine.
    // They return true when no error was reported.
    const std::pair<const char *, Writer> writers[] = {
        {"TUnicodeIniFile", [](const QString &f) { return !TUnicodeIniFile::CreateForWrite(f)->Close().failed(); }},
        {"TMemIniFile", [](const QString &f) {
             TMemIniFile ini(f);
             ini.WriteString("Ftp", "Password", "x");
             return !ini.UpdateFile().failed();
         }},
        {"one-shot routine", [](const QString &f) { return !WriteIniString(f, "Mail", "Password", "x").failed(); }},
    };
    int n = 0;
    for (const auto &[writerName, write] : writers) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(writerName) + ": " + row.name);
            // The counter gives each of the 18 combinations of writer and row its own file, so a
            // mode set in one pass cannot affect the next.
            const QString file = path(QStringLiteral("task%1.buj").arg(++n));
            if (row.before >= 0) {
                kvtest::writeFile(file, utf16le("[Ftp]\r\nPassword=old\r\n"));
                // chmod() is not subject to the umask, so the file has exactly the mode of the row
                // whatever writeFile created it with.
                ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode_t(row.before)), 0);
            }
            const QString written = row.throughLink ? file + QStringLiteral(".lnk") : file;
            if (row.throughLink) {
                ASSERT_TRUE(QFile::link(file, written));
            }
            EXPECT_TRUE(write(written));
            EXPECT_EQ(modeOf(file), row.after);
            // The save must replace the file behind the link. Renaming over the link itself would
            // turn it into a plain file and leave the old text, with its old mode, at the target.
            EXPECT_EQ(QFileInfo(written).isSymLink(), row.throughLink);
        }
    }
}

TEST_F(IniFileTest, UnreadableFileIsNeverOverwrittenWithWhatLittleWasRead)
{
    const QString file = path("locked.ini");
    const QByteArray original = utf16le("[Main]\r\nKey=precious\r\n");
    kvtest::writeFile(file, original);
    FaultInjectingFileIo io;
    io.failOn(FaultInjectingFileIo::Op::Read, 1, ERROR_IO_DEVICE);
    {
        TUnicodeIniFile ini(file, TUnicodeIniFile::Access::Write, ClearEntries::No, io);
        EXPECT_EQ(ini.LoadError(), ERROR_IO_DEVICE);
        EXPECT_EQ(ini.ReadString("Main", "Key", "none"), "none");
        // Close() refuses to save and returns the error of the load. The object is empty at this
        // point, so saving it would replace the user's settings with little more than the marker
        // section.
        EXPECT_EQ(ini.Close().code, ERROR_IO_DEVICE);
    }
    EXPECT_EQ(kvtest::readFile(file), original);

    // Clearing does not need the old content, so that save goes ahead.
    FaultInjectingFileIo io2;
    io2.failOn(FaultInjectingFileIo::Op::Read, 1, ERROR_IO_DEVICE);
    {
        TUnicodeIniFile ini(file, TUnicodeIniFile::Access::Write, ClearEntries::Yes, io2);
        EXPECT_FALSE(ini.Close());
    }
    EXPECT_EQ(kvtest::readFile(file), utf16le("[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n"));
}

// A file or folder not there yet is a new, empty file; any other failure to open or read it is
// kept as the load error, with nothing loaded.
TEST_F(IniFileTest, MissingFileLoadsAsNewAndOtherOpenFailuresAreKept)
{
    kvtest::writeFile(path("present.ini"), utf16le("[Main]\r\nKey=value\r\n"));
    QDir(m_dir.path()).mkdir("folder.ini");
    // A pipe without a writer: its open would wait for one, its read would never end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.ini")).constData(), 0600), 0);
    // The two kinds of failure are told apart by openFailure: a code other than 0 is injected into
    // the first open, which is the load, while 0 lets the real file decide.
    struct Row {
        const char *name;
        const char *file;
        int openFailure;  // the load's open fails with it; 0: the real outcome
        bool loadError;
        const char *value;
    };
    const Row rows[] = {
        {"missing file", "absent.ini", 0, false, "none"},
        {"missing folder", "absent/absent.ini", 0, false, "none"},
        {"present file", "present.ini", 0, false, "value"},
        {"open refused", "present.ini", ERROR_ACCESS_DENIED, true, "none"},
        {"a folder of that name", "folder.ini", 0, true, "none"},
        {"a pipe of that name", "pipe.ini", 0, true, "none"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FaultInjectingFileIo io;
        if (row.openFailure)
            io.failOn(FaultInjectingFileIo::Op::Open, 1, row.openFailure);
        const TMemIniFile ini(path(row.file), io);
        // For the folder and the pipe only the presence of an error is checked, not its number.
        // The exact code is compared below just for the injected failure.
        EXPECT_EQ(ini.LoadError() != 0, row.loadError) << ini.LoadError();
        if (row.openFailure) {
            EXPECT_EQ(ini.LoadError(), row.openFailure);
        }
        EXPECT_EQ(ini.ReadString("Main", "Key", "none"), row.value);
    }
}

TEST_F(IniFileTest, ShortReadsStillLoadTheWholeFile)
{
    const QString file = path("short.ini");
    QString text = "[Big]\r\n";
    for (int i = 0; i < 2000; ++i)
        text += QStringLiteral("Key%1=Value %1\r\n").arg(i);
    kvtest::writeFile(file, utf16le(text));
    FaultInjectingFileIo io;
    // Seven is odd, so reads end in the middle of a two-byte UTF-16 unit. The loader has to gather
    // the bytes of many short reads before decoding, and must not take a short read for the end of
    // the file.
    io.limitTransfer(7);
    const TMemIniFile ini(file, io);
    EXPECT_EQ(ini.ReadString("big", "key1999", ""), "Value 1999");
    EXPECT_EQ(ini.ReadSection("Big").size(), 2000);
}

TEST_F(IniFileTest, OneShotRoutinesKeepTheFileEncoding)
{
    // A new file: UTF-16LE with byte-order mark, without the marker section.
    const QString fresh = path("fresh.ini");
    EXPECT_FALSE(WriteIniString(fresh, "Main", "Name", QStringLiteral("\u65E5\u672C")));
    EXPECT_EQ(kvtest::readFile(fresh), utf16le(QStringLiteral("[Main]\r\nName=\u65E5\u672C\r\n\r\n")));
    EXPECT_EQ(ReadIniString(fresh, "MAIN", "name", ""), QStringLiteral("\u65E5\u672C"));

    // UTF-8 stays UTF-8.
    const QString utf8 = path("utf8.ini");
    kvtest::writeFile(utf8, "\xEF\xBB\xBF[Main]\r\nA=1\r\n");
    EXPECT_FALSE(WriteIniInteger(utf8, "Main", "B", -3));
    EXPECT_EQ(kvtest::readFile(utf8), "\xEF\xBB\xBF[Main]\r\nA=1\r\nB=-3\r\n\r\n");
    EXPECT_EQ(ReadIniInteger(utf8, "Main", "B", 0), -3);

    // ANSI stays ANSI while Windows-1252 can hold the text ...
    const QString ansi = path("ansi.ini");
    // A lone 0x80 is not valid UTF-8 and there is no byte-order mark, so the file is taken as
    // Windows-1252, where this byte is the euro sign.
    kvtest::writeFile(ansi, "[Main]\r\nA=\x80\r\n");
    EXPECT_FALSE(WriteIniBool(ansi, "Main", "On", true));
    EXPECT_EQ(kvtest::readFile(ansi), "[Main]\r\nA=\x80\r\nOn=1\r\n\r\n");
    EXPECT_TRUE(ReadIniBool(ansi, "Main", "On", false));
    // ... and becomes UTF-16LE rather than lose a character.
    EXPECT_FALSE(WriteIniString(ansi, "Main", "Name", QStringLiteral("\u0416")));
    // The whole file changes its encoding, not just the new line: the euro sign that was the byte
    // 0x80 is now stored as U+20AC.
    EXPECT_EQ(kvtest::readFile(ansi), utf16le(QStringLiteral("[Main]\r\nA=\u20AC\r\nOn=1\r\nName=\u0416\r\n\r\n")));

    EXPECT_FALSE(DeleteIniKey(ansi, "main", "ON"));
    EXPECT_FALSE(ReadIniBool(ansi, "Main", "On", false));
    EXPECT_EQ(ReadIniString(path("absent.ini"), "Main", "A", "dflt"), "dflt");
}

TEST_F(IniFileTest, PythonConfigParserReadsWhatWeWrite)
{
    if (!QFile::exists("/usr/bin/python3"))
        KV_SKIP_WITHOUT_PEER("no /usr/bin/python3");
    const QString file = path("peer.ini");
    {
        auto ini = TUnicodeIniFile::CreateForWrite(file);
        ini->WriteProgramInfo("Program", "Kelvane");
        ini->WriteProgramInfo("Version", "6.0.0");
        ini->WriteString("Dir000", "Path", QStringLiteral("/home/\u00FC\u65E5/data"));
        ini->WriteInteger("Dir000", "Mode", 0x1F);
        ini->WriteString("Ftp", "Server", "ftp.example.org");
    }
    // Should Python fail or print no valid JSON, the object is empty and the comparisons below
    // fail. QJsonObject returns its keys sorted, so Unicode comes last here although it is first
    // in the file.
    const QJsonObject o = QJsonDocument::fromJson(kvtest::iniSectionsByPython(file)).object();
    EXPECT_EQ(o.keys(), QStringList({"Dir000", "Ftp", "Unicode"}));
    EXPECT_EQ(o["Unicode"].toObject()["Encoding"].toString(), "UTF-16LE");
    EXPECT_EQ(o["Unicode"].toObject()["Program"].toString(), "Kelvane");
    EXPECT_EQ(o["Dir000"].toObject()["Path"].toString(), QStringLiteral("/home/\u00FC\u65E5/data"));
    // WriteInteger stores decimal digits, so 0x1F arrives as 31. It is compared as text because
    // configparser hands out its values as strings.
    EXPECT_EQ(o["Dir000"].toObject()["Mode"].toString(), "31");
    EXPECT_EQ(o["Ftp"].toObject()["Server"].toString(), "ftp.example.org");
}

TEST_F(IniFileTest, LargeFileLoadsAndKeepsSectionOrder)
{
    // About 1 MB of UTF-16 in 5,000 sections, plus one section with 20,000 keys.
    QString text;
    for (int s = 0; s < 5000; ++s) {
        text += QStringLiteral("[Dir%1]\r\n").arg(s, 4, 10, QLatin1Char('0'));
        // The first arg() fills both places marked %1 with the key number, the second fills %2
        // with the section number. Section 4999 thus ends with Key3=value 4999-3, which is looked
        // up below.
        for (int k = 0; k < 4; ++k)
            text += QStringLiteral("Key%1=value %2-%1\r\n").arg(k).arg(s);
    }
    text += "[Huge]\r\n";
    for (int k = 0; k < 20000; ++k)
        text += QStringLiteral("K%1=%1\r\n").arg(k);
    const QByteArray data = utf16le(text);
    ASSERT_GT(data.size(), 1000000);

    // Its speed is measured in bench/IniLoad.
    TMemIniFile ini(path("none.ini"));
    ini.LoadFromData(data);
    EXPECT_EQ(ini.ReadString("dir4999", "KEY3", ""), "value 4999-3");
    EXPECT_EQ(ini.ReadString("Huge", "k19999", ""), "19999");

    const QStringList sections = ini.ReadSections();
    ASSERT_EQ(sections.size(), 5001);
    EXPECT_EQ(sections.first(), "Dir0000");
    EXPECT_EQ(sections[4999], "Dir4999");

    // The key index of a large section follows deletions and additions.
    ini.DeleteKey("Huge", "K5");
    // Removing K5 moves the lines after it, so an index that was not adjusted would find the wrong
    // line for K6 or still find K5.
    EXPECT_EQ(ini.ReadString("Huge", "K5", "gone"), "gone");
    EXPECT_EQ(ini.ReadString("Huge", "K6", ""), "6");
    ini.WriteString("Huge", "k5", "back");
    EXPECT_EQ(ini.ReadString("HUGE", "K5", ""), "back");
    // A key written after its deletion is new: it goes to the end of the section and takes the
    // spelling of this write.
    EXPECT_EQ(ini.ReadSection("Huge").last(), "k5");
    // Saving adds one empty line per section; "K5=5" went, "k5=back" came.
    EXPECT_EQ(ini.SaveToData().size(), data.size() + 5001 * 4 + 6);
}

TEST(IniFileUtils, AnsiTextsOfPasswords)
{
    EXPECT_EQ(StringToAnsi(QStringLiteral("\u20AC \u00E4")), QByteArray("\x80 \xE4"));
    // Windows-1252 assigns no character to 0x81. It is read as U+0081, so the byte is not lost or
    // replaced.
    EXPECT_EQ(AnsiToString(QByteArray("\x80 \xE4\x81")), QStringLiteral("\u20AC \u00E4\u0081"));
    // A character outside Windows-1252 becomes a question mark, so this direction can lose text
    // and gives no sign of it.
    EXPECT_EQ(StringToAnsi(QStringLiteral("a\u4E2Db")), QByteArray("a?b"));
    EXPECT_TRUE(StringToAnsi(QString()).isEmpty());
}
