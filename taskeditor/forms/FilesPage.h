#pragma once
// The page "Files" of a source folder: the file-name filter button, the attribute boxes, the size
// limits and the time slot with the copy buttons. What a click means is decided by the selection
// rules (model/SelectionTabs); the page copies the folder's selection in and writes the user's
// changes back, and tells the form when the folder has to be counted again.
#include "backup/task/ExtensionList.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;

namespace kv {

class TFilesPage : public QWidget
{
    Q_OBJECT
public:
    explicit TFilesPage(QWidget *AParent = nullptr);

    // Shows ADir, entry AIndex of the list (nullptr: the page is disabled); APrev is the entry
    // before it (the copy buttons take from it). Filling never reports a change.
    void ShowDir(TExtensionList *ADir, int AIndex, const TExtensionList *APrev);
    [[nodiscard]] TExtensionList *Dir() const { return m_dir; }

    // The text after "Since last backup" (the task's last run).
    std::function<QString()> LastBackupText = [] { return QString(); };
    // "Settings"/"Files" of the file-name filter; the page shows the filter again afterwards.
    std::function<void()> EditNameFilter;

signals:
    // The selection of the folder shown changed: its list text, the task state, a recount.
    void Changed();

private:
    QGroupBox *buildFilterGroup();
    QGroupBox *buildAttrGroup();
    QGroupBox *buildSizeGroup();
    QGroupBox *buildTimeGroup();
    void attrClicked(TAttrMode TAttributes::*AField, bool AOnlyBox, bool AChecked);
    void sizeModeClicked(TSizeMode AMode);
    void sizeEditDone();
    bool readSizes(TSizeMode AMode);
    void arrangeSizeEdits(TSizeMode AMode);
    [[nodiscard]] TSizeMode checkedSizeMode() const;
    void arrangeTimeSlot();
    void timeSlotChosen(int AMode);
    bool applyTimeSlot();
    void fromChanged();
    void toChanged();
    void copyTimeSlot();
    void copyNameFilter();
    void showAttributes();
    void showFilterText();
    void changed();

    TExtensionList *m_dir = nullptr;
    const TExtensionList *m_prev = nullptr;
    int m_index = -1;
    bool m_filling = false;

    QPushButton *m_filterBtn = nullptr;
    QLabel *m_filterText = nullptr;
    QToolButton *m_copyFilterBtn = nullptr;
    QCheckBox *m_only[4] = {};
    QCheckBox *m_not[4] = {};
    QGroupBox *m_sizeGroup = nullptr;
    QGridLayout *m_sizeGrid = nullptr;
    QRadioButton *m_sizeRb[4] = {};
    QLineEdit *m_edMin = nullptr;
    QLineEdit *m_edMax = nullptr;
    QLabel *m_laAnd = nullptr;
    QComboBox *m_timeSlot = nullptr;
    QGroupBox *m_timeSelect = nullptr;
    QRadioButton *m_timeRef[3] = {};
    QLabel *m_laFrom = nullptr;
    QLabel *m_laTo = nullptr;
    QDateTimeEdit *m_fromDate = nullptr;
    QDateTimeEdit *m_toDate = nullptr;
    QSpinBox *m_edDays = nullptr;
    QLabel *m_laDays = nullptr;
    QLabel *m_laLastBackup = nullptr;
    QToolButton *m_applyBtn = nullptr;
    QToolButton *m_copyTimeBtn = nullptr;
};

} // namespace kv
