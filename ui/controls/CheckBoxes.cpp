/*
 * Provides a combo box whose items carry check marks, and a checkable group box that reports user
 * clicks. An item is given as "long|short": the list shows the long part, the closed field joins
 * the short parts of the checked items, and the tooltip joins the long ones. The check states live
 * in the item model; a change marks the summary stale, and calcText rebuilds it at the next paint
 * or when the text or count is asked for. That rebuild may also check the default item when
 * nothing else is checked.
 */
#include "ui/controls/CheckBoxes.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QStylePainter>

#include <bit>

namespace kv {

// Splits at the first bar: "Monday|Mo" gives "Monday". Without a bar the whole text serves as both
// long and short form.
QString CheckItemLong(const QString &item)
{
    const qsizetype bar = item.indexOf(u'|');
    return bar < 0 ? item : item.left(bar);
}

QString CheckItemShort(const QString &item)
{
    const qsizetype bar = item.indexOf(u'|');
    return bar < 0 ? item : item.mid(bar + 1);
}

// Works on the caller's list: it is fitted to the number of items, new entries being unchecked,
// and gets the default item checked when none is. With "Monday|Mo" and "Tuesday|Tu", nothing
// checked and default 1, the text is "Tu", the hint is the prefix plus "Tuesday" and the count is
// 1. A default outside the items is ignored.
TCheckSummary CalcCheckSummary(const QStringList &items, QList<bool> &checked, int defaultIndex,
                               const QString &hintPrefix)
{
    checked.resize(items.size());
    if (!checked.contains(true) && defaultIndex >= 0 && defaultIndex < items.size())
        checked[defaultIndex] = true;
    TCheckSummary summary;
    QStringList shorts;
    QStringList longs;
    for (int i = 0; i < items.size(); ++i) {
        if (!checked.at(i))
            continue;
        shorts.append(CheckItemShort(items.at(i)));
        longs.append(CheckItemLong(items.at(i)));
    }
    summary.CheckedCount = int(shorts.size());
    summary.Text = shorts.join(u',');
    summary.Hint = hintPrefix + longs.join(u',');
    return summary;
}

// Bit i stands for item i, so checked items 0 and 2 give 5. Items from 32 on have no bit, and
// shifting a 32-bit value that far would be undefined.
quint32 CheckedMask(const QList<bool> &checked)
{
    quint32 mask = 0;
    for (int i = 0; i < std::min<qsizetype>(32, checked.size()); ++i)
        if (checked.at(i))
            mask |= quint32(1) << i;
    return mask;
}

// Clears as well as sets the first 32 entries; later ones keep their state.
void ApplyCheckedMask(QList<bool> &checked, quint32 mask)
{
    for (int i = 0; i < std::min<qsizetype>(32, checked.size()); ++i)
        checked[i] = (mask >> i) & 1;
}

// --- TCheckComboBox

namespace {

constexpr int FullTextRole = Qt::UserRole + 1;

} // namespace

TCheckComboBox::TCheckComboBox(QWidget *parent) : QComboBox(parent)
{
    // AddChecked casts model() to QStandardItemModel, so the model must stay of this type.
    setModel(new QStandardItemModel(this));
    Init();
    setCurrentIndex(-1);
}

// Mouse events arrive at the view's viewport and keys at the view, so both need the filter. It is
// tied to the current view; after a change of view this has to run again.
void TCheckComboBox::Init()
{
    view()->viewport()->removeEventFilter(this);
    view()->removeEventFilter(this);
    view()->viewport()->installEventFilter(this);
    view()->installEventFilter(this);
}

void TCheckComboBox::SetItems(const QStringList &items)
{
    clear();
    for (const QString &item : items)
        AddChecked(item, false);
    invalidateText();
}

QStringList TCheckComboBox::Items() const
{
    QStringList items;
    for (int i = 0; i < count(); ++i)
        items.append(itemData(i, FullTextRole).toString());
    return items;
}

int TCheckComboBox::AddChecked(const QString &value, bool checked)
{
    auto *item = new QStandardItem(CheckItemLong(value));
    item->setData(value, FullTextRole);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    static_cast<QStandardItemModel *>(model())->appendRow(item);
    // QComboBox makes the first item added to an empty box current. This box has no current item,
    // as its field shows the summary instead.
    setCurrentIndex(-1);
    invalidateText();
    return count() - 1;
}

// Emits CheckClick even when the state does not change, and also for calls from code. Bulk changes
// through applyStates emit nothing. An index out of range is ignored.
void TCheckComboBox::SetChecked(int nIndex, bool checked)
{
    if (nIndex < 0 || nIndex >= count())
        return;
    setItemData(nIndex, checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    invalidateText();
    emit CheckClick();
}

bool TCheckComboBox::IsChecked(int nIndex) const
{
    return nIndex >= 0 && nIndex < count() && itemData(nIndex, Qt::CheckStateRole).toInt() == Qt::Checked;
}

void TCheckComboBox::CheckAll(bool checked)
{
    applyStates(QList<bool>(count(), checked));
}

QString TCheckComboBox::GetLongString(int AIndex) const
{
    return CheckItemLong(itemData(AIndex, FullTextRole).toString());
}

QString TCheckComboBox::GetShortString(int AIndex) const
{
    return CheckItemShort(itemData(AIndex, FullTextRole).toString());
}

QList<bool> TCheckComboBox::states() const
{
    QList<bool> checked;
    for (int i = 0; i < count(); ++i)
        checked.append(IsChecked(i));
    return checked;
}

// A shorter list leaves the remaining items alone and surplus entries are dropped.
void TCheckComboBox::applyStates(const QList<bool> &checked)
{
    for (int i = 0; i < count() && i < checked.size(); ++i)
        setItemData(i, checked.at(i) ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    invalidateText();
}

int TCheckComboBox::CheckedCount()
{
    // Brings the count up to date first, which may check the default item; that is why this method
    // is not const.
    calcText();
    return m_checkedCount;
}

quint32 TCheckComboBox::Selected()
{
    const quint32 mask = CheckedMask(states());
    invalidateText();
    return mask;
}

void TCheckComboBox::SetSelected(quint32 mask)
{
    QList<bool> checked = states();
    ApplyCheckedMask(checked, mask);
    applyStates(checked);
    // hidePopup reads the count without recalculating, so it is set here and not left to the next
    // calcText.
    m_checkedCount = std::popcount(mask);
}

QSet<int> TCheckComboBox::SelectedIndexes() const
{
    QSet<int> indexes;
    for (int i = 0; i < std::min(256, count()); ++i)
        if (IsChecked(i))
            indexes.insert(i);
    return indexes;
}

// Compares and changes the first 256 items only; later ones keep their state. An equal set returns
// early and saves the repaint.
void TCheckComboBox::SetSelectedIndexes(const QSet<int> &indexes)
{
    if (indexes == SelectedIndexes())
        return;
    QList<bool> checked = states();
    for (int i = 0; i < std::min<qsizetype>(256, checked.size()); ++i)
        checked[i] = indexes.contains(i);
    applyStates(checked);
}

void TCheckComboBox::SetCaption(const QString &caption)
{
    if (caption == m_fixedText)
        return;
    m_fixedText = caption;
    invalidateText();
}

void TCheckComboBox::SetHintPrefix(const QString &prefix)
{
    if (prefix == m_hintPrefix)
        return;
    m_hintPrefix = prefix;
    invalidateText();
}

void TCheckComboBox::SetDefaultIndex(int index)
{
    if (index == m_defaultIndex)
        return;
    // The old default loses its mark, and calcText checks the new one only if nothing else is
    // checked. Going from 0 to 2 with just item 0 checked ends with item 2 checked; with item 1
    // checked as well, item 1 alone remains.
    if (m_defaultIndex >= 0 && m_defaultIndex < count())
        setItemData(m_defaultIndex, Qt::Unchecked, Qt::CheckStateRole);
    m_checkedCount = 0;
    m_defaultIndex = index;
    invalidateText();
}

void TCheckComboBox::SetColorFocus(TColor color)
{
    m_colorFocus = color;
    update();
}

void TCheckComboBox::SetColorNotFocus(TColor color)
{
    m_colorNotFocus = color;
    update();
}

// Several changes in a row cost one recalculation, since the work waits for the paint that
// update() requests.
void TCheckComboBox::invalidateText()
{
    m_calcText = true;
    update();
}

void TCheckComboBox::calcText()
{
    if (!m_calcText)
        return;
    QList<bool> checked = states();
    const TCheckSummary summary = CalcCheckSummary(Items(), checked, m_defaultIndex, m_hintPrefix);
    // The states differ only when the default item was just checked. They are written straight to
    // the model because SetChecked would mark the text stale again and emit CheckClick.
    if (checked != states())
        for (int i = 0; i < count(); ++i)
            setItemData(i, checked.at(i) ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    m_checkedCount = summary.CheckedCount;
    m_summary = summary.Text;
    setToolTip(summary.Hint);
    m_calcText = false;
}

QString TCheckComboBox::DisplayText()
{
    // Runs even when a fixed caption hides the summary, as it also sets the tooltip and applies
    // the default item.
    calcText();
    return m_fixedText.isEmpty() ? m_summary : m_fixedText;
}

void TCheckComboBox::toggle(int index)
{
    SetChecked(index, !IsChecked(index));
}

bool TCheckComboBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view()->viewport()) {
        // Qt reports the second of two quick clicks as a double click, so both types toggle;
        // otherwise fast clicking would lose every other change. Other buttons are swallowed
        // without effect.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            const QModelIndex index = view()->indexAt(mouse->position().toPoint());
            if (mouse->button() == Qt::LeftButton && index.isValid())
                toggle(index.row());
            return true;
        }
        // The release would close the list and select the item: the list stays open.
        if (event->type() == QEvent::MouseButtonRelease)
            return true;
    } else if (watched == view() && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Space) {
            // Without a current row this passes -1, which IsChecked and SetChecked both turn away.
            toggle(view()->currentIndex().row());
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            hidePopup();
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void TCheckComboBox::hidePopup()
{
    QComboBox::hidePopup();
    // Closing may have left a current item; it is dropped again. With nothing checked, the summary
    // is then recalculated so that the default item gets its mark back.
    setCurrentIndex(-1);
    if (m_checkedCount == 0)
        invalidateText();
}

QSize TCheckComboBox::sizeHint() const
{
    QSize size = QComboBox::sizeHint();
    return size.expandedTo(QSize(60, size.height()));
}

void TCheckComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText.clear();
    // The style draws just the frame and arrow; ground, text and focus frame follow by hand, as
    // the text is no item of the list.
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // Under the dark style the palette's colours replace the light ones, which would leave light
    // text on a light ground.
    QColor back = ColorToQColor(hasFocus() ? m_colorFocus : m_colorNotFocus);
    QColor fore = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text);
    if (IsVclStyleActive()) {
        back = hasFocus() ? palette().color(QPalette::Highlight) : palette().color(QPalette::Base);
        fore = hasFocus() ? palette().color(QPalette::HighlightedText) : fore;
    } else {
        fore = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
        if (!isEnabled())
            back = palette().color(QPalette::Window);
    }
    painter.fillRect(field, back);
    painter.setPen(fore);
    // DisplayText may recalculate here, so painting can update the check marks and tooltip. The
    // leading space keeps the text off the field's edge.
    const QString text = QLatin1Char(' ') + DisplayText();
    painter.drawText(field, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text, Qt::ElideRight, field.width()));
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = field;
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

// --- TCheckGroupBox

TCheckGroupBox::TCheckGroupBox(QWidget *parent) : QGroupBox(parent)
{
    setCheckable(true);
    // Making a QGroupBox checkable also checks it, so it is switched off again afterwards.
    setChecked(false);
    // clicked comes from the user alone, unlike toggled, so setChecked from code does not emit
    // CheckClick.
    connect(this, &QGroupBox::clicked, this, [this] { emit CheckClick(); });
}

void TCheckGroupBox::SetCaption(const QString &caption)
{
    if (caption != title())
        setTitle(caption);
}

} // namespace kv

#include "moc_CheckBoxes.cpp"
