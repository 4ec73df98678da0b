#pragma once
// TSelectFromListDialog shows a list of strings from which the user picks one or several
// entries, and optionally lets the user add, change, remove, reorder and reset them, each new
// entry checked by the caller. SelectFromList creates, runs and frees it; callers below the
// toolkit ask through the dialog service (EntryDialog::SelectFromList).
#include "foundation/program/BuConsts.h"
#include "foundation/text/StringUtils.h"
#include "ui/widgets/ModalDialog.h"

#include <functional>

class QGroupBox;
class QLabel;
class QListWidget;

namespace kv {

class TNxButton;
class TSvgImageList;

enum TSelectOption : std::uint8_t { soPrompt, soEdit, soOrder, soMulti, soDelAll, soNoConfirm };
using TSelectOptions = EnumSet<TSelectOption>;
// Accepts (true) or refuses an added or changed entry.
using TCheckEntry = std::function<bool(const QString &AText)>;

class TSelectFromListDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TSelectFromListDialog(QWidget *parent = nullptr);

    // mrOk, mrYes (Prompt) or mrCancel. Unless cancelled: the entries converted by Convert, SList
    // := the entries with soEdit, AText := the chosen entry (with soMulti the selected ones joined
    // by "|"; empty without a current entry). Cancel leaves SList and AText unchanged.
    TModalResult Execute(QPoint APos, const QString &Titel, const QString &Desc, const QString &Hint,
                         TSelectOptions Options, int ACols, TTextChange Convert, const QString &Default,
                         QStringList &SList, QString &AText, bool ShowCancel, const TCheckEntry &CheckEntry);
    bool Select(QPoint APos, const QString &Titel, const QString &Desc, const QString &Hint,
                TSelectOptions Options, int ACols, TTextChange Convert, const QString &Default,
                QStringList &SList, QString &AText, bool ShowCancel, const TCheckEntry &CheckEntry);
    // Picking one entry of SList, with the Prompt button (mrYes) when Prompt: mrOk, mrYes or
    // mrCancel, AText as with Execute.
    TModalResult Select(QPoint APos, const QString &Titel, const QString &Desc, const QString &Hint, bool Prompt,
                        const QStringList &SList, QString &AText);
    // Picking one entry of ListText, split at ADel with the quote AQuote and sorted; ListText
    // becomes the sorted list's delimited text and AText (when given) the chosen entry. False
    // when cancelled, which leaves both unchanged.
    bool Select(QPoint APos, const QString &Titel, const QString &Desc, const QString &Hint, int ACols,
                const QString &Default, QString &ListText, QChar ADel, QChar AQuote, QString *AText = nullptr);
    // Shows SList for viewing only (OK, no Cancel).
    void Show(QPoint APos, const QString &Titel, const QString &Desc, const QString &Hint, int ACols,
              const QStringList &SList);
    // Sets the dialog up as Execute does, without showing it.
    void Prepare(const QString &Titel, const QString &Desc, const QString &Hint, TSelectOptions Options,
                 int ACols, const QString &Default, const QStringList &SList, const QString &AText,
                 bool ShowCancel, const TCheckEntry &CheckEntry);
    [[nodiscard]] QStringList Entries() const;

    void AddItem();
    void ChangeItem();
    void RemoveItems();
    void RemoveAll();
    void ResetToDefault();
    void MoveUp();
    void MoveDown();

    QWidget *paList;
    QLabel *lbDesc;
    QListWidget *lbxStringList;
    QWidget *paEdit;
    QGroupBox *gbxEdit;
    TNxButton *btnInsert;
    TNxButton *btnDelete;
    TNxButton *btnEdit;
    TNxButton *btnDefault;
    TNxButton *btnDelAll;
    QGroupBox *gbxMove;
    TNxButton *UpBtn;
    TNxButton *DownBtn;
    QLabel *lbHint;
    TNxButton *btnPrompt;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;
    bool FEdit = false;
    bool FNoConfirm = false;
    int dist = 5;
    QString DefDelimitedText;
    TCheckEntry FCheckEntry;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Asks for an entry at pos; false when cancelled or refused (with the error box).
    bool askEntry(QPoint pos, const QString &title, QString &text);
    bool confirm(const QString &question);
    void changeAt(QPoint pos);
    void itemDoubleClicked();
    void updateColumns();

    int m_cols = 1;
};

// The entries of a text split at Delim, fields enclosed in Quote (doubled inside), sorted without
// regard to case with such duplicates kept once; and such a list written back, quoting an entry
// that holds Delim, Quote or a blank.
[[nodiscard]] QStringList DelimitedTextToSortedList(const QString &Text, QChar Delim, QChar Quote);
[[nodiscard]] QString ListToDelimitedText(const QStringList &Items, QChar Delim, QChar Quote);

bool SelectFromList(QPoint APos, const QString &Titel, const QString &Desc, const QString &Hint,
                    TSelectOptions Options, int ACols, TTextChange Convert, const QString &Default,
                    QStringList &SList, QString &AText);

} // namespace kv
