/*
 * Chooses the interface language at program start, switches it while the program runs, and offers
 * the languages as radio items in a menu. InitLanguage first settles ConfigFileName from its
 * arguments and the command line, then takes the language from the command line, the configuration
 * file or the default, in that order. ChangeLanguage relies on the ConfigFileName and SaveLanguage
 * left behind by that call. TLanguageList reads code and name pairs, keeps them sorted as ids with
 * names, and mirrors them in a LanguageMenu; a click there hands the language code to the
 * installed handler.
 */
#include "foundation/program/LangUtils.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/GnuGetText.h"
#include "foundation/text/StringUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

namespace kv {

// 0x0400 is sublanguage 1 shifted above the ten bits of the primary language, so "de" with 0x07
// becomes 0x0407.
#define KV_LANG(code, primary) {code, quint16(0x0400 | (primary))}
// Spanish, Irish and Chinese need another sublanguage and are therefore written as full ids. No
// row has the id 0, which leaves 0 free to mean "system default or unknown".
const TLanguageIdRow LanguageIds[82] = {
    KV_LANG("af", 0x36), KV_LANG("ar", 0x01), KV_LANG("be", 0x23), KV_LANG("bg", 0x02), KV_LANG("bo", 0x51),
    KV_LANG("ca", 0x03), KV_LANG("co", 0x83), KV_LANG("cs", 0x05), KV_LANG("cy", 0x52), KV_LANG("da", 0x06),
    KV_LANG("de", 0x07), KV_LANG("el", 0x08), KV_LANG("en", 0x09), {"es", 0x0C0A},        KV_LANG("et", 0x25),
    KV_LANG("fa", 0x29), KV_LANG("fi", 0x0B), KV_LANG("fo", 0x38), KV_LANG("fr", 0x0C), KV_LANG("fy", 0x62),
    {"ga", 0x083C},      KV_LANG("gd", 0x91), KV_LANG("gl", 0x56), KV_LANG("hi", 0x39), KV_LANG("hr", 0x1A),
    KV_LANG("hu", 0x0E), KV_LANG("hy", 0x2B), KV_LANG("id", 0x21), KV_LANG("ii", 0x78), KV_LANG("is", 0x0F),
    KV_LANG("it", 0x10), KV_LANG("ja", 0x11), KV_LANG("ka", 0x37), KV_LANG("kk", 0x3F), KV_LANG("ko", 0x12),
    KV_LANG("ku", 0x92), KV_LANG("ky", 0x40), KV_LANG("lb", 0x6E), KV_LANG("lo", 0x54), KV_LANG("lt", 0x27),
    KV_LANG("lv", 0x26), KV_LANG("mi", 0x81), KV_LANG("mk", 0x2F), KV_LANG("mn", 0x50), KV_LANG("mt", 0x3A),
    KV_LANG("ne", 0x61), KV_LANG("nl", 0x13), KV_LANG("no", 0x14), KV_LANG("om", 0x72), KV_LANG("or", 0x48),
    KV_LANG("pa", 0x46), KV_LANG("pl", 0x15), KV_LANG("ps", 0x63), KV_LANG("pt", 0x16), KV_LANG("rm", 0x17),
    KV_LANG("ro", 0x18), KV_LANG("ru", 0x19), KV_LANG("sa", 0x4F), KV_LANG("se", 0x3B), KV_LANG("sk", 0x1B),
    KV_LANG("sl", 0x24), KV_LANG("so", 0x77), KV_LANG("sq", 0x1C), KV_LANG("st", 0x30), KV_LANG("sv", 0x1D),
    KV_LANG("sw", 0x41), KV_LANG("ta", 0x49), KV_LANG("th", 0x1E), KV_LANG("tk", 0x42), KV_LANG("tr", 0x1F),
    KV_LANG("tt", 0x44), KV_LANG("ug", 0x80), KV_LANG("uk", 0x22), KV_LANG("ur", 0x20), KV_LANG("uz", 0x43),
    KV_LANG("ve", 0x33), KV_LANG("vi", 0x2A), KV_LANG("wo", 0x88), KV_LANG("xh", 0x34), KV_LANG("yo", 0x6A),
    {"zh", 0x0804},      KV_LANG("zu", 0x35),
};
#undef KV_LANG

const bool LocaleNamesAvailable = false;
// Valid after InitLanguage; the options "ini" and "portable" can point it elsewhere before the
// first read.
QString ConfigFileName;
QString CurrentLanguage;
int CurrentLanguageId = 0;
// False while the language comes from the command line, so that a one-time choice does not replace
// the stored one in ChangeLanguage.
bool SaveLanguage = true;

LanguageMenu::~LanguageMenu() = default;

namespace {

constexpr int LanguageGroup = 123;

// %name% becomes the variable's value (nothing when unset); a "%" without partner ends the
// expansion and the rest stays as written.
QString expandPercentVariables(const QString &text)
{
    // With "%HOME%/x" the pair is found at 0 and 5, the value is appended, and "/x" is added after
    // the loop.
    QString result;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('%'), pos);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0)
            break;
        result += text.mid(pos, open - pos);
        result += qEnvironmentVariable(text.mid(open + 1, close - open - 1).toLocal8Bit().constData());
        pos = close + 1;
    }
    return result + text.mid(pos);
}

QString folderPart(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

// An empty folder stays empty; adding the delimiter would turn a bare file name into one in the
// root folder.
QString withSlash(const QString &dir)
{
    return dir.isEmpty() || dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

// The language choice of the command line or the configuration file; may move ConfigFileName.
QString readLanguageChoice(const QStringList &args)
{
    QString language;
    QString iniPath;
    bool portable = false;
    bool fromCommandLine = false;
    for (const QString &arg : args) {
        QString option;
        if (!CommandLineOption(arg, option))
            continue;
        // ReadOptionValue hands the value back through its argument, so each attempt starts from a
        // fresh copy of the option.
        QString value = option;
        if (ReadOptionValue(value, QStringLiteral("lang"))) {
            language = value;
            fromCommandLine = true;
        } else if (value = option; ReadOptionValue(value, QStringLiteral("ini"))) {
            iniPath = expandPercentVariables(value);
        } else if (MatchOption(option, QStringLiteral("portable"))) {
            portable = true;
            // Only fills a gap: an earlier "ini" value is kept, and a later one still replaces the
            // program folder.
            if (iniPath.isEmpty())
                iniPath = ProgramDir;
        }
    }
    if (!iniPath.isEmpty()) {
        const QString cfgName = QFileInfo(ConfigFileName).fileName();
        // A trailing delimiter marks a pure folder, in which the configuration file keeps its
        // present name.
        if (iniPath.endsWith(QLatin1Char('/'))) {
            ConfigFileName = iniPath + cfgName;
        } else {
            // The portable file is named after the ini file: "conf/x.ini" gives "conf/x.cfg" below
            // ProgramDir. Without "portable" only the folder of the ini path counts; a relative
            // one starts at the current directory, and a bare name leaves ConfigFileName as it
            // was.
            const QString name = portable ? QFileInfo(iniPath).completeBaseName() + QStringLiteral(".cfg") : cfgName;
            const bool hasSlash = iniPath.contains(QLatin1Char('/'));
            QString folder;
            if (iniPath.startsWith(QLatin1Char('/')))
                folder = folderPart(iniPath);
            else if (portable)
                folder = hasSlash ? folderPart(QDir::cleanPath(ProgramDir + iniPath)) : ProgramDir;
            else
                folder = hasSlash ? folderPart(QDir::current().absoluteFilePath(iniPath))
                                  : folderPart(ConfigFileName);
            ConfigFileName = withSlash(folder) + name;
        }
    }
    SaveLanguage = !fromCommandLine;
    if (fromCommandLine)
        return language;
    // Must follow the path handling above, because the language is stored in the file that the
    // options may just have selected.
    return ReadIniString(ConfigFileName, QStringLiteral("Language"), QStringLiteral("LangID"), QString());
}

void bindDomains(const QStringList &domains)
{
    const QString localeDir = ProgramDir + QStringLiteral("locale");
    for (const QString &domain : domains)
        BindTextDomain(domain, localeDir);
}

} // namespace

// Accepts "-name" and "/name" and strips the first character. As "/" also starts absolute paths, a
// second slash before the first colon rules the argument out: "/home/u" is a path, while
// "/ini:/etc/x" is an option. The output stays untouched when the result is false.
bool CommandLineOption(const QString &arg, QString &option)
{
    if (arg.size() < 2 || (arg[0] != QLatin1Char('-') && arg[0] != QLatin1Char('/')))
        return false;
    if (arg[0] == QLatin1Char('/') && arg.section(QLatin1Char(':'), 0, 0).indexOf(QLatin1Char('/'), 1) > 0)
        return false;
    option = arg.mid(1);
    return true;
}

// Compares only the start of the code, so "de_AT" finds the row "de" and yields 0x0407. Codes
// shorter than two characters or without a row give 0.
int LanguageIdOfCode(const QString &code)
{
    if (code.size() < 2)
        return 0;
    for (const TLanguageIdRow &row : LanguageIds)
        if (code.startsWith(QLatin1String(row.Code), Qt::CaseInsensitive))
            return row.Id;
    return 0;
}

QString LanguageCodeOfId(int id)
{
    for (const TLanguageIdRow &row : LanguageIds)
        if (row.Id == id)
            return QLatin1String(row.Code);
    return QString();
}

void InitLanguage(const QString &ConfigDir, const QString &CfgName, const QStringList &TextDomains)
{
    InitLanguage(ConfigDir, CfgName, TextDomains, QCoreApplication::arguments().mid(1));
}

// ProgramDir and ProgramName must be set before the call. A relative ConfigDir is taken as a
// folder below the application data, and the text domains are bound before the language is
// activated.
void InitLanguage(const QString &ConfigDir, const QString &CfgName, const QStringList &TextDomains,
                  const QStringList &Args)
{
    const QString name = CfgName.isEmpty() ? ProgramName + QStringLiteral(".cfg") : CfgName;
    const QString folder = QDir::isAbsolutePath(ConfigDir) ? ConfigDir : GetAppDataSubDir(ConfigDir, false);
    ConfigFileName = withSlash(folder) + name;
    bindDomains(QStringList{QLatin1String(DefaultTextDomain), QStringLiteral("dialogs-svg"),
                            QStringLiteral("languages")}
                + TextDomains);
    QString language = readLanguageChoice(Args);
    if (language.isEmpty())
        language = DefaultLanguageCode();
    CurrentLanguageId = LanguageIdOfCode(language);
    CurrentLanguage = language;
    UseLanguage(language);
}

// An empty code selects the system default and is stored as empty, so the next start asks for the
// default again. The returned code is then the first two letters of the language in effect, which
// can be asked for only after UseLanguage.
QString ChangeLanguage(const QString &LangCode)
{
    CurrentLanguage = LangCode;
    if (SaveLanguage)
        (void)WriteIniString(ConfigFileName, QStringLiteral("Language"), QStringLiteral("LangID"), LangCode);
    UseLanguage(LangCode);
    const QString result = LangCode.isEmpty() ? GetCurrentLanguage().left(2) : LangCode;
    CurrentLanguageId = LanguageIdOfCode(result);
    // The application passes the event on to every open form.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        // sendEvent delivers at once, so the event may live on the stack, and receivers already
        // see the new language variables.
        QEvent event(QEvent::LanguageChange);
        QCoreApplication::sendEvent(app, &event);
    }
    return result;
}

// --- TLanguageList

namespace {

struct ListLine {
    QString code;
    QString name;
};

// The valid lines of a list file: blanks trimmed, "#" comments and lines without code or name
// skipped.
QList<ListLine> readListFile(const QString &fileName, bool &found)
{
    QList<ListLine> lines;
    QFile file(fileName);
    found = file.open(QIODevice::ReadOnly | QIODevice::Text);
    if (!found)
        return lines;
    QTextStream in(&file);
    while (!in.atEnd()) {
        QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Cuts a trailing remark as well, so a name cannot contain "#". Only the first "="
        // separates: "a=b=c" gives the name "b=c".
        const qsizetype comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        ListLine entry{line.left(eq).trimmed(), line.mid(eq + 1).trimmed()};
        if (entry.code.isEmpty() || entry.name.isEmpty())
            continue;
        lines.append(entry);
    }
    return lines;
}

} // namespace

TLanguageList::TLanguageList(const QString &APath, const QString &Filename)
    : FPath(withSlash(APath)), FLangName(Filename)
{
    readList();
}

// Takes the added items out of the menu, so a menu still set here must be alive at this point;
// SetMenu(nullptr) detaches it earlier.
TLanguageList::~TLanguageList()
{
    removeMenuItems();
}

// If the list cannot be opened, the previous entries stay. Otherwise they are rebuilt with the
// default entry, id 0, added to those of the list.
void TLanguageList::readList()
{
    bool found = false;
    const QString fileName = FLangName.isEmpty() ? QStringLiteral(":/IDR_LANGUAGES") : FPath + FLangName;
    const QList<ListLine> lines = readListFile(fileName, found);
    if (!found)
        return;
    m_entries.clear();
    m_entries.append({DGetText(DefaultTextDomain, N_("&System default")), 0});
    for (const ListLine &line : lines)
        m_entries.append({line.name, LanguageIdOfCode(line.code)});
    sortEntries();
}

void TLanguageList::sortEntries()
{
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) {
        return QString::compare(a.Name, b.Name, Qt::CaseInsensitive) < 0;
    });
    // Menu tags are entry positions plus one, so a new order makes the existing items wrong and
    // they must be built again.
    if (FMenu)
        SetMenu(FMenu);
}

QString TLanguageList::GetLangCode(int Index) const
{
    if (Index < 0 || Index >= m_entries.size())
        return QString();
    return LanguageCodeOfId(m_entries.at(Index).Id);
}

bool TLanguageList::LoadLanguageNames(const QString &LangCode)
{
    if (LangCode.isEmpty())
        return false;
    // Starts again from the names in the list, since the texts of an earlier language would not
    // serve as keys for the translation below.
    readList();
    bool result = false;
    if (FLangName.isEmpty()) {
        // Position 0 is left out because the default entry, already translated by readList, sorts
        // there while its text begins with "&", which precedes letters.
        for (int i = 1; i < m_entries.size(); ++i)
            m_entries[i].Name = DGetText(QStringLiteral("languages"), m_entries[i].Name);
        sortEntries();
    } else {
        const auto namesFile = [this](const QString &code) {
            return FPath + QStringLiteral("locale/") + code + QStringLiteral("/LC_MESSAGES/") + FLangName;
        };
        QString fileName = namesFile(LangCode);
        // Falls back from a regional folder to the plain language, for example from "de_AT" to
        // "de".
        if (!QFileInfo::exists(fileName))
            fileName = namesFile(LangCode.left(2));
        bool found = false;
        const QList<ListLine> lines = readListFile(fileName, found);
        if (found) {
            for (const ListLine &line : lines) {
                const int id = LanguageIdOfCode(line.code);
                // The test for 0 keeps a line with an unknown code from renaming the default
                // entry.
                for (Entry &entry : m_entries)
                    if (entry.Id != 0 && entry.Id == id)
                        entry.Name = line.name;
            }
            sortEntries();
            result = true;
        }
    }
    // Comes after the renaming, so that FCurrentLanguage receives the new name.
    SetSelectedLanguageCode(LangCode);
    return result;
}

// Removes from the end until the size noted in SetMenu is reached; items that others append after
// the languages would go too.
void TLanguageList::removeMenuItems()
{
    if (!FMenu)
        return;
    while (FMenu->itemCount() > MenuSizeBefore)
        FMenu->removeItem(FMenu->itemCount() - 1);
}

// The old items must go before FMenu changes, and the size is taken afterwards, so setting the
// same menu twice finds the same starting point.
void TLanguageList::SetMenu(LanguageMenu *Value)
{
    removeMenuItems();
    FMenu = Value;
    if (!FMenu)
        return;
    MenuSizeBefore = FMenu->itemCount();
    buildMenu();
}

void TLanguageList::buildMenu()
{
    if (MenuSizeBefore > 0)
        FMenu->addSeparator();
    // With three items present before, the separator takes index 3 and the first entry index 4
    // with tag 1.
    for (int i = 0; i < m_entries.size(); ++i)
        FMenu->addRadioItem(m_entries.at(i).Name, i + 1, LanguageGroup);
    if (!FLangCode.isEmpty())
        SetSelectedLanguageCode(FLangCode);
}

int TLanguageList::menuIndexOfTag(int tag) const
{
    if (!FMenu)
        return -1;
    for (int i = MenuSizeBefore; i < FMenu->itemCount(); ++i)
        if (FMenu->itemTag(i) == tag)
            return i;
    return -1;
}

// Matches by id, so "de_AT" selects the entry for "de", yet FLangCode keeps the code as given. An
// empty or unknown code has id 0 and selects the first entry with that id. Without a match the
// former selection remains.
void TLanguageList::SetSelectedLanguageCode(const QString &Value)
{
    const int id = LanguageIdOfCode(Value);
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).Id != id)
            continue;
        const int index = menuIndexOfTag(i + 1);
        if (index >= 0)
            FMenu->setItemChecked(index, true);
        FLangCode = Value;
        FCurrentLanguage = m_entries.at(i).Name;
        return;
    }
}

// Tag is the entry position plus one. The system default reaches the handler as an empty code,
// because id 0 has no row in LanguageIds.
void TLanguageList::LangItemClick(int Tag)
{
    if (!FOnLangItemClick)
        return;
    const int index = menuIndexOfTag(Tag);
    if (index >= 0)
        FMenu->setItemChecked(index, true);
    if (Tag > 0)
        FOnLangItemClick(FMenu, GetLangCode(Tag - 1));
}

} // namespace kv
