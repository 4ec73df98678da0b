// Every help page and anchor the programs open ships in the help folder, and every control a page
// names is one the programs show.
#include "testsupport/TestSupport.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString sourceDir = QStringLiteral(KV_SOURCE_DIR);

// Calls AUse with the name and text of each program source matching APatterns (tests, benches,
// fuzzers and build trees left out).
void forEachProgramSource(const QStringList &APatterns,
                          const std::function<void(const QString &, const QString &)> &AUse)
{
    QDirIterator it(sourceDir, APatterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString relative = QDir(sourceDir).relativeFilePath(file);
        if (relative.startsWith(QLatin1String("build")) || relative.startsWith(QLatin1String("bench/"))
            || relative.contains(QLatin1String("/tests/")) || relative.startsWith(QLatin1String("fuzz/")))
            continue;
        QFile f(file);
        if (f.open(QIODevice::ReadOnly))
            AUse(file, QString::fromUtf8(f.readAll()));
    }
}

// "page" or "page#anchor" for each topic written in a program source (tests and benches left out).
QSet<QString> topicsInSources()
{
    static const QRegularExpression topic(QStringLiteral(R"re("(kv-[a-z]+\.html(?:#[a-z]+)?)")re"));
    QSet<QString> topics;
    forEachProgramSource({QStringLiteral("*.cpp"), QStringLiteral("*.h")}, [&](const QString &, const QString &text) {
        for (const auto &m : topic.globalMatch(text))
            topics.insert(m.captured(1));
    });
    return topics;
}

// A text as a window shows it: accelerator marks gone, line breaks and runs of blanks one blank.
QString shownText(QString AText)
{
    AText.remove(u'&');
    return AText.simplified();
}

// The quoted texts of the program sources (tests, benches and fuzzers left out): string literals
// of the C++ sources with their escapes read, and the strings of the form files.
QSet<QString> textsInSources()
{
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)")re"));
    static const QRegularExpression uiString(QStringLiteral(R"re(<string[^>]*>([^<]*)</string>)re"));
    QSet<QString> texts;
    const QStringList patterns{QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui")};
    forEachProgramSource(patterns, [&](const QString &file, const QString &text) {
        if (file.endsWith(QLatin1String(".ui"))) {
            for (const auto &m : uiString.globalMatch(text)) {
                QString s = m.captured(1);
                s.replace(QLatin1String("&lt;"), QLatin1String("<")).replace(QLatin1String("&gt;"), QLatin1String(">"));
                s.replace(QLatin1String("&quot;"), QLatin1String("\"")).replace(QLatin1String("&amp;"), QLatin1String("&"));
                texts.insert(shownText(s));
            }
            return;
        }
        for (const auto &m : literal.globalMatch(text)) {
            QString s = m.captured(1);
            s.replace(QLatin1String("\\r"), QLatin1String(" ")).replace(QLatin1String("\\n"), QLatin1String(" "));
            s.replace(QLatin1String("\\\""), QLatin1String("\""));
            texts.insert(shownText(s));
        }
    });
    return texts;
}

} // namespace

TEST(HelpTopicsTest, EveryTopicTheProgramsOpenHasItsPageAndAnchor)
{
    const QSet<QString> topics = topicsInSources();
    // The programs' own topics, so a reading that finds nothing cannot pass.
    for (const char *known : {"kv-panel.html#rest", "kv-task.html#ftp", "kv-options.html#savesync",
                              "kv-restore.html#bak", "kv-info.html#license", "kv-starter.html",
                              "kv-selections.html#filesel", "kv-watchdog.html", "kv-mailsafe.html"})
        EXPECT_TRUE(topics.contains(QString::fromLatin1(known))) << known;
    QStringList all(topics.begin(), topics.end());
    all << QStringLiteral("index.html");
    all.sort();
    for (const QString &t : all) {
        const qsizetype hash = t.indexOf(u'#');
        const QString page = sourceDir + QStringLiteral("/help/") + (hash < 0 ? t : t.left(hash));
        QFile f(page);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(t);
        const QByteArray html = f.readAll();
        EXPECT_TRUE(html.startsWith("<!DOCTYPE html>")) << qPrintable(t);
        EXPECT_TRUE(html.contains("href=\"kelvane.css\"")) << qPrintable(t);
        if (hash >= 0) {
            EXPECT_TRUE(html.contains(("id=\"" + t.mid(hash + 1) + "\"").toUtf8())) << qPrintable(t);
        }
    }
}

TEST(HelpTopicsTest, LinksBetweenPagesNameShippedPagesAndAnchors)
{
    static const QRegularExpression link(QStringLiteral(R"re(href="([a-z-]+\.(?:html|css))(?:#([a-z]+))?")re"));
    const QDir help(sourceDir + QStringLiteral("/help"));
    int links = 0;
    for (const QString &name : help.entryList({QStringLiteral("*.html")})) {
        QFile f(help.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        for (const auto &m : link.globalMatch(html)) {
            ++links;
            QFile target(help.filePath(m.captured(1)));
            ASSERT_TRUE(target.open(QIODevice::ReadOnly)) << qPrintable(name + " -> " + m.captured(1));
            if (!m.captured(2).isEmpty()) {
                EXPECT_TRUE(target.readAll().contains(("id=\"" + m.captured(2) + "\"").toUtf8()))
                    << qPrintable(name + " -> " + m.captured(0));
            }
        }
    }
    EXPECT_GT(links, 30);
}

// The pages name controls, tabs and menu items in bold, with the caption the window shows.
TEST(HelpTopicsTest, EveryControlAPageNamesIsATextOfThePrograms)
{
    const QSet<QString> texts = textsInSources();
    ASSERT_TRUE(texts.contains(QStringLiteral("Add directory ..."))) << "the sources were not read";
    static const QRegularExpression bold(QStringLiteral("<b>(.*?)</b>"), QRegularExpression::DotMatchesEverythingOption);
    const QDir help(sourceDir + QStringLiteral("/help"));
    int named = 0;
    for (const QString &name : help.entryList({QStringLiteral("*.html")})) {
        QFile f(help.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        for (const auto &m : bold.globalMatch(html)) {
            ++named;
            QString caption = m.captured(1);
            caption.replace(QLatin1String("&quot;"), QLatin1String("\"")).replace(QLatin1String("&amp;"), QLatin1String("&"));
            EXPECT_TRUE(texts.contains(caption.simplified())) << qPrintable(name + ": " + caption);
        }
    }
    EXPECT_GT(named, 100);
}
