/*
 * Switches the application between the style it started with and a dark variant of Fusion, and
 * answers which colours the active look uses. One shared state remembers the start style, its
 * palette and the names of the light, dark and active styles. ApplyDarkStyle picks a name from it
 * and hands that to setStyleByName, which sets style and palette together. The colour queries
 * compare the active name with the start name first and read the application's palette only when
 * they differ, so under the start style callers get back the colour they passed in.
 */
#include "ui/widgets/StyleUtils.h"

#include "foundation/run/DialogService.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/GnuGetText.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QProxyStyle>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>

#include <cmath>

namespace kv {
namespace {

// Until SetDarkStyleName runs, all four names are equal, so ApplyDarkStyle(true) finds nothing to
// switch to.
struct StyleState {
    bool initialised = false;
    QString startStyle;     // the style key of the start style
    QPalette startPalette;
    QString lightName;
    QString darkName;
    QString activeName;
};

// Returns the one shared state and fills it on the first call made while an application object
// exists. An earlier call gets empty names and leaves the flag unset, so a later call can still
// capture the real values. The first use must come before anything else changes the style or
// palette, because what is found here counts as the light look from then on.
StyleState &currentStyleState()
{
    static StyleState s;
    if (!s.initialised && qApp) {
        s.initialised = true;
        s.startStyle = QApplication::style() ? QApplication::style()->name() : QStringLiteral("fusion");
        s.startPalette = QApplication::palette();
        s.lightName = s.darkName = s.activeName = s.startStyle;
    }
    return s;
}

// Fusion outlines check box and radio button indicators with a shade of the window colour: on the
// dark palette an unchecked indicator all but disappears. A lighter ring keeps it visible.
class DarkIndicatorStyle : public QProxyStyle
{
public:
    // QProxyStyle takes ownership of the base style.
    explicit DarkIndicatorStyle(QStyle *base) : QProxyStyle(base) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        // The base style draws first; the marks below go on top of its result.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if ((element == PE_PanelButtonTool || element == PE_PanelButtonCommand) && (option->state & State_On)) {
            // A checked button (the page shown, the schedule slot shown) is a shade darker in
            // Fusion, which the dark palette makes the same as its neighbours: the highlight
            // colour marks it.
            painter->save();
            QColor fill = option->palette.color(QPalette::Highlight);
            // At 110 of 255 the fill is about 43 % opaque, so the button drawn by the base style
            // still shows through.
            fill.setAlpha(110);
            painter->setPen(QPen(option->palette.color(QPalette::Highlight), 2));
            painter->setBrush(fill);
            // The 2 pixel pen straddles the rectangle's edge, so moving each side in by 1 keeps
            // the whole line inside the button. The indicators below use 0.5 for their 1 pixel pen
            // for the same reason.
            painter->drawRect(QRectF(option->rect).adjusted(1, 1, -1, -1));
            painter->restore();
            return;
        }
        if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton)
            return;
        painter->save();
        // Only the circle is smoothed; the straight sides of the box stay sharp without it.
        painter->setRenderHint(QPainter::Antialiasing, element == PE_IndicatorRadioButton);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(option->palette.color(QPalette::PlaceholderText), 1));
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (element == PE_IndicatorRadioButton)
            painter->drawEllipse(box);
        else
            painter->drawRect(box);
        painter->restore();
    }
};

// Sets style and palette for one of two known names, ignoring case; for other names it changes
// nothing and returns false. The start style is tested first, so it wins if both names are the
// same. It does not touch activeName, which is left to ApplyDarkStyle.
bool setStyleByName(const QString &name)
{
    StyleState &s = currentStyleState();
    if (name.compare(s.startStyle, Qt::CaseInsensitive) == 0) {
        QApplication::setStyle(QStyleFactory::create(s.startStyle));
        QApplication::setPalette(s.startPalette);
        return true;
    }
    if (name.compare(QLatin1String(DarkStyleName), Qt::CaseInsensitive) == 0) {
        QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"));
        if (!fusion)
            return false;
        // The application takes ownership of the new style, which in turn owns the Fusion base.
        QApplication::setStyle(new DarkIndicatorStyle(fusion));
        QApplication::setPalette(DarkPalette());
        return true;
    }
    return false;
}

// The palette role of a Windows system colour index.
QColor systemColor(const QPalette &palette, int index)
{
    switch (index) {
    case 4: return palette.color(QPalette::Window);           // menu
    case 5: return palette.color(QPalette::Base);             // window
    case 6: return palette.color(QPalette::Shadow);           // window frame
    case 7: return palette.color(QPalette::WindowText);       // menu text
    case 8: return palette.color(QPalette::Text);             // window text
    case 13: return palette.color(QPalette::Highlight);
    case 14: return palette.color(QPalette::HighlightedText);
    case 15: return palette.color(QPalette::Button);          // button face
    case 16: return palette.color(QPalette::Dark);            // button shadow
    case 17: return palette.color(QPalette::Disabled, QPalette::Text);
    case 18: return palette.color(QPalette::ButtonText);
    case 20: return palette.color(QPalette::Light);           // button highlight
    case 21: return palette.color(QPalette::Shadow);
    case 22: return palette.color(QPalette::Midlight);
    case 23: return palette.color(QPalette::ToolTipText);
    case 24: return palette.color(QPalette::ToolTipBase);
    default: return palette.color(QPalette::Window);
    }
}

bool isSystemColor(TColor color)
{
    return (color & 0xFF000000u) != 0;
}

// Red sits in the lowest byte: 0x00C08040 gives red 64, green 128, blue 192.
QColor plainColor(TColor color)
{
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

} // namespace

QPalette DarkPalette()
{
    QPalette p;
    const QColor window(43, 43, 43), base(30, 30, 30), button(53, 53, 53), text(240, 240, 240);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, button);
    p.setColor(QPalette::ToolTipBase, button);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(255, 80, 80));
    p.setColor(QPalette::Light, QColor(85, 85, 85));
    p.setColor(QPalette::Midlight, QColor(70, 70, 70));
    p.setColor(QPalette::Mid, QColor(40, 40, 40));
    p.setColor(QPalette::Dark, QColor(25, 25, 25));
    p.setColor(QPalette::Shadow, QColor(15, 15, 15));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(90, 170, 255));
    // The calls above set a role for all colour groups at once, so the disabled shades must follow
    // them or they would be overwritten.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    // Where a style etches disabled text with a Light copy behind it, that copy merges into the
    // window background.
    p.setColor(QPalette::Disabled, QPalette::Light, window);
    return p;
}

// Only records the names; the look changes with the next ApplyDarkStyle. Call it before asking for
// the dark look.
void SetDarkStyleName(const QString &ADarkStyle)
{
    StyleState &s = currentStyleState();
    s.lightName = s.startStyle;
    s.darkName = ADarkStyle;
}

void ApplyDarkStyle(bool ADark)
{
    StyleState &s = currentStyleState();
    const QString wanted = ADark ? s.darkName : s.lightName;
    // The comparison uses the recorded name, so repeated calls cost nothing and do not reset the
    // style.
    if (wanted.compare(s.activeName, Qt::CaseInsensitive) == 0)
        return;
    if (!setStyleByName(wanted)) {
        ErrorDialog(SafeFormat(DGetText(DefaultTextDomain, N_("Style '%s' not found")), {wanted}));
        return;
    }
    // Recorded only after success: a failed switch leaves the colour queries on the old look, and
    // the next call tries again.
    s.activeName = wanted;
}

// Asks the sources in a fixed order, and the first one that gives an answer decides alone. A
// GTK_THEME of "Adwaita:dark" gives true, while "Adwaita" gives false without asking the desktop.
bool SystemPrefersDarkStyle()
{
    const QString gtkTheme = qEnvironmentVariable("GTK_THEME");
    if (!gtkTheme.isEmpty())
        return gtkTheme.endsWith(QLatin1String(":dark"), Qt::CaseInsensitive);
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (!gsettings.isEmpty()) {
        QProcess process;
        process.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                                  QStringLiteral("color-scheme")});
        // Blocks the caller for up to 3 seconds. A timeout or a failed run moves on to the KDE
        // file, but a successful run is final even if it reports no dark preference. The tool
        // prints the value in quotes, hence the search for a part of the output.
        if (process.waitForFinished(3000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return process.readAllStandardOutput().contains("prefer-dark");
    }
    const QString kdeGlobals = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
    if (!kdeGlobals.isEmpty()) {
        const QSettings kde(kdeGlobals, QSettings::IniFormat);
        // QSettings reads the keys of the section [General] as keys without a group.
        return kde.value(QStringLiteral("ColorScheme")).toString().contains(QLatin1String("Dark"), Qt::CaseInsensitive);
    }
    return false;
}

void ApplySystemStyle()
{
    ApplyDarkStyle(SystemPrefersDarkStyle());
}

void ApplyStartStyle(bool ADark, bool AFollowDesktop)
{
    SetDarkStyleName(QString::fromLatin1(DarkStyleName));
    // The desktop is queried only if ADark is false and AFollowDesktop is true, so otherwise no
    // external process is started.
    ApplyDarkStyle(ADark || (AFollowDesktop && SystemPrefersDarkStyle()));
}

bool IsVclStyleActive()
{
    const StyleState &s = currentStyleState();
    return s.activeName.compare(s.startStyle, Qt::CaseInsensitive) != 0;
}

QString ActiveStyleName()
{
    return currentStyleState().activeName;
}

// The result is a plain colour value, read from the palette at the time of the call; callers that
// keep it must ask again after a switch. A value outside the enumeration gives ADefault.
TColor GetStyledColor(TStyleColor AStyleColor, TColor ADefault)
{
    if (!IsVclStyleActive())
        return ADefault;
    const QPalette p = QApplication::palette();
    switch (AStyleColor) {
    case scBorder: return QColorToColor(p.color(QPalette::Mid));
    case scButtonNormal: return QColorToColor(p.color(QPalette::Button));
    case scComboBox:
    case scEdit:
    case scListBox: return QColorToColor(p.color(QPalette::Base));
    case scGenericBackground:
    case scPanel:
    case scWindow: return QColorToColor(p.color(QPalette::Window));
    }
    return ADefault;
}

TColor GetStyledFontColor(TStyleFont AStyleFont, TColor ADefault)
{
    if (!IsVclStyleActive())
        return ADefault;
    const QPalette p = QApplication::palette();
    switch (AStyleFont) {
    case sfButtonTextNormal: return QColorToColor(p.color(QPalette::ButtonText));
    case sfButtonTextDisabled: return QColorToColor(p.color(QPalette::Disabled, QPalette::ButtonText));
    case sfEditBoxTextNormal: return QColorToColor(p.color(QPalette::Text));
    case sfPanelTextNormal:
    case sfWindowTextNormal: return QColorToColor(p.color(QPalette::WindowText));
    }
    return ADefault;
}

// Plain colours pass through unchanged under both looks. With the dark palette clBtnFace becomes
// 0x353535, the button shade (53, 53, 53).
TColor GetStyledSystemColor(TColor AColor)
{
    if (!IsVclStyleActive() || !isSystemColor(AColor))
        return AColor;
    return QColorToColor(systemColor(QApplication::palette(), int(AColor & 0xFF)));
}

// Silver against gray differs by 64 in each channel and gives 64; pure red against black gives the
// root of 255 * 255 / 3, rounded to 147. Black against white reaches the maximum of 255.
int ColorDistance(TColor A, TColor B)
{
    if (A == B)
        return 0;
    if (isSystemColor(A) != isSystemColor(B))
        return 255;
    const auto channel = [](TColor c, int shift) { return int((c >> shift) & 0xFF); };
    const int dr = channel(A, 0) - channel(B, 0);
    const int dg = channel(A, 8) - channel(B, 8);
    const int db = channel(A, 16) - channel(B, 16);
    return int(std::lround(std::sqrt((dr * dr + dg * dg + db * db) / 3.0)));
}

// Unlike GetStyledSystemColor, this resolves system colours under the start style too. Without an
// application object a default palette stands in.
QColor ColorToQColor(TColor color)
{
    if (!isSystemColor(color))
        return plainColor(color);
    return systemColor(qApp ? QApplication::palette() : QPalette(), int(color & 0xFF));
}

// Drops the alpha channel and leaves the highest byte zero, so the result is never taken for a
// system colour.
TColor QColorToColor(const QColor &color)
{
    return RGB(color.red(), color.green(), color.blue());
}

} // namespace kv
