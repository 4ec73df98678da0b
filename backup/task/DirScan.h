#pragma once
// The scan that counts what each source folder of a task would back up: files met, selected
// files and bytes, files of excluded types, and per file type. The counts drive the editor's
// totals and are stored in the task file.
//
// Mended fault: a symbolic link to a folder (followed only with UseJunctions) is skipped when it
// leads to a folder that the walk is already inside, through any chain of links, not only when
// it points at its own parent; two links pointing at each other cannot make the scan endless.
#include "backup/task/BackupTaskSettings.h"
#include "backup/task/ExtensionList.h"
#include "foundation/run/RunInterfaces.h"

#include <QString>
#include <QStringList>

namespace kv {

// The editor's labels after a scan.
struct TSelectionTotals {
    QString Total;        // all checked folders
    QString Included;     // the current folder's included files (also its folder and files totals)
    QString Excluded;     // the current folder's excluded files
    bool NoAutoUpdate = false; // the current folder has more than 5000 files: refresh on demand
};

class TDirScan
{
public:
    // Settings and ui must outlive the scan; ui (the status window) may be null.
    explicit TDirScan(const TBackupTaskSettings &Settings, TRunUi *ui = nullptr);

    // Rescans one folder. False when it was cancelled or the folder does not exist; the old
    // counts and type lists are kept then.
    bool ScanDir(TExtensionList &AList, bool ShowStatus);
    // The recursive worker: the folder RootDir/SubDir, read at RealPath (its real folder when
    // the walk came through a link; empty at the start). False when cancelled.
    bool ScanDirFiles(const QString &RootDir, const QString &SubDir, const QString &RealPath, bool InTagged,
                      bool ShowStatus, TExtensionList &AList);
    // Rescans the folders that need it (DoUpdate), or with AllSelected every selected one;
    // stops at the first that fails.
    void ScanAllDirs(TSourceDirs &SourceDirs, bool AllSelected, bool ShowStatus);

    TDateTime Heute = 0;      // today at the start of each folder scan
    bool ExDirChanged = false; // the editor's mark that exclusions changed; cleared by every scan

private:
    [[nodiscard]] bool cancelled() const;

    const TBackupTaskSettings &m_settings;
    TRunUi *m_ui;
    QStringList m_realChain; // real folders of the walk from the root down to the current one
};

// "No files", "1 file totaling %s" or "%u files totaling %s" (counts above 9999 grouped).
[[nodiscard]] QString FilesTotalingText(qint64 Count, qint64 Bytes);

// The totals of the folders whose Selected mark is set, and of the folder at Current (-1: none).
[[nodiscard]] TSelectionTotals ShowSelectionTotals(const TSourceDirs &SourceDirs, int Current);

} // namespace kv
