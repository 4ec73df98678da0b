#pragma once
// TElideLabel: a one-line label that shows as much of its text as its width allows, cut at the
// end with "…", and the whole text as its hint while cut. It asks its layout for the width of the
// whole text but takes less without pushing its neighbours or the window wider.
#include <QLabel>

namespace kv {

class TElideLabel : public QLabel
{
    Q_OBJECT
public:
    explicit TElideLabel(QWidget *AParent = nullptr);
    // Hides QLabel::setText: text() is what is shown, FullText() what was set.
    void setText(const QString &AText);
    [[nodiscard]] const QString &FullText() const { return m_text; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *AEvent) override;
    void changeEvent(QEvent *AEvent) override;

private:
    void elide();

    QString m_text;
};

} // namespace kv
