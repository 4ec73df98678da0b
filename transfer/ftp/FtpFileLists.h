#pragma once
// The listing entries the FTP operations keep: TFtpFileInfo (one entry) and the two lists
// TFileList (everything that is not a directory) and TDirectoryList (subdirectories without "."
// and ".."). Both map a name in its local form to its entry; the entry keeps the name as the
// server listed it. Class and field names are the suite's.
#include "foundation/files/FileTimes.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

namespace kv {

class TFtpFileInfo
{
public:
    TFtpFileInfo(const QString &AFilename, qint64 ASize, TDateTime AMd, TDateTime AMdG)
        : FFileName(AFilename), FSize(ASize), FModifiedDate(AMd), FModifiedDateGMT(AMdG)
    {
    }
    QString FFileName;           // exactly as the server listed it
    qint64 FSize = 0;
    TDateTime FModifiedDate = 0;     // local
    TDateTime FModifiedDateGMT = 0;  // UTC
};

// An unsorted, case-sensitive list of (local name, entry) pairs that owns its entries.
class TFtpEntryList
{
public:
    [[nodiscard]] int Count() const { return int(m_items.size()); }
    [[nodiscard]] const QString &Strings(int Index) const { return m_items.at(std::size_t(Index)).name; }
    [[nodiscard]] const TFtpFileInfo *Objects(int Index) const { return m_items.at(std::size_t(Index)).info.get(); }
    // The index of the first entry whose local name is Name (exactly); -1 when none.
    [[nodiscard]] int IndexOf(const QString &Name) const;
    // The index of the first entry the server listed as ServerName (exactly); -1 when none.
    [[nodiscard]] int IndexOfServerName(const QString &ServerName) const;
    void Add(const QString &Name, std::unique_ptr<TFtpFileInfo> Info);
    void Clear()
    {
        m_items.clear();
        m_index.clear();
        m_serverIndex.clear();
    }

private:
    struct Item {
        QString name;
        std::unique_ptr<TFtpFileInfo> info;
    };
    std::vector<Item> m_items;
    // First index of each local and each server name: a backup looks up every file it copies.
    QHash<QString, int> m_index;
    QHash<QString, int> m_serverIndex;
};

class TFileList : public TFtpEntryList
{
};

class TDirectoryList : public TFtpEntryList
{
};

} // namespace kv
