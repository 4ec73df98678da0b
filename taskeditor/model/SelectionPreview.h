#pragma once
// What the editor's previews list: the entries of the selected source folder (its selected files,
// its excluded files, those the next run takes or leaves) or of all checked folders, with the
// title, base text, summary and options of the preview form. Runs on any thread: it reads the
// task and the disk only.
#include "backup/task/BackupTask.h"
#include "taskeditor/model/PreviewIndex.h"

namespace kv {

enum class TPreviewAction { Selected, Excluded, ToBackup, NotToBackup, AllToBackup };

struct TPreviewResult {
    QString Title, Base, Hint;
    TPreviewOptions Options = 0;
    std::vector<TPreviewLine> Lines;
    int Count = 0;
    qint64 Bytes = 0;
};

// False when there is nothing to show: no folder AIndex, or no checked folder for AllToBackup.
// ANow: the time "today" is taken from.
bool CollectPreview(const BackupTask &ATask, int AIndex, TPreviewAction AAction, TDateTime ANow,
                    TPreviewResult &AResult);

} // namespace kv
