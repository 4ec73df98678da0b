/*
 * Implements the list as one vector of entries, each a display text with its transfer data. The
 * AddItem overloads and their relatives fill in defaults and end in a single append, which returns
 * the new entry's index. Index-based reads and writes check the range first, so a failed search's
 * -1 can be passed on without harm. Indexes are plain positions: removing or sorting entries
 * changes which entry an index means.
 */
#include "restore/common/KvFileList.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

QString fileNamePart(const QString &Path)
{
    // Without a slash lastIndexOf gives -1, so the whole path is the name; a path that ends in "/"
    // gives an empty name.
    return Path.mid(Path.lastIndexOf(QLatin1Char('/')) + 1);
}

TFileTransferInfo sentinel()
{
    TFileTransferInfo Info;
    // The stamp is the moment the list was made, not 0, so code that compares stamps sees a recent
    // time here.
    Info.FTimeStamp = NowDateTime();
    return Info;
}

// Days to whole milliseconds, so that two stamps agreeing to the millisecond compare equal.
qint64 stampMs(TDateTime Time)
{
    // Half a day, 0.5, becomes 43200000; rounding instead of cutting off absorbs the small errors
    // of fractions of a day.
    return qint64(std::llround(Time * 86400000.0));
}

} // namespace

bool IsFileEntry(TFileType AType)
{
    return AType == ftFile || AType == ftLink;
}

bool IsDirEntry(TFileType AType, bool EmptyDirs)
{
    return AType == ftDir || (EmptyDirs && AType == ftEmpty);
}

// ftZipFile is split here into ftFile and the FromZip flag, so stored items can be treated as
// files without losing where they came from. FName is worked out from ADest once and does not
// follow a later change of FDest.
TFileTransferInfo::TFileTransferInfo(TFileType AType, const QString &ASource, const QString &ADest, TDateTime ATmSt,
                                     int AAttr, int AIndex, qint64 AUSize, qint64 AFSize, bool AComp, bool AZip,
                                     bool AEnc, bool ASel)
    : FType(AType == ftZipFile ? ftFile : AType),
      IsSelected(ASel),
      Compressed(AComp),
      ZipCompressed(AZip),
      Encrypted(AEnc),
      FromZip(AType == ftZipFile),
      FName(fileNamePart(ADest)),
      FSource(ASource),
      FDest(ADest),
      FTimeStamp(ATmSt),
      DirIndex(AIndex),
      FAttr(AAttr),
      USize(AUSize),
      FSize(AFSize)
{
}

TFileTransferList::TFileTransferList() : NoItem(sentinel()) {}

const QString &TFileTransferList::Strings(int Index) const
{
    // Static because a reference is returned: it must outlive the call.
    static const QString Empty;
    return inside(Index) ? m_entries[size_t(Index)].Text : Empty;
}

int TFileTransferList::IndexOf(const QString &AName) const
{
    for (int I = 0; I < Count(); ++I)
        if (m_entries[size_t(I)].Text == AName)
            return I;
    return -1;
}

int TFileTransferList::append(const QString &AText, TFileTransferInfo AInfo)
{
    // Growing the vector may move its entries, so references and pointers got from
    // FileTransferInfo, Strings or Item must not be kept across an add.
    m_entries.push_back({AText, std::move(AInfo)});
    return Count() - 1;
}

int TFileTransferList::AddItem(const QString &AName, TFileType AType, const QString &ASource, const QString &ADest,
                               TDateTime ATmSt, int AAttr, int AIndex, qint64 AUSize, qint64 AFSize, bool AComp,
                               bool AZip, bool AEnc, bool ASel)
{
    return append(AName, TFileTransferInfo(AType, ASource, ADest, ATmSt, AAttr, AIndex, AUSize, AFSize, AComp, AZip,
                                           AEnc, ASel));
}

int TFileTransferList::AddItem(const QString &AName, TFileType AType, const QString &ASource, const QString &ADest,
                               TDateTime ATmSt, int AAttr)
{
    return AddItem(AName, AType, ASource, ADest, ATmSt, AAttr, 0, 0, 0, false, false, false, false);
}

int TFileTransferList::AddItem(const QString &AName, TFileType AType, const QString &ASource, TDateTime ATmSt,
                               qint64 AFSize, int AAttr)
{
    // The one size passed goes to FSize; USize stays 0.
    return AddItem(AName, AType, ASource, QString(), ATmSt, AAttr, 0, 0, AFSize, false, false, false, false);
}

int TFileTransferList::AddError(const QString &AMsg)
{
    return AddItem(AMsg, ftError, QString(), QString(), 0, 0);
}

int TFileTransferList::AddAndSelectItem(const QString &AName, TFileType AType, const QString &ASource,
                                        const QString &ADest, TDateTime ATmSt, int AAttr, bool AComp)
{
    return AddItem(AName, AType, ASource, ADest, ATmSt, AAttr, 0, 0, 0, AComp, false, false, true);
}

void TFileTransferList::RemoveEntry(int Index)
{
    // Later entries move down by one, so a loop that removes while it counts upwards would skip
    // the next entry.
    if (inside(Index))
        m_entries.erase(m_entries.begin() + Index);
}

void TFileTransferList::UpdateItem(int FIndex, const QString &ASource, TDateTime ATmSt, int AAttr, int AIndex,
                                   qint64 AUSize, qint64 AFSize, bool AComp, bool AZip, bool AEnc)
{
    if (!inside(FIndex))
        return;
    TFileTransferInfo &Info = m_entries[size_t(FIndex)].Info;
    // An equal stamp keeps the stored copy, so the first of two equal versions wins. The raw
    // values are compared here, not the rounded milliseconds that SortByDate uses.
    if (!(ATmSt > Info.FTimeStamp))
        return;
    Info.FSource = ASource;
    Info.FTimeStamp = ATmSt;
    Info.FAttr = AAttr;
    Info.DirIndex = AIndex;
    Info.USize = AUSize;
    Info.FSize = AFSize;
    Info.Compressed = AComp;
    Info.ZipCompressed = AZip;
    Info.Encrypted = AEnc;
}

void TFileTransferList::SetError(int FIndex, const QString &AMsg)
{
    if (!inside(FIndex))
        return;
    m_entries[size_t(FIndex)].Info.FType = ftError;
    m_entries[size_t(FIndex)].Text = AMsg;
}

void TFileTransferList::UpdateIndex(int FIndex, int AIndex)
{
    if (inside(FIndex))
        m_entries[size_t(FIndex)].Info.DirIndex = AIndex;
}

int TFileTransferList::IndexOfDestFile(const QString &FileName) const
{
    for (int I = 0; I < Count(); ++I)
        if (m_entries[size_t(I)].Info.FDest == FileName)
            return I;
    return -1;
}

int TFileTransferList::IndexOfSourceFile(const QString &FileName, int MaxCount) const
{
    // A limit of 0 searches nothing, and one above the list's length is cut to it.
    const int Limit = MaxCount < 0 ? Count() : std::min(MaxCount, Count());
    for (int I = 0; I < Limit; ++I)
        if (m_entries[size_t(I)].Info.FSource == FileName)
            return I;
    return -1;
}

void TFileTransferList::SortByDate()
{
    // Stable, so entries of the same millisecond keep their order. Headings and folders are sorted
    // along with the files, which breaks up the section layout.
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const TEntry &A, const TEntry &B) {
        return stampMs(A.Info.FTimeStamp) < stampMs(B.Info.FTimeStamp);
    });
}

void TFileTransferList::SortBySize()
{
    // Equal sizes keep their present order: after SortByDate they stay oldest first.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const TEntry &A, const TEntry &B) { return A.Info.FSize > B.Info.FSize; });
}

const TFileTransferInfo &TFileTransferList::FileTransferInfo(int Index) const
{
    return inside(Index) ? m_entries[size_t(Index)].Info : NoItem;
}

TFileTransferInfo *TFileTransferList::Item(int Index)
{
    return inside(Index) ? &m_entries[size_t(Index)].Info : nullptr;
}

void TFileTransferList::SetFileType(int Index, TFileType AType)
{
    // The type is stored as passed; only the constructor turns ftZipFile into ftFile.
    if (inside(Index))
        m_entries[size_t(Index)].Info.FType = AType;
}

void TFileTransferList::SetSelected(int Index, bool ASel)
{
    if (inside(Index))
        m_entries[size_t(Index)].Info.IsSelected = ASel;
}

} // namespace kv
