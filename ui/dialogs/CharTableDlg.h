#pragma once
// TCharTableDialog: the 256 characters of codes 0 to 255 in a table of 16 x 16, from which one is
// chosen by a click, a double-click or its hex code. ShowCharTable creates, runs and frees it.
#include "ui/widgets/ModalDialog.h"

class QLineEdit;
class QLabel;
class QTableWidget;

namespace kv {

class TNxButton;
class TSvgImageList;

class TCharTableDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TCharTableDialog(QWidget *parent = nullptr);

    // Shows the characters in AFontName (the grid's own font when empty).
    void Prepare(const QString &AFontName);
    // The code of the selected cell; -1 without one.
    [[nodiscard]] int SelectedCode() const;
    // Selects the cell of code (0 .. 255).
    void SelectCode(int code);

    // The grid's rows and columns are the table's rows and columns 1 to 16; its headers show
    // the hex digits of the fixed row and column.
    QTableWidget *CharGrid;
    QLabel *lbValue;
    QLineEdit *leValue;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;
    QString DefFontName;
    QString GridFontName;

private:
    void valueEdited(const QString &text);
};

// The chosen character, or the character of code 0 when cancelled.
QChar ShowCharTable(QPoint APos, const QString &AFontName);

} // namespace kv
