#pragma once
// TStartScreen: the borderless screen shown for a few seconds while the watchdog goes to the
// tray after an unattended start.
#include <QWidget>

class QLabel;

namespace kv {

class TStartScreen : public QWidget
{
    Q_OBJECT
public:
    explicit TStartScreen(QWidget *parent = nullptr);

    // lblVers := VersInfo; shows the screen centred on the primary monitor (not modal).
    void ShowMsg(const QString &VersInfo);

    QLabel *Image;
    QLabel *lblVers;
};

} // namespace kv
