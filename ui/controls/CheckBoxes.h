#pragma once
// TCheckComboBox: a drop-down list whose items carry check marks; the closed box shows the short
// texts of the checked items (or a fixed Caption) and its hint the long ones. A click or Space in
// the open list toggles an item and keeps the list open; the combo box never takes a list item
// as its current item. TCheckGroupBox: a group box with a check box in its caption that enables
// or disables every control inside.
//
// Items are "long text|short text" (without "|" both are the whole line). The summary rules are
// the plain functions below.
//
// Qt meaning: TCheckGroupBox is a checkable QGroupBox (Qt enables and disables the children with
// its check box); the colours of the closed box come from the active palette under the dark
// style. Toggling an item in the open list fires CheckClick and no change notification.
#include "ui/widgets/StyleUtils.h"

#include <QComboBox>
#include <QGroupBox>
#include <QList>
#include <QSet>
#include <QStringList>

namespace kv {

// --- Rules (no widgets)

// The text before the first "|" (the whole text without one).
[[nodiscard]] QString CheckItemLong(const QString &item);
// The text after the first "|" (the whole text without one).
[[nodiscard]] QString CheckItemShort(const QString &item);

struct TCheckSummary {
    QString Text;        // short texts of the checked items joined by ","
    QString Hint;        // HintPrefix + long texts joined by ","
    int CheckedCount = 0;
};
// Summary of items with checked; when none is checked and defaultIndex is a valid item, that
// item is checked first (checked is changed).
[[nodiscard]] TCheckSummary CalcCheckSummary(const QStringList &items, QList<bool> &checked, int defaultIndex,
                                             const QString &hintPrefix);
// Bit i for each checked item i among the first 32.
[[nodiscard]] quint32 CheckedMask(const QList<bool> &checked);
// Items 0..31 (as far as they exist) take the state of bit i; later items stay.
void ApplyCheckedMask(QList<bool> &checked, quint32 mask);

// --- Controls

class TCheckComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit TCheckComboBox(QWidget *parent = nullptr);

    // Hooks the drop-down list anew (after its view was replaced).
    void Init();
    // The list's items; states start unchecked.
    void SetItems(const QStringList &items);
    [[nodiscard]] QStringList Items() const;
    // Ignored outside 0..count-1; fires CheckClick.
    void SetChecked(int nIndex, bool checked);
    [[nodiscard]] bool IsChecked(int nIndex) const;
    int AddChecked(const QString &value, bool checked);
    void CheckAll(bool checked);
    [[nodiscard]] QString GetLongString(int AIndex) const;
    [[nodiscard]] QString GetShortString(int AIndex) const;
    [[nodiscard]] int CheckedCount();

    [[nodiscard]] quint32 Selected();
    void SetSelected(quint32 mask);
    // Checked item numbers among the first 256 items.
    [[nodiscard]] QSet<int> SelectedIndexes() const;
    void SetSelectedIndexes(const QSet<int> &indexes);

    [[nodiscard]] QString Caption() const { return m_fixedText; }
    void SetCaption(const QString &caption);
    [[nodiscard]] QString HintPrefix() const { return m_hintPrefix; }
    void SetHintPrefix(const QString &prefix);
    [[nodiscard]] int DefaultIndex() const { return m_defaultIndex; }
    void SetDefaultIndex(int index);
    [[nodiscard]] TColor ColorFocus() const { return m_colorFocus; }
    void SetColorFocus(TColor color);
    [[nodiscard]] TColor ColorNotFocus() const { return m_colorNotFocus; }
    void SetColorNotFocus(TColor color);

    // The text the closed box shows: Caption, else the summary.
    [[nodiscard]] QString DisplayText();

    void hidePopup() override;
    [[nodiscard]] QSize sizeHint() const override;

signals:
    void CheckClick();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] QList<bool> states() const;
    void applyStates(const QList<bool> &checked);
    void invalidateText();
    void calcText();
    void toggle(int index);

    TColor m_colorFocus = RGB(166, 202, 240);
    TColor m_colorNotFocus = 0xFF000018;  // clInfoBk
    int m_defaultIndex = -1;
    int m_checkedCount = 0;
    QString m_fixedText;
    QString m_hintPrefix;
    QString m_summary;
    bool m_calcText = true;
};

class TCheckGroupBox : public QGroupBox
{
    Q_OBJECT
public:
    explicit TCheckGroupBox(QWidget *parent = nullptr);

    [[nodiscard]] bool Checked() const { return isChecked(); }
    void SetCheckedState(bool checked) { setChecked(checked); }
    [[nodiscard]] QString Caption() const { return title(); }
    void SetCaption(const QString &caption);

signals:
    void CheckClick();
};

} // namespace kv
