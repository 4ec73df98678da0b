#pragma once
// TShowStringListDialog shows a list of strings: modally with a status line and a Close button,
// or modelessly at a corner of the screen while a run adds lines to it. One shared window serves
// every call; it lives from the first call to the end of the program.
#include "ui/widgets/ModalDialog.h"

class QLabel;
class QListWidget;

namespace kv {

class TNxButton;
class TSvgImageList;

enum TStatusListPos { spCenter, spTopLeft, spTopRight, spBottomLeft, spBottomRight };

class TShowStringListDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TShowStringListDialog(QWidget *parent = nullptr);

    void Execute(QPoint APos, const QString &Titel, const QString &Desc, const QString &Status,
                 const QStringList &StrList);
    void Execute(QPoint APos, const QString &Titel, const QString &Desc, const QStringList &StrList);
    // Sets the modal display up, without showing it.
    void Prepare(const QString &Titel, const QString &Desc, const QString &Status,
                 const QStringList &StrList);
    // Shows an empty list without status and Close button at APos, without modality.
    void ShowList(TStatusListPos APos, const QString &Titel, const QString &Desc);
    void AddListItem(const QString &s);
    void CloseLIst();

    QWidget *paTop;
    QLabel *laDesc;
    QWidget *paCenter;
    QListWidget *lbStrings;
    QWidget *paBottom;
    QLabel *laStatus;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    // The status list's corner on the screen, by its frame: the title bar stays on the screen.
    void placeStatusList();
    TStatusListPos m_statusPos{};
};

void ShowStringListDialog(QPoint APos, const QString &Titel, const QString &Desc, const QString &Status,
                          const QStringList &StrList);
void ShowStatusList(TStatusListPos APos, const QString &Titel, const QString &Desc);
// Nothing happens before the first ShowStatusList or ShowStringListDialog.
void AddStatusListItem(const QString &s);
void CloseStatusList();
// The shared window; null before the first call.
[[nodiscard]] TShowStringListDialog *StatusListDialog();

} // namespace kv
