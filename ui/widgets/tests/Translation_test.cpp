/*
 * Checks translation at run time against a small German catalogue that the test compiles itself.
 * The first test opens a dialog in English, switches to German and back, and reads the texts of
 * the same open widgets after each switch. The second attaches a language list to a menu and
 * follows a click from the menu entry to the list's callback. The first one works through
 * process-wide state, the program folder and the current language, so the order of its steps
 * matters.
 */
#include "foundation/program/LangUtils.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/GnuGetText.h"
#include "testsupport/TestSupport.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/PwdDlg.h"
#include "ui/widgets/ShowMessageDlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// A German catalogue of the dialog domain, compiled with msgfmt into the program's locale folder.
bool buildCatalogue(const QString &programDir)
{
    // The paths are made by plain concatenation, so programDir must end with a slash.
    const QString po = programDir + QStringLiteral("dialogs-svg.po");
    // The entry with the empty msgid is the catalogue's header; its charset tells gettext that the
    // escaped bytes are UTF-8. Some literals are split after an escape because a hex escape takes
    // in every hex digit that follows: the "b" of "berspringen" would otherwise become part of
    // \x9c.
    kvtest::writeFile(po, "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                          "msgid \"Password:\"\nmsgstr \"Passwort:\"\n\n"
                          "msgid \"AES encryption depth:\"\nmsgstr \"AES-Verschl\xc3\xbcsselungstiefe:\"\n\n"
                          "msgid \"Cancel\"\nmsgstr \"Abbrechen\"\n\n"
                          "msgid \"Skip\"\nmsgstr \"\xc3\x9c" "berspringen\"\n\n"
                          "msgid \"&Close\"\nmsgstr \"&Schlie\xc3\x9f" "en\"\n\n"
                          "msgid \"Information\"\nmsgstr \"Hinweis\"\n");
    const QString mo = programDir + QStringLiteral("locale/de/LC_MESSAGES/dialogs-svg.mo");
    // msgfmt does not create missing folders for its output.
    QDir().mkpath(QFileInfo(mo).path());
    const kvtest::ToolResult result = kvtest::runTool(QStringLiteral("msgfmt"), {QStringLiteral("-o"), mo, po});
    // A missing file has size 0, so this also catches a run that ended well but wrote nothing.
    return result.exitCode == 0 && QFileInfo(mo).size() > 0;
}

} // namespace

TEST(Translation, ALanguageSwitchRetranslatesOpenForms)
{
    if (!kvtest::haveTool(QStringLiteral("msgfmt"))) {
        // With KV_REQUIRE_PEERS=1 a missing tool fails the test; otherwise the test is skipped.
        if (qEnvironmentVariableIntValue("KV_REQUIRE_PEERS") == 1)
            FAIL() << "msgfmt is needed";
        GTEST_SKIP() << "msgfmt is not installed";
    }
    QTemporaryDir dir;
    const QString savedProgramDir = ProgramDir;
    ProgramDir = dir.path() + QLatin1Char('/');
    ASSERT_TRUE(buildCatalogue(ProgramDir));

    InitLanguage(dir.path(), QStringLiteral("Kelvex.cfg"), {}, {QStringLiteral("-lang:en")});
    TPasswordDialog dialog;
    dialog.Prepare(QStringLiteral("Password"), QStringLiteral("Task password"), true, true, 0);
    dialog.show();
    QLabel *label = nullptr;
    // The loop keeps the last label found; the text check below confirms that it is the password
    // label.
    for (QLabel *l : dialog.pnInput->findChildren<QLabel *>())
        label = l;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Password:"));

    EXPECT_EQ(ChangeLanguage(QStringLiteral("de")), QStringLiteral("de"));
    // Lets events posted by the switch reach the open dialog before its texts are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(label->text(), QStringLiteral("Passwort:"));
    EXPECT_EQ(dialog.gbEncrypt->title(), QStringLiteral("AES-Verschl\u00fcsselungstiefe:"));
    EXPECT_EQ(dialog.CancelBtn->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(dialog.btnSkip->text(), QStringLiteral("\u00dc" "berspringen"));
    // The prompt is the caller's text, not a form text.
    EXPECT_EQ(dialog.lblPrompt->text(), QStringLiteral("Task password"));

    // New forms come up in the language in use; the message box translates its own texts.
    TShowMsgDialog box;
    box.Prepare(QStringLiteral("Done"), 0, mdtInformation, mbYes);
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Hinweis"));
    EXPECT_EQ(box.btClose->text(), QStringLiteral("&Schlie\u00dfen"));

    // There is no English catalogue: the English texts are the msgids themselves.
    ChangeLanguage(QStringLiteral("en"));
    QCoreApplication::processEvents();
    EXPECT_EQ(label->text(), QStringLiteral("Password:"));
    EXPECT_EQ(dialog.CancelBtn->text(), QStringLiteral("Cancel"));
    ProgramDir = savedProgramDir;
}

TEST(Translation, TheLanguageMenuMirrorsTheList)
{
    QTemporaryDir dir;
    kvtest::writeFile(dir.filePath(QStringLiteral("Language.cfg")), "de=Deutsch\nen=English\n");
    TLanguageList list(dir.path(), QStringLiteral("Language.cfg"));
    QMenu menu;
    menu.addAction(QStringLiteral("Settings"));
    QMenuLanguageMenu adapter(&menu, &list);
    QString chosen;
    list.SetOnLangItemClick([&chosen](LanguageMenu *, const QString &code) { chosen = code; });
    list.SetMenu(&adapter);
    // Five entries: "Settings", the separator, the two languages of the file and one more.
    ASSERT_EQ(menu.actions().size(), 5);
    EXPECT_TRUE(menu.actions().at(1)->isSeparator());
    menu.actions().at(3)->trigger();
    EXPECT_EQ(chosen, QStringLiteral("de"));
    EXPECT_TRUE(menu.actions().at(3)->isChecked());
    // Detaching takes the added entries out again and leaves the menu's own "Settings".
    list.SetMenu(nullptr);
    EXPECT_EQ(menu.actions().size(), 1);
}
