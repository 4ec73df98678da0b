/*
 * Keeps the user's program entries in a list and moves them to and from an ini section. The
 * loaders append through AddApp, so a caller that wants to replace the list has to clear it first.
 * Both SaveToIni forms and both LoadFromIni forms share one key scheme, AppKey plus Count, and the
 * file forms just wrap the section forms.
 */
#include "mainwindow/model/AppList.h"

#include "foundation/ini/IniFileUtils.h"

#include <QFileInfo>

namespace kv {

QString AppKey(int AIndex)
{
    // Pads to two digits without cutting longer numbers: 7 gives "App07", 100 gives "App100".
    return QStringLiteral("App%1").arg(AIndex, 2, 10, QLatin1Char('0'));
}

bool TAppList::AppExists(int AIndex) const
{
    return QFileInfo(m_items.at(AIndex).AppPath).isFile();
}

int TAppList::AddApp(const QString &ADesc, const QString &AAppPath)
{
    m_items.append({ADesc, AAppPath});
    return Count() - 1;
}

void TAppList::LoadFromIni(const TMemIniFile &AIni, const QString &ASection)
{
    const int count = AIni.ReadCount(ASection, QStringLiteral("Count"));
    for (int i = 0; i < count; ++i) {
        const QString value = AIni.ReadString(ASection, AppKey(i), QString());
        const qsizetype bar = value.indexOf(u'|');
        // indexOf gives -1 without a bar and 0 for an empty caption, so one test drops both. Later
        // entries close up, so a list index can be lower than its key number. Further bars belong
        // to the path.
        if (bar <= 0)
            continue;
        const QString path = value.mid(bar + 1);
        if (!path.isEmpty())
            AddApp(value.left(bar), path);
    }
}

bool TAppList::LoadFromIni(const QString &AFileName, const QString &ASection)
{
    if (!QFileInfo::exists(AFileName))
        return false;
    const TMemIniFile ini(AFileName);
    LoadFromIni(ini, ASection);
    return true;
}

void TAppList::SaveToIni(TMemIniFile &AIni, const QString &ASection) const
{
    AIni.WriteInteger(ASection, QStringLiteral("Count"), Count());
    for (int i = 0; i < Count(); ++i)
        AIni.WriteString(ASection, AppKey(i), m_items.at(i).Caption + u'|' + m_items.at(i).AppPath);
}

bool TAppList::SaveToIni(const QString &AFileName, const QString &ASection) const
{
    TMemIniFile ini(AFileName);
    SaveToIni(ini, ASection);
    return !ini.UpdateFile().failed();
}

bool TAppList::operator==(const TAppList &AOther) const
{
    if (Count() != AOther.Count())
        return false;
    for (int i = 0; i < Count(); ++i)
        if (m_items.at(i).Caption != AOther.m_items.at(i).Caption || m_items.at(i).AppPath != AOther.m_items.at(i).AppPath)
            return false;
    return true;
}

} // namespace kv
