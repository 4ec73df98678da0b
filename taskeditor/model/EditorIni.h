#pragma once
// The editor's sections of the program ini file: Backup (last folder, destination and log,
// the preconfigured type lists "Filter0" ... "Filter99"), MainWindow (the editor's geometry and
// panel proportions), BDestination (the destination history) and RecentBuTasks (the recently
// opened tasks). Proportions are stored in per mille followed by "‰".
#include "foundation/ini/HListBox.h"
#include "foundation/ini/IniFileUtils.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace kv {

// The editor's stored geometry.
struct TFormProps {
    int xprim = 50, xmult = 50, yprim = 50, ymult = 50;
    int w = 0, h = 0, wdiff = 0, dpi = 96;
    int CWidth = 0;  // right panel width, per mille of the client width
    int SHeight = 0; // selection panel height, per mille of the page control's height
    int ws = 0;      // 0 normal, 1 minimised, 2 maximised
    bool UseDefault = true;
};

// A preconfigured file-type list.
struct TFilterPreset {
    QString Name;
    int Mode = 1; // 0 the listed types only, 1 all except the listed types
    QStringList Include;
    QStringList Exclude;
};

struct TEditorIniState {
    QString LastDir;
    QString LastDest;
    QString LastLog;
    TFormProps Form;
    int DefWidth = 876; // the design client size
    int DefHeight = 591;
    std::vector<TFilterPreset> Filters;
    THistoryList DestHistory;
    THistoryList TaskList; // at most 25 recent tasks, relative to the task folder where they lie in it
    TEditorIniState();
};

inline constexpr int MaxFilterPresets = 100;

// The main window's reset of window places: AFlags 1 the default position (centred, normal
// state), 2 the default size (the design size and panel proportions, also as stored), 3 both.
void ResetEditorForm(TEditorIniState &AState, int AFlags);

// "412‰" -> 412: the text before the first "‰", trimmed, as a number; anything else 0.
[[nodiscard]] int ParsePerMille(const QString &AText);
[[nodiscard]] QString PerMilleText(int AValue);

// Reads the sections into AState; missing and unreadable values keep what AState holds (the
// values set at creation), a stored size below the design size is raised to it.
void LoadEditorIni(const TMemIniFile &AIni, TEditorIniState &AState);
// Writes them; LastDir only when it names an existing folder. Never throws: a failure here must
// not stop the program ini from being saved.
void SaveEditorIni(TMemIniFile &AIni, TEditorIniState &AState) noexcept;

// The panel sizes from the stored proportions: the right panel (of client width AW) and the
// selection panel (of page height AH); a stored value outside its bounds gives the design
// proportion (APcw, APsh).
struct TPanelSizes {
    int RightWidth = 0;
    int SelectionsHeight = 0;
};
[[nodiscard]] TPanelSizes ApplyPanelProportions(int ACWidth, int ASHeight, int APcw, int APsh, int AW, int AH);

// MulDiv of the class library: a * b / c rounded to the nearest, -1 for c = 0.
[[nodiscard]] int MulDiv(int a, int b, int c);

} // namespace kv
