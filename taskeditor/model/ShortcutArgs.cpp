/*
 * Builds and splits the argument text of backup shortcuts. The full text is always composed first;
 * if it is too long, it is split into lines for a list file and replaced by a reference to that
 * file, which the caller must write.
 */
#include "taskeditor/model/ShortcutArgs.h"

namespace kv {

namespace {

QString argQuoted(const QString &s)
{
    return u'"' + s + u'"';
}

QString joinOptions(QString text, const QString &AOptions)
{
    const QString options = AOptions.trimmed();
    if (!options.isEmpty())
        text += u' ' + options;
    return text;
}

} // namespace

QString ShortcutTaskArgument(const QString &ATaskFile, int AAutoNr)
{
    return AAutoNr >= 0 ? u'#' + QString::number(AAutoNr) : argQuoted(ATaskFile);
}

QString SingleShortcutArguments(const QString &ATaskArg, const QString &AOptions)
{
    return joinOptions(ATaskArg + QStringLiteral(" -force"), AOptions);
}

TMultiShortcutArgs MultiShortcutArguments(const QStringList &ATaskFiles, const QString &AOptions,
                                          const QString &AListFile)
{
    QStringList tasks;
    for (const QString &t : ATaskFiles)
        tasks.append(argQuoted(t));
    TMultiShortcutArgs r;
    r.Arguments = joinOptions(tasks.join(u' ') + QStringLiteral(" -force"), AOptions);
    // 1023 characters still fit; 1024 go to the list. The lines come from the finished text, so
    // "-force" and the options move there too.
    if (r.Arguments.size() < MaxShortcutArgLength)
        return r;
    r.ListLines = SplitShortcutArguments(r.Arguments);
    r.ListFile = AListFile;
    r.Arguments = u'@' + argQuoted(AListFile);
    return r;
}

QStringList SplitShortcutArguments(const QString &AText)
{
    QStringList fields;
    QString field;
    // any records that a quote was seen, so "" yields an empty field while repeated blanks yield
    // none.
    bool inQuotes = false, any = false;
    for (const QChar c : AText) {
        if (c == u'"') {
            inQuotes = !inQuotes;
            any = true;
        } else if (c == u' ' && !inQuotes) {
            if (any || !field.isEmpty())
                fields.append(field);
            field.clear();
            any = false;
        } else {
            field += c;
        }
    }
    if (any || !field.isEmpty())
        fields.append(field);
    return fields;
}

} // namespace kv
