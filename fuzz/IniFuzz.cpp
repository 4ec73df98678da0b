// Fuzzes the ini parser: any bytes must load without a fault, and what is saved must load back
// to the same file (saving is a fixed point after the first load).
#include "foundation/files/FileUtils.h"
#include "foundation/ini/IniFileUtils.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    // The constructor reads no file: the name does not exist.
    kv::TMemIniFile ini(QStringLiteral("/nonexistent/kv-fuzz/ini"));
    ini.LoadFromData(input);

    const QByteArray saved = ini.SaveToData();
    kv::TMemIniFile again(QStringLiteral("/nonexistent/kv-fuzz/ini"));
    again.LoadFromData(saved);
    check(again.SaveToData() == saved);
    check(again.ReadSections() == ini.ReadSections());

    // Every listed key reads back its value, edits stay visible, and the edited file still
    // round-trips.
    const QStringList sections = ini.ReadSections();
    for (const QString &section : sections) {
        check(ini.SectionExists(section));
        for (const QString &key : ini.ReadSection(section))
            check(ini.ValueExists(section, key));
    }
    if (!sections.isEmpty()) {
        const QString first = sections.first();
        const QStringList keys = ini.ReadSection(first);
        const QString key = keys.isEmpty() ? QStringLiteral("k") : keys.last();
        // A key read from the file may be one that writing refuses (such as "[x" from "[x=y").
        try {
            ini.WriteString(first, key, QStringLiteral("v"));
            check(ini.ReadString(first, key, QString()) == QStringLiteral("v"));
        } catch (const kv::EInOutError &) {
        }
        ini.DeleteKey(first, key);
        ini.EraseSection(sections.last());
        check(!ini.SectionExists(sections.last()));
    }
    const QByteArray edited = ini.SaveToData();
    kv::TMemIniFile third(QStringLiteral("/nonexistent/kv-fuzz/ini"));
    third.LoadFromData(edited);
    check(third.SaveToData() == edited);
    return 0;
}
