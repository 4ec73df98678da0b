/*
 * Checks named file-type lists from end to end: keeping them in a sorted collection, exchanging
 * them with the filters of a source folder, and writing them to files and reading them back. Mode
 * decides which of the two type collections of a list counts, 0 for Include and 1 for Exclude, and
 * most checks turn on the other one being left out. Written files are also read with Python, so
 * the format is not judged only by the code that produced it. A last test covers turning typed
 * entries into the types that are not compressed.
 */
#include "taskeditor/model/TypeLists.h"

#include "testsupport/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// Fills only the collection that AMode puts in force: 0 goes to Include, any other value to
// Exclude. A test that wants both filled adds the second by hand.
TFilterPreset preset(const QString &AName, int AMode, const QStringList &ATypes)
{
    TFilterPreset p;
    p.Name = AName;
    p.Mode = AMode;
    (AMode == 0 ? p.Include : p.Exclude) = ATypes;
    return p;
}

QStringList names(const TTypeLists &ALists)
{
    QStringList result;
    for (const TFilterPreset &p : ALists)
        result << p.Name;
    return result;
}

// Section "Filter" as Python's configparser reads it from the UTF-16LE file, one "key=value" a
// line in file order.
QString filterSectionByPython(const QString &AFile)
{
    QProcess shell;
    // The path follows the script as an argument of its own and arrives as $0, so no character in
    // it can break the quoting. In the Python part, interpolation=None leaves percent signs alone,
    // optionxform=str keeps the case of the keys, which configparser would lower, and the byte
    // order mark is stripped because it would stand before the first section header.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("iconv -f UTF-16LE -t UTF-8 \"$0\" | python3 -c \"import configparser,sys\n"
                                "c=configparser.ConfigParser(interpolation=None)\nc.optionxform=str\n"
                                "c.read_string(sys.stdin.read().lstrip('\\ufeff'))\n"
                                "[print(k+'='+v) for k,v in c['Filter'].items()]\n"
                                "print('Encoding='+c['Unicode']['Encoding'])\""),
                 AFile});
    EXPECT_TRUE(kvtest::waitForEnd(shell, 30000));
    // The exit code of a pipeline is that of its last command, so this reports a failure of
    // Python.
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    return QString::fromUtf8(shell.readAllStandardOutput());
}

} // namespace

TEST(TypeLists, NewWithAnExistingNameInOtherCaseOverwritesIt)
{
    TTypeLists lists;
    // The return value is the index where the list now stands. Audio is stored second but also
    // gets 0, as the collection is ordered by name.
    EXPECT_EQ(StoreTypeList(lists, preset("Pictures", 0, {"JPG"})), 0);
    EXPECT_EQ(StoreTypeList(lists, preset("Audio", 0, {"MP3"})), 0);
    EXPECT_EQ(StoreTypeList(lists, preset("temp", 1, {"TMP"})), 2);
    EXPECT_EQ(names(lists), (QStringList{"Audio", "Pictures", "temp"}));
    // Matches "Pictures" at index 1 despite the case. The types are replaced, the old spelling of
    // the name stays and the count remains 3.
    EXPECT_EQ(StoreTypeList(lists, preset("PICTURES", 0, {"PNG", "GIF"})), 1);
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[1].Name, QStringLiteral("Pictures"));
    EXPECT_EQ(lists[1].Include, (QStringList{"PNG", "GIF"}));
}

TEST(TypeLists, RemovingChoosesTheListBeforeAndNoneAfterTheFirst)
{
    TTypeLists lists{preset("a", 0, {}), preset("b", 0, {}), preset("c", 0, {})};
    // The result is the index to select next, one before the removed list. For the first that is
    // -1, although two lists are left.
    EXPECT_EQ(RemoveTypeList(lists, 0), -1);
    EXPECT_EQ(names(lists), (QStringList{"b", "c"}));
    EXPECT_EQ(RemoveTypeList(lists, 1), 0);
    EXPECT_EQ(names(lists), QStringList{"b"});
    // An index past the end removes nothing and also gives -1.
    EXPECT_EQ(RemoveTypeList(lists, 5), -1);
    EXPECT_EQ(lists.size(), 1u);
}

TEST(TypeLists, AFolderMakesAListAndTakesOneBack)
{
    TExtensionList dir{TTimePeriod{}, sdmNormal};
    dir.Include.Add(QStringLiteral("DOC"));
    dir.Exclude.Add(QStringLiteral("TMP"));
    dir.Exclude.Add(QStringLiteral("BAK"));
    // The type mode and the name filter's mode are set against each other on purpose: Mode 1 below
    // can only come from InclMode.
    dir.InclMode = buExclude;
    dir.FFilter.SetMode(fmInclude);
    const TFilterPreset made = TypeListOf(QStringLiteral("junk"), dir);
    EXPECT_EQ(made.Mode, 1);
    EXPECT_EQ(made.Exclude, (QStringList{"TMP", "BAK"}));
    EXPECT_TRUE(made.Include.isEmpty());

    TExtensionList other{TTimePeriod{}, sdmNormal};
    other.Exclude.Add(QStringLiteral("OLD"));
    // A count left over from the old exclusions. Applying an include list empties Exclude and must
    // bring this back to 0.
    other.ECount = 4;
    ApplyTypeList(preset("docs", 0, {"ODT", "DOC"}), other);
    EXPECT_EQ(other.InclMode, buInclude);
    EXPECT_EQ(other.Include.Names(), (QStringList{"ODT", "DOC"}));
    // Entries are numbered by their position, so DOC as the second gets 1.
    EXPECT_EQ(other.Include.Data(1)->Index, 1);
    EXPECT_TRUE(other.Exclude.IsEmpty());
    EXPECT_EQ(other.ECount, 0);
    EXPECT_TRUE(other.DoUpdate);
    // The name filter is no part of a type list.
    ApplyTypeList(made, dir);
    EXPECT_EQ(dir.FFilter.Mode(), fmInclude);
}

TEST(TypeLists, ARoundTripFileIsReadByOtherToolsAndWritesOnlyTheListInForce)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("junk.but"));
    TFilterPreset written = preset("Junk ä", 1, {"TMP", "BAK", "<ohne>"});
    // Fills the collection not in force. DOC must be missing from the file and from the list read
    // back.
    written.Include = {"DOC"};
    QString error;
    ASSERT_TRUE(WriteTypeListFile(file, written, error)) << error.toStdString();
    // The byte order mark of UTF-16LE. The length is given explicitly so that exactly two bytes
    // are compared.
    EXPECT_EQ(kvtest::readFile(file).left(2), QByteArray("\xFF\xFE", 2));
    EXPECT_EQ(filterSectionByPython(file), QStringLiteral("Name=Junk ä\nMode=1\nExclude=TMP,BAK,<ohne>\nEncoding=UTF-16LE\n"));
    TFilterPreset read;
    ASSERT_TRUE(ReadTypeListFile(file, read, error));
    EXPECT_EQ(read.Name, written.Name);
    EXPECT_EQ(read.Mode, 1);
    EXPECT_EQ(read.Exclude, written.Exclude);
    EXPECT_TRUE(read.Include.isEmpty());
    // Mode 0 writes Include only, and a new file drops what the old one held.
    ASSERT_TRUE(WriteTypeListFile(file, preset("Docs", 0, {"DOC"}), error));
    EXPECT_EQ(filterSectionByPython(file), QStringLiteral("Name=Docs\nMode=0\nInclude=DOC\nEncoding=UTF-16LE\n"));
}

TEST(TypeLists, FilesThatAreNoTypeListAreRefused)
{
    QTemporaryDir tmp;
    QByteArray noise(4096, '\0');
    for (char &c : noise)
        c = char(QRandomGenerator::global()->bounded(256));
    const struct {
        const char *name;
        QByteArray content;
        bool accepted;
        const char *listName;
    } cases[] = {
        {"noise.but", noise, false, ""},
        {"other.but", "[Backup]\r\nName=x\r\n", false, ""},
        {"missing.but", QByteArray(), false, ""},
        {"nameless.but", "[Filter]\r\nMode=0\r\nInclude=JPG,PNG\r\n", true, "nameless"},
        {"plain.but", "[Filter]\r\nName=Pics\r\nInclude=JPG\r\n", true, "Pics"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = tmp.filePath(QLatin1String(c.name));
        // Empty content stands for a file that is not there at all, as in the "missing.but" row.
        if (!c.content.isEmpty())
            kvtest::writeFile(file, c.content);
        // Filled beforehand, so that a refused file can be seen to leave the caller's list
        // untouched.
        TFilterPreset read = preset("before", 0, {"X"});
        QString error;
        EXPECT_EQ(ReadTypeListFile(file, read, error), c.accepted);
        if (c.accepted) {
            // A list without a Name key takes the file name without extension, "nameless". The
            // plain.but row shows that Mode may be missing as well.
            EXPECT_EQ(read.Name, QLatin1String(c.listName));
        } else {
            EXPECT_EQ(error, QStringLiteral("\"%1\" is not a file-type list").arg(file));
            EXPECT_EQ(read.Name, QStringLiteral("before"));
        }
    }
}

TEST(NoCompTypes, EntriesBecomeLowerCaseTypesWithNoExtensionLast)
{
    // Entries are trimmed, lose a leading dot and become lower case, and repeats are merged:
    // ".PNG" and "png" give one "png". An empty entry means the same as "<ohne>", which is put
    // last wherever it was typed, but an empty list does not produce it.
    const struct {
        QStringList entries;
        QStringList types;
    } cases[] = {
        {{"JPG", "zip"}, {"jpg", "zip"}},
        {{"", "mp3", " 7z "}, {"mp3", "7z", "<ohne>"}},
        {{".PNG", "png", "<ohne>", ""}, {"png", "<ohne>"}},
        {{}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NoCompTypesFromEntries(c.entries), c.types) << c.entries.join(u',').toStdString();
}
