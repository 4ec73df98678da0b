/*
 * Draws two kinds of button that show a caption beside an image from a TSvgImageList. TButtonDraw
 * works out the positions and paints both parts. TNxButton leaves behaviour and bevel to Qt and
 * paints just the contents this way, while TNxSpeedButton handles mouse, state and frame itself.
 * Speed buttons with the same parent and group index keep at most one of them down through
 * broadcastGroup. TNxSpeedButtonActionLink keeps such a button and a QAction in step in both
 * directions, with m_updating stopping the echo.
 */
#include "ui/widgets/NxButtons.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace kv {

// --- TButtonDraw

TButtonPlacement TButtonDraw::Place(QRect Client, QPoint Offset, QSize CaptionSize, QSize GlyphSize,
                                    TButtonLayout Layout, int Margin, int Spacing, bool RightToLeft)
{
    // Only left and right are mirrored; glyphs above or below the caption stay there. Margin then
    // counts from the opposite edge.
    if (RightToLeft) {
        if (Layout == blGlyphLeft)
            Layout = blGlyphRight;
        else if (Layout == blGlyphRight)
            Layout = blGlyphLeft;
    }
    QPoint glyph, text;
    const bool horizontal = Layout == blGlyphLeft || Layout == blGlyphRight;
    if (horizontal) {
        // Adding 1 rounds an odd remainder up: a height of 22 with a glyph of 17 gives 3.
        glyph.setY((Client.height() - GlyphSize.height() + 1) / 2);
        text.setY((Client.height() - CaptionSize.height() + 1) / 2);
    } else {
        glyph.setX((Client.width() - GlyphSize.width() + 1) / 2);
        text.setX((Client.width() - CaptionSize.width() + 1) / 2);
    }
    // A lone glyph or caption has no gap. Clearing a negative Spacing also steers the code below
    // to centring: width 100 and a glyph of 16 give a margin of 42.
    if (CaptionSize.width() == 0 || GlyphSize.width() == 0)
        Spacing = 0;
    // From here on c, g and t are the lengths of client area, glyph and caption along the axis on
    // which they lie in a row.
    const int c = horizontal ? Client.width() : Client.height();
    const int g = horizontal ? GlyphSize.width() : GlyphSize.height();
    const int t = horizontal ? CaptionSize.width() : CaptionSize.height();
    if (Margin == -1) {
        if (Spacing < 0) {
            // Both values are open, so the free space is split into three equal parts: 100 with a
            // glyph of 16 and a caption of 54 leaves 30, so the glyph starts at 10 and the caption
            // at 36.
            Margin = (c - (g + t)) / 3;
            Spacing = Margin;
        } else {
            // With a fixed gap, glyph and caption are centred as one block: 100, 16, a gap of 4
            // and 50 give a margin of 15. Contents larger than the client area can give a negative
            // margin and stick out on both sides.
            Margin = (c - (g + Spacing + t) + 1) / 2;
        }
    } else if (Spacing < 0) {
        // With a fixed margin the caption is centred in what the glyph leaves: 100, margin 10,
        // glyph 16 and caption 50 give a gap of 12, and 12 remain behind the caption.
        Spacing = (c - (Margin + g) - t) / 2;
    }
    int glyphPos = 0;
    int textPos = 0;
    if (Layout == blGlyphLeft || Layout == blGlyphTop) {
        glyphPos = Margin;
        textPos = glyphPos + g + Spacing;
    } else {
        // Counted back from the far edge: 100, margin 10, glyph 16, gap 4 and caption 50 put the
        // glyph at 74 and the caption at 20.
        glyphPos = c - Margin - g;
        textPos = glyphPos - Spacing - t;
    }
    if (horizontal) {
        glyph.setX(glyphPos);
        text.setX(textPos);
    } else {
        glyph.setY(glyphPos);
        text.setY(textPos);
    }
    // The positions so far are relative to the corner of Client; Offset moves glyph and caption
    // together, which gives the pressed look.
    const QPoint shift = Client.topLeft() + Offset;
    return {glyph + shift, QRect(text + shift, CaptionSize)};
}

QRect TButtonDraw::Draw(QPainter &Canvas, QRect Client, QPoint Offset, const QString &Caption, TButtonLayout Layout,
                        int Margin, int Spacing, TButtonState State, bool RightToLeft, const QColor &textColor,
                        bool WordWrap)
{
    FImageSize = FImages ? FImages->size() : QSize(0, 0);
    // An index outside the list counts as no glyph, so it takes no room and draw() is not called
    // for it.
    QSize glyphSize = FImages && FImageIndex >= 0 && FImageIndex < FImages->count() ? FImageSize : QSize(0, 0);
    QSize captionSize(0, 0);
    // The same flags measure and draw the caption, so that mnemonic marks and line breaks come out
    // alike in both.
    const int flags = Qt::TextShowMnemonic | (WordWrap ? Qt::TextWordWrap : 0);
    if (!Caption.isEmpty())
        captionSize = Canvas.fontMetrics().boundingRect(QRect(0, 0, Client.width(), 0), flags, Caption).size();
    const TButtonPlacement place =
        Place(Client, Offset, captionSize, glyphSize, Layout, Margin, Spacing, RightToLeft);
    if (!glyphSize.isEmpty())
        FImages->draw(Canvas, place.GlyphPos, FImageIndex, State != bsDisabled);
    if (!Caption.isEmpty()) {
        // Restored afterwards, so the caller's painter keeps its own pen.
        Canvas.save();
        Canvas.setPen(textColor);
        Canvas.drawText(place.TextRect, Qt::AlignCenter | flags, Caption);
        Canvas.restore();
    }
    return place.TextRect;
}

namespace {

// Tells the setters whether the value really changed, so that setting the same value again causes
// no repaint.
template <typename T>
bool changeField(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// For changes that can alter sizeHint: the layout around the button has to ask for it again,
// besides the repaint.
void relayout(QWidget *button)
{
    button->updateGeometry();
    button->update();
}

// Points the button's drawing at images and repaints it whenever the list changes.
void attachImages(QWidget *button, QPointer<TSvgImageList> &current, TButtonDraw &draw, TSvgImageList *images)
{
    // Without this the former list would go on triggering the button, and setting the same list
    // twice would connect it twice.
    if (current)
        QObject::disconnect(current, nullptr, button, nullptr);
    current = images;
    draw.FImages = images;
    // With the button as context object the connection ends when the button is destroyed.
    if (images)
        QObject::connect(images, &TSvgImageList::changed, button, [button] { relayout(button); });
    relayout(button);
}

// A negative spacing counts as 0 here, since it stands for a gap that Place works out. A glyph of
// 16 by 16, a text of 40 by 14 and spacing 4 need 60 by 16 side by side, or 40 by 34 one above the
// other.
QSize contentSize(const QFontMetrics &metrics, const QString &caption, QSize glyph, TButtonLayout layout, int spacing)
{
    const QSize text = caption.isEmpty() ? QSize(0, 0)
                                         : metrics.size(Qt::TextShowMnemonic, caption) + QSize(2, 0);
    const int gap = text.isEmpty() || glyph.isEmpty() ? 0 : qMax(spacing, 0);
    if (layout == blGlyphLeft || layout == blGlyphRight)
        return QSize(glyph.width() + gap + text.width(), qMax(glyph.height(), text.height()));
    return QSize(qMax(glyph.width(), text.width()), glyph.height() + gap + text.height());
}

} // namespace

// --- TNxButton

TNxButton::TNxButton(QWidget *parent) : QPushButton(parent)
{
    // In a QDialog push buttons are auto-default, which lets Enter click the one with the focus
    // instead of the default button.
    setAutoDefault(false);
}

void TNxButton::SetImages(TSvgImageList *images)
{
    attachImages(this, m_images, m_draw, images);
}

void TNxButton::SetImageIndex(int index)
{
    if (changeField(m_draw.FImageIndex, index))
        relayout(this);
}

void TNxButton::SetLayout(TButtonLayout layout)
{
    if (changeField(m_layout, layout))
        relayout(this);
}

void TNxButton::SetMargin(int margin)
{
    // -1 asks Place to work out the margin, and smaller values are ignored. The margin is not part
    // of sizeHint, so a repaint is enough.
    if (margin >= -1 && changeField(m_margin, margin))
        update();
}

void TNxButton::SetSpacing(int spacing)
{
    if (changeField(m_spacing, spacing))
        relayout(this);
}

void TNxButton::SetWordWrap(bool wrap)
{
    if (changeField(m_wordWrap, wrap))
        update();
}

QSize TNxButton::sizeHint() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const QSize glyph = m_images && ImageIndex() >= 0 ? m_images->size() : QSize(0, 0);
    // Adds room around the contents before the style adds its own frame; the result is at least 75
    // by 25.
    const QSize content = contentSize(fontMetrics(), text(), glyph, m_layout, m_spacing) + QSize(12, 6);
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this).expandedTo(QSize(75, 25));
}

void TNxButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // With text and icon removed the style paints the bare bevel, or the caption would appear
    // twice.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    QRect content = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    QPoint offset;
    if (isDown())
        offset = QPoint(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                        style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    const TButtonState state = !isEnabled() ? bsDisabled : isDown() ? bsDown : bsUp;
    // Chosen by the enabled state alone, so the caption does not change colour when the window
    // becomes inactive.
    const QColor color = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    m_draw.Draw(painter, content, offset, text(), m_layout, m_margin, m_spacing, state,
                layoutDirection() == Qt::RightToLeft, color, m_wordWrap);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = content.adjusted(1, 1, -1, -1);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

void TNxButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::EnabledChange)
        update();
    QPushButton::changeEvent(event);
}

// --- TNxSpeedButton

TNxSpeedButton::TNxSpeedButton(QWidget *parent) : QAbstractButton(parent)
{
    resize(23, 22);
    setMouseTracking(true);
    // A click leaves the focus where it is, for instance in an edit field that the button acts on.
    setFocusPolicy(Qt::NoFocus);
}

void TNxSpeedButton::SetImages(TSvgImageList *images)
{
    attachImages(this, m_images, m_draw, images);
}

void TNxSpeedButton::SetImageIndex(int index)
{
    if (changeField(m_draw.FImageIndex, index))
        update();
}

void TNxSpeedButton::SetLayout(TButtonLayout layout)
{
    if (changeField(m_layout, layout))
        update();
}

void TNxSpeedButton::SetMargin(int margin)
{
    if (margin >= -1 && changeField(m_margin, margin))
        update();
}

void TNxSpeedButton::SetSpacing(int spacing)
{
    if (changeField(m_spacing, spacing))
        update();
}

void TNxSpeedButton::SetGroupIndex(int index)
{
    if (index == m_groupIndex)
        return;
    m_groupIndex = index;
    // If this button is down when it joins a group, the button that was down there comes up.
    broadcastGroup();
}

void TNxSpeedButton::SetAllowAllUp(bool allow)
{
    if (allow == m_allowAllUp)
        return;
    m_allowAllUp = allow;
    // The setting belongs to the whole group, so the siblings take it over.
    broadcastGroup();
}

void TNxSpeedButton::SetFlat(bool flat)
{
    if (changeField(m_flat, flat))
        update();
}

void TNxSpeedButton::SetTransparent(bool transparent)
{
    if (changeField(m_transparent, transparent))
        update();
}

// Changes the look alone; whether the button is down in its group is kept in m_downState.
void TNxSpeedButton::setState(TButtonState state)
{
    if (changeField(m_state, state))
        update();
}

void TNxSpeedButton::SetDown(bool down)
{
    // Without a group a button cannot stay down.
    if (m_groupIndex == 0)
        down = false;
    if (down == m_downState)
        return;
    // A button that is down cannot be raised this way unless all may be up. With A down in a
    // group, SetDown(false) on A does nothing, while SetDown(true) on B raises A through
    // broadcastGroup.
    if (m_downState && !m_allowAllUp)
        return;
    m_downState = down;
    m_state = down ? bsExclusive : bsUp;
    update();
    // Needs m_downState set already, because the siblings are raised only if this button is down.
    // Their actions are thereby unchecked before this button's action hears of the change.
    if (down)
        broadcastGroup();
    if (m_actionLink)
        m_actionLink->DownChanged(down);
}

void TNxSpeedButton::SetAction(QAction *action)
{
    // Deleting the old link also cuts its connections, so the former action no longer affects the
    // button.
    delete m_actionLink;
    m_actionLink = action ? new TNxSpeedButtonActionLink(this, action) : nullptr;
}

// --- TNxSpeedButtonActionLink

TNxSpeedButtonActionLink::TNxSpeedButtonActionLink(TNxSpeedButton *client, QAction *action)
    : QObject(client), FClient(client), m_action(action)
{
    connect(action, &QAction::changed, this, &TNxSpeedButtonActionLink::actionChanged);
    connect(action, &QAction::toggled, this, &TNxSpeedButtonActionLink::actionChanged);
    connect(client, &QAbstractButton::clicked, this, [this] {
        // trigger() would also toggle a checkable action, whose check state is the business of
        // DownChanged.
        if (m_action && !m_updating)
            emit m_action->triggered(m_action->isChecked());
    });
    // The button takes over the action's state at once instead of waiting for its first change.
    actionChanged();
}

void TNxSpeedButtonActionLink::actionChanged()
{
    if (!m_action || m_updating)
        return;
    // SetDown below reports to DownChanged, which would write to the action while its state is
    // still being copied.
    m_updating = true;
    FClient->setText(m_action->text());
    FClient->setToolTip(m_action->toolTip());
    FClient->setEnabled(m_action->isEnabled());
    FClient->setVisible(m_action->isVisible());
    // The group comes before SetDown, which refuses to hold a button down that has no group.
    const QVariant group = m_action->property("GroupIndex");
    if (group.isValid())
        FClient->SetGroupIndex(group.toInt());
    // An action without an image of its own leaves the button's.
    const QVariant image = m_action->property("ImageIndex");
    if (image.isValid() && image.toInt() >= 0)
        FClient->SetImageIndex(image.toInt());
    if (m_action->isCheckable())
        FClient->SetDown(m_action->isChecked());
    m_updating = false;
}

void TNxSpeedButtonActionLink::DownChanged(bool down)
{
    // An action that is not checkable has no state to pass on.
    if (!m_action || m_updating || !m_action->isCheckable())
        return;
    // Raised by its group: the action is unchecked; checked by the button only when all may be up.
    if (!down || (FClient->GroupIndex() != 0 && FClient->AllowAllUp())) {
        // setChecked makes the action emit its signals, which would otherwise lead straight back
        // into actionChanged.
        m_updating = true;
        m_action->setChecked(down);
        m_updating = false;
    }
}

void TNxSpeedButton::broadcastGroup()
{
    if (m_groupIndex == 0 || !parentWidget())
        return;
    // A group spans the direct children of one parent; the same index under another parent is a
    // separate group.
    const auto siblings = parentWidget()->findChildren<TNxSpeedButton *>(Qt::FindDirectChildrenOnly);
    for (TNxSpeedButton *other : siblings) {
        if (other == this || other->m_groupIndex != m_groupIndex)
            continue;
        if (m_downState && other->m_downState) {
            // Set directly, because SetDown(false) would refuse to raise a button while AllowAllUp
            // is off.
            other->m_downState = false;
            other->m_state = bsUp;
            other->update();
            if (other->m_actionLink)
                other->m_actionLink->DownChanged(false);
        }
        other->m_allowAllUp = m_allowAllUp;
    }
}

void TNxSpeedButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    // A button already down keeps its bsExclusive look during the press.
    if (!m_downState)
        setState(bsDown);
    // Marks that the press began on this button; moves and releases without it are ignored.
    m_dragging = true;
}

void TNxSpeedButton::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const QPoint p = event->position().toPoint();
    const bool inside = p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() <= height();
    // The look follows the pointer during the press: dragged out, the button comes up, and back
    // inside it goes down again. One that is down in its group stays down in both cases.
    if (inside)
        setState(m_downState ? bsExclusive : bsDown);
    else
        setState(m_downState ? bsExclusive : bsUp);
}

void TNxSpeedButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    const QPoint p = event->position().toPoint();
    const bool inside = p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() <= height();
    // A button without a group springs back wherever the mouse is released.
    if (m_groupIndex == 0) {
        setState(bsUp);
        m_mouseInControl = false;
    } else if (inside) {
        // SetDown may refuse to raise the button; its look is still bsExclusive then, because the
        // press did not change it.
        SetDown(!m_downState);
    } else {
        setState(m_downState ? bsExclusive : bsUp);
    }
    // Emitted after the state has settled, so that slots and the action link see the new one. A
    // release outside cancels the click.
    if (inside)
        emit clicked(m_downState);
    m_mouseInControl = rect().contains(p);
    update();
}

void TNxSpeedButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click on a down button of a group counts as a second press.
    mousePressEvent(event);
}

void TNxSpeedButton::enterEvent(QEnterEvent *event)
{
    m_mouseInControl = true;
    if (isEnabled())
        update();
    QAbstractButton::enterEvent(event);
}

void TNxSpeedButton::leaveEvent(QEvent *event)
{
    m_mouseInControl = false;
    if (isEnabled())
        update();
    QAbstractButton::leaveEvent(event);
}

void TNxSpeedButton::changeEvent(QEvent *event)
{
    // bsDisabled replaces the look but not m_downState, from which the look is rebuilt when the
    // button is enabled again.
    if (event->type() == QEvent::EnabledChange)
        m_state = !isEnabled() ? bsDisabled : (m_downState && m_groupIndex != 0) ? bsExclusive : bsUp;
    QAbstractButton::changeEvent(event);
    update();
}

QSize TNxSpeedButton::sizeHint() const
{
    const QSize glyph = m_images && ImageIndex() >= 0 ? m_images->size() : QSize(0, 0);
    // A glyph of 16 by 16 without a caption gives 24 by 24; an empty button gets the minimum of 23
    // by 22.
    return (contentSize(fontMetrics(), text(), glyph, m_layout, m_spacing) + QSize(8, 8)).expandedTo(QSize(23, 22));
}

void TNxSpeedButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    const bool pressed = m_state == bsDown || m_state == bsExclusive;
    if (!m_transparent)
        painter.fillRect(rect(), palette().color(QPalette::Button));
    // A flat button shows its frame while it is pressed or down, or while the mouse is over it and
    // it is enabled.
    const bool drawFrame = !m_flat || pressed || (m_mouseInControl && isEnabled());
    if (drawFrame) {
        QStyleOptionButton option;
        option.initFrom(this);
        option.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
        if (m_state == bsExclusive)
            option.state |= QStyle::State_On;
        if (m_mouseInControl)
            option.state |= QStyle::State_MouseOver;
        if (m_flat)
            option.features |= QStyleOptionButton::Flat;
        painter.drawPrimitive(m_flat ? QStyle::PE_PanelButtonTool : QStyle::PE_PanelButtonCommand, option);
    }
    // Moves the contents one pixel right and down, for a button held down in its group as well.
    const QPoint offset = pressed ? QPoint(1, 1) : QPoint();
    const QColor color = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    // Takes the enabled state from the widget itself rather than relying on m_state, so that a
    // disabled button draws its glyph as disabled.
    m_draw.Draw(painter, rect().adjusted(2, 2, -2, -2), offset, text(), m_layout, m_margin, m_spacing,
                isEnabled() ? m_state : bsDisabled, layoutDirection() == Qt::RightToLeft, color);
}

} // namespace kv

#include "moc_NxButtons.cpp"
