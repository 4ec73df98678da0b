#pragma once
// TPhDirDialog ("Select directory to be backed up"): the path of a source folder typed, chosen in
// the folder browser or completed with a path placeholder. OK gives the field as it stands, its
// placeholders unexpanded; the browser starts at the field's folder with them expanded.
#include <QDialog>
#include <QPoint>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kv {

class TPhDirDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TPhDirDialog(QWidget *AParent = nullptr);
    // The hint line shows ACaption; without one it is hidden and the form shorter by its height.
    void Prepare(const QString &ACaption, const QString &ADir);
    [[nodiscard]] QString Dir() const;

    QLabel *laHint;
    QLineEdit *edFolder;
    QPushButton *btnSelect;
    QPushButton *PhPathBtn;

private:
    void selectDirectory();
    void insertPlaceholder();
};

// Creates the dialog at APos, runs it modally and frees it; True on OK with ADir the edited path.
bool ShowPhDirDialog(QPoint APos, const QString &ACaption, QString &ADir);

} // namespace kv
