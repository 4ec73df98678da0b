#pragma once
// The user's own programs of the utilities menu: caption and program path per entry, kept in a
// section of the program ini file as "Count" and "App00" = caption "|" path. An entry whose
// program is missing (an unplugged disk) is kept and only shown disabled; entries without "|" or
// without a caption are dropped when read.
#include <QList>
#include <QString>

namespace kv {

class TMemIniFile;

struct TAppDesc {
    QString Caption;
    QString AppPath;
};

class TAppList
{
public:
    [[nodiscard]] int Count() const { return int(m_items.size()); }
    [[nodiscard]] const TAppDesc &Item(int AIndex) const { return m_items.at(AIndex); }
    [[nodiscard]] QString GetCaption(int AIndex) const { return m_items.at(AIndex).Caption; }
    void PutCaption(int AIndex, const QString &ACaption) { m_items[AIndex].Caption = ACaption; }
    [[nodiscard]] QString GetApp(int AIndex) const { return m_items.at(AIndex).AppPath; }
    void PutApp(int AIndex, const QString &APath) { m_items[AIndex].AppPath = APath; }
    // Whether the entry's program file is there now.
    [[nodiscard]] bool AppExists(int AIndex) const;

    int AddApp(const QString &ADesc, const QString &AAppPath);
    void Delete(int AIndex) { m_items.removeAt(AIndex); }
    void Exchange(int AIndex, int BIndex) { m_items.swapItemsAt(AIndex, BIndex); }
    void Assign(const TAppList &AList) { m_items = AList.m_items; }
    void Clear() { m_items.clear(); }

    // Appends the entries of ASection.
    void LoadFromIni(const TMemIniFile &AIni, const QString &ASection);
    // False when the file does not exist.
    bool LoadFromIni(const QString &AFileName, const QString &ASection);
    void SaveToIni(TMemIniFile &AIni, const QString &ASection) const;
    // False when the file could not be written.
    bool SaveToIni(const QString &AFileName, const QString &ASection) const;

    bool operator==(const TAppList &AOther) const;

private:
    QList<TAppDesc> m_items;
};

// "App%2.2u" of an index.
[[nodiscard]] QString AppKey(int AIndex);

} // namespace kv
