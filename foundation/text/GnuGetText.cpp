#include "foundation/text/GnuGetText.h"

#include <QByteArray>
#include <QFile>

#include <clocale>
#include <cstdlib>
#include <libintl.h>

// libintl's catalogue cache counter: raising it makes the next lookup notice a changed LANGUAGE.
extern "C" int _nl_msg_cat_cntr;

namespace kv {
namespace {

QString &currentLanguage()
{
    static QString code;
    return code;
}

// libintl ignores LANGUAGE while LC_MESSAGES is "C" or "POSIX"; C.UTF-8 keeps the program's
// messages untouched and lets LANGUAGE choose the catalogue.
void ensureMessagesLocale()
{
    const char *current = std::setlocale(LC_MESSAGES, nullptr);
    if (current && qstrcmp(current, "C") != 0 && qstrcmp(current, "POSIX") != 0)
        return;
    std::setlocale(LC_MESSAGES, "C.UTF-8");
}

} // namespace

void BindTextDomain(const QString &domain, const QString &localeDir)
{
    const QByteArray name = domain.toUtf8();
    bindtextdomain(name.constData(), QFile::encodeName(localeDir).constData());
    bind_textdomain_codeset(name.constData(), "UTF-8");
}

QString DGetText(const char *domain, const char *msgid)
{
    if (!msgid || !*msgid)
        return QString();
    return QString::fromUtf8(dgettext(domain, msgid));
}

QString DGetText(const QString &domain, const QString &msgid)
{
    if (msgid.isEmpty())
        return msgid;
    const QByteArray d = domain.toUtf8();
    const QByteArray id = msgid.toUtf8();
    const char *result = dgettext(d.constData(), id.constData());
    // Untranslated: libintl hands back our own buffer; keep the original QString.
    return result == id.constData() ? msgid : QString::fromUtf8(result);
}

QString _(const char *msgid)
{
    return DGetText(DefaultTextDomain, msgid);
}

QString DefaultLanguageCode()
{
    // LANGUAGE is not asked: UseLanguage itself sets it.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        QString value = qEnvironmentVariable(name);
        if (value.isEmpty())
            continue;
        value = value.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
        if (value.isEmpty() || value == QLatin1String("C") || value == QLatin1String("POSIX"))
            return QStringLiteral("en");
        return value;
    }
    return QStringLiteral("en");
}

void UseLanguage(const QString &code)
{
    const QString language = code.isEmpty() ? DefaultLanguageCode() : code;
    currentLanguage() = language;
    ensureMessagesLocale();
    qputenv("LANGUAGE", language.toLocal8Bit());
    ++_nl_msg_cat_cntr;
}

QString GetCurrentLanguage()
{
    return currentLanguage();
}

} // namespace kv
