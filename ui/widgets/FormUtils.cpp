/*
 * Carries a window's placement between TFormPos and the screen, and holds small helpers for
 * tooltips, edit fields and combo-box history. SaveFormPos and RestoreFormPos pick the coordinate
 * pair by the number of screens, so the one-monitor and multi-monitor positions do not overwrite
 * each other. RestoreFormPos chooses the screen and leaves the arithmetic to PlaceFormPos.
 * Tooltips are switched by a property on each child widget, which one shared event filter reads.
 */
#include "ui/widgets/FormUtils.h"

#include "ui/widgets/HistoryCombo.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>

namespace kv {
namespace {

constexpr char HintsOffProperty[] = "kvHintsOff";

// Swallows tooltip events of the widgets whose hints are switched off.
class HintFilter final : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        return event->type() == QEvent::ToolTip && watched->property(HintsOffProperty).toBool();
    }
};

HintFilter *hintFilter()
{
    static HintFilter *filter = [] {
        auto *f = new HintFilter;
        if (QCoreApplication::instance())
            f->setParent(QCoreApplication::instance());
        return f;
    }();
    return filter;
}

// Compares squared distances, 0 for a point inside; on a tie the earlier screen stays. For a
// screen with x from 0 to 1919, a point at x 2019 and a y within the screen has dx 100, dy 0 and
// distance 10000.
QScreen *nearestScreen(QPoint point)
{
    QScreen *best = QGuiApplication::primaryScreen();
    qint64 bestDistance = -1;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const qint64 dx = point.x() < g.left() ? g.left() - point.x() : qMax(0, point.x() - g.right());
        const qint64 dy = point.y() < g.top() ? g.top() - point.y() : qMax(0, point.y() - g.bottom());
        const qint64 distance = dx * dx + dy * dy;
        if (bestDistance < 0 || distance < bestDistance) {
            best = screen;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

TFormPlacement PlaceFormPos(TFormPos &Pos, QPoint Saved, const QRect &WorkArea, bool SameDpi, QSize CurrentSize)
{
    const int left = WorkArea.left();
    const int top = WorkArea.top();
    // Left plus width is one more than QRect::right(), which names the last pixel inside.
    const int right = WorkArea.left() + WorkArea.width();
    const int bottom = WorkArea.top() + WorkArea.height();
    int x = Saved.x();
    int y = Saved.y();
    // The size is cut before the corner is fitted, and the left and top tests come last, so they
    // win. In a work area 1000 wide from 0, a saved width of 980 becomes 950; a saved x of 100
    // then gives 1000 - 950 - 50 = 0, which the left test turns into 50.
    if (Pos.w > WorkArea.width() - 100)
        Pos.w = WorkArea.width() - 50;
    if (x + Pos.w > right)
        x = right - Pos.w - 50;
    if (x <= left)
        x = left + 50;
    if (Pos.h > WorkArea.height() - 100)
        Pos.h = WorkArea.height() - 100;
    if (y + Pos.h > bottom)
        y = bottom - Pos.h - 50;
    if (y <= top)
        y = top + 50;
    if (!SameDpi) {
        Pos.w = CurrentSize.width();
        Pos.h = CurrentSize.height();
    }
    return {QPoint(x, y), QSize(Pos.w, Pos.h)};
}

void RestoreFormPos(TFormPos &Pos, QWidget *Form)
{
    if (!Form)
        return;
    const bool oneMonitor = QGuiApplication::screens().size() <= 1;
    const QPoint saved = oneMonitor ? QPoint(Pos.xprim, Pos.yprim) : QPoint(Pos.xmult, Pos.ymult);
    QScreen *screen = oneMonitor ? QGuiApplication::primaryScreen() : nearestScreen(saved);
    if (!screen)
        return;
    const bool sameDpi = qRound(screen->logicalDotsPerInch()) == Pos.dpi;
    const TFormPlacement place = PlaceFormPos(Pos, saved, screen->availableGeometry(), sameDpi, Form->size());
    Form->move(place.TopLeft);
    if (sameDpi)
        Form->resize(place.Size);
    // Not 0 when the form did not take the width asked for: with a minimum width of 450, a saved
    // 400 gives 50. At another dpi PlaceFormPos has put the current width into Pos.w, so the
    // result is 0.
    Pos.wdiff = Form->width() - Pos.w;
}

void SaveFormPos(TFormPos &Pos, const QWidget *Form)
{
    if (!Form || !Form->isVisible())
        return;
    if (QGuiApplication::screens().size() <= 1) {
        Pos.xprim = Form->x();
        Pos.yprim = Form->y();
    } else {
        Pos.xmult = Form->x();
        Pos.ymult = Form->y();
    }
    Pos.w = Form->width();
    Pos.h = Form->height();
}

void SetShowHints(QWidget *Control, bool Show)
{
    if (!Control)
        return;
    for (QWidget *child : Control->findChildren<QWidget *>()) {
        child->setProperty(HintsOffProperty, !Show);
        // Qt keeps the same filter only once per object, so repeated switching does not stack it.
        // Children added later are not covered until the next call.
        child->installEventFilter(hintFilter());
    }
}

bool ShowsHints(const QWidget *Control)
{
    return Control && !Control->property(HintsOffProperty).toBool();
}

void AppendEditText(QLineEdit *Edit, const QString &Text)
{
    if (!Edit)
        return;
    Edit->setText(Edit->text() + Text);
    Edit->setFocus();
    // Comes after setFocus, so that a selection made on gaining the focus does not stay.
    Edit->deselect();
    Edit->end(false);
}

void AddComboHistory(THistoryCombo *Combo, const QString &Text)
{
    if (Combo)
        Combo->AddItem(Text);
}

void AddComboTextToHistory(THistoryCombo *Combo)
{
    // Needed although AddComboHistory checks too, since currentText() is read before that call.
    if (Combo)
        AddComboHistory(Combo, Combo->currentText());
}

} // namespace kv
