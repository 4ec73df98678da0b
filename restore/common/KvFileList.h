#pragma once
// The flat, ordered list that the scans of the restore, verify and cleanup runs fill and that the
// confirmation list shows: headings, folders, files, archive entries and error lines. Fields and
// routines keep the suite's names (FType, FSource, AddItem, UpdateItem ...).
//
// Layout: a heading (ftRoot, ftZipName, ftSubRoot, ftTarget) opens a section; inside it each
// folder entry is followed directly by the entries of its files. No operation fails: reads outside
// the list return the sentinel NoItem (type ftNone), writes outside it do nothing.
#include "foundation/files/FileTimes.h"

#include <QString>

#include <vector>

namespace kv {

// The order is stored nowhere but kept as the suite numbers it.
enum TFileType {
    ftRoot,
    ftZipName,
    ftDir,
    ftFile,
    ftZipFile, // only an argument: the item becomes ftFile with FromZip set
    ftDirUp,
    ftEmpty,
    ftTarget,
    ftLink,
    ftSubRoot,
    ftError,
    ftNone
};

// ftFile and ftLink.
[[nodiscard]] bool IsFileEntry(TFileType AType);
// ftDir; ftEmpty too when the task treats empty folders.
[[nodiscard]] bool IsDirEntry(TFileType AType, bool EmptyDirs);

class TFileTransferInfo {
public:
    TFileTransferInfo() = default;
    TFileTransferInfo(TFileType AType, const QString &ASource, const QString &ADest, TDateTime ATmSt, int AAttr,
                      int AIndex, qint64 AUSize, qint64 AFSize, bool AComp, bool AZip, bool AEnc, bool ASel);

    TFileType FType = ftNone;
    bool IsSelected = false;
    bool Compressed = false;
    bool ZipCompressed = false;
    bool Encrypted = false;
    bool FromZip = false;
    QString FName; // file-name part of FDest, set once
    QString FSource;
    QString FDest;
    TDateTime FTimeStamp = 0;
    int DirIndex = 0;
    int FAttr = 0;
    qint64 USize = 0;
    qint64 FSize = 0;
};

class TFileTransferList {
public:
    TFileTransferList();

    [[nodiscard]] int Count() const { return int(m_entries.size()); }
    [[nodiscard]] const QString &Strings(int Index) const;
    // The first entry whose display text is AName (file names compare exactly); -1 when none.
    [[nodiscard]] int IndexOf(const QString &AName) const;

    int AddItem(const QString &AName, TFileType AType, const QString &ASource, const QString &ADest, TDateTime ATmSt,
                int AAttr, int AIndex, qint64 AUSize, qint64 AFSize, bool AComp, bool AZip, bool AEnc, bool ASel);
    int AddItem(const QString &AName, TFileType AType, const QString &ASource, const QString &ADest, TDateTime ATmSt,
                int AAttr);
    // Without a destination: FDest and FName stay empty.
    int AddItem(const QString &AName, TFileType AType, const QString &ASource, TDateTime ATmSt, qint64 AFSize,
                int AAttr);
    int AddError(const QString &AMsg);
    int AddAndSelectItem(const QString &AName, TFileType AType, const QString &ASource, const QString &ADest,
                         TDateTime ATmSt, int AAttr, bool AComp = false);

    void Clear() { m_entries.clear(); }
    void RemoveEntry(int Index);

    // Keeps the newest version: replaces the stored copy's data when ATmSt is strictly later; type,
    // name, destination, selection and FromZip never change here.
    void UpdateItem(int FIndex, const QString &ASource, TDateTime ATmSt, int AAttr, int AIndex, qint64 AUSize,
                    qint64 AFSize, bool AComp, bool AZip, bool AEnc);
    // The entry becomes an error line with AMsg as its text; the rest of the item stays.
    void SetError(int FIndex, const QString &AMsg);
    void UpdateIndex(int FIndex, int AIndex);

    // File names compare exactly (Linux file systems tell a.txt from A.txt).
    [[nodiscard]] int IndexOfDestFile(const QString &FileName) const;
    // Searches the first MaxCount entries, the whole list when MaxCount < 0.
    [[nodiscard]] int IndexOfSourceFile(const QString &FileName, int MaxCount) const;

    // Oldest first (time stamps equal to the millisecond compare equal); largest first.
    void SortByDate();
    void SortBySize();

    [[nodiscard]] const TFileTransferInfo &FileTransferInfo(int Index) const;
    // The item to change in place, or nullptr outside the list (the sentinel is never handed out
    // for writing).
    [[nodiscard]] TFileTransferInfo *Item(int Index);
    [[nodiscard]] TFileType FileType(int Index) const { return FileTransferInfo(Index).FType; }
    void SetFileType(int Index, TFileType AType);
    [[nodiscard]] bool Selected(int Index) const { return FileTransferInfo(Index).IsSelected; }
    void SetSelected(int Index, bool ASel);

    const TFileTransferInfo NoItem;

private:
    struct TEntry {
        QString Text;
        TFileTransferInfo Info;
    };
    [[nodiscard]] bool inside(int Index) const { return Index >= 0 && Index < Count(); }
    int append(const QString &AText, TFileTransferInfo AInfo);

    std::vector<TEntry> m_entries;
};

} // namespace kv
