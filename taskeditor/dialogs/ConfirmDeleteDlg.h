#pragma once
// TConfirmDeleteDialog ("Confirmation"): the warning before source files are deleted after a
// backup, with the two boxes for empty folders (bit 0 subfolders, bit 1 root folders).
#include <QDialog>
#include <QString>

class QCheckBox;
class QPushButton;

namespace kv {

class TConfirmDeleteDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TConfirmDeleteDialog(QWidget *AParent = nullptr);
    void Prepare(const QString &ATitle, int ADelDirs);
    [[nodiscard]] int DelDirs() const;

    QCheckBox *cbSubDirs;
    QCheckBox *cbRootDirs;
    QPushButton *YesBtn;
    QPushButton *NoBtn;
};

// True on Yes with ADelDirs exactly the two bits of the boxes; False leaves ADelDirs as it was.
bool ShowConfirmDeleteDialog(const QString &Titel, int &DelDirs);

} // namespace kv
