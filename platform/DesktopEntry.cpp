/*
 * Turns a DesktopEntry into the text of a .desktop file and back. Writing applies two layers:
 * execLine quotes the words of the command, then escapeValue escapes the finished value for the
 * file. Reading undoes them in reverse, unescapeValue first and splitExecLine second; swapping the
 * two would break arguments that hold backslashes. An entry with runAsAdmin gets pkexec as the
 * first word of Exec and a marker key, and the reader takes the word away only when the marker is
 * set.
 */
#include "platform/DesktopEntry.h"

#include "platform/WinErrors.h"

#include <QFile>
#include <QSaveFile>

namespace kv::sys {

// One of these characters in an argument puts quotes around the whole argument. The percent sign
// is not among them, because it is doubled with or without quotes.
static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

// The first pass settles whether quotes are needed, because the escaping in the second pass
// depends on it. An empty argument is quoted too, or it would vanish between two blanks. Examples:
// a b$c becomes "a b\$c", and 50% becomes 50%% without quotes.
static QString quoteArgument(const QString &arg)
{
    QString out;
    bool needQuotes = arg.isEmpty();
    for (const QChar c : arg) {
        if (kReserved.contains(c))
            needQuotes = true;
    }
    for (const QChar c : arg) {
        if (c == QLatin1Char('%'))
            out += QLatin1String("%%");
        else if (needQuotes && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            out += QLatin1Char('\\') + c;
        else
            out += c;
    }
    return needQuotes ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

QString execLine(const QString &program, const QStringList &arguments)
{
    QStringList words{quoteArgument(program)};
    for (const QString &a : arguments)
        words << quoteArgument(a);
    return words.join(QLatin1Char(' '));
}

// Walks the string once with two flags. inWord is kept apart from cur so that a quoted empty
// argument ("") still yields an empty word. A closing quote does not end the word, only a blank or
// the end of the string does, so a"b c"d is the single word ab cd. With a quote that is never
// closed, the text gathered so far becomes the last word.
QStringList splitExecLine(const QString &exec)
{
    QStringList words;
    QString cur;
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            // A backslash escapes the next character only inside quotes; outside it is an ordinary
            // character. quoteArgument matches this, as it quotes an argument that holds a
            // backslash.
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                cur += exec[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('%') && i + 1 < exec.size()) {
                if (exec[++i] == QLatin1Char('%'))
                    cur += QLatin1Char('%');
            } else {
                cur += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inWord)
                words << cur;
            cur.clear();
            inWord = false;
            continue;
        }
        // Set before the character is looked at; a field code that stands alone takes it back. For
        // "app %f" cur is empty and the string ends after the code, so the result is app alone and
        // not app with an empty argument.
        inWord = true;
        if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('%') && i + 1 < exec.size()) {
            // %% is a percent sign; the field codes (%f, %u, ...) expand to nothing here.
            if (exec[++i] == QLatin1Char('%'))
                cur += QLatin1Char('%');
            else if (cur.isEmpty() && (i + 1 >= exec.size() || exec[i + 1] == QLatin1Char(' ')))
                inWord = false;
        } else {
            cur += c;
        }
    }
    if (inWord)
        words << cur;
    return words;
}

// The general escapes of string values: \s \n \t \r \\ (a leading blank must be \s).
static QString escapeValue(const QString &v)
{
    QString out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v[i];
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QLatin1String("\\s");
        else
            out += c;
    }
    return out;
}

// One pass from left to right, so an escaped backslash is used up before the character after it is
// looked at: \\n gives a backslash and an n, not a line break. An unknown escape yields its second
// character, and a lone backslash at the end is kept.
static QString unescapeValue(const QString &v)
{
    QString out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] != QLatin1Char('\\') || i + 1 >= v.size()) {
            out += v[i];
            continue;
        }
        const QChar n = v[++i];
        if (n == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (n == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (n == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (n == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += n;
    }
    return out;
}

static const QString kPkexec = QStringLiteral("pkexec");
static const QString kRunAsAdminKey = QStringLiteral("X-Kelvane-RunAsAdmin");

int writeDesktopEntry(const QString &path, const DesktopEntry &entry)
{
    if (entry.program.isEmpty() || entry.name.isEmpty())
        return ERROR_INVALID_PARAMETER;
    QStringList args = entry.arguments;
    QString program = entry.program;
    // The real program moves to the front of the arguments: /usr/bin/x -a is written as pkexec
    // /usr/bin/x -a.
    if (entry.runAsAdmin) {
        args.prepend(program);
        program = kPkexec;
    }
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\n");
    text += QStringLiteral("Name=") + escapeValue(entry.name) + QLatin1Char('\n');
    if (!entry.comment.isEmpty())
        text += QStringLiteral("Comment=") + escapeValue(entry.comment) + QLatin1Char('\n');
    if (!entry.icon.isEmpty())
        text += QStringLiteral("Icon=") + escapeValue(entry.icon) + QLatin1Char('\n');
    // Both layers act on a backslash, so one in an argument is written as four: C:\x is "C:\\x"
    // after execLine and "C:\\\\x" in the file.
    text += QStringLiteral("Exec=") + escapeValue(execLine(program, args)) + QLatin1Char('\n');
    if (!entry.workDir.isEmpty())
        text += QStringLiteral("Path=") + escapeValue(entry.workDir) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    // Without this key the reader could not tell the flag from an entry whose program is pkexec
    // itself.
    if (entry.runAsAdmin)
        text += kRunAsAdminKey + QStringLiteral("=true\n");

    // A short write counts as a failure as well. Unless commit succeeds, a file that is already at
    // path stays as it was.
    QSaveFile file(path);
    const QByteArray data = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        return file.error() == QFileDevice::PermissionsError ? int(ERROR_ACCESS_DENIED)
             : file.error() == QFileDevice::OpenError        ? int(ERROR_PATH_NOT_FOUND)
                                                              : int(ERROR_GEN_FAILURE);
    }
    return ERROR_SUCCESS;
}

// The entry is reset first, so after an error it holds only defaults. When a key is repeated the
// last one wins. A group without Exec is still a success and leaves program empty, which the
// caller has to check for.
int readDesktopEntry(const QString &path, DesktopEntry &entry)
{
    entry = {};
    QFile file(path);
    if (!file.exists())
        return ERROR_FILE_NOT_FOUND;
    if (!file.open(QIODevice::ReadOnly))
        return ERROR_ACCESS_DENIED;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    bool inGroup = false, found = false;
    QString exec;
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Keys count only inside the main group; a Name in a later group, such as that of a
        // desktop action, must not replace the entry's own.
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            found = found || inGroup;
            continue;
        }
        // The test eq <= 0 below drops lines without "=" (-1) and lines with nothing before it
        // (0).
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inGroup || eq <= 0 || line.startsWith(QLatin1Char('#')))
            continue;
        const QString key = line.left(eq).trimmed();
        QString raw = line.mid(eq + 1);
        // The blanks go before unescaping: a leading blank that belongs to the value is still \s
        // at this point and survives.
        while (raw.startsWith(QLatin1Char(' ')))
            raw.remove(0, 1);
        const QString value = unescapeValue(raw);
        if (key == QLatin1String("Name"))
            entry.name = value;
        else if (key == QLatin1String("Comment"))
            entry.comment = value;
        else if (key == QLatin1String("Icon"))
            entry.icon = value;
        else if (key == QLatin1String("Path"))
            entry.workDir = value;
        else if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == kRunAsAdminKey)
            entry.runAsAdmin = value == QLatin1String("true");
    }
    if (!found)
        return ERROR_INVALID_PARAMETER;
    QStringList words = splitExecLine(exec);
    // The size test keeps a lone pkexec as the program, where removing it would leave none.
    if (entry.runAsAdmin && words.size() > 1 && words.first() == kPkexec)
        words.removeFirst();
    if (!words.isEmpty())
        entry.program = words.takeFirst();
    entry.arguments = words;
    return ERROR_SUCCESS;
}

} // namespace kv::sys
