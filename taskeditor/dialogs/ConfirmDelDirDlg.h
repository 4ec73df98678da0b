#pragma once
// TConfirmDelDirDialog ("Confirmation"): removing a source folder from the task, optionally with
// the files backed up from it. The result says which: 2 No; 6 remove and delete the backup (box
// ticked); 7 remove only (box ticked and unticked again); 1 remove only (box never touched).
#include <QDialog>
#include <QPoint>
#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kv {

class TConfirmDelDirDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TConfirmDelDirDialog(QWidget *AParent = nullptr);
    void Prepare(const QString &ASource, const QString &ABackup);

    QLabel *laSource;
    QLabel *laDest;
    QCheckBox *cbDelete;
    QPushButton *YesBtn;
    QPushButton *NoBtn;

protected:
    void resizeEvent(QResizeEvent *AEvent) override;

private:
    void fitPaths();

    QString m_source;
    QString m_backup;
    int m_yesResult = 1;
};

// Creates the dialog at APos, runs it modally and frees it; the result as above.
int ShowConfirmDelDirDialog(QPoint APos, const QString &SDir, const QString &DDir);

} // namespace kv
