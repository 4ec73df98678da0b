/*
 * Moves the editor's settings between the program ini and TEditorIniState, and works out panel
 * sizes from the stored proportions. LoadEditorIni and SaveEditorIni mirror each other: geometry
 * and filter presets go through a pair of helpers each, the two histories read and write
 * themselves. Loaded proportions are not checked while reading; ApplyPanelProportions tests them
 * against the real panel size and falls back to the design values.
 */
#include "taskeditor/model/EditorIni.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>

namespace kv {

namespace {

const QString sBackup = QStringLiteral("Backup");
const QString sMainWindow = QStringLiteral("MainWindow");
const QString sDestHistory = QStringLiteral("BDestination");
const QString sRecentTasks = QStringLiteral("RecentBuTasks");
constexpr QChar perMille(0x2030);
constexpr int maxRecentTasks = 25;

QString filterSection(int i)
{
    return QStringLiteral("Filter") + QString::number(i);
}

void loadGeometry(const TMemIniFile &ini, TEditorIniState &s)
{
    TFormProps &f = s.Form;
    f.ws = ini.ReadInteger(sMainWindow, QStringLiteral("WindowState"), f.ws);
    f.xprim = ini.ReadInteger(sMainWindow, QStringLiteral("Left"), f.xprim);
    // The older key stands in when the newer one is missing.
    const int older = ini.ReadInteger(sMainWindow, QStringLiteral("DualMonPos"), f.xmult);
    // MultLeft wins over DualMonPos; with neither key present, xmult keeps the value it had.
    f.xmult = ini.ValueExists(sMainWindow, QStringLiteral("MultLeft"))
                  ? ini.ReadInteger(sMainWindow, QStringLiteral("MultLeft"), f.xprim)
                  : older;
    f.yprim = ini.ReadInteger(sMainWindow, QStringLiteral("Top"), f.yprim);
    // The Top value just read is the fallback here, so yprim has to be read first.
    f.ymult = ini.ReadInteger(sMainWindow, QStringLiteral("MultTop"), f.yprim);
    f.w = ini.ReadInteger(sMainWindow, QStringLiteral("Width"), f.w);
    // Width has some slack, height below has none: with a design width of 876 the limit is 788, so
    // 800 stays and 780 becomes 876, while any height under the design height is raised.
    if (f.w < MulDiv(s.DefWidth, 90, 100))
        f.w = s.DefWidth;
    f.h = ini.ReadInteger(sMainWindow, QStringLiteral("Height"), f.h);
    if (f.h < s.DefHeight)
        f.h = s.DefHeight;
    f.dpi = ini.ReadInteger(sMainWindow, QStringLiteral("PixelsPerInch"), f.dpi);
    f.UseDefault = false;
    // A missing key gives 0, which ApplyPanelProportions finds too small, so the design proportion
    // is used.
    f.CWidth = ParsePerMille(ini.ReadString(sMainWindow, QStringLiteral("AutoWidth"), QString()));
    f.SHeight = ParsePerMille(ini.ReadString(sMainWindow, QStringLiteral("SelectionsHeight"), QString()));
}

void saveGeometry(TMemIniFile &ini, const TEditorIniState &s)
{
    const TFormProps &f = s.Form;
    ini.WriteInteger(sMainWindow, QStringLiteral("WindowState"), f.ws);
    ini.WriteInteger(sMainWindow, QStringLiteral("Left"), f.xprim);
    ini.WriteInteger(sMainWindow, QStringLiteral("MultLeft"), f.xmult);
    ini.WriteInteger(sMainWindow, QStringLiteral("Top"), f.yprim);
    ini.WriteInteger(sMainWindow, QStringLiteral("MultTop"), f.ymult);
    // The stored width leaves wdiff out; the other values are written as they are.
    ini.WriteInteger(sMainWindow, QStringLiteral("Width"), f.w - f.wdiff);
    ini.WriteInteger(sMainWindow, QStringLiteral("Height"), f.h);
    ini.WriteInteger(sMainWindow, QStringLiteral("PixelsPerInch"), f.dpi);
    ini.WriteString(sMainWindow, QStringLiteral("AutoWidth"), PerMilleText(f.CWidth));
    ini.WriteString(sMainWindow, QStringLiteral("SelectionsHeight"), PerMilleText(f.SHeight));
    // MultLeft, written above, now carries this position, so the older key can go.
    ini.DeleteKey(sMainWindow, QStringLiteral("DualMonPos"));
}

void loadFilters(const TMemIniFile &ini, TEditorIniState &s)
{
    s.Filters.clear();
    // A negative count simply runs no loop; one above the limit is cut to it.
    const int count = std::min(ini.ReadInteger(sBackup, QStringLiteral("FilterCount"), 0), MaxFilterPresets);
    for (int i = 0; i < count; ++i) {
        TFilterPreset preset;
        const QString section = filterSection(i);
        preset.Name = ini.ReadString(section, QStringLiteral("Name"), QString());
        // A preset without a name is left out and the later ones move up: if Filter1 has none,
        // Filter2 becomes the second entry and is saved as Filter1 next time.
        if (preset.Name.isEmpty())
            continue;
        preset.Mode = ini.ReadInteger(section, QStringLiteral("Mode"), 1);
        preset.Include = ini.ReadString(section, QStringLiteral("Include"), QString()).split(u',', Qt::SkipEmptyParts);
        preset.Exclude = ini.ReadString(section, QStringLiteral("Exclude"), QString()).split(u',', Qt::SkipEmptyParts);
        s.Filters.push_back(preset);
    }
}

void saveFilters(TMemIniFile &ini, const TEditorIniState &s)
{
    // All possible sections go first. Otherwise a shortened list would leave old presets behind,
    // and a preset whose mode changed would keep the list of its former mode.
    for (int i = 0; i < MaxFilterPresets; ++i)
        ini.EraseSection(filterSection(i));
    const int count = std::min(int(s.Filters.size()), MaxFilterPresets);
    ini.WriteInteger(sBackup, QStringLiteral("FilterCount"), count);
    for (int i = 0; i < count; ++i) {
        const TFilterPreset &preset = s.Filters[size_t(i)];
        const QString section = filterSection(i);
        ini.WriteString(section, QStringLiteral("Name"), preset.Name);
        // The mode also decides which list survives: after saving and loading, the other one comes
        // back empty.
        ini.WriteInteger(section, QStringLiteral("Mode"), preset.Mode);
        // Only the list the mode uses is kept.
        if (preset.Mode == 1)
            ini.WriteString(section, QStringLiteral("Exclude"), preset.Exclude.join(u','));
        else
            ini.WriteString(section, QStringLiteral("Include"), preset.Include.join(u','));
    }
}

} // namespace

TEditorIniState::TEditorIniState()
{
    // Done in the body because Form is declared before DefWidth and DefHeight; here all members
    // already have their initial values.
    TaskList.SetMaxLen(maxRecentTasks);
    Form.w = DefWidth;
    Form.h = DefHeight;
}

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    // The product of two ints can exceed an int, so it is formed in 64 bits.
    const long long n = (long long)a * b;
    // Half the divisor is added to the magnitude and the sign put back afterwards, so halves round
    // away from zero: 5 * 1 / 2 gives (5 + 1) / 2 = 3, and -5 * 1 / 2 gives -3.
    const long long q = (std::llabs(n) + std::llabs(c) / 2) / std::llabs(c);
    return int(((n < 0) != (c < 0)) ? -q : q);
}

int ParsePerMille(const QString &AText)
{
    const qsizetype end = AText.indexOf(perMille);
    if (end < 0)
        return 0;
    bool ok = false;
    // Blanks between number and sign are accepted; text that is no number, or too large for an
    // int, ends as 0.
    const int value = AText.left(end).trimmed().toInt(&ok);
    return ok ? value : 0;
}

QString PerMilleText(int AValue)
{
    return QString::number(AValue) + perMille;
}

void LoadEditorIni(const TMemIniFile &AIni, TEditorIniState &AState)
{
    AState.LastDir = AIni.ReadString(sBackup, QStringLiteral("LastDir"), QString());
    AState.LastDest = AIni.ReadString(sBackup, QStringLiteral("LastDest"), QString());
    AState.LastLog = AIni.ReadString(sBackup, QStringLiteral("LastLog"), QString());
    loadGeometry(AIni, AState);
    loadFilters(AIni, AState);
    AState.DestHistory.LoadFromIni(AIni, sDestHistory);
    AState.TaskList.LoadFromIni(AIni, sRecentTasks);
}

void SaveEditorIni(TMemIniFile &AIni, TEditorIniState &AState) noexcept
{
    try {
        // A folder that is gone keeps the value written before.
        if (QFileInfo(AState.LastDir).isDir())
            AIni.WriteString(sBackup, QStringLiteral("LastDir"), AState.LastDir);
        AIni.WriteString(sBackup, QStringLiteral("LastDest"), AState.LastDest);
        AIni.WriteString(sBackup, QStringLiteral("LastLog"), AState.LastLog);
        saveGeometry(AIni, AState);
        saveFilters(AIni, AState);
        AState.DestHistory.SaveToIni(AIni, sDestHistory, SectionErase::Yes);
        AState.TaskList.SaveToIni(AIni, sRecentTasks, SectionErase::Yes);
    } catch (...) {
        // The program ini is saved without the editor's part.
    }
}

TPanelSizes ApplyPanelProportions(int ACWidth, int ASHeight, int APcw, int APsh, int AW, int AH)
{
    TPanelSizes sizes;
    int a = MulDiv(ACWidth, AW, 1000);
    // The right panel must take between a fifth and four fifths of the width left beside it. For
    // AW = 1000 that allows 166 to 444: a stored 412 leaves 588 and stays, 500 leaves 500, exceeds
    // 400 and is replaced by the design share.
    if (a < (AW - a) / 5 || a > MulDiv(AW - a, 4, 5))
        a = MulDiv(APcw, AW, 1000);
    sizes.RightWidth = a;
    int b = MulDiv(ASHeight, AH, 1000);
    // Here the bounds refer to the whole height: with AH = 600, values from 150 to 450 are kept.
    // The design share that replaces others is not tested again.
    if (b < AH / 4 || b > MulDiv(AH, 3, 4))
        b = MulDiv(APsh, AH, 1000);
    sizes.SelectionsHeight = b;
    return sizes;
}

void ResetEditorForm(TEditorIniState &AState, int AFlags)
{
    TFormProps &f = AState.Form;
    // The flags are bits, so 3 runs both blocks.
    if (AFlags & 1) {
        f.xprim = f.xmult = f.yprim = f.ymult = 50;
        f.ws = 0;
    }
    if (AFlags & 2) {
        f.ws = 0;
        f.UseDefault = true;
        f.w = AState.DefWidth;
        f.h = AState.DefHeight;
        f.wdiff = 0;
        // Zero lies below the bounds in ApplyPanelProportions, which brings back the design
        // proportions.
        f.CWidth = f.SHeight = 0;
    }
}

} // namespace kv
