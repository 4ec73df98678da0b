#pragma once
// The suite's image buttons: TNxButton (a push button) and TNxSpeedButton (a tool button with
// flat, grouped and down states), both showing a glyph of a TSvgImageList next to, above or below
// their caption as TButtonDraw places them. They live beside the message boxes and the password
// prompt that stand on them.
//
// Qt meaning: the frame and the pressed, hot and focused looks come from the application's
// QStyle (Fusion, light or dark palette); TButtonDraw places and draws glyph and caption inside
// the style's content rectangle.
#include "foundation/run/ModalResults.h"
#include "ui/widgets/SvgImageList.h"

#include <QAbstractButton>
#include <QAction>
#include <QPointer>
#include <QPushButton>
#include <QRect>

class QPainter;

namespace kv {

enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum TButtonState { bsUp, bsDisabled, bsDown, bsExclusive };

// Where glyph and caption go inside a button.
struct TButtonPlacement {
    QPoint GlyphPos;
    QRect TextRect;
};

class TButtonDraw
{
public:
    TSvgImageList *FImages = nullptr;
    int FImageIndex = -1;
    QSize FImageSize;

    // Places glyph (GlyphSize, (0,0) without one) and caption (CaptionSize, (0,0) when empty) in
    // Client by Layout, Margin and Spacing (-1: computed), moved by Offset. RightToLeft swaps the
    // left and right layouts.
    [[nodiscard]] static TButtonPlacement Place(QRect Client, QPoint Offset, QSize CaptionSize, QSize GlyphSize,
                                                TButtonLayout Layout, int Margin, int Spacing, bool RightToLeft);
    // Places and draws glyph and caption; returns the caption's rectangle. WordWrap breaks the
    // caption at the client width; the caption is drawn in textColor.
    QRect Draw(QPainter &Canvas, QRect Client, QPoint Offset, const QString &Caption, TButtonLayout Layout,
               int Margin, int Spacing, TButtonState State, bool RightToLeft, const QColor &textColor,
               bool WordWrap = false);
};

// A push button with a glyph. ModalResult is the result it gives its dialog (see ModalDialog;
// mrNone leaves the dialog open); Cancel makes it the button that Esc clicks.
class TNxButton : public QPushButton
{
    Q_OBJECT
public:
    explicit TNxButton(QWidget *parent = nullptr);

    [[nodiscard]] TSvgImageList *Images() const { return m_images; }
    void SetImages(TSvgImageList *images);
    [[nodiscard]] int ImageIndex() const { return m_draw.FImageIndex; }
    void SetImageIndex(int index);
    [[nodiscard]] TButtonLayout Layout() const { return m_layout; }
    void SetLayout(TButtonLayout layout);
    [[nodiscard]] int Margin() const { return m_margin; }
    // Values below -1 are ignored.
    void SetMargin(int margin);
    [[nodiscard]] int Spacing() const { return m_spacing; }
    void SetSpacing(int spacing);
    [[nodiscard]] TModalResult ModalResult() const { return m_modalResult; }
    void SetModalResult(TModalResult result) { m_modalResult = result; }
    [[nodiscard]] bool Cancel() const { return m_cancel; }
    void SetCancel(bool cancel) { m_cancel = cancel; }
    [[nodiscard]] bool WordWrap() const { return m_wordWrap; }
    void SetWordWrap(bool wrap);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    TButtonDraw m_draw;
    QPointer<TSvgImageList> m_images;
    TButtonLayout m_layout = blGlyphTop;
    int m_margin = -1;
    int m_spacing = 4;
    TModalResult m_modalResult = mrNone;
    bool m_cancel = false;
    bool m_wordWrap = false;
};

class TNxSpeedButton;

// Links a TNxSpeedButton to an action: caption, hint, enabled and visible state, the action's
// "GroupIndex" and "ImageIndex" properties (when set) and its checked state follow the action; a
// click triggers it. The button's Down state checks the action only for grouped buttons that
// allow all up (the others are checked through their group).
class TNxSpeedButtonActionLink : public QObject
{
    Q_OBJECT
public:
    TNxSpeedButtonActionLink(TNxSpeedButton *client, QAction *action);
    [[nodiscard]] QAction *Action() const { return m_action; }
    // The button went down or up by a click or through its group.
    void DownChanged(bool down);

private:
    void actionChanged();

    TNxSpeedButton *FClient;
    QPointer<QAction> m_action;
    bool m_updating = false;
};

// A tool button with a glyph. A button of a group (GroupIndex > 0) stays down when clicked and
// raises the other buttons of its group among its siblings; without AllowAllUp a down button
// of a group cannot be raised by a click.
class TNxSpeedButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit TNxSpeedButton(QWidget *parent = nullptr);

    [[nodiscard]] TSvgImageList *Images() const { return m_images; }
    void SetImages(TSvgImageList *images);
    [[nodiscard]] int ImageIndex() const { return m_draw.FImageIndex; }
    void SetImageIndex(int index);
    [[nodiscard]] TButtonLayout Layout() const { return m_layout; }
    void SetLayout(TButtonLayout layout);
    [[nodiscard]] int Margin() const { return m_margin; }
    void SetMargin(int margin);
    [[nodiscard]] int Spacing() const { return m_spacing; }
    void SetSpacing(int spacing);
    [[nodiscard]] int GroupIndex() const { return m_groupIndex; }
    void SetGroupIndex(int index);
    [[nodiscard]] bool AllowAllUp() const { return m_allowAllUp; }
    void SetAllowAllUp(bool allow);
    [[nodiscard]] bool Down() const { return m_downState; }
    void SetDown(bool down);
    [[nodiscard]] bool Flat() const { return m_flat; }
    void SetFlat(bool flat);
    [[nodiscard]] bool Transparent() const { return m_transparent; }
    void SetTransparent(bool transparent);
    [[nodiscard]] TButtonState State() const { return m_state; }
    // Links the button to action (nullptr: no link); see TNxSpeedButtonActionLink.
    void SetAction(QAction *action);
    [[nodiscard]] QAction *Action() const { return m_actionLink ? m_actionLink->Action() : nullptr; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Raises the other down buttons of the group among the siblings.
    void broadcastGroup();
    void setState(TButtonState state);

    TButtonDraw m_draw;
    QPointer<TSvgImageList> m_images;
    int m_groupIndex = 0;
    bool m_downState = false;
    bool m_dragging = false;
    bool m_allowAllUp = false;
    TButtonLayout m_layout = blGlyphTop;
    int m_spacing = 4;
    bool m_transparent = true;
    int m_margin = -1;
    bool m_flat = false;
    bool m_mouseInControl = false;
    TButtonState m_state = bsUp;
    TNxSpeedButtonActionLink *m_actionLink = nullptr;
};

} // namespace kv
