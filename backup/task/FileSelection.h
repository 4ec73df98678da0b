#pragma once
// The one test of whether a file of a source folder belongs to the backup (used by the walker,
// the scan, the synchronisation and the preview), and the preview scan that lists the selected
// or the excluded files of a source folder.
//
// A file is selected when TypeSelected and FileSelected both hold (in this order).
#include "backup/task/BackupTaskSettings.h"
#include "backup/task/ExtensionList.h"
#include "foundation/files/FileUtils.h"

#include <QString>

#include <functional>
#include <vector>

namespace kv {

// What the time tests compare with: today's date (no time), the start of the last run, and a
// time span from the command line that replaces every folder's own (Mode tmOff when none was
// given, tmError when the given one was invalid: then no file is selected).
struct TSelectionTimes {
    TDateTime Heute = 0;
    TDateTime LastBackupTime = 0;
    TTimePeriod CmdTmPeriod{tmOff};
};

// The type name of a file: its extension without the dot in upper case; "<ohne>" without one.
[[nodiscard]] QString FileTypeName(const QString &Name);

// Ext := the type name of Name. When the type filter EFilter is on it decides by the type name;
// otherwise buInclude selects the types in Include, buExclude every type not in Exclude.
[[nodiscard]] bool TypeSelected(const QString &Name, const TExtensionList &ExtList, QString &Ext);

// The type selection takes no file at all: no type filter, and buInclude with an empty Include
// list.
[[nodiscard]] bool SelectionTakesNoFile(const TExtensionList &ExtList);

// Name filter on AText, then attributes, size and time span.
[[nodiscard]] bool MatchesSelection(const QString &AText, const TFileInfo &FileInfo, const TExtensionList &ExtList,
                                    const TSelectionTimes &Times);
[[nodiscard]] bool FileSelected(const TFileInfo &FileInfo, const TExtensionList &ExtList,
                                const TSelectionTimes &Times);

// Every amInclude attribute set and no amExclude attribute set (bits read-only 1, hidden 2,
// system 4, archive 0x20).
[[nodiscard]] bool AttributesMatch(const TAttributes &Attributes, const TFileAttr &Attr);

// The modification time (and, for trCreate and trBoth, the creation time) in the span.
[[nodiscard]] bool TimeSpanMatches(const TTimePeriod &Period, const TFileInfo &FileInfo, const TSelectionTimes &Times);
[[nodiscard]] bool PeriodMatches(const TTimePeriod &Period, TDateTime Time, const TSelectionTimes &Times);

// One line of a preview: a folder header ("*" listed, "#" not listed, then the folder) with
// the number of files listed under it, or a file line " name|time|size". Name, Time and Size
// hold the parts apart (a header: the folder in Name), as a Linux name may itself hold "|".
struct TPreviewLine {
    QString Text;
    int Count = 0;
    QString Name;
    QString Time;
    QString Size;
};

struct TPreviewContext {
    const TBackupTaskSettings &Settings; // UseJunctions, UseArch, OnlyArch, ClearDest, DestMode
    TSelectionTimes Times;
    std::function<void()> ProcessMessages; // called after every file; may be empty
};

// Lists the files below BaseDir/SubDir (SubDir relative, may be empty) into Lines: the selected
// files, or with ListExcluded the excluded ones. FullPath: headers show the full folder path,
// else "./" + SubDir. ArchiveCheck: with UseArch and (OnlyArch, ClearDest or a zip layout) the
// archive attribute takes part. Count and Bytes grow by each listed file. Symbolic links to
// folders are entered only with UseJunctions, and never when they lead back above the folder.
void PreviewScan(const TPreviewContext &Context, const QString &BaseDir, const QString &SubDir,
                 const QString &RealParent, bool ParentSelected, bool ListExcluded, bool FullPath,
                 bool ArchiveCheck, int &Count, qint64 &Bytes, std::vector<TPreviewLine> &Lines,
                 const TExtensionList &ExtList);

} // namespace kv
