/*
 * Describes restore, verify and cleanup task files for display, builds their desktop entries and
 * edits the lists that hold them. RvcSummary checks the file, then hands it to the summary
 * function of its kind, which reads the task and words its settings; a refused task ends in
 * invalid(). RvcShortcut only computes an entry's values, and CreateRvcShortcut writes them to
 * disk. TRvcList works on strings alone and never looks at the files it names.
 */
#include "mainwindow/model/RvcListPage.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/system/WinShell.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "restore/cleanup/CleanupTask.h"
#include "restore/restorerun/RestoreTask.h"
#include "restore/verify/VerifyTask.h"
#include "transfer/FtpParams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace kv {

namespace {

// The rows must stay in the order of TRvcKind, because RvcFamily uses the kind as the index.
const TRvcFamily families[] = {
    {"lbMyRestores", "rsj", "Restore", "Restore files", 3, "bbRestStart", "bbRestShortcut", "bbRestSchedule",
     "Load restore task", "Restore tasks|*.%s", "Kv-Rest-", "Restore: ", "Restore task", "-restore",
     "kelvane-restore", 0xC000000F, 1},
    {"lbMyVerify", "vfj", "Verify", "Verify files", 4, "bbVerifyStart", "bbVerifyShortcut", "bbVerifySchedule",
     "Load verify task", "Verify tasks|*.%s", "Kv-Ver-", "Verify: ", "Verify task", "-verify", "kelvane-verify",
     0xC0000014, 2},
    {"lbMyCleanup", "cuj", "Cleanup", "Delete files", 5, "bbCleanStart", "bbCleanShortcut", "bbCleanSchedule",
     "Load cleanup task", "Cleanup tasks|*.%s", "Kv-Clean-", "Cleanup: ", "Cleanup task", "-clean",
     "kelvane-cleanup", 0xC0000010, 3},
};

QString tx(const char *ASource)
{
    return ResString(ASource).text();
}

const QString rvcCrlf = QStringLiteral("\r\n");

QString dateText(const QDate &ADate)
{
    return QLocale().toString(ADate, QLocale::ShortFormat);
}

QString quantity(int AUnit, int ACount)
{
    // AUnit indexes this table unchecked, so callers must pass 0 (day) to 3 (year).
    static const char *const units[][2] = {{"day", "days"}, {"week", "weeks"}, {"month", "months"}, {"year", "years"}};
    return FormatQuantity(tx(units[AUnit][0]), tx(units[AUnit][1]), ACount, ACount > 9999);
}

// The age phrase of restore (modes up to 11) and verify (up to 10) tasks.
QString agePhrase(int AMode, int ACount, const QDate &ADate, bool AWithFrom)
{
    if (AMode == 1)
        return SafeFormat(tx("older than %s"), {dateText(ADate)});
    if (AMode == 2)
        return SafeFormat(tx("since %s"), {dateText(ADate)});
    // Modes 3 to 10 are pairs per unit: odd means older, even means not older, and (mode - 3) / 2
    // is the unit. Mode 6 is even and gives (6 - 3) / 2 = 1, so with a count of 2 it reads "not
    // older than" two weeks.
    if (AMode >= 3 && AMode <= 10)
        return SafeFormat(tx(AMode % 2 ? "older than %s" : "not older than %s"), {quantity((AMode - 3) / 2, ACount)});
    // Only restore passes AWithFrom as true; for verify, mode 11 yields no phrase.
    if (AMode == 11 && AWithFrom)
        return SafeFormat(tx("from %s"), {dateText(ADate)});
    return QString();
}

QString filterLine(int AMode, const QString &AFilter, bool ARegular)
{
    // Zero or less means no filter, 1 names what is included, and other positive modes name what
    // is excluded.
    if (AMode <= 0)
        return QString();
    QString line = SafeFormat(tx(AMode == 1 ? "matching to \"%s\"" : "not matching to \"%s\""), {AFilter});
    return ARegular ? line + tx(" (RE)") : line;
}

QString ftpUrl(const QString &AFile)
{
    const TMemIniFile ini(AFile);
    return GetFtpUrlFromIni(ini);
}

void invalid(TRvcSummary &ASummary, const QString &AWhy)
{
    // Name and Hint are kept so that the user still sees which task is refused. This has to run
    // after the other fields are filled, or they would overwrite the reason in Info.
    ASummary.Shown = false;
    ASummary.From.clear();
    ASummary.To.clear();
    ASummary.Info = AWhy;
}

void restoreSummary(TRvcSummary &S, const QString &AFile)
{
    TRestoreTask t;
    const TRestoreTaskLoad load = ReadRestoreTask(AFile, t);
    S.From = t.FtpBackup ? ftpUrl(AFile) : t.Source;
    S.To = t.Origin ? tx("Orginal source") : t.DestDir;
    // The run's layouts: 1 zip archives per folder, 2 one zip archive.
    const int mode = S.From.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) ? t.RestoreMode : 0;
    S.Label = tx(mode == 2 ? "Restore from single zip archive:"
                 : mode == 1 ? "Restore from zip archives per directory:" : "Restore separated files from:");
    QStringList lines{tx("All files") + u' ' + agePhrase(t.Mode, t.TimeCount, t.Date, true)};
    const QString filter = filterLine(t.FilterMode, t.Filter.isEmpty() ? QStringLiteral("*") : t.Filter, t.Regular);
    if (!filter.isEmpty())
        lines << filter;
    lines << tx(t.Overwrite == 1 ? "overwrite older files" : t.Overwrite == 2 ? "overwrite no files" : "overwrite all files");
    S.Info = lines.join(rvcCrlf);
    // The load result is tested last: the fields above are filled in any case, and a refusal then
    // replaces all of them but the label.
    if (!load.Ok)
        invalid(S, tx("Invalid task!") + rvcCrlf + load.Error);
}

void verifySummary(TRvcSummary &S, const QString &AFile, const QDate &AToday)
{
    TVerifyTask t;
    // A failed read returns before the label is set; RvcSummary then supplies the default one.
    if (!t.ReadTaskFile(AFile)) {
        invalid(S, tx("Error reading task!"));
        return;
    }
    S.From = t.VfFtp ? ftpUrl(AFile) : t.Source;
    S.To = t.Origin ? tx("Orginal source") : t.DestDir;
    const int mode = S.From.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) ? t.VerifyMode : 0;
    S.Label = tx(mode == vlZip ? "Verify single zip archive:"
                 : mode == vlFolderZips ? "Verify zip archives per directory:" : "Verify separated files from:");
    S.Info = tx("All files") + u' ' + agePhrase(t.AgeMode, t.TimeCount, t.Date, false) + rvcCrlf;
    S.Info += filterLine(t.RFilter.Mode(), t.RFilter.Filter(), t.RFilter.Regular());
    // The line break was added before it was known whether a filter line follows; without one it
    // is cut off again.
    if (S.Info.endsWith(rvcCrlf))
        S.Info.chop(2);
    (void)AToday;
}

void cleanupSummary(TRvcSummary &S, const QString &AFile, const QDate &AToday)
{
    const TCleanupTask t = LoadCleanupTask(AFile, 0, AToday);
    S.From = t.FtpBackup ? ftpUrl(AFile) : t.Directory;
    const bool only = t.FilterMode != fmOff;
    // The "Only" texts end in a space because the filter text is appended directly. The "All"
    // texts need none, as they are used when the filter is off.
    QString subject = tx(t.Subject == csRootDirs ? (only ? "Only root directories " : "All root directories")
                         : t.Subject == csSecCopies ? (only ? "Only security backups " : "Security backups")
                                                    : (only ? "Only files " : "All files"));
    subject += filterLine(t.FilterMode, t.Filter.isEmpty() ? QStringLiteral("*") : t.Filter, t.Regular);
    QStringList lines{subject};
    // Modes 1 to 4 are day, week, month and year, so mode 3 asks quantity for unit 2, months.
    // Modes 5 and 6 use the fixed date, and other modes add no age line.
    if (t.Mode >= 1 && t.Mode <= 4)
        lines << SafeFormat(tx("older than %s"), {quantity(t.Mode - 1, t.TimeCount)});
    else if (t.Mode == 5 || t.Mode == 6)
        lines << SafeFormat(tx(t.Mode == 5 ? "older than %s" : "since %s"), {dateText(t.Date)});
    if (t.Types != 0)
        lines << tx(t.Types == 1 ? "only these file types" : "all except these file types")
                     + SafeFormat(QStringLiteral(": \"%s\""), {t.TypeList});
    if (t.Sync == 1 || t.Sync == 2)
        lines << tx(t.Sync == 1 ? "Synchronize with source directory" : "Synchronize with specified directory");
    S.Info = lines.join(rvcCrlf);
    if (!t.Invalid.isEmpty())
        invalid(S, tx("Invalid task!") + rvcCrlf + t.Invalid);
}

bool readable(const QString &AFile)
{
    // Really opening the file tests access as the readers will meet it; the destructor closes it
    // again.
    QFile f(AFile);
    return f.open(QIODevice::ReadOnly);
}

// The kinds' icons: a document with a badge of the kind's colour and letter.
QByteArray iconSvg(TRvcKind AKind)
{
    // Both arrays follow the order of TRvcKind and are indexed without the clamping that RvcFamily
    // does.
    static const char *const colours[] = {"#2e7d32", "#1565c0", "#c62828"};
    static const char *const letters[] = {"R", "V", "C"};
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">"
                      "<path d=\"M10 4h20l8 8v32H10z\" fill=\"#f5f5f5\" stroke=\"#616161\" stroke-width=\"2\"/>"
                      "<circle cx=\"31\" cy=\"33\" r=\"11\" fill=\"")
           + colours[AKind] + "\"/><text x=\"31\" y=\"38.5\" font-family=\"sans-serif\" font-size=\"15\" "
           "font-weight=\"bold\" fill=\"#ffffff\" text-anchor=\"middle\">" + letters[AKind] + "</text></svg>\n";
}

} // namespace

TRvcShortcut RvcShortcut(TRvcKind AKind, const QString &ATaskFile, const QString &ADesktopFolder)
{
    const TRvcFamily &f = RvcFamily(AKind);
    // Only the last extension is dropped: "home.daily.rsj" gives "home.daily", and so the link
    // "Kv-Rest-home.daily.desktop".
    const QString name = QFileInfo(ATaskFile).completeBaseName();
    TRvcShortcut s;
    s.LinkFile = QDir(ADesktopFolder).filePath(QLatin1String(f.LinkPrefix) + name + QStringLiteral(".desktop"));
    // Quoted as a command line: the entry's writer quotes it again by the desktop entry rules.
    QString quoted = ATaskFile;
    // Each quote in the path becomes three, so that it does not end the quoted argument: a"b is
    // written as "a"""b".
    quoted.replace(u'"', QStringLiteral("\"\"\""));
    s.Arguments = u'"' + quoted + QStringLiteral("\" ") + QLatin1String(f.Option) + QStringLiteral(" -hide");
    s.Description = tx(f.DescriptionPrefix) + name;
    s.Icon = QLatin1String(f.IconName);
    return s;
}

int CreateRvcShortcut(TRvcKind AKind, const QString &ATaskFile, const QString &AProgram, const QString &ATaskDir,
                      const QString &ADesktopFolder, const QString &ADataHome)
{
    const TRvcShortcut s = RvcShortcut(AKind, ATaskFile, ADesktopFolder);
    const QString iconDir = ADataHome + QStringLiteral("/icons/hicolor/scalable/apps");
    const QString iconFile = iconDir + u'/' + s.Icon + QStringLiteral(".svg");
    // An icon file that already exists is left as it is, so a changed drawing does not replace one
    // written earlier.
    if (!QFileInfo::exists(iconFile) && QDir().mkpath(iconDir)) {
        QFile icon(iconFile);
        // Without the icon the entry still works: a failed write is not an error of the shortcut.
        if (icon.open(QIODevice::WriteOnly))
            icon.write(iconSvg(AKind));
    }
    return CreateShellLinkEx(s.LinkFile, AProgram, s.Icon, s.Arguments, ATaskDir, s.Description, 0, false);
}

const TRvcFamily &RvcFamily(TRvcKind AKind)
{
    // A kind outside the enum falls to the nearest row instead of reading past the table.
    return families[std::clamp(int(AKind), 0, 2)];
}

TRvcSummary RvcSummary(TRvcKind AKind, const QString &AFile, const QDate &AToday)
{
    TRvcSummary s;
    if (AFile.isEmpty() || !QFileInfo(AFile).isFile())
        return s;
    s.Name = QFileInfo(AFile).completeBaseName();
    s.Hint = AFile;
    // Shown starts as true, and the summary functions only ever withdraw it, through invalid().
    s.Shown = true;
    if (!readable(AFile)) {
        invalid(s, tx("Error reading task!"));
        return s;
    }
    switch (AKind) {
    case rkRestore: restoreSummary(s, AFile); break;
    case rkVerify: verifySummary(s, AFile, AToday); break;
    case rkCleanup: cleanupSummary(s, AFile, AToday); break;
    }
    if (s.Label.isEmpty() && AKind != rkCleanup)
        s.Label = tx(AKind == rkRestore ? "Restore separated files from:" : "Verify separated files from:");
    return s;
}

void TRvcList::Assign(const QStringList &AEntries)
{
    // Entries beyond the limit fall off the end. mid() builds a new list before the assignment,
    // which is why the other methods can pass m_entries itself.
    m_entries = AEntries.mid(0, MaxEntries);
}

void TRvcList::AddOnTop(const QString &AEntry)
{
    // A listed entry keeps its place here, whereas Open moves it up when several files are chosen.
    // In a full list a new entry pushes out the last one.
    if (!m_entries.contains(AEntry))
        m_entries.prepend(AEntry);
    Assign(m_entries);
}

QString TRvcList::Open(const QStringList &AFiles, int AIndex)
{
    if (AFiles.isEmpty())
        return QString();
    if (AFiles.size() == 1) {
        // The index is clamped, so -1 (no selection) inserts at the top and a value past the end
        // appends.
        if (!m_entries.contains(AFiles.first()))
            m_entries.insert(std::clamp(AIndex, 0, Count()), AFiles.first());
    } else {
        // Going backwards keeps the order of the selection: opening a and b on the list x, b first
        // gives b, x and then a, b, x.
        for (qsizetype i = AFiles.size() - 1; i >= 0; --i) {
            m_entries.removeAll(AFiles[i]);
            m_entries.prepend(AFiles[i]);
        }
    }
    Assign(m_entries);
    return AFiles.first();
}

int TRvcList::Remove(int AIndex)
{
    // A bad index removes nothing and answers with the last entry, or -1 for an empty list.
    if (AIndex < 0 || AIndex >= Count())
        return Count() - 1;
    m_entries.removeAt(AIndex);
    // The following entry slides into the freed index. After removing the last of three, index 2,
    // the result is 1; after removing the only one it is -1.
    return std::min(AIndex, Count() - 1);
}

bool TRvcList::RemoveEntry(const QString &AEntry)
{
    return m_entries.removeAll(AEntry) > 0;
}

int TRvcList::MoveUp(int AIndex)
{
    // The top entry and bad indexes come back unchanged, so the result can be used as the new
    // selection in either case.
    if (AIndex <= 0 || AIndex >= Count())
        return AIndex;
    m_entries.swapItemsAt(AIndex, AIndex - 1);
    return AIndex - 1;
}

int TRvcList::MoveDown(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count() - 1)
        return AIndex;
    m_entries.swapItemsAt(AIndex, AIndex + 1);
    return AIndex + 1;
}

void TRvcList::Sort()
{
    // Whole entries are compared, folder included. std::sort is not stable, so entries differing
    // only in case may end up in either order.
    std::sort(m_entries.begin(), m_entries.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

} // namespace kv
