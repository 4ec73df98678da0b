/*
 * Runs the mail profile reader and rewriter against real files in temporary folders. A test writes
 * profiles.ini as raw bytes, lets ReadUserProfiles build a TProfileList from it, asks the list by
 * profile name, and may have AdjustUserProfiles point one profile at another folder. The adjusting
 * step relies on an earlier read and changes both the file and the list, so tests compare the two
 * afterwards. Other tests cover the order of default profile rules, the search for the application
 * folder under HOME, and the check for a running client.
 */
#include "taskeditor/model/MailClient.h"
#include "taskeditor/model/MailProfiles.h"

#include "foundation/ini/IniFileUtils.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// A mail client's application folder with profile folders made on demand.
class MailAppFixture : public ::testing::Test
{
protected:
    // Ends in a slash, because the tests append relative names directly and compare the results as
    // plain strings.
    QString app() const { return m_dir.path() + QLatin1Char('/'); }
    // A failed ASSERT here leaves only this helper, not the calling test. The test then goes on
    // without the folder, and a profile pointing there is dropped when the file is read.
    void profileDir(const QString &relative) { ASSERT_TRUE(QDir().mkpath(app() + relative)); }
    // Takes bytes rather than text, so each test decides the encoding, the line endings and the
    // byte-order mark itself.
    void writeProfiles(const QByteArray &data) { kvtest::writeFile(app() + QStringLiteral("profiles.ini"), data); }
    QByteArray profilesIni() const { return kvtest::readFile(app() + QStringLiteral("profiles.ini")); }

    // GoogleTest builds a new fixture object for each test, so no profiles.ini carries over from
    // one test to another, and the folder is removed with the object.
    QTemporaryDir m_dir;
};

TEST(MailProfiles, HasUtf8SequenceTable)
{
    struct Row { QString text; bool expected; };
    // The sign to look for is a lead character followed by the right continuation characters. In
    // Windows-1252 the middle byte 82 of the euro sign becomes U+201A, so a search that only
    // compares code points from 80 to BF would miss that row.
    const Row rows[] = {
        {QString(), false},
        {QStringLiteral("plain"), false},
        {AnsiToString("J\xC3\xBCrgen"), true},     // UTF-8 u-umlaut read as ANSI
        {QStringLiteral("J\u00FCrgen"), false},     // a real u-umlaut
        {AnsiToString("x\xC3"), false},            // lead byte at the end
        {AnsiToString("\xE2\x82\xAC"), true},      // UTF-8 euro sign
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(HasUtf8Sequence(row.text), row.expected);
    }
}

TEST_F(MailAppFixture, Utf8WithoutBomIsReadAgainAsUtf8AndRewrittenSo)
{
    profileDir(QStringLiteral("Profiles/a.default"));
    // The file has no byte-order mark, so the two bytes C3 A4 in the name are the only hint of its
    // encoding. Read as ANSI they would give two letters instead of one.
    writeProfiles("[Profile0]\nName=J\xC3\xA4ger\nIsRelative=1\nPath=Profiles/a.default\n");
    TProfileList list;
    ASSERT_TRUE(list.ReadUserProfiles(app()));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Name(0), QStringLiteral("J\u00E4ger"));
    // The detected encoding stays with the list, because the later write has to use the same one.
    EXPECT_EQ(list.TbEnc, IniEncoding::Utf8);

    profileDir(QStringLiteral("Profiles/moved"));
    // The name is passed with a small j while the file has a capital one, so the lookup ignores
    // case. A folder inside the application folder comes back with that folder shortened to a
    // placeholder.
    EXPECT_EQ(list.AdjustUserProfiles(app(), app() + QStringLiteral("Profiles/moved"), QStringLiteral("j\u00E4ger")),
              QStringLiteral("<Thunderbird>/Profiles/moved"));
    const QByteArray written = profilesIni();
    // Detecting UTF-8 must not add a mark the file never had. The name keeps the file's own
    // spelling with the capital J, not the spelling passed in.
    EXPECT_FALSE(written.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(written.contains("Name=J\xC3\xA4ger")) << written.constData();
    EXPECT_TRUE(written.contains("Path=Profiles/moved")) << written.constData();
}

TEST_F(MailAppFixture, SectionsDefaultsRepeatsAndMissingFolders)
{
    QByteArray ini;
    // Twelve sections, Profile0 to Profile11, all with a name and an existing folder. The count of
    // 10 can therefore only come from the section number.
    for (int n = 0; n < 12; ++n) {
        profileDir(QStringLiteral("p%1").arg(n));
        ini += QStringLiteral("[Profile%1]\nName=n%1\nPath=p%1\n").arg(n).toUtf8();
    }
    // Section 12 without a name or IsRelative (never read: only 0..9 count), a repeated name and
    // a missing folder in a second file below.
    writeProfiles(ini);
    TProfileList list;
    ASSERT_TRUE(list.ReadUserProfiles(app()));
    EXPECT_EQ(list.Count(), 10);
    // Membership ignores case: "N9" finds the name n9. The name n10 is absent although its section
    // and folder exist.
    EXPECT_TRUE(list.IsInList(QStringLiteral("N9")));
    EXPECT_TRUE(list.NotInList(QStringLiteral("n10")));

    profileDir(QStringLiteral("Profiles/x"));
    // Four sections give two entries. Profile0 has no name and is listed as default-release,
    // Profile1 repeats that name and is dropped, Profile2 points at a missing folder and is
    // dropped, and Profile3 has an absolute path and stays. A section without IsRelative counts as
    // relative.
    writeProfiles("[Profile0]\nPath=Profiles/x\n[Profile1]\nName=default-release\nPath=p1\n"
                  "[Profile2]\nName=gone\nPath=missing\n[Profile3]\nName=abs\nIsRelative=0\nPath=" +
                  (app() + QStringLiteral("p3")).toUtf8() + "\n");
    // The same list is read a second time. A count of 2 shows that the ten entries from the first
    // read were replaced, not added to.
    ASSERT_TRUE(list.ReadUserProfiles(app()));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Name(0), QStringLiteral("default-release"));
    // The first holder of a repeated name wins: the path is Profiles/x from Profile0, not p1 from
    // Profile1.
    EXPECT_EQ(list.GetFullPath(QStringLiteral("default-release")), app() + QStringLiteral("Profiles/x"));
    EXPECT_EQ(list.GetPathName(QStringLiteral("default-release")), QStringLiteral("<Thunderbird>/Profiles/x"));
    // The folder p3 does lie inside the application folder, yet it is shown in full, because its
    // section says IsRelative=0.
    EXPECT_EQ(list.GetPathName(QStringLiteral("abs")), app() + QStringLiteral("p3"));
    // The two lookups treat an unknown name differently: the path comes back empty, while the
    // display name is simply the name that was passed in.
    EXPECT_EQ(list.GetPathName(QStringLiteral("gone")), QString());
    EXPECT_EQ(list.GetProfileName(QStringLiteral("gone")), QStringLiteral("gone"));
}

TEST_F(MailAppFixture, MissingFileKeepsTheListAndAllMissingFoldersGiveFalse)
{
    TProfileList list;
    EXPECT_FALSE(list.ReadUserProfiles(app()));
    // Here the file can be read, but its only section names a folder that does not exist. A false
    // result thus also means that no usable profile was found.
    writeProfiles("[Profile0]\nName=a\nPath=nowhere\n");
    EXPECT_FALSE(list.ReadUserProfiles(app()));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.DefProfile.isEmpty());
}

TEST_F(MailAppFixture, BinaryFileGivesNoProfilesAndIsLeftAlone)
{
    // Random bytes with a folder that would be a profile, had the file named it.
    profileDir(QStringLiteral("Profiles/a.default"));
    QByteArray junk;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. The unsigned
    // 32-bit product wraps around by definition, and the top byte is taken because the low bits of
    // such a generator repeat after short periods.
    quint32 x = 20261214;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1664525u + 1013904223u;
        junk.append(char(x >> 24));
    }
    junk.insert(100, QByteArray("\0[Profile0\0\xFF\xFEPath=Profiles/a.default", 41));
    writeProfiles(junk);
    TProfileList list;
    EXPECT_FALSE(list.ReadUserProfiles(app()));
    EXPECT_EQ(list.Count(), 0);
    // Reading must not write: a file that could not be understood has to stay byte for byte as it
    // was.
    EXPECT_EQ(profilesIni(), junk);
}

TEST_F(MailAppFixture, InstallationDefaultWinsOverDefaultKey)
{
    profileDir(QStringLiteral("Profiles/a"));
    profileDir(QStringLiteral("Profiles/b"));
    // The two sources disagree on purpose. The installation entries name the folder Profiles/b,
    // while Default=1 stands in the section of Profiles/a. The folder has to be matched with the
    // Path of Profile1 to arrive at the name "second".
    writeProfiles("[Install4F96D1932A9F858E]\nDefault=Profiles/b\nLocked=1\n"
                  "[Profile0]\nName=first\nPath=Profiles/a\nDefault=1\n[Profile1]\nName=second\nPath=Profiles/b\n");
    kvtest::writeFile(app() + QStringLiteral("installs.ini"), "[4F96D1932A9F858E]\nDefault=Profiles/b\n");
    TProfileList list;
    ASSERT_TRUE(list.ReadUserProfiles(app()));
    // Reading alone already settles the default, before DefaultProfile is called.
    EXPECT_EQ(list.DefProfile, QStringLiteral("second"));
    EXPECT_EQ(list.DefaultProfile(), QStringLiteral("second"));
    // The flags in the list follow the decision, not the file: Profile0 loses the Default=1 it has
    // there, so the list does not show two defaults.
    EXPECT_TRUE(list.Profile(1)->Default);
    EXPECT_FALSE(list.Profile(0)->Default);
    EXPECT_EQ(list.Profile(0)->ProfileName, QStringLiteral("first"));
}

TEST(MailProfiles, DefaultProfileRules)
{
    // The names and folders run in parallel and must have the same length, since the loop takes
    // its count from the names and indexes both.
    struct Row { const char *trace; QStringList names; QStringList folders; QString defProfile; QString expected; };
    // The rows go down the order of preference: a sole profile, a preset DefProfile, the name
    // default-release, the name default, a folder extension, and last the first entry. In the
    // extension row /p/y.default-release beats /p/x.default although it comes second.
    const Row rows[] = {
        {"none", {}, {}, {}, {}},
        {"single", {QStringLiteral("x")}, {QStringLiteral("/a/x")}, {}, QStringLiteral("x")},
        {"DefProfile", {QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("/a"), QStringLiteral("/b")},
         QStringLiteral("b"), QStringLiteral("b")},
        {"default-release", {QStringLiteral("default"), QStringLiteral("default-release")},
         {QStringLiteral("/a"), QStringLiteral("/b")}, {}, QStringLiteral("default-release")},
        {"default", {QStringLiteral("z"), QStringLiteral("default")}, {QStringLiteral("/a"), QStringLiteral("/b")},
         {}, QStringLiteral("default")},
        {"folder extension", {QStringLiteral("work"), QStringLiteral("private")},
         {QStringLiteral("/p/x.default"), QStringLiteral("/p/y.default-release")}, {}, QStringLiteral("private")},
        {"first", {QStringLiteral("work"), QStringLiteral("private")}, {QStringLiteral("/p/x"), QStringLiteral("/p/y")},
         {}, QStringLiteral("work")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.trace);
        // A new list for each row, because DefaultProfile stores its choice and would influence
        // the next row.
        TProfileList list;
        for (int i = 0; i < row.names.size(); ++i)
            list.AddProfile(row.names[i], row.folders[i], row.folders[i], false, false);
        list.DefProfile = row.defProfile;
        EXPECT_EQ(list.DefaultProfile(), row.expected);
        // The answer is written back to DefProfile, so asking changes the list. For an empty list
        // both stay empty.
        EXPECT_EQ(list.DefProfile, row.expected);
        // With no profiles there is no entry whose flag could be looked up. Otherwise the chosen
        // entry is flagged and its display name becomes "Default user" in place of its own name.
        if (!row.expected.isEmpty()) {
            EXPECT_TRUE(list.Profile(list.IndexOf(row.expected))->Default);
            EXPECT_EQ(list.GetProfileName(row.expected), QStringLiteral("Default user"));
        }
    }
}

TEST_F(MailAppFixture, AdjustRelativeInsideAbsoluteElsewhereOnlyItsOwnSection)
{
    profileDir(QStringLiteral("Profiles/b"));
    writeProfiles("[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=lost\nIsRelative=1\nPath=Profiles/gone\n\n"
                  "[Profile1]\nName=mine\nIsRelative=1\nPath=Profiles/b\nDefault=1\n");
    TProfileList list;
    ASSERT_TRUE(list.ReadUserProfiles(app()));
    // Profile0 is dropped because its folder is missing, so "mine" has index 0 in the list but
    // belongs to section Profile1 in the file. A writer that took the list index for the section
    // number would overwrite the wrong profile.
    ASSERT_EQ(list.Name(0), QStringLiteral("mine"));

    QTemporaryDir elsewhere;
    // The trailing slash of the new folder is cut off before it is returned and stored.
    EXPECT_EQ(list.AdjustUserProfiles(app(), elsewhere.path() + QLatin1Char('/'), QStringLiteral("mine")),
              elsewhere.path());
    TMemIniFile ini(app() + QStringLiteral("profiles.ini"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Profile1"), QStringLiteral("Path"), {}), elsewhere.path());
    // A folder outside the application folder is stored as an absolute path, so IsRelative has to
    // turn to 0 together with it. If only one of the two changed, the path would be resolved
    // wrongly.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Profile1"), QStringLiteral("IsRelative"), {}), QStringLiteral("0"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Profile1"), QStringLiteral("Default"), {}), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Profile0"), QStringLiteral("Path"), {}), QStringLiteral("Profiles/gone"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("General"), QStringLiteral("StartWithLastProfile"), {}), QStringLiteral("1"));
    // The list itself has been updated too, without reading the file again.
    EXPECT_EQ(list.GetFullPath(QStringLiteral("mine")), elsewhere.path());

    // The way back: inside the application folder the path becomes relative again and IsRelative
    // returns to 1. Profiles/new has not been created, so adjusting does not ask for an existing
    // folder.
    EXPECT_EQ(list.AdjustUserProfiles(app(), app() + QStringLiteral("Profiles/new/"), QStringLiteral("mine")),
              QStringLiteral("<Thunderbird>/Profiles/new"));
    // A new reader for the second write, so the checks look at the file as it is now.
    TMemIniFile again(app() + QStringLiteral("profiles.ini"));
    EXPECT_EQ(again.ReadString(QStringLiteral("Profile1"), QStringLiteral("Path"), {}), QStringLiteral("Profiles/new"));
    EXPECT_EQ(again.ReadString(QStringLiteral("Profile1"), QStringLiteral("IsRelative"), {}), QStringLiteral("1"));
    EXPECT_EQ(list.AdjustUserProfiles(app(), elsewhere.path(), QStringLiteral("nobody")), QString());
}

TEST_F(MailAppFixture, AdjustFailureKeepsTheOldFolder)
{
    profileDir(QStringLiteral("Profiles/b"));
    writeProfiles("[Profile0]\nName=mine\nPath=Profiles/b\n");
    TProfileList list;
    ASSERT_TRUE(list.ReadUserProfiles(app()));
    // A folder in the file's place makes the write fail, also for root.
    ASSERT_TRUE(QFile::remove(app() + QStringLiteral("profiles.ini")));
    profileDir(QStringLiteral("profiles.ini"));
    IniWriteError error;
    EXPECT_EQ(list.AdjustUserProfiles(app(), QStringLiteral("/tmp/elsewhere"), QStringLiteral("mine"), &error), QString());
    EXPECT_TRUE(error.failed());
    // The list may take the new folder only after the write has succeeded. Otherwise it would name
    // a folder that the file does not.
    EXPECT_EQ(list.GetFullPath(QStringLiteral("mine")), app() + QStringLiteral("Profiles/b"));
}

// The running test: the lock's process must be alive; a stale lock or a bare ".parentlock" is not
// a running client.
TEST(MailProfiles, TheAppFolderIsTheFirstThatHoldsAProfileList)
{
    // Each row lists the folders that get a profiles.ini and the one to be chosen, relative to
    // HOME. Without any list the package's folder is the fallback, and it also wins when the snap
    // folder has a list as well.
    const struct Row {
        const char *name;
        QStringList withList;
        const char *chosen;
    } rows[] = {
        {"none", {}, ".thunderbird/"},
        {"package", {".thunderbird"}, ".thunderbird/"},
        {"snap", {"snap/thunderbird/common/.thunderbird"}, "snap/thunderbird/common/.thunderbird/"},
        {"flatpak", {".var/app/org.mozilla.Thunderbird/.thunderbird"}, ".var/app/org.mozilla.Thunderbird/.thunderbird/"},
        {"package and snap", {"snap/thunderbird/common/.thunderbird", ".thunderbird"}, ".thunderbird/"},
    };
    // HOME belongs to the whole process, so it is put back after the loop for the tests that
    // follow.
    const QByteArray oldHome = qgetenv("HOME");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        QTemporaryDir home;
        for (const QString &folder : r.withList)
            kvtest::writeFile(home.filePath(folder + QStringLiteral("/profiles.ini")), "[General]\n");
        // An empty folder of the package's name does not count.
        QDir().mkpath(home.filePath(QStringLiteral(".thunderbird")));
        // Has to be set before the call below, which looks for the folders under HOME.
        qputenv("HOME", QFile::encodeName(home.path()));
        EXPECT_EQ(MailClientAppFolder(), home.filePath(QLatin1String(r.chosen)));
    }
    qputenv("HOME", oldHome);
}

TEST_F(MailAppFixture, RunningOnlyWhileTheLockNamesALiveProcess)
{
    profileDir(QStringLiteral("p"));
    const QString dir = app() + QStringLiteral("p");
    // The bare file exists while no client runs, so its presence alone must not count.
    kvtest::writeFile(dir + QStringLiteral("/.parentlock"), {});
    EXPECT_FALSE(IsMailClientRunning(dir));

    QProcess sleeper;
    // Stands in for the client: a process that surely lives for the length of the test and whose
    // number is known.
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(sleeper.waitForStarted());
    // The process number follows the plus sign, so process 4321 gives a target ending in ":+4321".
    // The link's target is only text that carries this number. No such file exists, and a check
    // that follows the link would find nothing.
    const QString target = QStringLiteral("127.0.1.1:+%1").arg(sleeper.processId());
    ASSERT_TRUE(QFile::link(target, dir + QStringLiteral("/lock")));
    EXPECT_TRUE(IsMailClientRunning(dir));

    sleeper.kill();
    // A killed child keeps its process number as a zombie until its parent has waited for it.
    // Without this wait the next check could still see it as alive. The link stays in place, which
    // makes it a stale lock.
    ASSERT_TRUE(kvtest::waitForEnd(sleeper, 30000));
    EXPECT_FALSE(IsMailClientRunning(dir));
}

} // namespace

// Lets an independent parser read the adjusted file, so the result does not rest on the program's
// own reader agreeing with its own writer.
TEST_F(MailAppFixture, AdjustedFileReadsBackWithConfigparser)
{
    profileDir(QStringLiteral("Profiles/b"));
    const QByteArray head = "[General]\nStartWithLastProfile=1\nVersion=2\n\n[Profile0]\nName=Jürgen\nIsRelative=1\n"
                            "Path=Profiles/gone\n\n";
    const QByteArray tail = "\n[Install4F96D1932A9F858E]\nDefault=Profiles/b\nLocked=1\n";
    writeProfiles(head + "[Profile1]\nName=mine\nIsRelative=1\nPath=Profiles/b\nDefault=1\n" + tail);
    TProfileList list;
    ASSERT_TRUE(list.ReadUserProfiles(app()));
    QTemporaryDir elsewhere;
    ASSERT_FALSE(list.AdjustUserProfiles(app(), elsewhere.path() + QLatin1Char('/'), QStringLiteral("mine")).isEmpty());
    // Interpolation is off so that a percent sign in a path stays literal, and optionxform is
    // replaced because the parser would otherwise turn keys into lower case. By default it also
    // rejects repeated sections and keys, so a line written twice would end in a non-zero exit
    // code.
    const kvtest::ToolResult r = kvtest::runTool(
        kvtest::python3(),
        {"-c",
         "import configparser,sys\n"
         "c=configparser.ConfigParser(interpolation=None)\n"
         "c.optionxform=str\n"
         "c.read(sys.argv[1],encoding='utf-8')\n"
         "print(c['Profile1']['Path'],c['Profile1']['IsRelative'],c['Profile0']['Name'],\n"
         "      c['Install4F96D1932A9F858E']['Default'],c['General']['Version'],sep='|')",
         app() + QStringLiteral("profiles.ini")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // The first two fields are the changed ones, the absolute path and IsRelative=0. The other
    // three come from sections that must not have been touched.
    EXPECT_EQ(QString::fromUtf8(r.out).trimmed(), elsewhere.path() + QStringLiteral("|0|Jürgen|Profiles/b|2"));
}

// Pointing a profile elsewhere changes only its own lines: the bytes of every other line, its
// comments and unknown keys, the line endings, the byte-order mark and the encoding stay.
TEST_F(MailAppFixture, AdjustKeepsEveryOtherByte)
{
    struct Row {
        const char *what;
        QByteArray before;
        QString profile;
        bool inside;        // the new folder lies in the application folder
        QByteArray oldLines; // the lines that must change, as in the file
        QByteArray newLines; // what they become; "@" stands for the new folder
    };
    // The first row moves outside, so IsRelative and Path both change. In the second the folder
    // stays inside: IsRelative remains 1, and the absent Default is added as 0 before the blank
    // line that ends the section. The third keeps the key's lower case and its blanks, so "path =
    // Profiles/b" becomes "path = Profiles/new".
    const Row rows[] = {
        {"LF, UTF-8 without mark, comments and unknown keys, no final break",
         "# by the mail client\n[General]\nStartWithLastProfile=1\nVersion=2\n\n[Profile0]\nName=lost\n"
         "IsRelative=1\nPath=Profiles/gone\n\n[Profile1]\nName=J\xC3\xA4ger\nIsRelative=1\nPath=Profiles/b\n"
         "; keep me\nZZUnknown= x y \nDefault=1\n\n[Install4F96D1932A9F858E]\nDefault=Profiles/b\nLocked=1",
         QStringLiteral("J\u00E4ger"), false, "IsRelative=1\nPath=Profiles/b\n", "IsRelative=0\nPath=@\n"},
        {"CRLF, Windows-1252, a missing Default added inside the section",
         "[Profile0]\r\nName=M\xE4rz\r\nIsRelative=1\r\nPath=Profiles/b\r\n\r\n[General]\r\nStartWithLastProfile=0\r\n",
         QStringLiteral("M\u00E4rz"), true, "Path=Profiles/b\r\n\r\n", "Path=@\r\nDefault=0\r\n\r\n"},
        {"UTF-8 mark, CRLF, blanks around the equals sign, lower-case section",
         "\xEF\xBB\xBF[profile0]\r\nname = mine\r\nIsRelative = 1\r\npath = Profiles/b\r\ndefault=1\r\n",
         QStringLiteral("mine"), true, "path = Profiles/b\r\n", "path = @\r\n"},
    };
    QTemporaryDir elsewhere;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Both folders are needed on disk: Profiles/b for the first read and Profiles/new for the
        // read at the end, since profiles with missing folders are dropped. Making them again in
        // later rows does no harm.
        profileDir(QStringLiteral("Profiles/b"));
        profileDir(QStringLiteral("Profiles/new"));
        writeProfiles(row.before);
        TProfileList list;
        ASSERT_TRUE(list.ReadUserProfiles(app()));
        const QString target = row.inside ? app() + QStringLiteral("Profiles/new") : elsewhere.path();
        IniWriteError error;
        ASSERT_FALSE(list.AdjustUserProfiles(app(), target, row.profile, &error).isEmpty()) << qPrintable(error.message);
        // Inside the application folder the file holds only the relative part, outside it the
        // whole path.
        const QByteArray stored = row.inside ? QByteArray("Profiles/new") : elsewhere.path().toUtf8();
        QByteArray expected = row.before;
        // Guards the table itself: if the old lines did not occur, the replacement would do
        // nothing and the expectation would silently be the unchanged file. They should occur just
        // once, since replace changes every match.
        ASSERT_TRUE(expected.contains(row.oldLines));
        expected.replace(row.oldLines, QByteArray(row.newLines).replace("@", stored));
        EXPECT_EQ(profilesIni(), expected);
        // What the list read back sees is what it wrote.
        TProfileList again;
        ASSERT_TRUE(again.ReadUserProfiles(app()));
        EXPECT_EQ(again.Name(0), row.profile);
        EXPECT_EQ(again.GetFullPath(row.profile), row.inside ? target : elsewhere.path());
    }
}

TEST_F(MailAppFixture, AdjustRefusesAReadOnlyFileAndAPathTheEncodingCannotHold)
{
    profileDir(QStringLiteral("Profiles/b"));
    const QByteArray before = "[Profile0]\r\nName=mine\r\nIsRelative=1\r\nPath=Profiles/b\r\n";
    writeProfiles(before);
    const QString file = app() + QStringLiteral("profiles.ini");
    TProfileList list;
    ASSERT_TRUE(list.ReadUserProfiles(app()));
    // A file of plain ASCII has no UTF-8 sequence to detect, so it counts as ANSI, and that limits
    // which paths can be written to it.
    ASSERT_EQ(list.TbEnc, IniEncoding::Ansi);

    // Windows-1252 has no place for Cyrillic letters.
    IniWriteError error;
    // The path must be refused as a whole. Storing a substitute for the letter would point the
    // profile at a folder that does not exist.
    EXPECT_EQ(list.AdjustUserProfiles(app(), QStringLiteral("/srv/\u0436"), QStringLiteral("mine"), &error), QString());
    EXPECT_EQ(error.message, QStringLiteral("Error writing to \"%1\"").arg(file));
    EXPECT_EQ(profilesIni(), before);

    // Only the file loses its write permission. On POSIX systems a new file can still be renamed
    // over a read-only one when the folder is writable, so the refusal has to heed the file's own
    // permission.
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    // Cleared so that the checks below cannot pass on the error left by the first attempt.
    error = {};
    EXPECT_EQ(list.AdjustUserProfiles(app(), QStringLiteral("/srv/mail"), QStringLiteral("mine"), &error), QString());
    EXPECT_TRUE(error.failed());
    EXPECT_EQ(error.message, QStringLiteral("Error writing to \"%1\"").arg(file));
    EXPECT_EQ(profilesIni(), before);
    // After both refusals the list still has the folder that was read from the file.
    EXPECT_EQ(list.GetFullPath(QStringLiteral("mine")), app() + QStringLiteral("Profiles/b"));
}
