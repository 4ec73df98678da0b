// The main window's menu buttons and "View": the menus open from their buttons, and
// ResetWindows(3) puts the window at 50, 50 with its designed size.
#include "MainFormFixture.h"

#include "foundation/system/InitProg.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTemporaryDir>
#include <QToolButton>

using namespace kv;
using namespace kvtest;

TEST_F(MainFormTest, ResetWindowsThreeResetsPlaceAndSizeAtOnce)
{
    TMainWindowServices s = services();
    QList<int> others;
    s.ResetOtherWindows = [&](int AFlags) { others << AFlags; };
    TBuMainForm &form = show(std::move(s));
    // The window is first moved away from 50, 50 and given another size, so neither check below
    // can pass on the geometry it started with.
    form.move(300, 200);
    form.resize(700, 450);
    form.ResetWindows(3);
    // Position and size are read straight after the call, with no event processing in between, so
    // ResetWindows must have applied both before it returns.
    EXPECT_EQ(form.pos(), QPoint(50, 50));
    EXPECT_EQ(form.size(), QSize(860, 560));
    // The flags reach the other windows unchanged and exactly once.
    EXPECT_EQ(others, QList<int>{3});
}

TEST_F(MainFormTest, TheMenuButtonsOpenTheirMenus)
{
    show();
    for (const char *pair : {"sbMenu:pmMain", "sbUtils:pmUtils"}) {
        const QStringList names = QString::fromLatin1(pair).split(u':');
        // The third character tells the pairs apart: 'M' in "sbMenu:pmMain", 'U' in
        // "sbUtils:pmUtils". The part after the colon is the menu's object name.
        auto *button = child<QToolButton>(pair[2] == 'M' ? "sbMenu" : "sbUtils");
        ASSERT_TRUE(button->isVisible());
        button->click();
        auto *menu = m_form->findChild<QMenu *>(names[1]);
        ASSERT_TRUE(menu);
        EXPECT_TRUE(kvtest::waitUntil([&] { return menu->isVisible(); }, 5000));
        // Closed before the next round, so the second button is not clicked while a popup is still
        // open.
        menu->close();
    }
    EXPECT_TRUE(m_form->Menus()->Item(QStringLiteral("pmiSettings")));
    // F10 opens the main menu as its button does.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : m_form.get(), Qt::Key_F10);
    auto *main = m_form->findChild<QMenu *>(QStringLiteral("pmMain"));
    ASSERT_TRUE(main);
    EXPECT_TRUE(kvtest::waitUntil([&] { return main->isVisible(); }, 5000)) << "F10 opened no menu";
    main->close();
}

// The language start-up of LangUtils.h, whose globals clash with the shell's settings names that
// the window's headers bring in.
namespace kv {
void InitLanguage(const QString &ConfigDir, const QString &CfgName, const QStringList &TextDomains,
                  const QStringList &Args);
}

namespace {

// A German catalogue of the program's own texts, compiled with msgfmt.
bool buildMainCatalogue(const QString &AProgramDir)
{
    // The name is appended directly, so AProgramDir must end with a slash.
    const QString po = AProgramDir + QStringLiteral("default.po");
    // The entry with the empty msgid is the gettext header. Its charset makes the bytes c3 bc
    // count as one "ü".
    kvtest::writeFile(po, "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                          "msgid \"Backups\"\nmsgstr \"Sicherungen\"\n\n"
                          "msgid \"Data backups\"\nmsgstr \"Datensicherungen\"\n\n"
                          "msgid \"Keep running in background\"\nmsgstr \"Im Hintergrund weiter ausf\xc3\xbchren\"\n\n"
                          "msgid \"Help\"\nmsgstr \"Hilfe\"\n");
    const QString mo = AProgramDir + QStringLiteral("locale/de/LC_MESSAGES/default.mo");
    // msgfmt does not create folders, so the path down to LC_MESSAGES has to exist before it runs.
    QDir().mkpath(QFileInfo(mo).path());
    return kvtest::runTool(QStringLiteral("msgfmt"), {QStringLiteral("-o"), mo, po}).exitCode == 0;
}

} // namespace

TEST_F(MainFormTest, ALanguageSwitchTranslatesTheWindowAndKeepsTheBoxLeftOfTheLamp)
{
    if (!kvtest::havePeer(QStringLiteral("msgfmt")))
        GTEST_SKIP() << "msgfmt is not installed";
    QTemporaryDir dir;
    const QString savedProgramDir = ProgramDir;
    // ProgramDir is a global that outlives the test, hence the saved copy. The slash is needed by
    // buildMainCatalogue.
    ProgramDir = dir.path() + QLatin1Char('/');
    ASSERT_TRUE(buildMainCatalogue(ProgramDir));
    kvtest::writeFile(dir.filePath(QStringLiteral("Language.cfg")), "de=Deutsch\nen=English\n");
    // Starting in English makes the later switch to "de" a real change.
    InitLanguage(dir.path(), QStringLiteral("Kelvex.cfg"), {}, {QStringLiteral("-lang:en")});
    TMainWindowServices s = services();
    s.IsAdmin = true;
    TBuMainForm &form = show(std::move(s));
    auto *backups = child<QToolButton>("sbBackup");
    auto *box = child<QCheckBox>("cbSysTray");
    auto *lamp = child<QLabel>("lmpAdmin");
    EXPECT_EQ(backups->text(), QStringLiteral("Backups"));
    // The geometry comparison below only means something while the lamp is shown.
    ASSERT_TRUE(lamp->isVisible());

    form.SetLanguageClick(QStringLiteral("de"));
    // Lets the layout settle around the longer German texts before any geometry is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(backups->text(), QStringLiteral("Sicherungen"));
    EXPECT_EQ(child<QLabel>("laTitle")->text(), QStringLiteral("Datensicherungen"));
    EXPECT_EQ(box->text(), QStringLiteral("Im Hintergrund weiter ausf\u00fchren"));
    EXPECT_EQ(m_form->findChild<QMenu *>(QStringLiteral("pmiHelp"))->title(), QStringLiteral("Hilfe"));
    EXPECT_LE(box->geometry().right(), lamp->geometry().left());
    // geometry() is relative to the parent, so comparing the two edges is valid only if both
    // widgets share one.
    EXPECT_EQ(box->parentWidget(), lamp->parentWidget());
    // The language in use again: nothing happens.
    form.SetLanguageClick(QStringLiteral("de"));
    EXPECT_EQ(backups->text(), QStringLiteral("Sicherungen"));

    form.SetLanguageClick(QStringLiteral("en"));
    QCoreApplication::processEvents();
    // No English catalogue was built, so the expected text is the msgid itself.
    EXPECT_EQ(backups->text(), QStringLiteral("Backups"));
    ProgramDir = savedProgramDir;
}
