#pragma once
// TAgeGroup, "Age of files": the age selection that restore and verify tasks share. Six kinds
// (all, before and since a date, older and newer than a number of days, weeks, months or years,
// only one date) stored as the age mode 0..11 of their task files.
#include <QDate>
#include <QGroupBox>

class QComboBox;
class QDateEdit;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

namespace kv {

class TAgeGroup : public QGroupBox
{
    Q_OBJECT
public:
    explicit TAgeGroup(QWidget *parent = nullptr);

    [[nodiscard]] int AgeMode() const { return m_ageMode; }
    // Checks the kind's button, shows the date or the period with its unit, or neither for "All".
    void SetAgeMode(int AMode);
    [[nodiscard]] int TimeCount() const;
    void SetTimeCount(int ACount);
    [[nodiscard]] QDate Date() const;
    void SetDate(const QDate &ADate);
    // The latest date the picker offers.
    void SetMaximumDate(const QDate &ADate);

    QRadioButton *rbAll;
    QRadioButton *rbOlder;
    QRadioButton *rbNewer;
    QRadioButton *rbBefore;
    QRadioButton *rbSince;
    QRadioButton *rbDate;
    QStackedWidget *pcDate;
    QSpinBox *reCount;
    QComboBox *cbTimeUnits;
    QDateEdit *dpDate;

signals:
    // The user changed the selection.
    void Changed();

private:
    int m_ageMode = 0;
};

} // namespace kv
