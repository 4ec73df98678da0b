#pragma once
// TSelectDateDialog: a date chosen either as a fixed day or as a count of days, weeks, months or
// years back from now, with a preview of the day that count gives. "Delete old log files ..."
// asks with it.
#include "foundation/program/BuConsts.h"
#include "ui/widgets/ModalDialog.h"

#include <QDateTime>

#include <functional>

class QComboBox;
class QDateEdit;
class QLabel;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

namespace kv {

class TNxButton;
class TSvgImageList;

class TSelectDateDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TSelectDateDialog(QWidget *AParent = nullptr);

    // Shows the dialog at APos; on OK DateSel holds the choice (Auto unchanged) and the result is
    // true.
    bool Execute(QPoint APos, const QString &ATitle, TDateSelection &DateSel);
    // 0 the fixed page, else the relative page with unit AMode - 1.
    void SetMode(int AMode);
    // The clock of the preview (tests fix it).
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

    QRadioButton *rbFixed;
    QRadioButton *rbRelative;
    QStackedWidget *pcMode;
    QWidget *tsFixed;
    QWidget *tsRelative;
    QDateEdit *DateTimePicker;
    QSpinBox *reCount;
    QComboBox *cbTimeUnit;
    QLabel *laDate;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;

private:
    void showPreview();
    void unitChanged();
    TSvgImageList *imlGlyphs;
};

// Creates the dialog, runs it and frees it; true for OK.
bool ShowSelectDateDialog(QPoint APos, const QString &ATitle, TDateSelection &DateSel);

} // namespace kv
