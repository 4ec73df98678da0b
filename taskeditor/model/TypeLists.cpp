/*
 * Keeps named file-type presets in a sorted vector and carries them between that vector, the
 * include and exclude lists of a source folder and an ini file. Mode 0 means include and anything
 * else exclude, and applying or writing a preset takes the list which that mode selects. Lookup
 * ignores case and storing builds on it, so a name differing just in case replaces the entry. The
 * last function stands apart: it normalises the extensions a task leaves uncompressed.
 */
#include "taskeditor/model/TypeLists.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/system/InitProg.h"

#include <QFileInfo>

#include <algorithm>

namespace kv {

namespace {

const QString sFilter = QStringLiteral("Filter");

// SkipEmptyParts drops empty pieces and the trim test drops blank ones, so "zip, ,rar," gives
// "zip" and "rar".
QStringList typesOf(const QString &ACommaText)
{
    QStringList types;
    for (const QString &t : ACommaText.split(u',', Qt::SkipEmptyParts))
        if (!t.trimmed().isEmpty())
            types << t.trimmed();
    return types;
}

} // namespace

int FindTypeList(const TTypeLists &ALists, const QString &AName)
{
    for (size_t i = 0; i < ALists.size(); ++i)
        if (ALists[i].Name.compare(AName, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// Fills just the list that the folder's mode selects; the preset's other list stays empty.
TFilterPreset TypeListOf(const QString &AName, const TExtensionList &ADir)
{
    TFilterPreset preset;
    preset.Name = AName;
    preset.Mode = ADir.InclMode == buInclude ? 0 : 1;
    (preset.Mode == 0 ? preset.Include : preset.Exclude) =
        (ADir.InclMode == buInclude ? ADir.Include : ADir.Exclude).Names();
    return preset;
}

int StoreTypeList(TTypeLists &ALists, const TFilterPreset &APreset)
{
    const int found = FindTypeList(ALists, APreset.Name);
    if (found >= 0) {
        // The stored name keeps its spelling.
        const QString name = ALists[size_t(found)].Name;
        ALists[size_t(found)] = APreset;
        ALists[size_t(found)].Name = name;
        return found;
    }
    // The first larger name marks the place, which holds the order as long as the vector is sorted
    // already: "Images" goes between "Audio" and "Video" at position 1.
    const auto at = std::find_if(ALists.begin(), ALists.end(), [&](const TFilterPreset &p) {
        return p.Name.compare(APreset.Name, Qt::CaseInsensitive) > 0;
    });
    // Taken before the insert, which may reallocate and leave the iterator invalid.
    const auto position = at - ALists.begin();
    ALists.insert(at, APreset);
    return int(position);
}

int RemoveTypeList(TTypeLists &ALists, int AIndex)
{
    if (AIndex < 0 || AIndex >= int(ALists.size()))
        return -1;
    ALists.erase(ALists.begin() + AIndex);
    return AIndex - 1;
}

const QStringList &TypesInForce(const TFilterPreset &APreset)
{
    return APreset.Mode == 0 ? APreset.Include : APreset.Exclude;
}

void ApplyTypeList(const TFilterPreset &APreset, TExtensionList &ADir)
{
    ADir.Clear();
    ADir.InclMode = APreset.Mode == 0 ? buInclude : buExclude;
    // Picks by the mode set just above, so the order of these two lines matters.
    TExtTypeList &list = ADir.InclMode == buInclude ? ADir.Include : ADir.Exclude;
    for (const QString &type : TypesInForce(APreset)) {
        const int at = list.Add(type);
        list.SetData(at, TExtListData{at, 0, 0});
    }
    ADir.Reset();
    ADir.DoUpdate = true;
}

bool ReadTypeListFile(const QString &AFileName, TFilterPreset &APreset, QString &AError)
{
    const auto ini = TUnicodeIniFile::CreateForRead(AFileName);
    if (!ini || ini->LoadError() != 0 || !ini->SectionExists(sFilter)) {
        AError = QStringLiteral("\"%1\" is not a file-type list").arg(AFileName);
        return false;
    }
    TFilterPreset preset;
    preset.Name = ini->ReadString(sFilter, QStringLiteral("Name"), QString()).trimmed();
    if (preset.Name.isEmpty())
        preset.Name = QFileInfo(AFileName).completeBaseName();
    // A missing mode reads as 1, exclude, and other non-zero numbers are folded to 1 as well.
    preset.Mode = ini->ReadInteger(sFilter, QStringLiteral("Mode"), 1) == 0 ? 0 : 1;
    preset.Include = typesOf(ini->ReadString(sFilter, QStringLiteral("Include"), QString()));
    preset.Exclude = typesOf(ini->ReadString(sFilter, QStringLiteral("Exclude"), QString()));
    APreset = preset;
    return true;
}

bool WriteTypeListFile(const QString &AFileName, const TFilterPreset &APreset, QString &AError)
{
    auto ini = TUnicodeIniFile::CreateForWrite(AFileName, ClearEntries::Yes);
    ini->WriteProgramInfo(QStringLiteral("Program"), QStringLiteral("Kelvane"));
    ini->WriteProgramInfo(QStringLiteral("Version"), ProgramVersionInfo.Version);
    ini->WriteString(sFilter, QStringLiteral("Name"), APreset.Name);
    ini->WriteInteger(sFilter, QStringLiteral("Mode"), APreset.Mode == 0 ? 0 : 1);
    // The list not in force is left out of the file, so reading it back yields that list empty.
    ini->WriteString(sFilter, APreset.Mode == 0 ? QStringLiteral("Include") : QStringLiteral("Exclude"),
                     TypesInForce(APreset).join(u','));
    const IniWriteError error = ini->Close();
    if (error.code != 0)
        AError = error.message;
    return error.code == 0;
}

QStringList NoCompTypesFromEntries(const QStringList &AEntries)
{
    QStringList types;
    bool none = false;
    for (const QString &entry : AEntries) {
        // Trimmed and lower-cased before the dot goes, and one dot at most is removed: " .ZIP" and
        // "zip" both become "zip", while ".tar.gz" becomes "tar.gz".
        QString type = entry.trimmed().toLower();
        if (type.startsWith(u'.'))
            type.remove(0, 1);
        if (type.isEmpty() || type == QStringView(NoExtTypeName))
            none = true;
        else if (!types.contains(type))
            types << type;
    }
    if (none)
        types << QString::fromUtf16(NoExtTypeName);
    return types;
}

} // namespace kv
