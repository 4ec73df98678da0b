#pragma once
// TRestBakDialog ("Take security copies into account on restore"): which security copies of the
// backup and of its synchronisation a restore, verify or cleanup run takes into account, by
// folder prefix and file suffix, and the import of both from a backup task file.
#include "foundation/program/BuConsts.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kv {

class TRestBakDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TRestBakDialog(QWidget *AParent = nullptr);
    // ABuTask: the backup task of the run, where the import starts (may be empty). The records
    // change only on OK; the folder mode and counts never.
    bool Execute(TAction AAction, const QString &ATitle, TSecSettings &ABakSec, TSecSettings &ASyncSec,
                 const QString &ABuTask);
    // Fills the fields from a backup task file; false (reported, fields kept) when it is none.
    bool ImportTask(const QString &AFileName);

    QLabel *laHint = nullptr;
    QComboBox *cbBakDirs = nullptr;  // "Ignore" / "Include"
    QComboBox *cbBakFiles = nullptr;
    QComboBox *cbSyncDirs = nullptr;
    QComboBox *cbSyncFiles = nullptr;
    QLineEdit *edBakPrefix = nullptr;
    QLineEdit *edBakSuffix = nullptr;
    QLineEdit *edSyncPrefix = nullptr;
    QLineEdit *edSyncSuffix = nullptr;
    QPushButton *btnImport = nullptr;

protected:
    void keyPressEvent(QKeyEvent *AEvent) override;

private:
    void importClicked();
    QString m_buTask;
};

bool ShowRestBakDialog(TAction AAction, const QString &ATitle, TSecSettings &ABakSec, TSecSettings &ASyncSec,
                       const QString &ABuTask);

} // namespace kv
