#pragma once
// The read-only text area of the viewer: paints only the lines on screen from a TLineIndex, so a
// log of any size costs what its line index costs. A caret and a selection by line and column,
// moved by mouse and keys as in a read-only editor; Ctrl+C copies the selection. Lines are not
// wrapped; tabs are shown as one blank each.
#include "ui/viewer/LineIndex.h"

#include <QAbstractScrollArea>
#include <QHash>

#include <algorithm>

#include <compare>

namespace kv {

// A place in the text: line and column (a character of the decoded line), both from 0.
struct TTextPos {
    int Line = 0;
    int Column = 0;
    auto operator<=>(const TTextPos &) const = default;
};

class TTextLineView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TTextLineView(QWidget *parent = nullptr);

    [[nodiscard]] TLineIndex &Index() { return m_index; }
    [[nodiscard]] const TLineIndex &Index() const { return m_index; }
    // Call after the index was loaded again: the caret stays where it can, the view follows.
    void IndexChanged();
    // Shows text held in memory in place of a file (a message).
    void SetText(const QString &text);

    // Line i of the text (cached while it is on screen).
    [[nodiscard]] QString BlockText(int line) const;
    // The whole text, lines joined by "\n" (a final line break as in the file).
    [[nodiscard]] QString Text() const;

    [[nodiscard]] TTextPos Caret() const { return m_caret; }
    [[nodiscard]] TTextPos Anchor() const { return m_anchor; }
    [[nodiscard]] bool HasSelection() const { return m_caret != m_anchor; }
    [[nodiscard]] TTextPos SelectionStart() const { return std::min(m_caret, m_anchor); }
    [[nodiscard]] TTextPos SelectionEnd() const { return std::max(m_caret, m_anchor); }
    [[nodiscard]] QString SelectedText() const;
    // The end of the text: after the last character of the last block.
    [[nodiscard]] TTextPos EndPos() const;
    // Moves the caret (clamped to the text); the selection runs from the anchor unless dropped.
    void SetCaret(TTextPos pos, bool keepAnchor = false);
    void Select(TTextPos anchor, TTextPos caret);
    void SelectAll();
    void Copy() const;

    void EnsureCaretVisible();
    [[nodiscard]] int FirstVisibleLine() const;
    // Lines that fit the area whole.
    [[nodiscard]] int PageLines() const;

signals:
    void CaretMoved();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    [[nodiscard]] int lineHeight() const;
    [[nodiscard]] int charWidth() const;
    // Width of the first `column` characters of a line; hit test the other way.
    [[nodiscard]] int columnX(const QString &text, int column) const;
    [[nodiscard]] int columnAt(const QString &text, int x) const;
    [[nodiscard]] TTextPos posAt(QPoint viewportPos) const;
    void updateScrollBars();
    bool moveByKey(QKeyEvent *event);
    void paintLine(QPainter &painter, int line, int y);

    TLineIndex m_index;
    TTextPos m_caret;
    TTextPos m_anchor;
    mutable QHash<int, QString> m_cache;
};

} // namespace kv
