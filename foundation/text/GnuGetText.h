#pragma once
// The translation engine: GNU gettext catalogues (".mo" files) through libintl. Catalogues lie in
// the program folder under "locale/<code>/LC_MESSAGES/<domain>.mo". Source texts are the suite's
// English texts; mark them for extraction with the xgettext keywords "_", "N_" and "DGetText:2".
//
// The language is chosen by the suite itself, not by the process locale: UseLanguage sets it for
// every domain at once, also when the process runs in the "C" locale, where libintl would
// otherwise translate nothing. GUI thread only: switching changes the process environment.
#include <QString>

namespace kv {

// The domain of texts that name no domain of their own.
inline constexpr char DefaultTextDomain[] = "default";

// Binds domain to the catalogue folder (UTF-8 output). Binding again moves it.
void BindTextDomain(const QString &domain, const QString &localeDir);
// Translates msgid in domain; msgid itself when no catalogue of the current language has it.
[[nodiscard]] QString DGetText(const char *domain, const char *msgid);
[[nodiscard]] QString DGetText(const QString &domain, const QString &msgid);
// Translates msgid in the default domain.
[[nodiscard]] QString _(const char *msgid);
// Marks a text for extraction without translating it (tables of texts translated later).
constexpr const char *N_(const char *msgid) { return msgid; }

// Uses the language code (for example "de", "pt_BR") for every domain from now on. An empty code
// chooses the user's default language (DefaultLanguageCode).
void UseLanguage(const QString &code);
// The code last given to UseLanguage (after an empty one: the default language's code).
[[nodiscard]] QString GetCurrentLanguage();
// The user's interface language from LC_ALL, LC_MESSAGES and LANG, without the suffixes after
// "." or "@" (for example "de_DE"); "en" under the "C" or "POSIX" locale.
[[nodiscard]] QString DefaultLanguageCode();

} // namespace kv
