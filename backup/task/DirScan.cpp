/*
 * Counts the files of source folders by type and sums up what a backup would take. A scan clears
 * or resets the folder's counters, walks the tree recursively and sorts each file by selection and
 * type into the Include or Exclude side of the same TExtensionList. The walk shares the day and
 * the chain of real paths it is currently inside through members, so one object runs one scan at a
 * time. A failed or cancelled scan puts the earlier state of the list back. The totals are then
 * computed from the stored counters without touching the disk.
 */
#include "backup/task/DirScan.h"

#include "backup/task/FileSelection.h"
#include "foundation/files/FileTimes.h"
#include "foundation/files/FileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/StringUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <cmath>

namespace kv {

namespace {

constexpr ResString rsScanTitle{"Kelvane - "};
constexpr ResString rsScanningDirectories{"Scanning directories"};
constexpr ResString rsScanFound{"Found: "};
constexpr ResString rsScanNoFiles{"No files"};
constexpr ResString rsOneFileTotaling{"1 file totaling %s"};
constexpr ResString rsFilesTotaling{"%u files totaling %s"};

constexpr int ScanBarInterval = 10;
constexpr int ManualUpdateLimit = 5000;

// The type lists keep their order of first appearance during a scan.
void countType(TExtTypeList &list, const QString &type, bool selected, qint64 size)
{
    // A type is entered even when the file is not selected, so it can stand in the list with a
    // count of 0.
    int i = list.IndexOf(type);
    if (i < 0) {
        i = list.Add(type);
        list.SetData(i, TExtListData{i, 0, 0});
    }
    // An entry that was already in the list may have no data yet; it gets zeroed counters here.
    TExtListData *data = list.Data(i);
    if (!data) {
        list.SetData(i, TExtListData{i, 0, 0});
        data = list.Data(i);
    }
    if (selected) {
        ++data->FileCount;
        data->SizeCount += size;
    }
}

} // namespace

QString FilesTotalingText(qint64 Count, qint64 Bytes)
{
    return FormatPluralStr(rsScanNoFiles.text(), rsOneFileTotaling.text(), rsFilesTotaling.text(), int(Count),
                           SizeToStr(Bytes), true);
}

TDirScan::TDirScan(const TBackupTaskSettings &Settings, TRunUi *ui) : m_settings(Settings), m_ui(ui) {}

bool TDirScan::cancelled() const
{
    return m_ui && m_ui->StatusStopped();
}

bool TDirScan::ScanDir(TExtensionList &AList, bool ShowStatus)
{
    // This copy is the way back: the scan writes into AList directly, and both a missing folder
    // and a cancel restore it.
    const std::unique_ptr<TExtensionList> saved = TExtensionList::CreateAssign(AList);
    Heute = std::floor(NowDateTime());
    // From here on ShowStatus implies that m_ui is set, which the walk relies on when it uses the
    // window unchecked.
    ShowStatus = ShowStatus && m_ui;
    if (ShowStatus)
        m_ui->ShowStatusWindow(rsScanTitle.text() + rsScanningDirectories.text(), QString(), true, ScanBarInterval);
    if (AList.EFilter.Mode() != fmOff)
        AList.Clear();
    else
        AList.Reset();
    bool result = false;
    m_realChain.clear();
    if (QFileInfo(AList.SPath).isDir())
        result = ScanDirFiles(AList.SPath, QString(), QString(), false, ShowStatus, AList);
    if (!result)
        AList.Assign(*saved);
    if (ShowStatus)
        m_ui->CloseStatusWindow();
    ExDirChanged = false;
    return result;
}

// Returns false only when the user cancelled; a vanished folder or a skipped link returns true, so
// the walk goes on with its siblings.
bool TDirScan::ScanDirFiles(const QString &RootDir, const QString &SubDir, const QString &RealPath, bool InTagged,
                            bool ShowStatus, TExtensionList &AList)
{
    const QString path = AddPathDelimiter(JoinPath(RootDir, SubDir));
    const QFileInfo here(path);
    if (!here.isDir())
        return true;

    QString real = path;
    // The trailing delimiter has to go, because a path ending in "/" names the link's target and
    // not the link itself.
    if (!SubDir.isEmpty() && QFileInfo(withoutTrailingDelimiters(path)).isSymLink()) {
        if (!m_settings.UseJunctions)
            return true;
        const QString target = AddPathDelimiter(QFileInfo(withoutTrailingDelimiters(path)).canonicalFilePath());
        // Into a folder the walk is already inside (its own parent, or a loop of links): skip.
        for (const QString &inside : std::as_const(m_realChain)) {
            if (IsInDir(target, inside))
                return true;
        }
        real = target;
    } else if (!RealPath.isEmpty()) {
        // Below a followed link the real path differs from the walked one: with "l" leading to /b,
        // the subfolder "l/x" has the real path /b/x/.
        real = AddPathDelimiter(JoinPath(RealPath, GetLastDirName(SubDir)));
    }
    m_realChain.append(real);
    // Removes the entry on every way out, including a cancel, so the chain holds just the folders
    // between the root and this one.
    const auto popChain = qScopeGuard([this] { m_realChain.removeLast(); });

    if (ShowStatus)
        m_ui->SetStatusText(path);

    const QString tagKey = withoutTrailingDelimiters(path);
    bool counts;
    // With IncludeDirs a tag counts for the folder and everything below it, passed down in
    // InTagged. Without it a tag excludes the folder, and its subtree is never entered.
    if (AList.IncludeDirs) {
        counts = InTagged || AList.SubDirList.Contains(tagKey);
        InTagged = counts;
    } else {
        counts = !AList.SubDirList.Contains(tagKey);
    }

    bool result = true;
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                                               | QDir::System,
                                                           QDir::Name);
    // With IncludeDirs untagged folders are walked too, since a tagged one may lie deeper.
    if (AList.SubDirMode == sdmNormal && (counts || AList.IncludeDirs)) {
        for (const QFileInfo &entry : entries) {
            if (!entry.isDir())
                continue;
            result = ScanDirFiles(RootDir, JoinPath(SubDir, entry.fileName()), real, InTagged, ShowStatus, AList);
            if (!result)
                break;
        }
    }

    if (counts && result) {
        TSelectionTimes times;
        times.Heute = Heute;
        for (const QFileInfo &entry : entries) {
            if (entry.isDir())
                continue;
            if (ShowStatus && cancelled())
                return false;
            // Counts every file of a counted folder, selected or not.
            ++AList.TCount;
            TFileInfo info;
            if (!GetFileInfo(entry.filePath(), info, false))
                info.Name = entry.fileName();
            const bool selected = FileSelected(info, AList, times);
            const QString type = FileTypeName(entry.fileName());
            bool included;
            // A type filter decides alone. Otherwise a type found in neither list is included in
            // mode buExclude and excluded in the other: a first "txt" lands in Include or in
            // Exclude accordingly.
            if (AList.EFilter.Mode() != fmOff)
                included = AList.EFilter.MatchesFilter(type);
            else if (AList.InclMode == buExclude)
                included = AList.Exclude.IndexOf(type) < 0;
            else
                included = AList.Include.IndexOf(type) >= 0;
            countType(included ? AList.Include : AList.Exclude, type, selected, info.Size);
            if (!selected)
                continue;
            if (included) {
                ++AList.ICount;
                AList.IBytes += info.Size;
            } else {
                ++AList.ECount;
                AList.EBytes += info.Size;
            }
        }
        if (ShowStatus)
            m_ui->SetStatusInfo(rsScanFound.text() + FilesTotalingText(AList.ICount, AList.IBytes));
    }
    return result;
}

void TDirScan::ScanAllDirs(TSourceDirs &SourceDirs, bool AllSelected, bool ShowStatus)
{
    for (const auto &dir : SourceDirs) {
        if (!dir->DoUpdate && !(AllSelected && dir->Selected))
            continue;
        // A scan that fails or is cancelled ends the whole pass; this folder and those after it
        // keep their DoUpdate flag as it was.
        if (!ScanDir(*dir, ShowStatus))
            break;
        dir->SyncCount = 0;
        dir->DoUpdate = false;
    }
}

TSelectionTotals ShowSelectionTotals(const TSourceDirs &SourceDirs, int Current)
{
    TSelectionTotals totals;
    qint64 count = 0;
    qint64 bytes = 0;
    for (const auto &dir : SourceDirs) {
        if (!dir->Selected)
            continue;
        // A negative counter adds nothing: folders with -1 and 10 files give 10.
        count += qMax(0, dir->ICount);
        bytes += qMax<qint64>(0, dir->IBytes);
    }
    totals.Total = FilesTotalingText(count, bytes);
    // With Current out of range only Total is filled.
    if (Current >= 0 && Current < int(SourceDirs.size())) {
        const TExtensionList &dir = *SourceDirs[size_t(Current)];
        totals.Included = FilesTotalingText(qMax(0, dir.ICount), qMax<qint64>(0, dir.IBytes));
        totals.Excluded = FilesTotalingText(dir.ECount, dir.EBytes);
        // Exactly 5000 files still leave this false; 5001 set it.
        totals.NoAutoUpdate = dir.TCount > ManualUpdateLimit;
    }
    return totals;
}

} // namespace kv
