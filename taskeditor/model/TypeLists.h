#pragma once
// The preconfigured file-type lists of the editor: made from a source folder, applied to one,
// removed, and exchanged as ".but" files (UTF-16LE ini files with a "Filter" section). The lists
// are the presets of the program ini (EditorIni), kept sorted by name without case.
#include "backup/task/ExtensionList.h"
#include "taskeditor/model/EditorIni.h"

#include <QString>

#include <vector>

namespace kv {

using TTypeLists = std::vector<TFilterPreset>;

// The list named AName (without case), -1 when none.
[[nodiscard]] int FindTypeList(const TTypeLists &ALists, const QString &AName);
// The list of a folder: its mode and the list in force.
[[nodiscard]] TFilterPreset TypeListOf(const QString &AName, const TExtensionList &ADir);
// "New": a list of that name (without case) is overwritten, else the new one is inserted in
// order. Returns its position.
int StoreTypeList(TTypeLists &ALists, const TFilterPreset &APreset);
// "Remove": the list before becomes the chosen one (-1 when the first was removed).
[[nodiscard]] int RemoveTypeList(TTypeLists &ALists, int AIndex);
// "Apply": the folder takes the mode and the list in force, its counts start anew and it is
// counted again at the next scan.
void ApplyTypeList(const TFilterPreset &APreset, TExtensionList &ADir);
// The types of a list in force.
[[nodiscard]] const QStringList &TypesInForce(const TFilterPreset &APreset);

// Reads a ".but" file. False and AError ("... is not a file-type list") for a file that is no
// ini file or has no "Filter" section; a list without "Name" takes the file's base name.
bool ReadTypeListFile(const QString &AFileName, TFilterPreset &APreset, QString &AError);
// Writes a ".but" file anew (UTF-16LE, replaced only when complete). False and AError
// ("Error writing to ...") on failure.
bool WriteTypeListFile(const QString &AFileName, const TFilterPreset &APreset, QString &AError);

// The types a task stores without compression, from the entries of their list dialog: trimmed,
// in lower case, each once, and an empty entry (files without extension) as "<ohne>" at the end.
[[nodiscard]] QStringList NoCompTypesFromEntries(const QStringList &AEntries);

} // namespace kv
