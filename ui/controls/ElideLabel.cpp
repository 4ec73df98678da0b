/*
 * Keeps the full string in m_text and works out the shown cut from it after a new text, a resize
 * or a font or style change, so a widened label regains its text.
 */
#include "ui/controls/ElideLabel.h"

#include <QEvent>

#include <algorithm>

namespace kv {

TElideLabel::TElideLabel(QWidget *AParent) : QLabel(AParent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TElideLabel::setText(const QString &AText)
{
    m_text = AText;
    // The size hint depends on m_text, so the layout has to ask again.
    updateGeometry();
    elide();
}

QSize TElideLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(m_text) + m.left() + m.right() + 2 * margin(),
            QLabel::minimumSizeHint().height()};
}

QSize TElideLabel::minimumSizeHint() const
{
    // Room for the ellipsis alone.
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right() + 2 * margin(),
            QLabel::minimumSizeHint().height()};
}

void TElideLabel::resizeEvent(QResizeEvent *AEvent)
{
    QLabel::resizeEvent(AEvent);
    elide();
}

void TElideLabel::changeEvent(QEvent *AEvent)
{
    QLabel::changeEvent(AEvent);
    if (AEvent->type() == QEvent::FontChange || AEvent->type() == QEvent::StyleChange)
        elide();
}

void TElideLabel::elide()
{
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, std::max(contentsRect().width() - 2 * margin(), 0));
    // The base call is needed: the class's own setText would store the cut text in m_text and call
    // elide without end.
    QLabel::setText(shown);
    setToolTip(shown == m_text ? QString() : m_text);
}

} // namespace kv

#include "moc_ElideLabel.cpp"
