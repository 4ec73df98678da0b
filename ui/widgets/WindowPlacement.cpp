/*
 * Places forms, finds the screen points of controls, measures text and scales pixel values.
 * Placement works on frame rectangles: a wanted position is corrected against the work area of the
 * nearest screen, with margins scaled to that screen's dpi, and then given to move(). The scaling
 * routines share one rounding helper and take the dpi from a form's screen or a given one. The
 * only state kept is the main form, which centred dialogs refer to.
 */
#include "ui/widgets/WindowPlacement.h"

#include "ui/widgets/FileDialogHelp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace kv {
namespace {

// Turns null when the form is destroyed, so MainForm() then falls back to the active window.
QPointer<QWidget> mainForm;

// Rounds to the nearest integer, halves away from zero: 3 from 96 to 144 dpi is 4.5 and gives 5. A
// zero denominator gives -1, which callers receive as an ordinary value.
int mulDiv(int value, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    return int(std::lround(double(value) * numerator / denominator));
}

// A point on no screen goes to the screen whose rectangle is closest, by squared distance; dx or
// dy is 0 where the point lies within that side's range. The squares are taken in 64 bits because
// they can exceed an int. Null only when there is no screen at all.
QScreen *screenNear(QPoint point)
{
    if (QScreen *screen = QGuiApplication::screenAt(point))
        return screen;
    QScreen *best = QGuiApplication::primaryScreen();
    qint64 bestDistance = -1;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const int dx = point.x() < g.left() ? g.left() - point.x() : point.x() > g.right() ? point.x() - g.right() : 0;
        const int dy = point.y() < g.top() ? g.top() - point.y() : point.y() > g.bottom() ? point.y() - g.bottom() : 0;
        const qint64 distance = qint64(dx) * dx + qint64(dy) * dy;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = screen;
        }
    }
    return best;
}

int screenDpi(const QScreen *screen)
{
    return screen ? int(std::lround(screen->logicalDotsPerInch())) : 96;
}

// The right and bottom corners are left + width and top + height, one pixel past the control, so a
// popup placed there touches it without overlap. Without a control the offset alone is returned.
QPoint corner(const QWidget *control, bool right, bool bottom, QPoint offset)
{
    if (!control)
        return offset;
    const QRect g = control->geometry();
    const QPoint local(g.left() + (right ? g.width() : 0), g.top() + (bottom ? g.height() : 0));
    // The geometry of a child is relative to its parent and must be mapped; that of a window is
    // already in screen coordinates.
    const QWidget *parent = control->isWindow() ? nullptr : control->parentWidget();
    return (parent ? parent->mapToGlobal(local) : local) + offset;
}

QStringList textLines(const QString &text)
{
    // A lone LF does not split a line here.
    return text.split(QStringLiteral("\r\n"));
}

} // namespace

// The margins apply only when a side is crossed; a rectangle flush with the edge stays. At 96 dpi
// in a work area from 0 to 1920, Left 1800 with Width 300 ends at 2100, so Left becomes 1920 - 300
// - 20 = 1600. The left and top tests come last so that they win for an oversized form: Width 1910
// first gives Left -10, then 20, which keeps the title bar's start in view.
void AdjustToWorkArea(int &Left, int &Top, int Width, int Height, const QRect &WorkArea, int Dpi)
{
    const auto m = [Dpi](int n) { return mulDiv(n, Dpi, 96); };
    const int right = WorkArea.left() + WorkArea.width();
    const int bottom = WorkArea.top() + WorkArea.height();
    if (Left + Width > right)
        Left = right - Width - m(20);
    if (Left < WorkArea.left())
        Left = WorkArea.left() + m(20);
    if (Top + Height > bottom)
        Top = bottom - Height - m(30);
    if (Top < WorkArea.top())
        Top = WorkArea.top() + m(20);
}

void AdjustToWorkArea(int &Left, int &Top, int Width, int Height)
{
    const QScreen *screen = screenNear(QPoint(Left, Top));
    if (!screen)
        return;
    AdjustToWorkArea(Left, Top, Width, Height, screen->availableGeometry(), screenDpi(screen));
}

void KeepFormOnScreen(QWidget *Form)
{
    // The frame rectangle is used because move() positions a window including its frame.
    const QRect frame = Form->frameGeometry();
    int left = frame.left();
    int top = frame.top();
    AdjustToWorkArea(left, top, frame.width(), frame.height());
    Form->move(left, top);
}

void SetMainForm(QWidget *Form)
{
    mainForm = Form;
    // Every program sets its main form: its file dialogs get F1 from here on.
    if (Form)
        InstallFileDialogHelp();
}

QWidget *MainForm()
{
    // Can be null when no main form is set and no window of the program is active.
    return mainForm ? mainForm.data() : QApplication::activeWindow();
}

void SetFormPosition(QWidget *Form, QPoint Pos, bool Above)
{
    const QSize size = Form->frameGeometry().size();
    // The two special points are compared before negative coordinates get their other meaning
    // below. A centred form returns from here without the work area correction.
    if (Pos == ScreenCenterPos || Pos == DefaultPos) {
        QWidget *owner = Pos == DefaultPos ? MainForm() : nullptr;
        // The main form cannot be centred on itself; it goes to the centre of its screen, as does
        // a form whose owner is hidden.
        if (owner == Form)
            owner = nullptr;
        QRect area;
        if (owner && owner->isVisible())
            area = owner->frameGeometry();
        else if (const QScreen *screen = Form->screen() ? Form->screen() : QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
        Form->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
        return;
    }
    int left = Pos.x() < 0 ? Form->x() : Pos.x();
    int top = Pos.y() < 0 ? Form->y() : Pos.y();
    // Pos then marks the form's bottom edge, so the form opens upward from it.
    if (Above)
        top -= size.height();
    AdjustToWorkArea(left, top, size.width(), size.height());
    Form->move(left, top);
}

// These wrappers differ only in the corner chosen and in how the offset is given; the offset is
// added in screen coordinates.
QPoint GetTopLeftPosEx(const QWidget *Control, QPoint Offset) { return corner(Control, false, false, Offset); }
QPoint GetTopLeftPos(const QWidget *Control) { return corner(Control, false, false, {}); }
QPoint GetBottomLeftPosEx(const QWidget *Control, QPoint Offset) { return corner(Control, false, true, Offset); }
QPoint GetBottomLeftPos(const QWidget *Control) { return corner(Control, false, true, {}); }
QPoint GetBottomLeftPosXY(const QWidget *Control, int DX, int DY) { return corner(Control, false, true, {DX, DY}); }
QPoint GetTopRightPosEx(const QWidget *Control, QPoint Offset) { return corner(Control, true, false, Offset); }
QPoint GetTopRightPos(const QWidget *Control) { return corner(Control, true, false, {}); }
QPoint GetTopRightPosXY(const QWidget *Control, int DX, int DY) { return corner(Control, true, false, {DX, DY}); }
QPoint GetBottomRightPosEx(const QWidget *Control, QPoint Offset) { return corner(Control, true, true, Offset); }
QPoint GetBottomRightPos(const QWidget *Control) { return corner(Control, true, true, {}); }
QPoint GetCursorPosition() { return QCursor::pos(); }
QPoint GetCursorPosOffset(QPoint Offset) { return QCursor::pos() + Offset; }

int GetTextLinesWidth(const QString &Text, const QFontMetrics &Canvas)
{
    int width = 0;
    for (const QString &line : textLines(Text))
        width = qMax(width, Canvas.horizontalAdvance(line));
    return width;
}

int GetTextWidth(const QString &Text, const QFont &Font)
{
    return QFontMetrics(Font).horizontalAdvance(Text);
}

int GetMaxTextWidth(const QString &Text, const QFont &Font)
{
    return GetTextLinesWidth(Text, QFontMetrics(Font));
}

int GetMaxItemWidth(const QStringList &Strings, const QFont &Font)
{
    const QFontMetrics metrics(Font);
    int width = 0;
    for (const QString &item : Strings)
        width = qMax(width, metrics.horizontalAdvance(item));
    return width;
}

QPoint GetTextSize(const QString &Text, const QFont &Font)
{
    const QFontMetrics metrics(Font);
    // The height comes from the line count and the bounding box of a capital letter, not from the
    // font's line spacing.
    return QPoint(GetTextLinesWidth(Text, metrics), CountTextLines(Text) * metrics.boundingRect(QStringLiteral("X")).height());
}

// With a font of 10 pixels per character and MaxWidth 75, "Monitoring" (100) is too wide while
// "Mon..." (60) fits; characters are dropped until "Moni..." (70) fits. The whole candidate is
// measured anew each time, since character widths differ.
QString ShortenText(const QString &Text, const QFontMetrics &Canvas, int MaxWidth)
{
    if (Text.size() <= 3)
        return Text;
    const QString dots = QStringLiteral("...");
    if (Canvas.horizontalAdvance(Text.left(3) + dots) >= MaxWidth)
        return Text.left(3) + dots;
    if (Canvas.horizontalAdvance(Text) <= MaxWidth)
        return Text;
    QString shortened = Text;
    while (shortened.size() > 3 && Canvas.horizontalAdvance(shortened + dots) > MaxWidth)
        shortened.chop(1);
    return shortened + dots;
}

int PixelsPerInch(const QWidget *Form)
{
    // Without a form the primary screen counts, and without any screen screenDpi() answers 96,
    // which leaves values unscaled.
    const QScreen *screen = Form && Form->screen() ? Form->screen() : QGuiApplication::primaryScreen();
    return screenDpi(screen);
}

int ScaleByFormDpi(int Value, const QWidget *Form)
{
    return mulDiv(Value, PixelsPerInch(Form), 96);
}

int ScaleByMonitorDpi(int Value, const QScreen *Monitor)
{
    return mulDiv(Value, screenDpi(Monitor), 96);
}

QPoint ScalePointByFormDpi(QPoint P, const QWidget *Form)
{
    return QPoint(ScaleByFormDpi(P.x(), Form), ScaleByFormDpi(P.y(), Form));
}

QPoint ScaleSizeByFormDpi(int X, int Y, const QWidget *Form)
{
    return ScalePointByFormDpi(QPoint(X, Y), Form);
}

int ScaleFromDpi(int Value, int FromDpi, const QWidget *Form)
{
    return mulDiv(Value, PixelsPerInch(Form), FromDpi);
}

void ScaleButtonGlyph(QWidget *Control, int FromDpi, int ToDpi)
{
    // The ratio is tested in whole percent: 96 to 120 dpi gives 125 and scales a 16 pixel icon to
    // 20, while 96 to 110 gives 115 and changes nothing. Reductions fall below the limit too. The
    // current icon size is the base, so a second call with the same values enlarges it again.
    if (FromDpi <= 0 || mulDiv(100, ToDpi, FromDpi) < 120)
        return;
    auto *button = qobject_cast<QAbstractButton *>(Control);
    if (!button || button->icon().isNull())
        return;
    const QSize size = button->iconSize();
    button->setIconSize(QSize(mulDiv(size.width(), ToDpi, FromDpi), mulDiv(size.height(), ToDpi, FromDpi)));
}

void ScaleButtonGlyphs(QWidget *WinControl, int FromDpi, int ToDpi)
{
    if (FromDpi <= 0 || mulDiv(100, ToDpi, FromDpi) < 120)
        return;
    // Only direct children are listed because the recursion goes down the levels; a search at any
    // depth here would scale nested buttons several times. WinControl itself is not scaled.
    for (QWidget *child : WinControl->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        ScaleButtonGlyph(child, FromDpi, ToDpi);
        ScaleButtonGlyphs(child, FromDpi, ToDpi);
    }
}

void SetReadOnlyTabStops(QWidget *WinControl, bool TabStop)
{
    const Qt::FocusPolicy policy = TabStop ? Qt::StrongFocus : Qt::NoFocus;
    // This search does cover all depths. Editable line edits and other controls keep their focus
    // policy.
    for (QWidget *child : WinControl->findChildren<QWidget *>()) {
        if (qobject_cast<QLabel *>(child))
            child->setFocusPolicy(policy);
        else if (auto *edit = qobject_cast<QLineEdit *>(child); edit && edit->isReadOnly())
            child->setFocusPolicy(policy);
    }
}

// Control's position is relative to its parent, so it should be a direct child of Form. A control
// of 200 x 100 at (10, 10) with Margin 8 gives a client area of 218 x 118; the window frame comes
// on top of that.
void AdjustClientSize(QWidget *Form, const QWidget *Control, int Margin)
{
    Form->resize(Control->x() + Control->width() + Margin, Control->y() + Control->height() + Margin);
}

void AdjustClientWidth(QWidget *Form, const QWidget *Control, int Margin)
{
    Form->resize(Control->x() + Control->width() + Margin, Form->height());
}

} // namespace kv
