/*
 * Makes, lists and deletes volume snapshots through sys::SnapshotLayer while keeping the calls,
 * log lines and HRESULT codes of a Windows shadow copy requester. Initialize stores the context
 * CreateSnapshotSet reads, so it comes first; created records collect in m_latest, which
 * ReleaseSnapshotSet empties and which must be empty before the next set. Layer errors go through
 * SnapshotHResult to CheckComCall, which logs and throws. TVssThread runs this sequence on a
 * worker thread and keeps exceptions from leaving it. The log file is shared between threads under
 * m_logMutex.
 */
#include "scheduler/snapshots/VssUtils.h"

#include "foundation/text/BuStrings.h"
#include "platform/ChildProcess.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QProcess>
#include <QSysInfo>

#include <algorithm>
#include <unordered_map>

namespace kv {

namespace {

constexpr quint32 S_FALSE_ = 1;
// From here to E_ACCESSDENIED_ the codes have the top bit set, which CheckComCall takes as
// failure; a code without it, such as 1, passes as success.
constexpr quint32 E_UNEXPECTED_ = 0x8000FFFF;
constexpr quint32 VSS_E_UNEXPECTED = 0x80042302;
constexpr quint32 VSS_E_OBJECT_NOT_FOUND = 0x80042308;
constexpr quint32 VSS_E_VOLUME_NOT_SUPPORTED = 0x8004230C;
constexpr quint32 VSS_E_PROVIDER_VETO = 0x80042306;
constexpr quint32 VSS_E_PROVIDER_IN_USE = 0x80042307;
constexpr quint32 VSS_E_INSUFFICIENT_STORAGE = 0x8004231F;
constexpr quint32 E_ACCESSDENIED_ = 0x80070005;
// Context bit tested in CreateSnapshotSet: when set, the log lines about writers are left out.
// TVssThread passes context 0, so its runs log them.
constexpr quint32 VSS_CTX_NO_WRITERS = 0x10;

// VssErrorText looks here before it tries anything else, so an entry wins over the general Windows
// text: 0x8007000E gives "Ran out of memory" from this table. The map is built on the first call,
// and the language makes that happen once even when threads race.
const std::unordered_map<quint32, const char *> &errorTexts()
{
    static const std::unordered_map<quint32, const char *> table{
        {0x00000000, "Operation succeeded"},
        {0x00000001, "Operation succeeded but returned \"FALSE\""},
        {0x00042309, "VSS: asynchronous operation is pending"},
        {0x0004230A, "VSS: asynchronous operation has completed"},
        {0x0004230B, "VSS: asynchronous operation has been cancelled"},
        {0x80004001, "Not implemented"},
        {0x8000FFFF, "Catastrophic failure"},
        {0x80010119, "Security must be initialized before any interfaces are marshalled or unmarshalled. It cannot be changed once initialized."},
        {0x8001011A, "No security packages are installed on this machine or the user is not logged on or there are no compatible security packages between the client and server."},
        {0x80042301, "VSS: called function was in incorrect state"},
        {0x80042302, "VSS: an unexpected error was encountered"},
        {0x80042303, "VSS: provider has already been registered"},
        {0x80042304, "VSS: provider is not registered"},
        {0x80042306, "VSS: provider had an error"},
        {0x80042307, "VSS: provider is currently in use"},
        {0x80042308, "VSS: specified object was not found"},
        {0x8004230C, "VSS: specified volume is not supported"},
        {0x8004230D, "VSS: object already exists."},
        {0x8004230E, "VSS: provider does not support the specified volume"},
        {0x8004230F, "VSS:  unexpected provider error"},
        {0x80042310, "VSS: XML document is invalid"},
        {0x80042311, "VSS: XML document is invalid"},
        {0x80042312, "VSS: maximum number of volumes reached"},
        {0x80042313, "VSS: provider timed out while flushing data"},
        {0x80042314, "VSS: provider timed out while holding writes"},
        {0x80042315, "VSS: problems while sending events to writers"},
        {0x80042316, "VSS: Another shadow copy creation is already in progress"},
        {0x80042317, "VSS: maximum number of shadow copies reached"},
        {0x80042318, "VSS: problem occurred while trying to contact writers"},
        {0x80042319, "VSS: writer did not respond to a GatherWriterStatus"},
        {0x8004231A, "VSS: writer has already successfully called the Subscribe function"},
        {0x8004231B, "VSS: provider does not support the specified shadow copy type"},
        {0x8004231D, "VSS: specified shadow copy storage association is in use"},
        {0x8004231E, "VSS: Maximum number of shadow copy storage associations already reached"},
        {0x8004231F, "VSS: Insufficient storage available"},
        {0x80042320, "VSS: No shadow copies were successfully imported"},
        {0x80042321, "VSS: Some shadow copies were not successfully imported"},
        {0x80042322, "VSS: maximum number of remote machines has been reached."},
        {0x80042323, "VSS: remote server is unavailable"},
        {0x80042324, "VSS: that does not support remote shadow-copy creation"},
        {0x80042325, "VSS: revert is currently in progress"},
        {0x80042326, "VSS: volume being reverted was lost during revert"},
        {0x80042327, "VSS: reboot is required after this operation"},
        {0x80042328, "VSS: timeout occurred while freezing a transaction manager"},
        {0x80042329, "VSS: Too much time elapsed between freezing and thawing"},
        {0x8004232A, "VSS: operation would overwrite a volume that is not explicitly selected"},
        {0x8004232B, "VSS: shadow copy ID was not found"},
        {0x8004232C, "VSS: specified volume is nested too deeply"},
        {0x8004232D, "VSS: volume is not mounted on the local host"},
        {0x8004232E, "VSS: timeout occurred while preparing a cluster shared volume"},
        {0x800423F0, "VSS: shadow-copy set contains only a subset of the volumes"},
        {0x800423F1, "VSS: resource allocation failed"},
        {0x800423F2, "VSS: timeout expired between Freeze and Thaw"},
        {0x800423F3, "VSS: writer experienced a transient error"},
        {0x800423F4, "VSS: writer experienced a non-transient error"},
        {0x800423F5, "VSS: writer experienced an error while trying to recover"},
        {0x800423F6, "VSS: break operation failed, partition identities could not be reverted"},
        {0x800423F7, "VSS: version of hardware provider does not support this operation"},
        {0x800423F8, "VSS: expected disk did not arrive in the system"},
        {0x800423F9, "VSS: expected hidden volume did not arrive in the system"},
        {0x800423FA, "VSS: expected volume did not arrive in the system"},
        {0x800423FB, "VSS: autorecovery operation failed"},
        {0x800423FC, "VSS: error processing the dynamic disks"},
        {0x800423FD, "VSS: Backup Components Document is non-transportable"},
        {0x800423FE, "VSS: MBR signature or GPT ID could not be set"},
        {0x800423FF, "VSS: LUN resynchronization operation could not be started"},
        {0x80042400, "VSS: clustered disks could not be enumerated"},
        {0x80042401, "VSS: too few disks on this computer"},
        {0x80042402, "VSS: cannot create a disk on this computer needed to restore"},
        {0x80042403, "VSS: computer needs to be restarted to finish preparing a hard disk for restore"},
        {0x80042404, "VSS: backup failed due to a missing disk for a dynamic volume"},
        {0x80042405, "VSS: Automated System Recovery failed"},
        {0x80042406, "VSS: data disk is currently set as active in BIOS."},
        {0x80042407, "VSS: disk that is set as active in BIOS is too small"},
        {0x80042408, "VSS: failed to find enough suitable disks"},
        {0x80042409, "VSS: writer status is not available"},
        {0x8004240A, "critical dynamic disk is a Virtual Hard Disk"},
        {0x80042411, "critical volume exists on a disk which cannot be backed up by ASR"},
        {0x80042412, "No disk that can be used for recovering the system disk found"},
        {0x80042413, "no fixed disk found that can be used to recreate volumes"},
        {0x80042414, "no disk found which it can use for recreating volumes"},
        {0x80042415, "Restore failed because a disk which was critical at backup is excluded"},
        {0x80042416, "active system partition is hidden"},
        {0x8007000E, "Ran out of memory"},
    };
    return table;
}

// The requester's status texts; entry 8 is logged with the text the service's sample used.
constexpr ResString rsVssStatus[] = {
    ResString{"Volume Shadow Copy could not be initialized on this system!"},
    ResString{"Initializing IVssBackupComponents Interface ..."},
    ResString{"Initialize writer metadata ..."},
    ResString{"Gathering writer metadata ..."},
    ResString{"Gathering writer status ..."},
    ResString{"Discover directly excluded components ..."},
    ResString{"Discover components that reside outside the shadow set ..."},
    ResString{"Discover all excluded components ..."},
    ResString{"Discover excluded writers ..."},
    ResString{"Discover explicitly included components ..."},
    ResString{"Select explicitly included components ..."},
    ResString{"Saving the backup components document ..."},
    ResString{"Add volumes to snapshot set ..."},
    ResString{"Preparing for backup ..."},
    ResString{"Creating the shadow copy ..."},
    ResString{"Shadow copy set successfully created"},
    ResString{"Querying all shadow copies in the system ..."},
    ResString{"Querying all shadow copies with the SnapshotSetID %s ..."},
    ResString{"Creating shadow set {%s} ..."},
    ResString{"Completing the backup ..."},
};

// QUuid writes lower case, so the text is raised to upper case. CreateSnapshotSet hands this form
// to the layer as the set id and the lookups compare records with it exactly; changing the
// spelling here would make them miss stored sets.
QString guidText(const QUuid &id)
{
    return id.toString(QUuid::WithBraces).toUpper();
}

// For texts that bring their own braces, such as status entry 18, and for the ids in the XML
// document.
QString withoutBraces(const QString &s)
{
    QString t = s;
    return t.remove(u'{').remove(u'}');
}

// The service's attribute bits of one of our snapshots: each is released with its run
// (auto-release); btrfs and LVM snapshots share unchanged blocks with the volume (differential).
constexpr quint32 VSS_VOLSNAP_ATTR_DIFFERENTIAL = 0x20000;

// Copies made by a "command" script get no bit, since nothing here tells how the script makes
// them; other providers count as differential.
quint32 attributeBits(const sys::SnapshotRecord &r)
{
    return r.provider == QLatin1String("command") ? 0 : VSS_VOLSNAP_ATTR_DIFFERENTIAL;
}

// Each word brings its own leading space, so the parts can simply be joined: 0x20000 gives "
// Auto_Release Differential", 0 gives " Auto_Release".
QString attributeText(quint32 bits)
{
    QString text = QStringLiteral(" Auto_Release");
    if (bits & VSS_VOLSNAP_ATTR_DIFFERENTIAL)
        text += QStringLiteral(" Differential");
    return text;
}

const QString commandRule = QString(53, u'-');

// Creation time in local time, short date and long time of the user's locale.
QString fileTimeText(const QDateTime &utc)
{
    // Converted once, before date and time are split: 23:30 UTC in a zone two hours ahead is 01:30
    // on the next date, so both parts must come from the same local value.
    const QDateTime local = utc.toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + u' ' + locale.toString(local.time(), QLocale::LongFormat);
}

} // namespace

// Tries the table, then the Windows error texts, and ends with a fixed text, so the result is not
// empty for an unknown code.
QString VssErrorText(quint32 HResult)
{
    const auto &table = errorTexts();
    const auto it = table.find(HResult);
    if (it != table.end())
        return QString::fromLatin1(it->second);
    // Bits 16 to 26 hold the facility, and 7 marks a wrapped Win32 error whose code sits in the
    // low 16 bits. For 0x80070005 the shift gives 0x8007, the mask leaves 7, and winErrorText gets
    // 5.
    if (((HResult >> 16) & 0x7FF) == 7)
        return winErrorText(int(HResult & 0xFFFF));
    return QStringLiteral("<Unknown error code>");
}

// The text is stored as UTF-8, so whoever reads what() has to decode it with QString::fromUtf8, as
// the catch blocks below do.
EVssComError::EVssComError(quint32 HResult, const QString &Text)
    : std::runtime_error(Text.toStdString()), m_hresult(HResult)
{
}

EVssWin32Error::EVssWin32Error(int Code, const QString &Text)
    : std::runtime_error(Text.toStdString()), m_code(Code)
{
}

// Does not return. The message is the label followed by the error text in brackets; the number
// itself travels in the exception.
void RaiseVssError(quint32 HResult, const QString &Label)
{
    throw EVssComError(HResult, Label + QStringLiteral(" (") + VssErrorText(HResult) + u')');
}

// Returns quietly on success and otherwise throws EVssComError, so code after a call may rely on
// the step having worked. Log may be an empty function; the error is then raised without log
// lines.
void CheckComCall(quint32 HResult, const TOutputString &Log, const QString &Label)
{
    // The top bit alone decides: 0 and informational codes such as 0x00042309 pass, 0x80042308
    // does not.
    if ((HResult & 0x80000000u) == 0)
        return;
    const QString label = Label.isEmpty() ? QStringLiteral("<unknown>") : Label;
    if (Log) {
        Log(QStringLiteral("ERROR : COM call \"%1\" failed.").arg(label));
        // Padded to eight hex digits in lower case, so 0x8004230C is logged as $8004230c.
        Log(QStringLiteral("- Returned HRESULT = $%1").arg(HResult, 8, 16, QLatin1Char('0')));
        Log(QStringLiteral("- Error text: %1").arg(VssErrorText(HResult)));
    }
    RaiseVssError(HResult, label);
}

// Translates the layer's error into the HRESULT that callers and the log expect. None becomes 0,
// which CheckComCall lets through, so a result can be passed on without testing it first.
quint32 SnapshotHResult(sys::SnapshotError Error)
{
    switch (Error) {
    case sys::SnapshotError::None:
        return 0;
    case sys::SnapshotError::Unsupported:
        return VSS_E_VOLUME_NOT_SUPPORTED;
    case sys::SnapshotError::Denied:
        return E_ACCESSDENIED_;
    case sys::SnapshotError::ProviderFailed:
        return VSS_E_PROVIDER_VETO;
    case sys::SnapshotError::NoSpace:
        return VSS_E_INSUFFICIENT_STORAGE;
    case sys::SnapshotError::NotFound:
        return VSS_E_OBJECT_NOT_FOUND;
    case sys::SnapshotError::InUse:
        return VSS_E_PROVIDER_IN_USE;
    case sys::SnapshotError::Cancelled:
        return VSS_E_UNEXPECTED;
    }
    // Reached by a value that has no case above; it still counts as a failure.
    return E_UNEXPECTED_;
}

// Builds a temporary layer just to ask it, so the answer holds for these settings and no
// TVolumeShadowCopy is needed.
bool IsVssAvailable(const sys::SnapshotSettings &Settings)
{
    return sys::SnapshotLayer(Settings).enabled();
}

// ---- TVolumeShadowCopy ------------------------------------------------------------------------

TVolumeShadowCopy::TVolumeShadowCopy(const sys::SnapshotSettings &Settings)
    : m_layer(Settings), m_logFileName(QDir::tempPath() + QStringLiteral("/VssUtils.log"))
{
}

// Releases what the owner did not release. ReleaseSnapshotSet throws when a deletion fails, and an
// exception leaving a destructor would end the program, so it is caught and logged.
TVolumeShadowCopy::~TVolumeShadowCopy()
{
    try {
        ReleaseSnapshotSet();
    } catch (const std::exception &e) {
        WriteLineToLog(QStringLiteral("ERROR : ") + QString::fromUtf8(e.what()));
    }
    // Closed last, because the release above still writes to the log.
    closeLog();
}

QString TVolumeShadowCopy::LogFileName() const
{
    QMutexLocker lock(&m_logMutex);
    return m_logFileName;
}

// Takes no lock itself: SetLogFileName and SetWriteLog call it with m_logMutex held. m_logFile is
// set after a successful open, so a file that cannot be opened leaves logging off. Append mode
// keeps the lines of earlier runs.
bool TVolumeShadowCopy::openLog()
{
    auto file = std::make_unique<QFile>(m_logFileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    m_logFile = std::move(file);
    return true;
}

void TVolumeShadowCopy::closeLog()
{
    QMutexLocker lock(&m_logMutex);
    m_logFile.reset();
}

// Changes the name at any time. While the log is closed the name is just kept for a later
// SetWriteLog(true).
void TVolumeShadowCopy::SetLogFileName(const QString &Name)
{
    QMutexLocker lock(&m_logMutex);
    if (Name.compare(m_logFileName, Qt::CaseInsensitive) == 0) {
        m_logFileName = Name;
        return;
    }
    m_logFileName = Name;
    // An open log moves to the new file at once; if that file cannot be opened, logging stays off
    // and WriteLog returns false.
    if (m_logFile) {
        m_logFile.reset();
        openLog();
    }
}

// Reports whether a file is really open, not what was last asked for, so it shows whether
// SetWriteLog(true) worked.
bool TVolumeShadowCopy::WriteLog() const
{
    QMutexLocker lock(&m_logMutex);
    return m_logFile != nullptr;
}

// Switching on twice keeps the open file. A failed open raises nothing; ask WriteLog afterwards.
void TVolumeShadowCopy::SetWriteLog(bool On)
{
    QMutexLocker lock(&m_logMutex);
    if (!On)
        m_logFile.reset();
    else if (!m_logFile)
        openLog();
}

// Drops the line when the log is off, so callers need not test for it. It takes m_logMutex itself
// and keeps lines from different threads whole; do not call it from code that already holds the
// mutex.
void TVolumeShadowCopy::WriteLineToLog(const QString &s)
{
    QMutexLocker lock(&m_logMutex);
    if (!m_logFile)
        return;
    m_logFile->write((s + QStringLiteral("\r\n")).toUtf8());
    // Flushed after each line so that the log is up to date if the program ends abruptly.
    m_logFile->flush();
}

// Sends one entry of rsVssStatus to the log and to the status callback. Index is not checked and
// must lie within the table, 0 to 19. Breaks is a bit set: 1 puts an empty line before the logged
// text, 2 one after it; the callback gets neither.
void TVolumeShadowCopy::status(int Index, int Breaks, const QString &Arg)
{
    const ResString &entry = rsVssStatus[Index];
    // The log takes the entry's source text and the callback its text(), so the two may differ.
    // Both need the same replacement of %s below.
    QString logText = Index == 8 ? QStringLiteral("Discover excluded writes ...") : QString::fromLatin1(entry.source());
    QString shown = entry.text();
    if (!Arg.isEmpty()) {
        logText.replace(QStringLiteral("%s"), Arg);
        shown.replace(QStringLiteral("%s"), Arg);
    }
    // Runs on the calling thread, which is the worker when TVssThread makes the snapshot, and
    // without the log mutex held.
    if (m_showStatus)
        m_showStatus(shown);
    WriteLineToLog((Breaks & 1 ? QStringLiteral("\r\n") : QString()) + logText
                   + (Breaks & 2 ? QStringLiteral("\r\n") : QString()));
}

// Writes the line and nothing else. The layer's calls hand back their result directly, so there is
// no operation to wait for.
void TVolumeShadowCopy::waitLine()
{
    WriteLineToLog(QStringLiteral("  => Waiting for the asynchronous operation to finish ..."));
}

// Throws when the layer is disabled, before the context is stored. AXmlDoc and ADuringRestore have
// no effect.
void TVolumeShadowCopy::Initialize(quint32 AContext, const QString &AXmlDoc, bool ADuringRestore)
{
    Q_UNUSED(AXmlDoc);
    Q_UNUSED(ADuringRestore);
    WriteLineToLog(QString());
    if (!m_layer.enabled())
        throw EVssError(rsVssStatus[0].text().toStdString());
    status(1);
    m_context = AContext;
    m_initialized = true;
}

// Works in two passes: it looks up every volume first, then makes the snapshots one after another
// under a common set id. A failure throws; snapshots made before it stay in m_latest for
// ReleaseSnapshotSet.
void TVolumeShadowCopy::CreateSnapshotSet(const QStringList &AVolumeList, const QString &AOutXmlFile)
{
    const TOutputString log = [this](const QString &s) { WriteLineToLog(s); };
    if (!(m_context & VSS_CTX_NO_WRITERS)) {
        // No writers on Linux: the metadata and the selection are empty.
        status(3);
        waitLine();
        status(2);
        for (int i = 5; i <= 9; ++i)
            status(i);
        WriteLineToLog(QStringLiteral("Verifying explicitly specified writers/components ..."));
        status(10);
    }
    // Checked before a new set id is drawn, so the id still belongs to the records in m_latest.
    // Call ReleaseSnapshotSet before making another set.
    if (!m_latest.isEmpty())
        throw EVssComError(E_UNEXPECTED_, QStringLiteral("ASSERTION FAILED : No empty list of latest snapshots"));
    m_latestSnapshotSetID = QUuid::createUuid();
    // Entry 18 already has braces around %s, so the id goes in without its own.
    status(18, 0, withoutBraces(guidText(m_latestSnapshotSetID)));
    status(12);
    QList<sys::SnapshotVolume> volumes;
    // An unusable volume throws here, before anything has been created, so a bad path at the end
    // of the list costs no snapshots.
    for (const QString &path : AVolumeList) {
        const sys::SnapshotVolume v = m_layer.volumeOf(path);
        // Both values go into one arg call, which replaces the markers in a single pass; with two
        // chained calls, a "%2" inside a path would be replaced too.
        WriteLineToLog(QStringLiteral("- Adding volume %1 [%2] to the shadow set...")
                           .arg(v.volume.isEmpty() ? path : v.volume, v.mountPoint.isEmpty() ? QStringLiteral("??") : v.mountPoint));
        if (v.error != sys::SnapshotError::None) {
            WriteLineToLog(QStringLiteral("- ") + v.reason);
            CheckComCall(SnapshotHResult(v.error), log,
                         QStringLiteral("TVolumeShadowCopy.AddToSnapshotSet:VssBackupComponents.AddToSnapshotSet"));
        }
    }
    if (!(m_context & VSS_CTX_NO_WRITERS)) {
        status(13);
        waitLine();
        status(4);
        waitLine();
    }
    status(14);
    waitLine();
    // The snapshots are made in list order and not at one instant, so two volumes of a set may
    // differ slightly in time.
    for (const QString &path : AVolumeList) {
        sys::SnapshotRecord record;
        QString detail;
        const sys::SnapshotError e = m_layer.create(path, guidText(m_latestSnapshotSetID), record, detail);
        if (e != sys::SnapshotError::None) {
            // The layer's own explanation goes to the log before CheckComCall throws, as the
            // exception carries just the general text for the code.
            if (!detail.isEmpty())
                WriteLineToLog(QStringLiteral("- ") + detail);
            CheckComCall(SnapshotHResult(e), log, QStringLiteral("TVolumeShadowCopy.DoSnapshotSet:VssBackupComponents.DoSnapshotSet"));
        }
        // Added right after each success and not at the end of the loop; otherwise a failure on
        // the second volume would leave the first snapshot without a record to release it by.
        m_latest << record;
    }
    if (!(m_context & VSS_CTX_NO_WRITERS)) {
        status(4);
        waitLine();
    }
    status(15);
    WriteLineToLog(QString());
    // Comes after the snapshots exist. If the document cannot be written this throws, and the
    // snapshots remain in m_latest until released.
    if (!AOutXmlFile.isEmpty())
        SaveBackupComponentsDocument(AOutXmlFile);
    WriteLineToLog(QStringLiteral("\r\nList of created shadow copies:"));
    // Reads the set back from the layer, so the log shows what the layer has recorded and not the
    // local list.
    QuerySnapshotSet(m_latestSnapshotSetID);
}

// Gives the root of the first record in the current set, in the order of the volume list, and an
// empty text when there is none, also after ReleaseSnapshotSet.
QString TVolumeShadowCopy::GetLastShadowDeviceName() const
{
    return m_latest.isEmpty() ? QString() : m_latest.first().root;
}

// Taken from the same record as GetLastShadowDeviceName, so the two values belong together.
QString TVolumeShadowCopy::GetLastShadowVolume() const
{
    return m_latest.isEmpty() ? QString() : m_latest.first().volume;
}

// Just a log line: the snapshots stay until ReleaseSnapshotSet, and Succeeded changes nothing.
void TVolumeShadowCopy::BackupComplete(bool Succeeded)
{
    Q_UNUSED(Succeeded);
    // No writer takes part on Linux.
    WriteLineToLog(QStringLiteral("- There were no writer components in this backup"));
}

// Describes the records of m_latest, so call it before they are released. An existing file is
// replaced, and any failure to open or write it is raised as access denied.
void TVolumeShadowCopy::SaveBackupComponentsDocument(const QString &AFileName)
{
    status(11);
    QString xml = QStringLiteral("<BACKUP_COMPONENTS xmlns=\"x-schema:#VssComponentMetadata\" version=\"1.2\" "
                                 "selectComponents=\"yes\" backupType=\"copy\" snapshotSetId=\"%1\">")
                      .arg(withoutBraces(guidText(m_latestSnapshotSetID)));
    // Volume and root are paths and may contain characters such as & or a quotation mark, which
    // would break the attribute if not escaped.
    for (const sys::SnapshotRecord &r : m_latest)
        xml += QStringLiteral("<SNAPSHOT id=\"%1\" provider=\"%2\" volume=\"%3\" root=\"%4\"/>")
                   .arg(withoutBraces(r.id), r.provider, r.volume.toHtmlEscaped(), r.root.toHtmlEscaped());
    xml += QStringLiteral("</BACKUP_COMPONENTS>");
    QFile f(AFileName);
    // Writes the text's UTF-16 units as they lie in memory, two bytes each: 300 units make 600
    // bytes. The array is a copy, so xml need not outlive it. Writing fewer bytes than this counts
    // as failure.
    const QByteArray data(reinterpret_cast<const char *>(xml.utf16()), xml.size() * 2);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        CheckComCall(E_ACCESSDENIED_, [this](const QString &s) { WriteLineToLog(s); },
                     QStringLiteral("TVolumeShadowCopy.SaveBackupComponentsDocument:VssBackupComponents.SaveAsXML"));
}

// The log block for one record. Originating and service machine are both this host, and an empty
// path shows as "?".
void TVolumeShadowCopy::printSnapshotProperties(const sys::SnapshotRecord &r)
{
    const QString host = QSysInfo::machineHostName();
    WriteLineToLog(QStringLiteral("* SNAPSHOT ID = %1 ...").arg(r.id));
    WriteLineToLog(QStringLiteral("   - Shadow copy Set: %1").arg(r.setId));
    WriteLineToLog(QStringLiteral("   - Original count of shadow copies = %1").arg(1));
    WriteLineToLog(QStringLiteral("   - Original Volume name: %1 [%2]").arg(r.volume, r.path.isEmpty() ? QStringLiteral("?") : r.path));
    WriteLineToLog(QStringLiteral("   - Creation Time: %1").arg(fileTimeText(r.created)));
    WriteLineToLog(QStringLiteral("   - Shadow copy device name: %1").arg(r.root));
    WriteLineToLog(QStringLiteral("   - Originating machine: %1").arg(host));
    WriteLineToLog(QStringLiteral("   - Service machine: %1").arg(host));
    WriteLineToLog(QStringLiteral("   - Not Exposed"));
    WriteLineToLog(QStringLiteral("   - Provider id: %1").arg(r.provider));
    WriteLineToLog(QStringLiteral("   - Attributes: %1").arg(attributeText(attributeBits(r))));
    WriteLineToLog(QString());
}

// A null id lists every snapshot the layer knows, any other id the records of that set.
void TVolumeShadowCopy::QuerySnapshotSet(const QUuid &SnapshotSetID)
{
    if (SnapshotSetID.isNull())
        status(16, 2);
    else
        status(17, 2, guidText(SnapshotSetID));
    const QList<sys::SnapshotRecord> records = m_layer.list();
    // The message is for the full listing; a set without records leaves just its heading in the
    // log.
    if (records.isEmpty() && SnapshotSetID.isNull()) {
        WriteLineToLog(QStringLiteral("\r\nThere are no shadow copies in the system\r\n"));
        return;
    }
    for (const sys::SnapshotRecord &r : records)
        if (SnapshotSetID.isNull() || r.setId == guidText(SnapshotSetID))
            printSnapshotProperties(r);
}

// Deletes the snapshots of the current set, first to last, and does nothing when there are none,
// so the destructor may call it again after DeleteShadowCopy. The first failure is logged and
// thrown.
void TVolumeShadowCopy::ReleaseSnapshotSet()
{
    while (!m_latest.isEmpty()) {
        // A copy, not a reference: the element is removed from the list before its id is used in
        // the error lines.
        const sys::SnapshotRecord r = m_latest.first();
        WriteLineToLog(QStringLiteral("- Deleting shadow copy \"%1\" ...").arg(r.id));
        QString detail;
        const sys::SnapshotError e = m_layer.release(r, detail);
        // Removed before the result is looked at. After a failure the next call goes on with the
        // following record instead of stopping at the same one again.
        m_latest.removeFirst();
        if (e != sys::SnapshotError::None) {
            if (!detail.isEmpty())
                WriteLineToLog(QStringLiteral("- ") + detail);
            WriteLineToLog(QStringLiteral("Error while deleting shadow copies ..."));
            WriteLineToLog(QStringLiteral("- Last shadow copy that could not be deleted: \"%1\"").arg(r.id));
            CheckComCall(SnapshotHResult(e), [this](const QString &s) { WriteLineToLog(s); },
                         QStringLiteral("TVolumeShadowCopy.DeleteSnapshotSet:VssBackupComponents.DeleteSnapshots"));
        }
    }
}

// Clears snapshots whose owning process has ended. Failures are logged and not thrown, so a
// leftover that cannot be deleted does not stop the new backup TVssThread is about to prepare.
void TVolumeShadowCopy::RemoveOrphanedSnapshots()
{
    // Gathered for the log and for the early return; which snapshots go is decided by
    // removeOrphans itself.
    QList<sys::SnapshotRecord> candidates;
    for (const sys::SnapshotRecord &r : m_layer.list())
        if (!r.ownerAlive())
            candidates << r;
    if (candidates.isEmpty())
        return;
    for (const sys::SnapshotRecord &r : candidates)
        WriteLineToLog(QStringLiteral("- Deleting shadow copy \"%1\" on %2 left by an ended run (process %3) ...")
                           .arg(r.id, r.volume)
                           .arg(r.pid));
    QList<sys::SnapshotRecord> failed;
    // One text for the whole call, so it is repeated under each failed record.
    QString detail;
    (void)m_layer.removeOrphans(&failed, &detail);
    for (const sys::SnapshotRecord &r : failed) {
        WriteLineToLog(QStringLiteral("Error while deleting shadow copies ..."));
        WriteLineToLog(QStringLiteral("- Last shadow copy that could not be deleted: \"%1\"").arg(r.id));
        if (!detail.isEmpty())
            WriteLineToLog(QStringLiteral("- ") + detail);
    }
}

void TVolumeShadowCopy::ListWriterMetadata(bool ListDetailedInfo)
{
    Q_UNUSED(ListDetailedInfo);
    WriteLineToLog(QStringLiteral("Listing writer metadata ..."));
}

// No writer takes part here, so the number is fixed at 0.
void TVolumeShadowCopy::ListWriterStatus()
{
    WriteLineToLog(QStringLiteral("Listing writer status ..."));
    WriteLineToLog(QStringLiteral("- Number of writers that responded: %1").arg(0));
}

// Common end of the Delete methods. It stops at the first failure by throwing, so with three
// records and a failure on the second, the first is gone and the third untouched. Label names the
// failed call in the log and the exception.
void TVolumeShadowCopy::deleteRecords(const QList<sys::SnapshotRecord> &Records, const QString &Label)
{
    for (const sys::SnapshotRecord &r : Records) {
        // The attributes appear as eight hex digits: a btrfs snapshot gives [$00020000], a
        // "command" one [$00000000].
        WriteLineToLog(QStringLiteral("- Deleting shadow copy \"%1\" on %2 from provider \"%3\" [$%4] ...")
                           .arg(r.id, r.volume, r.provider)
                           .arg(attributeBits(r), 8, 16, QLatin1Char('0')));
        QString detail;
        // Without forcing: a snapshot a running backup reads stays.
        sys::SnapshotError e = r.ownerAlive() ? sys::SnapshotError::InUse : m_layer.release(r, detail);
        if (e == sys::SnapshotError::None)
            continue;
        if (!detail.isEmpty())
            WriteLineToLog(QStringLiteral("- ") + detail);
        WriteLineToLog(QStringLiteral("Error while deleting shadow copies ..."));
        WriteLineToLog(QStringLiteral("- Last shadow copy that could not be deleted: \"%1\"").arg(r.id));
        // A snapshot whose owner still runs arrives here as InUse without the layer being asked,
        // and is raised as 0x80042307.
        CheckComCall(SnapshotHResult(e), [this](const QString &s) { WriteLineToLog(s); }, Label);
    }
}

// Takes what the layer lists, so snapshots of other runs are included. One that is in use ends the
// pass with an exception.
void TVolumeShadowCopy::DeleteAllSnapshots()
{
    const QList<sys::SnapshotRecord> records = m_layer.list();
    if (records.isEmpty()) {
        WriteLineToLog(QStringLiteral("\r\nThere are no shadow copies on the system\r\n"));
        return;
    }
    deleteRecords(records, QStringLiteral("TVolumeShadowCopy.DeleteAllSnapshots:VssBackupComponents.DeleteSnapshots"));
}

// A set id without records deletes nothing and raises nothing, unlike DeleteSnapshot, which throws
// for an unknown id.
void TVolumeShadowCopy::DeleteSnapshotSet(const QUuid &SnapshotSetID)
{
    WriteLineToLog(QStringLiteral("- Deleting shadow copy set \"%1\" ...").arg(guidText(SnapshotSetID)));
    QList<sys::SnapshotRecord> set;
    for (const sys::SnapshotRecord &r : m_layer.list())
        if (r.setId == guidText(SnapshotSetID))
            set << r;
    deleteRecords(set, QStringLiteral("TVolumeShadowCopy.DeleteSnapshotSet:VssBackupComponents.DeleteSnapshots"));
}

void TVolumeShadowCopy::DeleteSnapshot(const QUuid &SnapshotID)
{
    WriteLineToLog(QStringLiteral("- Deleting shadow copy \"%1\" ...").arg(guidText(SnapshotID)));
    QList<sys::SnapshotRecord> one;
    for (const sys::SnapshotRecord &r : m_layer.list())
        if (r.id == guidText(SnapshotID))
            one << r;
    // deleteRecords would pass over an empty list in silence, so the missing snapshot has to be
    // raised here.
    if (one.isEmpty())
        CheckComCall(SnapshotHResult(sys::SnapshotError::NotFound), [this](const QString &s) { WriteLineToLog(s); },
                     QStringLiteral("TVolumeShadowCopy.DeleteSnapshotSet:VssBackupComponents.DeleteSnapshots"));
    deleteRecords(one, QStringLiteral("TVolumeShadowCopy.DeleteSnapshotSet:VssBackupComponents.DeleteSnapshots"));
}

// Deletes at most one snapshot. When none matches the volume it writes a log line and returns
// without an error.
void TVolumeShadowCopy::DeleteOldestSnapshot(const QString &VolumeName)
{
    // The volume folder the layer finds for the path, or the text itself: a "command" script
    // names its own volume folder, which may be the path given.
    const sys::SnapshotVolume v = m_layer.volumeOf(VolumeName);
    // Both sides of the comparison go through cleanPath, so "/mnt/data/" and "/mnt/data" count as
    // the same folder.
    QStringList volumes{QDir::cleanPath(VolumeName)};
    if (!v.volume.isEmpty())
        volumes << QDir::cleanPath(v.volume);
    // find_if stops at the first match, so the choice depends on the layer listing its records
    // oldest first. The iterator points into this list, which must live until deleteRecords has
    // its copy.
    const QList<sys::SnapshotRecord> records = m_layer.list();
    // Oldest first; among equal times the first listed.
    const auto oldest = std::find_if(records.cbegin(), records.cend(), [&](const sys::SnapshotRecord &r) {
        return volumes.contains(QDir::cleanPath(r.volume));
    });
    if (oldest == records.cend()) {
        WriteLineToLog(QStringLiteral("\r\nThere are no shadow copies on the system\r\n"));
        return;
    }
    deleteRecords({*oldest}, QStringLiteral("TVolumeShadowCopy.DeleteAllSnapshots:VssBackupComponents.DeleteSnapshots"));
}

// Logs the properties of one snapshot; an unknown id is logged and thrown as "not found".
void TVolumeShadowCopy::GetSnapshotProperties(const QUuid &SnapshotID)
{
    const QString id = guidText(SnapshotID);
    WriteLineToLog(QStringLiteral("- Properties of shadow copy \"%1\" ...").arg(id));
    for (const sys::SnapshotRecord &r : m_layer.list()) {
        if (r.id.compare(id, Qt::CaseInsensitive) == 0) {
            printSnapshotProperties(r);
            return;
        }
    }
    WriteLineToLog(QStringLiteral("Error while retrieving properties of shadow copy ..."));
    CheckComCall(SnapshotHResult(sys::SnapshotError::NotFound), [this](const QString &s) { WriteLineToLog(s); },
                 QStringLiteral("TVolumeShadowCopy.etSnapshotProperties:VssBackupComponents.GetSnapshotProperties"));
}

// Does not return. The label goes to the log alone, while the exception carries the code and its
// text.
void TVolumeShadowCopy::raiseWin32Error(int Code, const QString &Label)
{
    const QString label = Label.isEmpty() ? QStringLiteral("<unknown>") : Label;
    WriteLineToLog(QStringLiteral("\r\nERROR : Win32 call \"%1\" failed.").arg(label));
    WriteLineToLog(QStringLiteral(" - GetLastError = %1").arg(Code));
    WriteLineToLog(QStringLiteral(" - Error text: %1").arg(winErrorText(Code)));
    // Raised whether the log is open or not: a command that did not run never counts as done.
    throw EVssWin32Error(Code, winErrorText(Code));
}

// Meant to be called from another thread while ExecuteCommand waits. ExecuteCommand does not clear
// the flag, so later commands on this object end as cancelled too.
void TVolumeShadowCopy::Cancel()
{
    m_layer.cancel();
    // Set before the pid is read. If the command is just starting and its pid is still 0, nothing
    // is signalled here, but the wait loop finds the flag on its next turn.
    m_commandCancelled = true;
    if (const qint64 pid = m_commandPid.load(); pid > 0)
        (void)sys::terminateProcess(pid);
}

// Runs a program and waits for its end. Every failure throws: EVssWin32Error when it cannot start
// or is cancelled, EVssComError when it ends with an exit code other than 0.
void TVolumeShadowCopy::ExecuteCommand(const QString &Command, const QString &Param)
{
    WriteLineToLog(commandRule);
    WriteLineToLog(QStringLiteral("- Executing command \"%1 %2\" ...").arg(Command, Param));
    // The rule line closes the block on every way out.
    struct CloseBlock {
        TVolumeShadowCopy *Vss;
        ~CloseBlock() { Vss->WriteLineToLog(commandRule); }
    } closeBlock{this};
    // Used for the log label. The process itself gets a list of arguments and no shell takes part.
    const QString commandLine = u'"' + Command + QStringLiteral("\" ") + Param;
    const QString label = QStringLiteral("CreateProcess(") + commandLine + u')';
    const QString program = sys::findProgram(Command);
    if (program.isEmpty() || !QFileInfo::exists(program))
        raiseWin32Error(2, label);
    // Never a way to run what another user may have changed.
    if (const QString problem = sys::scriptProblem(QFileInfo(program).canonicalFilePath()); !problem.isEmpty()) {
        // The reason is logged first, because the exception says no more than the text for code 5.
        WriteLineToLog(QStringLiteral("- ") + problem);
        raiseWin32Error(5, label);
    }
    sys::ChildProcess process;
    sys::ChildStartInfo info;
    // splitCommand cuts at spaces outside double quotes: -m "two words" becomes the two arguments
    // -m and two words.
    info.arguments = QStringList{program} + QProcess::splitCommand(Param);
    // With its own group, terminateGroup below can also reach processes the command has started.
    info.ownGroup = true;
    if (m_commandCancelled)
        raiseWin32Error(1223, label);
    if (const int code = process.start(info); code != 0)
        raiseWin32Error(code, label);
    // Published after the start so that Cancel can signal the process at once instead of waiting
    // for the loop to notice the flag.
    m_commandPid = process.pid();
    // Waits in short slices, as one long wait would not see a cancel that came before the pid was
    // stored.
    while (!process.waitForFinished(100)) {
        if (m_commandCancelled) {
            process.terminateGroup(2000);
            break;
        }
    }
    // Cleared once the wait is over; a later Cancel would otherwise signal a pid the system may
    // have given to another process.
    m_commandPid = 0;
    // Tested after the loop as well, so a command that ends because Cancel signalled it counts as
    // cancelled and not as failed with some exit code.
    if (m_commandCancelled)
        raiseWin32Error(1223, QStringLiteral("WaitForSingleObject"));
    WriteLineToLog(QStringLiteral("- Command completed."));
    if (process.exitCode() != 0) {
        WriteLineToLog(QStringLiteral("ERROR : Command line \"%1\" failed!. Aborting the backup ...").arg(Command));
        WriteLineToLog(QStringLiteral("- Returned error code: %1").arg(process.exitCode()));
        // The exit code is found in the log; the exception has the general code and text.
        throw EVssComError(E_UNEXPECTED_, VssErrorText(E_UNEXPECTED_));
    }
}

// ---- TVssThread -------------------------------------------------------------------------------

TVssThread::TVssThread(const QString &ADrive, const sys::SnapshotSettings &Settings)
    : m_vss(std::make_unique<TVolumeShadowCopy>(Settings)), m_drive(ADrive)
{
}

// The thread must have ended before its members go, since run uses m_vss. This blocks until the
// snapshot is made or has failed. Destroying m_vss afterwards releases a snapshot that
// DeleteShadowCopy did not.
TVssThread::~TVssThread()
{
    wait();
}

// An exception must not leave run, so failures end in the log and leave m_success unset.
void TVssThread::run()
{
    m_vss->WriteLineToLog(QStringLiteral("Starting snapshot creation for \"%1\"").arg(m_drive));
    try {
        // Goes first: with snapshots disabled it throws before any old snapshot is touched or a
        // new one made.
        m_vss->Initialize(0, QString(), false);
        m_vss->RemoveOrphanedSnapshots();
        m_vss->CreateSnapshotSet(m_drive);
        m_shadowDeviceName = m_vss->GetLastShadowDeviceName();
        m_shadowVolume = m_vss->GetLastShadowVolume();
        m_success = true;
    } catch (const std::exception &e) {
        m_vss->WriteLineToLog(QStringLiteral("ERROR : ") + QString::fromUtf8(e.what()));
        // Whatever was made is not used.
        try {
            // May throw again when a deletion fails. That is swallowed here; records still in the
            // list get another try when m_vss is destroyed.
            m_vss->ReleaseSnapshotSet();
        } catch (const std::exception &) {
        }
    }
    // Stored last and with release order, so a thread that reads 1 with acquire order also sees
    // the success flag and both names. It is set after a failure too and means finished, not
    // succeeded.
    m_done.storeRelease(1);
}

// Call it when the backup has finished reading. It waits for run first, because both use the same
// m_vss, and a failed deletion throws to the caller.
void TVssThread::DeleteShadowCopy()
{
    wait();
    m_vss->BackupComplete(true);
    m_vss->ReleaseSnapshotSet();
}

// The thread is returned without being started; the caller starts it and owns it.
std::unique_ptr<TVssThread> CreateVssThread(const QString &ADrive, bool AIgnoreTooLate,
                                            const sys::SnapshotSettings &Settings)
{
    // No COM security to prepare on Linux.
    Q_UNUSED(AIgnoreTooLate);
    return std::make_unique<TVssThread>(ADrive, Settings);
}

} // namespace kv
