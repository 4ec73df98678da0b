/*
 * Checks how the interface language is chosen from the command line, the configuration file or the
 * locale, how the list of languages is read and tied to a menu, and how version texts are cut.
 * InitLanguage sets global variables that the tests then read, so each test calls it again instead
 * of relying on an earlier one. The fixture points ProgramDir and the user's configuration folder
 * into a temporary folder. The menu is replaced by one in memory whose entries can be inspected.
 */
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/LangUtils.h"
#include "foundation/system/InitProg.h"
#include "foundation/tests/FoundationTestSupport.h"
#include "foundation/text/GnuGetText.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// ProgramDir and the language state of one test, restored afterwards.
class LanguageFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedProgramDir = ProgramDir;
        // Ends with a slash because file names are appended to ProgramDir directly.
        ProgramDir = m_dir.filePath(QStringLiteral("prog")) + QLatin1Char('/');
        QDir().mkpath(ProgramDir);
        // Keeps configuration files that belong below the application data out of the real user's
        // folder.
        m_env.set("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")));
    }
    void TearDown() override { ProgramDir = m_savedProgramDir; }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    kvtest::EnvScope m_env;
    QString m_savedProgramDir;
};

// Holds its entries in a plain list and imitates radio items, so selection can be tested without a
// window.
class FakeMenu : public LanguageMenu
{
public:
    struct Item {
        QString caption;
        int tag = 0;
        bool separator = false;
        bool checked = false;
        int group = 0;
    };
    QList<Item> items;

    int itemCount() const override { return int(items.size()); }
    void addSeparator() override { items.append({QString(), 0, true}); }
    void addRadioItem(const QString &caption, int tag, int groupIndex) override
    {
        items.append({caption, tag, false, false, groupIndex});
    }
    int itemTag(int index) const override { return items.at(index).tag; }
    void setItemChecked(int index, bool checked) override
    {
        // Checking an entry first clears its whole group, the entry itself included, so the
        // assignment has to follow the loop. Unchecking leaves the other entries alone, and a
        // group may then have none checked.
        for (Item &item : items)
            if (checked && item.group == items.at(index).group)
                item.checked = false;
        items[index].checked = checked;
    }
    bool itemChecked(int index) const override { return items.at(index).checked; }
    void removeItem(int index) override { items.removeAt(index); }
};

} // namespace

TEST(LanguageIds, HoldsTheTableOf82Codes)
{
    QSet<QString> codes;
    QString previous;
    for (const TLanguageIdRow &row : LanguageIds) {
        const QString code = QLatin1String(row.Code);
        EXPECT_EQ(code.size(), 2);
        // Strictly ascending codes also rule out duplicates. The first comparison holds because
        // previous starts empty and an empty string sorts before any code.
        EXPECT_LT(previous, code);
        previous = code;
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 82);
    // Longer codes are found by their first two letters, in either case: "DE-at" gives the id of
    // "de". A code that is too short or not in the table gives 0.
    const struct {
        const char *code;
        int id;
    } rows[] = {{"af", 0x0436}, {"de", 0x0407}, {"en", 0x0409}, {"fr", 0x040C}, {"ru", 0x0419},
                {"es", 0x0C0A}, {"ga", 0x083C}, {"zh", 0x0804}, {"pt_BR", 0x0416}, {"DE-at", 0x0407},
                {"d", 0},       {"xx", 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(LanguageIdOfCode(QLatin1String(row.code)), row.id);
    }
    EXPECT_EQ(LanguageCodeOfId(0x0407), QStringLiteral("de"));
    EXPECT_TRUE(LanguageCodeOfId(0x1234).isEmpty());
}

TEST_F(LanguageFixture, TheCommandLineLanguageWinsAndIsNotSaved)
{
    const QString cfgDir = path(QStringLiteral("settings"));
    const QString cfg = cfgDir + QStringLiteral("/Kelvex.cfg");
    QDir().mkpath(cfgDir);
    // Stores a language different from the one on the command line, so it is clear which of the
    // two won.
    ASSERT_FALSE(WriteIniString(cfg, QStringLiteral("Language"), QStringLiteral("LangID"), QStringLiteral("fr")).failed());

    InitLanguage(cfgDir, QStringLiteral("Kelvex.cfg"), {}, {QStringLiteral("-lang:de"), QStringLiteral("/home/u/x.buj")});
    EXPECT_EQ(ConfigFileName, cfg);
    EXPECT_EQ(CurrentLanguage, QStringLiteral("de"));
    EXPECT_EQ(CurrentLanguageId, 0x0407);
    // False for the rest of this session: ChangeLanguage below switches to "ru" in memory, while
    // the file keeps "fr".
    EXPECT_FALSE(SaveLanguage);
    EXPECT_EQ(ChangeLanguage(QStringLiteral("ru")), QStringLiteral("ru"));
    EXPECT_EQ(CurrentLanguageId, 0x0419);
    EXPECT_EQ(ReadIniString(cfg, QStringLiteral("Language"), QStringLiteral("LangID"), QString()), QStringLiteral("fr"));

    // Without the option the file decides, and a change is written back.
    InitLanguage(cfgDir, QStringLiteral("Kelvex.cfg"), {}, {});
    EXPECT_EQ(CurrentLanguage, QStringLiteral("fr"));
    // The second InitLanguage has to set this back to true, otherwise the change to "it" would not
    // reach the file.
    EXPECT_TRUE(SaveLanguage);
    ChangeLanguage(QStringLiteral("it"));
    EXPECT_EQ(ReadIniString(cfg, QStringLiteral("Language"), QStringLiteral("LangID"), QString()), QStringLiteral("it"));
}

TEST_F(LanguageFixture, ARelativeFolderLiesBelowTheApplicationData)
{
    // An empty file name stands for the program's name with the extension .cfg.
    InitLanguage(QStringLiteral("Kelvex6"), QString(), {}, {});
    EXPECT_EQ(ConfigFileName, path(QStringLiteral("config/Kelvex6/")) + ProgramName + QStringLiteral(".cfg"));
}

TEST_F(LanguageFixture, IniAndPortableOptionsMoveTheConfigurationFile)
{
    const QString cfgDir = path(QStringLiteral("settings"));
    m_env.set("KV_TEST_INI", path(QStringLiteral("fromenv")));
    // In the row that uses it the undefined variable vanishes, so "e%KV_TEST_UNSET%x/" becomes
    // "ex/". The single percent sign in "a%b/" has no partner and is kept.
    m_env.unset("KV_TEST_UNSET");
    // An absolute folder from -ini wins over the portable option. A relative one counts only
    // together with that option and is then placed below ProgramDir; alone, "Other.ini" leaves the
    // normal folder in force. The file name from -ini is used only in the row with sub/Mine.ini,
    // with its extension changed to .cfg.
    const struct {
        QStringList args;
        QString expected;
    } rows[] = {
        {{QStringLiteral("-portable")}, ProgramDir + QStringLiteral("Kelvex.cfg")},
        {{QStringLiteral("-ini:sub/Mine.ini"), QStringLiteral("-portable")}, ProgramDir + QStringLiteral("sub/Mine.cfg")},
        {{QStringLiteral("-ini:") + path(QStringLiteral("abs/")), QStringLiteral("-port")},
         path(QStringLiteral("abs/Kelvex.cfg"))},
        {{QStringLiteral("-ini:") + path(QStringLiteral("abs/Other.ini"))}, path(QStringLiteral("abs/Kelvex.cfg"))},
        {{QStringLiteral("-ini:Other.ini")}, cfgDir + QStringLiteral("/Kelvex.cfg")},
        {{QStringLiteral("-ini:%KV_TEST_INI%/")}, path(QStringLiteral("fromenv/Kelvex.cfg"))},
        {{QStringLiteral("-ini:") + path(QStringLiteral("e%KV_TEST_UNSET%x/"))}, path(QStringLiteral("ex/Kelvex.cfg"))},
        {{QStringLiteral("-ini:") + path(QStringLiteral("a%b/"))}, path(QStringLiteral("a%b/Kelvex.cfg"))},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args.join(QLatin1Char(' ')).toStdString());
        InitLanguage(cfgDir, QStringLiteral("Kelvex.cfg"), {}, row.args);
        EXPECT_EQ(ConfigFileName, row.expected);
    }
}

TEST_F(LanguageFixture, AMissingConfigurationFileFallsBackToTheUserLanguage)
{
    // LC_ALL takes precedence over the other locale variables, so the result does not depend on
    // the machine. The encoding after the dot is not part of the language code.
    m_env.set("LC_ALL", QStringLiteral("pt_BR.UTF-8"));
    InitLanguage(path(QStringLiteral("none")), QStringLiteral("Kelvex.cfg"), {}, {});
    EXPECT_EQ(CurrentLanguage, QStringLiteral("pt_BR"));
    EXPECT_EQ(CurrentLanguageId, 0x0416);
}

TEST_F(LanguageFixture, LanguageListReadsValidLinesAndTranslatedNames)
{
    // Three of these lines are valid. Text after # is a comment, blanks around code and name are
    // dropped, and lines without "=", without a name or without a code are skipped. The literal is
    // split after \xa7 because the "a" that follows would be read as another hex digit.
    kvtest::writeFile(ProgramDir + QStringLiteral("Language.cfg"),
                      "# languages\n"
                      "de = Deutsch # German\n"
                      "fr=Fran\xc3\xa7" "ais\n"
                      "nothing here\n"
                      "it=\n"
                      "=Nameless\n"
                      "\n"
                      "en=English\n");
    TLanguageList list(ProgramDir, QStringLiteral("Language.cfg"));
    // The three languages and an entry with Id 0 that the list puts first. The others are sorted
    // by name, which is why "en" comes before "fr" here but not in the file.
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.At(0).Id, 0);
    EXPECT_EQ(list.At(1).Name, QStringLiteral("Deutsch"));
    EXPECT_EQ(list.At(2).Name, QStringLiteral("English"));
    EXPECT_EQ(list.At(3).Name, QStringLiteral("Fran\u00e7ais"));
    EXPECT_EQ(list.GetLangCode(3), QStringLiteral("fr"));

    // A failed load returns false and leaves the names as they were.
    EXPECT_FALSE(list.LoadLanguageNames(QString()));
    EXPECT_EQ(list.At(1).Name, QStringLiteral("Deutsch"));

    // Names in French: the full code "fr_CA" has no file, its first two letters have one.
    kvtest::writeFile(ProgramDir + QStringLiteral("locale/fr/LC_MESSAGES/Language.cfg"),
                      "de=Allemand\nen=Anglais\n");
    // The loaded file has no line for "fr", so that entry keeps its earlier name Français.
    EXPECT_TRUE(list.LoadLanguageNames(QStringLiteral("fr_CA")));
    EXPECT_EQ(list.At(1).Name, QStringLiteral("Allemand"));
    EXPECT_EQ(list.At(2).Name, QStringLiteral("Anglais"));
    EXPECT_EQ(list.CurrentLanguage(), QStringLiteral("Fran\u00e7ais"));
    EXPECT_FALSE(list.LoadLanguageNames(QStringLiteral("nl")));
}

TEST_F(LanguageFixture, SetMenuAddsASeparatorAndSelectsTheLanguage)
{
    kvtest::writeFile(ProgramDir + QStringLiteral("Language.cfg"), "de=Deutsch\nen=English\n");
    TLanguageList list(ProgramDir, QStringLiteral("Language.cfg"));
    FakeMenu menu;
    menu.addRadioItem(QStringLiteral("Settings"), 0, 0);
    QString clicked;
    list.SetOnLangItemClick([&clicked](LanguageMenu *, const QString &code) { clicked = code; });
    list.SetMenu(&menu);
    // The entry that was there, a separator, and three for the list: its own first entry, Deutsch
    // and English.
    ASSERT_EQ(menu.itemCount(), 1 + 1 + 3);
    EXPECT_TRUE(menu.items.at(1).separator);
    // Tags are list positions plus one, so 1 is the entry with Id 0, and tag 2 is Deutsch. The
    // group number keeps the radio items apart from "Settings" in group 0.
    EXPECT_EQ(menu.items.at(2).tag, 1);
    EXPECT_EQ(menu.items.at(2).group, 123);

    list.SetSelectedLanguageCode(QStringLiteral("en"));
    EXPECT_TRUE(menu.itemChecked(4));
    EXPECT_EQ(list.LangCode(), QStringLiteral("en"));

    // Takes the tag and not the position in the menu: tag 2 is Deutsch, which stands at menu
    // position 3. The click both reports the code and moves the check mark away from English.
    list.LangItemClick(2);
    EXPECT_EQ(clicked, QStringLiteral("de"));
    EXPECT_TRUE(menu.itemChecked(3));
    EXPECT_FALSE(menu.itemChecked(4));

    // Takes out the added entries and the separator but leaves "Settings". It also ends the link
    // before the menu goes, since the menu is declared after the list and is destroyed first.
    list.SetMenu(nullptr);
    EXPECT_EQ(menu.itemCount(), 1);
}

TEST(InitProg, FormatVersionTextCutsToItsParts)
{
    // The number is an upper limit: "6.2" has only two parts and is not filled up with zeros to
    // three.
    EXPECT_EQ(FormatVersionText(QStringLiteral("6.2.1.40"), 3), QStringLiteral("Version 6.2.1"));
    EXPECT_EQ(FormatVersionText(QStringLiteral("6.2"), 3), QStringLiteral("Version 6.2"));
    EXPECT_EQ(FormatVersionText(QStringLiteral("6.2.1.40"), 1), QStringLiteral("Version 6"));
}

TEST(InitProg, InitProgVersionFillsTheTitle)
{
    QString title, date;
    InitProgVersion(QStringLiteral("Kelvex"), QStringLiteral("6.1.0.12"), QStringLiteral("(c) Kelvane"), 3, title, date);
    EXPECT_EQ(ProgramVersionInfo.InternalName, QStringLiteral("Kelvex"));
    EXPECT_EQ(title, QStringLiteral("Kelvex (Version 6.1.0)"));
    // The date depends on the build, so only its presence can be checked.
    EXPECT_FALSE(date.isEmpty());
    // This test does not use the fixture, so ProgramDir is the real folder here and has to contain
    // the running test program.
    EXPECT_TRUE(QFileInfo(ProgramDir + ProgramName).isFile());
}
