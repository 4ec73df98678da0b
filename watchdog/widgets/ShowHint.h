#pragma once
// TfrmShowHint: a small window with a warning or information that stays until it is closed or,
// with a delay, closes by itself. One window is reused: a new hint replaces the text of the last.
#include "foundation/run/DialogService.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kv {

class TfrmShowHint : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmShowHint(QWidget *parent = nullptr);

    // Nothing for an empty AHint. APos (-1, -1) centres on the main form; Delay > 0 closes after
    // Delay seconds. Not modal.
    void Execute(QPoint APos, TMsgDlgType HintType, const QString &ATitle, const QString &AHint, int Delay);
    [[nodiscard]] const QString &Hint() const { return FHint; }

    QLabel *imgIcon;
    QLabel *stInfo;
    QPushButton *btClose;
    QTimer Timer;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fitToText();
    QString FHint;
};

// Creates the application's hint window when there is none yet, then Execute.
void ShowHintWindow(QPoint APos, TMsgDlgType HintType, const QString &ATitle, const QString &AHint, int Delay);
// The hint window, null before the first hint.
[[nodiscard]] TfrmShowHint *HintWindow();

} // namespace kv
