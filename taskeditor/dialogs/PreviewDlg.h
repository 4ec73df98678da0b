#pragma once
// TShowFilePreview ("Backup selection preview"): the entries of a selection preview in a virtual
// table (only the shown rows are ever asked for), the choice of folders shown, and a search over
// the shown lines. The position and size live in section "Preview" of the program ini file.
#include "taskeditor/model/PreviewIndex.h"

#include <QAbstractTableModel>
#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;

namespace kv {

// The shown lines of a preview as table rows: name, time, size.
class TPreviewModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TPreviewModel(QObject *AParent = nullptr) : QAbstractTableModel(AParent) {}
    void SetLines(const std::vector<TPreviewLine> *ALines, bool AExclude, bool AShowCrTm);
    void SetIndex(QList<int> AIndex);
    [[nodiscard]] const QList<int> &Index() const { return m_index; }

    int rowCount(const QModelIndex &AParent = {}) const override;
    int columnCount(const QModelIndex &AParent = {}) const override;
    QVariant data(const QModelIndex &AIndex, int ARole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;

private:
    const std::vector<TPreviewLine> *m_lines = nullptr;
    QList<int> m_index;
    bool m_exclude = false;
    bool m_showCrTm = false;
};

class TShowFilePreview : public QDialog
{
    Q_OBJECT
public:
    explicit TShowFilePreview(QWidget *AParent = nullptr);
    ~TShowFilePreview() override;
    // Only the first call with a name counts: the geometry of section "Preview" is applied.
    void Init(const QString &AIniName);
    // Fills the form; Exec shows it modally.
    void Prepare(const QString &ATitle, const QString &ABase, const QString &AHint, TPreviewOptions AOptions,
                 const std::vector<TPreviewLine> &AFL);
    void Execute(const QString &ATitle, const QString &ABase, const QString &AHint, TPreviewOptions AOptions,
                 const std::vector<TPreviewLine> &AFL);

    QLabel *laBase;
    QGroupBox *rgDirs;
    QRadioButton *rbAll;
    QRadioButton *rbSelected;
    QRadioButton *rbNotEmpty;
    QTableView *lvFiles;
    QLineEdit *edSearch;
    QPushButton *btFind;
    QPushButton *btFindNext;
    QLabel *laHint;
    QPushButton *bbClose;
    TPreviewModel *Model;

private:
    void rebuild(bool AScroll);
    void find(bool ANext);

    QString m_iniName;
    QButtonGroup *m_dirChoice;
    const std::vector<TPreviewLine> *m_lines = nullptr;
    int m_findIndex = 0;
};

// Creates the form, reads its geometry from the program ini file, shows the list modally and
// frees it (the geometry is written then).
void ShowFilePreviewDialog(const QString &ATitle, const QString &ABase, const QString &AHint, TPreviewOptions AOptions,
                           const std::vector<TPreviewLine> &AFL);

} // namespace kv
