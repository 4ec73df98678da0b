/*
 * Gathers the lines, counts and texts of one preview by running the task's PreviewScan.
 * CollectPreview clears the result, then either scans each checked folder in turn or finds the row
 * of the action in a table and scans the one folder asked for. The scans all work on the same
 * Count, Bytes and Lines of the result, so the hint can only be made after the last of them.
 */
#include "taskeditor/model/SelectionPreview.h"

#include "backup/task/ExtensionList.h"
#include "foundation/text/BuStrings.h"

#include <cmath>

namespace kv {

namespace {

constexpr ResString rsPreviewSelection{"Preview of backup selection"};
constexpr ResString rsPreviewExcluded{"Preview of excluded files"};
constexpr ResString rsPreviewToBackup{"Preview of files to be backed up"};
constexpr ResString rsPreviewNotToBackup{"Preview of files not to be backed up"};
constexpr ResString rsAllSelected{"All selected directories"};

struct TActionRow {
    TPreviewAction Action;
    const ResString *Title;
    bool Excluded;
    bool ArchiveCheck;
    bool NotEmpty;
};

// AllToBackup has no row, because CollectPreview deals with it before the table is searched.
// Title, scan flags and the poNotEmpty option of an action are changed here.
constexpr TActionRow actionRows[] = {
    {TPreviewAction::Selected, &rsPreviewSelection, false, false, false},
    {TPreviewAction::Excluded, &rsPreviewExcluded, true, false, false},
    {TPreviewAction::ToBackup, &rsPreviewToBackup, false, true, true},
    {TPreviewAction::NotToBackup, &rsPreviewNotToBackup, true, true, true},
};

void previewScan(const BackupTask &ATask, const TExtensionList &ADir, bool AExcluded, bool AFullPath, bool AArchiveCheck,
          const TSelectionTimes &ATimes, TPreviewResult &AResult)
{
    ATask.PreviewScan(ADir.SPath, QString(), ADir.SPath, false, AExcluded, AFullPath, AArchiveCheck, AResult.Count,
                      AResult.Bytes, AResult.Lines, ADir, ATimes);
}

} // namespace

bool CollectPreview(const BackupTask &ATask, int AIndex, TPreviewAction AAction, TDateTime ANow,
                    TPreviewResult &AResult)
{
    AResult = {};
    // A TDateTime counts days, so rounding down removes the time of day: 45000.75 becomes 45000,
    // the start of that day.
    const TSelectionTimes times{std::floor(ANow), ATask.Settings.LastBackupTime, TTimePeriod{tmOff}};
    const TSourceDirs &dirs = ATask.SourceDirs;
    if (AAction == TPreviewAction::AllToBackup) {
        bool any = false;
        for (const auto &dir : dirs) {
            if (!dir->Selected)
                continue;
            any = true;
            // Full paths are asked for only here, where the lines of several folders share one
            // list.
            previewScan(ATask, *dir, false, true, true, times, AResult);
        }
        AResult.Title = rsPreviewToBackup.text();
        AResult.Base = rsAllSelected.text();
        AResult.Options = poNotEmpty | poNoDirSel;
        AResult.Hint = PreviewSummary(AResult.Count, AResult.Bytes);
        return any;
    }
    // The result is already cleared at this point, so a bad index leaves it empty and not with the
    // previous preview.
    if (AIndex < 0 || AIndex >= int(dirs.size()))
        return false;
    const TExtensionList &dir = *dirs[size_t(AIndex)];
    // The first row, Selected, stands in for an action that the table does not list.
    const TActionRow *row = &actionRows[0];
    for (const TActionRow &r : actionRows)
        if (r.Action == AAction)
            row = &r;
    previewScan(ATask, dir, row->Excluded, false, row->ArchiveCheck, times, AResult);
    AResult.Title = row->Title->text();
    AResult.Base = dir.SPath;
    AResult.Hint = PreviewSummary(AResult.Count, AResult.Bytes);
    // Both conditions are needed: a preview of excluded files in a folder without IncludeDirs
    // keeps the text "excluded".
    if (row->Excluded && dir.IncludeDirs)
        AResult.Options |= poExclude;
    if (dir.TmPeriod.TmRef == trCreate)
        AResult.Options |= poShowCrTm;
    if (row->NotEmpty)
        AResult.Options |= poNotEmpty;
    return true;
}

} // namespace kv
