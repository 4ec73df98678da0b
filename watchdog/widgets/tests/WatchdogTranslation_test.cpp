// The watchdog's windows come up in the language of the main program's configuration, from the
// watchdog's own catalogue.
#include "watchdog/widgets/KvWatchdogForm.h"
#include "watchdog/widgets/SelectListItemDlg.h"
#include "watchdog/widgets/ShowFilter.h"
#include "watchdog/widgets/ShowHint.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/LangUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "foundation/system/InitProg.h"
#include "testsupport/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// A German catalogue of the watchdog's text domain, compiled with msgfmt into the program's
// locale folder.
bool buildCatalogue(const QString &programDir)
{
    // The folder name must end with a slash, as file names are appended to it directly.
    const QString po = programDir + QStringLiteral("kvwatchdog.po");
    // The escapes are UTF-8 bytes, matching the charset named in the header entry. A literal is
    // split where a letter such as "b" follows an escape, because the compiler would read it as
    // another hex digit. "Kelvane" gets a wrong translation on purpose: if "Falsch" ever shows up,
    // the product's name was sent through the catalogue.
    kvtest::writeFile(po, "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                          "msgid \"File change monitoring with direct backup\"\nmsgstr \"Datei\xc3\xa4nderungen \xc3\xbc" "berwachen\"\n\n"
                          "msgid \"Directories to be monitored\"\nmsgstr \"Zu \xc3\xbc" "berwachende Verzeichnisse\"\n\n"
                          "msgid \"Start on logon\"\nmsgstr \"Bei der Anmeldung starten\"\n\n"
                          "msgid \"Quit monitoring\"\nmsgstr \"\xc3\x9c" "berwachung beenden\"\n\n"
                          "msgid \"Monitor all subdirectories\"\nmsgstr \"Alle Unterverzeichnisse \xc3\xbc" "berwachen\"\n\n"
                          "msgid \"Select item from list\"\nmsgstr \"Eintrag w\xc3\xa4hlen\"\n\n"
                          "msgid \"Cancel\"\nmsgstr \"Abbrechen\"\n\n"
                          "msgid \"Close\"\nmsgstr \"Schlie\xc3\x9f" "en\"\n\n"
                          "msgid \"Kelvane\"\nmsgstr \"Falsch\"\n");
    const QString mo = programDir + QStringLiteral("locale/de/LC_MESSAGES/kvwatchdog.mo");
    // msgfmt does not create folders, so the gettext layout of language, LC_MESSAGES and domain
    // name has to exist first.
    QDir().mkpath(QFileInfo(mo).path());
    const kvtest::ToolResult result = kvtest::runTool(QStringLiteral("msgfmt"), {QStringLiteral("-o"), mo, po});
    return result.exitCode == 0 && QFileInfo(mo).size() > 0;
}

TEST(WatchdogTranslation, EveryFormComesUpInTheConfiguredLanguage)
{
    if (!kvtest::havePeer(QStringLiteral("msgfmt")))
        GTEST_SKIP() << "msgfmt is not installed";
    QTemporaryDir dir;
    // ProgramDir is global to the process, so its value is kept for the end of the test.
    const QString savedProgramDir = ProgramDir;
    ProgramDir = dir.path() + QLatin1Char('/');
    ASSERT_TRUE(buildCatalogue(ProgramDir));
    const QString settings = dir.path() + QStringLiteral("/settings/");
    ASSERT_TRUE(QDir().mkpath(settings));
    // The language comes from this entry in the main program's configuration, not from the
    // watchdog's own ini file.
    ASSERT_EQ(WriteIniString(settings + QStringLiteral("Kelvex.cfg"), QStringLiteral("Language"), QStringLiteral("LangID"),
                             QStringLiteral("de"))
                  .code,
              0);
    // Has to come before the forms are constructed, since the test expects them to come up
    // translated and never asks them to change language later.
    InitLanguage(settings, QStringLiteral("Kelvex.cfg"), {QLatin1String(WatchdogTextDomain)}, {});

    ScriptedDialogService dialogs;
    // Declared after the service it refers to, so it is destroyed before it.
    DialogServiceScope scope(dialogs);
    TWatchdogStart start;
    start.SettingsDir = settings;
    start.IniName = settings + WatchdogIniName;
    start.JobDir = dir.path() + QStringLiteral("/tasks/");
    start.ProgVersName = QStringLiteral("KvWatchdog - Vers. 6.0");
    start.Main.LogDir = settings;
    TfrmKvWatchdog form(start);
    TShowFilterDialog filter;
    TSelectListItemDialog listItem;
    TfrmShowHint hint;

    // Finds the visible text by kind of object. Windows are tested first because their text is the
    // title; labels, buttons and actions share the Qt property "text". An action is no widget, so
    // both casts give null and it reaches the last line.
    const auto text = [](QObject *o) {
        if (auto *w = qobject_cast<QWidget *>(o); w && w->isWindow())
            return w->windowTitle();
        if (auto *g = qobject_cast<QGroupBox *>(o))
            return g->title();
        return o->property("text").toString();
    };
    // The main window's title joins the translated caption with ProgVersName in brackets, which
    // stays as it was given.
    const struct {
        QObject *object;
        QString expected;
    } rows[] = {
        {&form, QStringLiteral("Datei\u00e4nderungen \u00fc" "berwachen (KvWatchdog - Vers. 6.0)")},
        {form.findChild<QLabel *>(QStringLiteral("laMonDirs")), QStringLiteral("Zu \u00fc" "berwachende Verzeichnisse")},
        {form.pmiStartup, QStringLiteral("Bei der Anmeldung starten")},
        {form.pmiQuit, QStringLiteral("\u00dc" "berwachung beenden")},
        {form.TaskbarMenu()->findChild<QAction *>(QStringLiteral("pmiCancel1")), QStringLiteral("Abbrechen")},
        {form.pmiKelvane, QStringLiteral("Kelvane")}, // the product's name stays
        {filter.findChild<QGroupBox *>(QStringLiteral("gbDirs")), QStringLiteral("Alle Unterverzeichnisse \u00fc" "berwachen")},
        {&listItem, QStringLiteral("Eintrag w\u00e4hlen")},
        {listItem.CancelBtn, QStringLiteral("Abbrechen")},
        {hint.btClose, QStringLiteral("Schlie\u00df" "en")},
    };
    for (const auto &r : rows) {
        // findChild() gives null for a name that does not exist; stopping here names the missing
        // row by its expected text before the pointer is used.
        ASSERT_TRUE(r.object) << qPrintable(r.expected);
        EXPECT_EQ(text(r.object), r.expected) << qPrintable(r.object->objectName());
    }
    ProgramDir = savedProgramDir;
    // The configuration still says "de", so the -lang:en argument is what brings English back for
    // tests that run later in this process. The settings folder still exists here, as dir is
    // removed only when the test returns.
    InitLanguage(settings, QStringLiteral("Kelvex.cfg"), {}, {QStringLiteral("-lang:en")});
}

} // namespace
