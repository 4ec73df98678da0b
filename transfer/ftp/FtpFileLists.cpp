/*
 * Keeps entries in the order added, with two hashes that lead from a name to its first entry.
 */
#include "transfer/ftp/FtpFileLists.h"

namespace kv {

int TFtpEntryList::IndexOf(const QString &Name) const
{
    return m_index.value(Name, -1);
}

int TFtpEntryList::IndexOfServerName(const QString &ServerName) const
{
    return m_serverIndex.value(ServerName, -1);
}

void TFtpEntryList::Add(const QString &Name, std::unique_ptr<TFtpFileInfo> Info)
{
    // A name already present keeps its old index; otherwise size(), read before push_back, is the
    // new entry's position.
    m_index.insert(Name, m_index.value(Name, int(m_items.size())));
    if (Info)
        m_serverIndex.insert(Info->FFileName, m_serverIndex.value(Info->FFileName, int(m_items.size())));
    m_items.push_back({Name, std::move(Info)});
}

} // namespace kv
