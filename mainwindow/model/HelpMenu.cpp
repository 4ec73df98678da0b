/*
 * Supplies the texts, addresses and file names behind the help menu. The functions just return
 * strings: opening a page, a file or a dialog is left to the caller.
 */
#include "mainwindow/model/HelpMenu.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/text/BuStrings.h"

namespace kv {

namespace {

constexpr ResString rsChangelog{"changelog-e.txt"};
constexpr ResString rsVersion{"Version"};
constexpr ResString rsHomepage{"https://www.kelvane.example/"};
constexpr ResString rsDonate{"https://www.kelvane.example/donate.html"};
constexpr ResString rsDownload{"https://www.kelvane.example/download.html"};
constexpr ResString rsReferences{"Kelvane is built with Qt, zlib, PCRE2, OpenSSL and GNU gettext.\r\n"
                                 "Thanks to everyone who reported faults and translated the program."};

} // namespace

QString HelpTopicOfPage(int ATag)
{
    // Pages 3 to 5 share one help file and differ in the anchor after "#". Other tags get that
    // file without an anchor, so a page with no topic of its own still opens help.
    switch (ATag) {
    case 1: return QStringLiteral("kv-auto.html");
    case 2: return QStringLiteral("kv-sched.html");
    case 3: return QStringLiteral("kv-panel.html#rest");
    case 4: return QStringLiteral("kv-panel.html#verify");
    case 5: return QStringLiteral("kv-panel.html#cleanup");
    default: return QStringLiteral("kv-panel.html");
    }
}

QString VersionInfoText(const QString &AName, const QString &AVersion, const QString &ADate)
{
    return AName + BitnessText() + QStringLiteral(" (") + rsVersion.text() + u' ' + AVersion
           + QStringLiteral(") - ") + ADate + QStringLiteral("\r\n") + CopyrightAddressText();
}

QString ChangelogFile(const QString &AProgramDir)
{
    // Builds the path without checking that the file exists.
    return AddPathDelimiter(AProgramDir) + rsChangelog.text();
}

// These accessors keep the constants private to this file and return ordinary strings.
QString HomepageAddress() { return rsHomepage.text(); }
QString DonateAddress() { return rsDonate.text(); }
QString DownloadAddress() { return rsDownload.text(); }
QString ReferencesText() { return rsReferences.text(); }

} // namespace kv
