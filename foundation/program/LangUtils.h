#pragma once
// Start-up and switching of the user-interface language, and the list of available languages.
//
// Linux meaning: a language is a gettext code ("de", "pt_BR"); its Windows language identifier
// comes from the built-in table LanguageIds (first two letters of the code), since Linux has no
// locale-name service for Windows identifiers. Catalogues lie under ProgramDir + "locale/".
// Switching the language sends QEvent::LanguageChange to the application, which hands it to every
// open form; forms translated with TranslateComponent (ui/widgets) re-translate then.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

struct TLanguageIdRow {
    const char *Code;
    quint16 Id;
};
// The 82 two-letter codes with the Windows identifier of each language's main locale.
extern const TLanguageIdRow LanguageIds[82];

// Always false on Linux: codes are matched through LanguageIds.
extern const bool LocaleNamesAvailable;
// The per-user configuration file (section "Language", key "LangID").
extern QString ConfigFileName;
extern QString CurrentLanguage;
extern int CurrentLanguageId;
// True when the language did not come from the command line: only then ChangeLanguage writes it.
extern bool SaveLanguage;

// "-name" and "/name" are options (option receives the text without its sign), except an
// argument such as "/home/u/task.buj" whose text before the first ":" holds a second "/".
bool CommandLineOption(const QString &arg, QString &option);

// Identifier of the first LanguageIds row whose key begins code (any case); 0 for a code shorter
// than two characters or not in the table.
[[nodiscard]] int LanguageIdOfCode(const QString &code);
// The two-letter code of an identifier; empty when the table has none.
[[nodiscard]] QString LanguageCodeOfId(int id);

// Finds the configuration file (CfgName, or ProgramName + ".cfg" when empty, in ConfigDir, which
// is taken below the application-data folder when relative), binds the text domains (besides the
// default domain, "dialogs-svg" and "languages") and uses the language of the options "lang",
// "ini" and "portable" in Args (the program's arguments when omitted), else of the configuration
// file, else the user's default.
void InitLanguage(const QString &ConfigDir, const QString &CfgName, const QStringList &TextDomains);
void InitLanguage(const QString &ConfigDir, const QString &CfgName, const QStringList &TextDomains,
                  const QStringList &Args);
// Switches to LangCode (writing it to the configuration file when SaveLanguage) and re-translates
// every open form. Returns LangCode, or for an empty code the first two letters of the language
// then in use.
QString ChangeLanguage(const QString &LangCode);

// A menu that a TLanguageList fills with its radio items; items are addressed by position. A
// click on an item must reach TLanguageList::LangItemClick with the item's tag.
class LanguageMenu
{
public:
    virtual ~LanguageMenu();
    [[nodiscard]] virtual int itemCount() const = 0;
    virtual void addSeparator() = 0;
    // A radio item of group groupIndex, unchecked.
    virtual void addRadioItem(const QString &caption, int tag, int groupIndex) = 0;
    [[nodiscard]] virtual int itemTag(int index) const = 0;
    // Checking an item unchecks the other items of its group.
    virtual void setItemChecked(int index, bool checked) = 0;
    [[nodiscard]] virtual bool itemChecked(int index) const = 0;
    virtual void removeItem(int index) = 0;
};

// The languages of a list file: one "code=name" per line, optionally followed by "#" and a
// comment. The first entry is the system default (identifier 0).
class TLanguageList
{
public:
    struct Entry {
        QString Name;
        int Id = 0;
    };
    using LangItemClickEvent = std::function<void(LanguageMenu *Menu, const QString &LangCode)>;

    // Reads APath (folder) + Filename; an empty Filename reads the list from the resource
    // ":/IDR_LANGUAGES".
    TLanguageList(const QString &APath, const QString &Filename);
    virtual ~TLanguageList();
    TLanguageList(const TLanguageList &) = delete;
    TLanguageList &operator=(const TLanguageList &) = delete;

    [[nodiscard]] int Count() const { return int(m_entries.size()); }
    [[nodiscard]] const Entry &At(int index) const { return m_entries.at(index); }
    [[nodiscard]] QString GetLangCode(int Index) const;
    // Reloads the list with the names translated into LangCode from
    // FPath + "locale/" + code + "/LC_MESSAGES/" + list name (full code, then its first two
    // letters). False for an empty code (list unchanged) or when no names file exists.
    bool LoadLanguageNames(const QString &LangCode);
    // Removes the items added to the previous menu; remembers Value's item count, then adds a
    // separator (when Value has items) and one radio item per entry (group 123, tag index + 1).
    void SetMenu(LanguageMenu *Value);
    [[nodiscard]] LanguageMenu *Menu() const { return FMenu; }
    // Selects the entry whose identifier equals that of Value (checks its item); nothing when
    // none matches.
    void SetSelectedLanguageCode(const QString &Value);
    [[nodiscard]] QString LangCode() const { return FLangCode; }
    [[nodiscard]] QString CurrentLanguage() const { return FCurrentLanguage; }
    void SetOnLangItemClick(LangItemClickEvent Event) { FOnLangItemClick = std::move(Event); }
    // Click on the language item with tag Tag.
    virtual void LangItemClick(int Tag);

private:
    void readList();
    void sortEntries();
    void removeMenuItems();
    void buildMenu();
    [[nodiscard]] int menuIndexOfTag(int tag) const;

    QList<Entry> m_entries;
    LanguageMenu *FMenu = nullptr;
    int MenuSizeBefore = 0;
    QString FLangCode;
    LangItemClickEvent FOnLangItemClick;
    QString FCurrentLanguage;
    QString FPath;
    QString FLangName;
};

} // namespace kv
