#include "foundation/ini/Registry.h"

#include "platform/XdgDirs.h"

#include <QDir>
#include <QFileInfo>

namespace kv {
namespace {

// "\Software\Kelvane6\" and "Software\Kelvane6" name the same key.
QString sectionOf(const QString &key)
{
    QString s = key;
    while (s.startsWith(u'\\'))
        s.remove(0, 1);
    while (s.endsWith(u'\\'))
        s.chop(1);
    return s;
}

} // namespace

QString RegistryFileName()
{
    return sys::xdgConfigHome() + QStringLiteral("/Kelvane/registry.ini");
}

bool RegistryValueExists(const QString &Key, const QString &Name)
{
    const TMemIniFile ini(RegistryFileName());
    return ini.ValueExists(sectionOf(Key), Name);
}

QString ReadRegistryString(const QString &Key, const QString &Name, const QString &Default)
{
    // Most systems have no such file: a start then spends no failed open (and its exception) on it.
    const QString file = RegistryFileName();
    if (!QFileInfo::exists(file))
        return Default;
    return ReadIniString(file, sectionOf(Key), Name, Default);
}

IniWriteError WriteRegistryString(const QString &Key, const QString &Name, const QString &Value)
{
    const QString file = RegistryFileName();
    QDir().mkpath(QFileInfo(file).path());
    return WriteIniString(file, sectionOf(Key), Name, Value);
}

IniWriteError DeleteRegistryValue(const QString &Key, const QString &Name)
{
    if (!QFileInfo::exists(RegistryFileName()))
        return {};
    return DeleteIniKey(RegistryFileName(), sectionOf(Key), Name);
}

} // namespace kv
