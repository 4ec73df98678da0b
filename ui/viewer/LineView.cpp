/*
 * Shows the lines of a TLineIndex as read-only text with a caret and a selection. Caret and anchor
 * are kept as line and column and the scroll bars hold the view position, so painting and hit
 * testing start from these few values. Mouse and keys are turned into a position, which SetCaret
 * clamps and announces; key moves and drags then scroll to it through EnsureCaretVisible. Line
 * text comes through BlockText, whose cache is keyed by line number, so IndexChanged has to follow
 * a reload of the index. columnX and columnAt convert between columns and pixels and must agree
 * with how paintLine draws.
 */
#include "ui/viewer/LineView.h"

#include "ui/viewer/CodePages.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <limits>

namespace kv {

namespace {

// Lines longer than this are measured as columns of the font's average width and painted only
// where they are on screen: measuring a line of megabytes would stall every paint.
constexpr int LongLine = 4096;
// Space left of the text, as a text document leaves it.
constexpr int lineMargin = 4;
// Decoded lines kept for painting: a screen or two.
constexpr int CacheLines = 512;

QString lineShown(const QString &text)
{
    QString s = text;
    // One blank for one tab keeps the length, so a column means the same in the shown text and in
    // the decoded line.
    s.replace(u'\t', u' ');
    return s;
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

} // namespace

TTextLineView::TTextLineView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // A default-constructed index has no line starts; Clear gives it one empty block, so that the
    // clamps to BlockCount() - 1 have a valid range from the beginning.
    m_index.Clear();
    updateScrollBars();
}

void TTextLineView::IndexChanged()
{
    // The cache goes first, because clamping reads BlockText and would otherwise measure lines of
    // the old text. The caret is set directly here, so CaretMoved is not sent.
    m_cache.clear();
    const auto clamp = [this](TTextPos p) {
        p.Line = std::clamp(p.Line, 0, m_index.BlockCount() - 1);
        p.Column = std::clamp(p.Column, 0, int(BlockText(p.Line).size()));
        return p;
    };
    m_caret = clamp(m_caret);
    m_anchor = clamp(m_anchor);
    updateScrollBars();
    viewport()->update();
}

void TTextLineView::SetText(const QString &text)
{
    m_index.SetBytes(text.toUtf8(), Utf8CodePage);
    m_caret = m_anchor = TTextPos();
    IndexChanged();
}

QString TTextLineView::BlockText(int line) const
{
    const auto it = m_cache.constFind(line);
    if (it != m_cache.cend())
        return *it;
    // The cache is dropped whole when full; callers hold their own QString, so text already handed
    // out stays valid.
    if (m_cache.size() >= CacheLines)
        m_cache.clear();
    return *m_cache.insert(line, m_index.Line(line));
}

QString TTextLineView::Text() const
{
    QString text;
    (void)m_index.ScanLines(0, false, [&](int line, const QString &s) {
        if (line > 0)
            text += u'\n';
        text += s;
        return false;
    });
    return text;
}

QString TTextLineView::SelectedText() const
{
    const TTextPos s = SelectionStart();
    const TTextPos e = SelectionEnd();
    if (s == e)
        return QString();
    QString text;
    (void)m_index.ScanLines(s.Line, false, [&](int line, const QString &t) {
        const int from = line == s.Line ? s.Column : 0;
        if (line > s.Line)
            text += u'\n';
        text += line == e.Line ? t.mid(from, e.Column - from) : t.mid(from);
        return line >= e.Line;
    });
    return text;
}

TTextPos TTextLineView::EndPos() const
{
    const int last = m_index.BlockCount() - 1;
    return {last, int(BlockText(last).size())};
}

void TTextLineView::SetCaret(TTextPos pos, bool keepAnchor)
{
    pos.Line = std::clamp(pos.Line, 0, m_index.BlockCount() - 1);
    pos.Column = std::clamp(pos.Column, 0, int(BlockText(pos.Line).size()));
    const TTextPos oldCaret = m_caret;
    const TTextPos oldAnchor = m_anchor;
    m_caret = pos;
    if (!keepAnchor)
        m_anchor = pos;
    if (m_caret != oldCaret || m_anchor != oldAnchor) {
        viewport()->update();
        emit CaretMoved();
    }
}

void TTextLineView::Select(TTextPos anchor, TTextPos caret)
{
    // The first call puts the anchor at one end, the second moves only the caret; CaretMoved can
    // therefore be sent twice.
    SetCaret(anchor);
    SetCaret(caret, true);
}

void TTextLineView::SelectAll()
{
    Select(TTextPos(), EndPos());
}

void TTextLineView::Copy() const
{
    if (HasSelection())
        QApplication::clipboard()->setText(SelectedText());
}

int TTextLineView::lineHeight() const
{
    // At least 1, since PageLines, posAt and paintEvent divide by it.
    return std::max(1, fontMetrics().lineSpacing());
}

int TTextLineView::charWidth() const
{
    return std::max(1, fontMetrics().horizontalAdvance(u'x'));
}

int TTextLineView::FirstVisibleLine() const
{
    return verticalScrollBar()->value();
}

int TTextLineView::PageLines() const
{
    return std::max(1, viewport()->height() / lineHeight());
}

int TTextLineView::columnX(const QString &text, int column) const
{
    if (text.size() > LongLine)
        return column * charWidth();
    return fontMetrics().horizontalAdvance(lineShown(text.left(column)));
}

int TTextLineView::columnAt(const QString &text, int x) const
{
    if (text.size() > LongLine)
        return std::clamp((x + charWidth() / 2) / charWidth(), 0, int(text.size()));
    // The first column whose left edge lies past x, less one when x is nearer the one before.
    int lo = 0;
    int hi = int(text.size());
    // With three characters of 10 pixels and x = 17 the search ends at column 1, whose edge is 10;
    // 17 is 7 past it and 3 short of the next edge, so the result is 2. Columns are gaps between
    // characters, so the answer may equal the text's length.
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (columnX(text, mid + 1) <= x)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < text.size() && x - columnX(text, lo) > columnX(text, lo + 1) - x)
        ++lo;
    return lo;
}

TTextPos TTextLineView::posAt(QPoint p) const
{
    const int y = p.y();
    // Division rounds towards zero, so a place just above the area would count as the first row;
    // -1 names the line above it, which lets a drag scroll up.
    const int line = FirstVisibleLine() + (y < 0 ? -1 : y / lineHeight());
    const int clamped = std::clamp(line, 0, m_index.BlockCount() - 1);
    const QString text = BlockText(clamped);
    return {clamped, columnAt(text, p.x() + horizontalScrollBar()->value() - lineMargin)};
}

void TTextLineView::updateScrollBars()
{
    const int page = PageLines();
    verticalScrollBar()->setRange(0, std::max(0, m_index.BlockCount() - page));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    // An estimate from the byte length, since real widths would mean decoding and measuring the
    // whole file. The product is worked out in 64 bits and capped so that it fits an int.
    const qint64 chars = m_index.LongestLineBytes() / (m_index.Wide() ? 2 : 1);
    const qint64 width = std::min<qint64>(chars * charWidth() + 2 * lineMargin, std::numeric_limits<int>::max() / 2);
    horizontalScrollBar()->setRange(0, std::max(0, int(width) - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(charWidth());
}

void TTextLineView::EnsureCaretVisible()
{
    const int first = FirstVisibleLine();
    const int page = PageLines();
    if (m_caret.Line < first)
        verticalScrollBar()->setValue(m_caret.Line);
    else if (m_caret.Line >= first + page)
        verticalScrollBar()->setValue(m_caret.Line - page + 1);
    const int x = lineMargin + columnX(BlockText(m_caret.Line), m_caret.Column);
    const int left = horizontalScrollBar()->value();
    const int width = viewport()->width();
    // Sideways the view moves a quarter of its width further than needed, so the next steps cause
    // no scroll: x = 1000 in a width of 800 gives 400 and shows the caret at 600.
    if (x < left + lineMargin)
        horizontalScrollBar()->setValue(std::max(0, x - width / 4));
    else if (x > left + width - charWidth())
        horizontalScrollBar()->setValue(x - width + width / 4);
}

void TTextLineView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const int lh = lineHeight();
    const int first = FirstVisibleLine();
    // One more row than fits whole, for the line cut off at the bottom.
    const int rows = viewport()->height() / lh + 1;
    for (int r = 0; r < rows && first + r < m_index.BlockCount(); ++r)
        paintLine(painter, first + r, r * lh);
}

void TTextLineView::paintLine(QPainter &painter, int line, int y)
{
    const QString text = BlockText(line);
    const int lh = lineHeight();
    const int x0 = lineMargin - horizontalScrollBar()->value();
    const int baseline = y + fontMetrics().ascent();
    const bool isLong = text.size() > LongLine;
    // Only the columns on screen of a long line.
    int from = 0;
    int count = int(text.size());
    if (isLong) {
        // Eight spare columns on either side: scrolled to 8000 with characters of 8 pixels and a
        // width of 800, columns 992 to 1107 are drawn.
        from = std::max(0, horizontalScrollBar()->value() / charWidth() - 8);
        count = viewport()->width() / charWidth() + 16;
    }
    const QString part = lineShown(text.mid(from, count));
    const int partX = x0 + columnX(text, from);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(partX, baseline, part);

    const TTextPos s = SelectionStart();
    const TTextPos e = SelectionEnd();
    if (s != e && line >= s.Line && line <= e.Line) {
        const int c0 = line == s.Line ? s.Column : 0;
        const int c1 = line == e.Line ? e.Column : int(text.size());
        const int xa = x0 + columnX(text, c0);
        // A selected line break shows as a little room after the line.
        const int xb = x0 + columnX(text, c1) + (line < e.Line ? charWidth() / 2 : 0);
        const QRect band(xa, y, std::max(0, xb - xa), lh);
        // The text is drawn a second time in the highlight colour, at the same partX and clipped
        // to the band, so characters do not shift when selected. Saving and restoring the painter
        // keeps the clip off the caret and the lines that follow.
        painter.fillRect(band, palette().color(QPalette::Highlight));
        painter.save();
        painter.setClipRect(band);
        painter.setPen(palette().color(QPalette::HighlightedText));
        painter.drawText(partX, baseline, part);
        painter.restore();
    }
    if (line == m_caret.Line && hasFocus())
        painter.fillRect(QRect(x0 + columnX(text, m_caret.Column), y, 1, lh), palette().color(QPalette::Text));
}

void TTextLineView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void TTextLineView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        viewport()->setFont(font());
        updateScrollBars();
        viewport()->update();
    }
}

void TTextLineView::scrollContentsBy(int, int)
{
    // The scroll bars' values are the position itself and painting reads them, so a repaint is
    // enough.
    viewport()->update();
}

bool TTextLineView::moveByKey(QKeyEvent *event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    TTextPos c = m_caret;
    const int length = int(BlockText(c.Line).size());
    switch (event->key()) {
    case Qt::Key_Left:
        if (c.Column > 0)
            --c.Column;
        else if (c.Line > 0)
            c = {c.Line - 1, int(BlockText(c.Line - 1).size())};
        break;
    case Qt::Key_Right:
        if (c.Column < length)
            ++c.Column;
        else if (c.Line + 1 < m_index.BlockCount())
            c = {c.Line + 1, 0};
        break;
    case Qt::Key_Up:
        --c.Line;
        break;
    case Qt::Key_Down:
        ++c.Line;
        break;
    case Qt::Key_PageUp:
        // Caret and view move by the same page, so the caret keeps its row on screen until one of
        // them reaches an end of the text.
        c.Line -= PageLines();
        verticalScrollBar()->setValue(FirstVisibleLine() - PageLines());
        break;
    case Qt::Key_PageDown:
        c.Line += PageLines();
        verticalScrollBar()->setValue(FirstVisibleLine() + PageLines());
        break;
    case Qt::Key_Home:
        c = ctrl ? TTextPos() : TTextPos{c.Line, 0};
        break;
    case Qt::Key_End:
        c = ctrl ? EndPos() : TTextPos{c.Line, length};
        break;
    default:
        return false;
    }
    SetCaret(c, shift);
    EnsureCaretVisible();
    return true;
}

void TTextLineView::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        Copy();
    } else if (event == QKeySequence::SelectAll) {
        SelectAll();
    } else if (!moveByKey(event)) {
        event->ignore();  // the viewer's own keys (Escape, F3, Ctrl+F, Delete)
        return;
    }
    event->accept();
}

void TTextLineView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        // Other buttons leave the selection alone, so that a right click can still copy it from
        // the menu.
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    SetCaret(posAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void TTextLineView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // While the button is held, moves outside the area arrive too; posAt then names a line beyond
    // the page and EnsureCaretVisible scrolls to it.
    SetCaret(posAt(event->position().toPoint()), true);
    EnsureCaretVisible();
}

void TTextLineView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const TTextPos at = posAt(event->position().toPoint());
    const QString text = BlockText(at.Line);
    int from = at.Column;
    int to = at.Column;
    // at.Column is a gap between characters, so a click just behind a word still finds it: in
    // "foo_bar baz" columns 0 to 7 all select 0 to 7. With no word character on either side both
    // ends stay equal and nothing is selected.
    while (from > 0 && isWordChar(text.at(from - 1)))
        --from;
    while (to < text.size() && isWordChar(text.at(to)))
        ++to;
    Select({at.Line, from}, {at.Line, to});
}

void TTextLineView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copy = menu.addAction(QStringLiteral("&Copy"), this, &TTextLineView::Copy);
    copy->setEnabled(HasSelection());
    menu.addAction(QStringLiteral("Select &All"), this, &TTextLineView::SelectAll);
    menu.exec(event->globalPos());
}

} // namespace kv

#include "moc_LineView.cpp"
