/*
 * Turns one backup task file into display-ready values and texts. ReadStartTaskInfo drives the
 * work: it gives up early when the name is no file, otherwise it derives field after field from
 * the task's ini and fills one result struct. The note takes a detour through NoteLines, which
 * tries a strict comma-text parser and falls back to plain text. Scheduler and automatic-backup
 * state come in only through the caller's lookups; FindAutoTaskSlot does the search such a lookup
 * needs once an ini name is bound to it.
 */
#include "shell/StartTaskInfo.h"

#include "backup/task/TaskSummary.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "transfer/FtpParams.h"

#include <QFileInfo>

namespace kv {

namespace {

const QString secGlobal = QStringLiteral("Global");

// Counts control characters such as tab, CR and LF as blanks too, not just the space.
bool isBlank(QChar c)
{
    return c.unicode() <= 0x20;
}

// An item that runs from a quote to its closing quote (a doubled quote inside stands for one), or
// nullopt when the quote is not closed. P stands on the opening quote and moves behind the closing.
std::optional<QString> quotedItem(const QString &AText, qsizetype &P)
{
    QString item;
    for (++P; P < AText.size(); ++P) {
        if (AText.at(P) != u'"') {
            item += AText.at(P);
            continue;
        }
        // Looks one character ahead to tell a doubled quote from the closing one, so "a ""b"" c"
        // gives a "b" c. The bounds test comes first because the closing quote may be the last
        // character of the text.
        if (P + 1 < AText.size() && AText.at(P + 1) == u'"') {
            item += u'"';
            ++P;
            continue;
        }
        ++P;
        return item;
    }
    return std::nullopt;
}

// The items of a note as the description dialog writes it: quoted items and bare items without
// blanks, separated by commas. Any other note (one typed into the task file or written by another
// program) is nullopt: its blanks are text, not separators.
std::optional<QStringList> writtenCommaText(const QString &AText)
{
    // Each pass reads one item and its comma. The first break of the grammar discards everything
    // collected so far, so the caller never gets a half-split note.
    QStringList items;
    qsizetype p = 0;
    const qsizetype n = AText.size();
    const auto skipBlanks = [&] {
        while (p < n && isBlank(AText.at(p)))
            ++p;
    };
    skipBlanks();
    while (p < n) {
        QString item;
        if (AText.at(p) == u'"') {
            const std::optional<QString> quoted = quotedItem(AText, p);
            if (!quoted)
                return std::nullopt;
            item = *quoted;
        } else {
            while (p < n && AText.at(p) != u',' && !isBlank(AText.at(p)))
                item += AText.at(p++);
            // A quote inside a bare item, as in 5"x, marks the whole note as free text.
            if (item.contains(u'"'))
                return std::nullopt;
        }
        skipBlanks();
        // After an item and its blanks only a comma or the end may follow. This is what rejects
        // ordinary prose: in "two words" the parser stands on the w and gives up.
        if (p < n && AText.at(p) != u',')
            return std::nullopt;
        items += item;
        // Steps over the comma. If that was the last character, the loop would end without the
        // item behind it, so the empty line is added here: "a," gives a and an empty line, while
        // "a,,b" gets its middle one from the loop.
        if (p < n && ++p == n)
            items += QString();
        skipBlanks();
    }
    return items;
}

} // namespace

QStringList NoteLines(const QString &StoredNote)
{
    QString text = StoredNote;
    // A stored #Daily set#,done becomes "Daily set",done and yields two lines. The replacement
    // comes before parsing and also holds for the fallback, so a # in free text shows as a quote.
    // An empty note parses successfully and gives an empty list, not one empty line.
    text.replace(u'#', u'"');
    if (const std::optional<QStringList> items = writtenCommaText(text))
        return *items;
    return {text.trimmed()};
}

std::optional<TAutoSlotInfo> FindAutoTaskSlot(const QString &IniName, const QString &TaskName)
{
    if (!QFileInfo::exists(IniName))
        return std::nullopt;
    const TMemIniFile ini(IniName);
    const int count = ini.ReadInteger(QStringLiteral("Config"), QStringLiteral("TaskCount"), 0);
    for (int i = 0; i < count && i < 16; ++i) {
        const QString section = QStringLiteral("AutoTask%1").arg(i);
        const QString name = ini.ReadString(section, QStringLiteral("Name"), QString());
        // Slots without a name are passed over, so even an empty TaskName matches none. The first
        // match wins, its index counts from 0, and the schedule text stays empty for the caller to
        // fill.
        if (!name.isEmpty() && name.compare(TaskName, Qt::CaseInsensitive) == 0)
            return TAutoSlotInfo{i, ini.ReadInteger(section, QStringLiteral("Mode"), 0) != 0, QString()};
    }
    return std::nullopt;
}

TStartTaskInfo ReadStartTaskInfo(const QString &TaskName, const TAutoSlotLookup &AutoLookup, const TSchedLookup &SchedLookup)
{
    TStartTaskInfo info;
    if (TaskName.isEmpty() || !QFileInfo(TaskName).isFile())
        return info;
    info.Exists = true;
    const std::unique_ptr<TUnicodeIniFile> file = TUnicodeIniFile::CreateForRead(TaskName);
    const TUnicodeIniFile &ini = *file;
    info.Note = NoteLines(ini.ReadString(secGlobal, QStringLiteral("Note"), QString()));

    const int encrypt = ini.ReadInteger(secGlobal, QStringLiteral("Encrypt"), 0);
    const bool compress = ini.ReadBool(secGlobal, QStringLiteral("Compress"), false);
    // Without compression any non-zero Encrypt value counts as encrypted, with compression only a
    // positive one; a negative value there falls through to plain Compress.
    if (!compress && encrypt != 0) {
        info.Mode = TModeIcon::Crypt;
        info.ModeHint = QStringLiteral("Encrypt files");
    } else if (compress && encrypt > 0) {
        info.Mode = TModeIcon::CompCrypt;
        info.ModeHint = QStringLiteral("Encrypt and compress files");
    } else if (compress) {
        info.Mode = TModeIcon::Compress;
        info.ModeHint = QStringLiteral("Compress files");
    }

    // Calling an empty std::function throws, hence the test before each lookup.
    if (SchedLookup)
        info.Sched = SchedLookup(TaskName);
    if (AutoLookup)
        info.Auto = AutoLookup(TaskName);
    if (info.Auto) {
        info.AutoHint = QStringLiteral("Time schedule for backup");
        if (!info.Auto->Schedule.isEmpty())
            info.AutoHint += QStringLiteral(": ") + info.Auto->Schedule;
    }
    // Both values are combined before masking, so the bit in either one is enough.
    info.Exec = ((ini.ReadInteger(secGlobal, QStringLiteral("PreWait"), 0) | ini.ReadInteger(secGlobal, QStringLiteral("PostWait"), 0))
                 & 0x2000) != 0;
    info.Mail = ini.ReadInteger(secGlobal, QStringLiteral("SendMail"), 0) > 0;
    info.Sec = ini.ReadBool(secGlobal, QStringLiteral("SyncFiles"), false) || ini.ReadBool(secGlobal, QStringLiteral("BakFiles"), false);

    const int destMode = ini.ReadInteger(secGlobal, QStringLiteral("DestMode"), 0);
    QString zipName;
    // Only modes from 4 up add an archive name to the destination. The default applies when the
    // key is absent; an empty name leaves the bare folder or URL.
    if (destMode >= 4) {
        zipName = ini.ReadString(secGlobal, QStringLiteral("ZipName"), DefaultZipName());
        if (!zipName.isEmpty())
            zipName = AddExt(zipName, QStringLiteral("zip"), 0);
    }
    if (ini.ReadBool(secGlobal, QStringLiteral("FtpBackup"), false)) {
        info.Destination = GetFtpUrlOfTaskFile(TaskName);
        // A URL takes a forward slash, whereas the folder branch below leaves the separator to
        // JoinPath.
        if (!zipName.isEmpty())
            info.Destination += u'/' + zipName;
    } else {
        info.Destination = ini.ReadString(secGlobal, QStringLiteral("Destination"), QString());
        if (!zipName.isEmpty())
            info.Destination = JoinPath(info.Destination, zipName);
    }
    info.DestinationHint = QStringLiteral("Directories to be backed up") + QStringLiteral(":") + QStringLiteral("\r\n")
                           + TaskSummaryText(ini);
    info.Method = QStringLiteral("Method: ") + DirModeText(destMode, ini.ReadInt64(secGlobal, QStringLiteral("ZipSize"), 0));
    info.BackupMode = BackupModeText(ini);
    const QString last = ini.ReadString(secGlobal, QStringLiteral("LastBackup"), QString());
    if (!last.isEmpty())
        info.LastBackup = QStringLiteral("Last backed up:") + u' ' + last;
    return info;
}

} // namespace kv
