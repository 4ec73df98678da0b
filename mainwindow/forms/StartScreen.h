#pragma once
// TStartScreen, the frameless splash window shown while Kelvex starts: the logo first, the
// version, copyright and hint lines 100 ms later. The program creates it unless the splash is
// switched off and closes it once the start has decided what to do.
#include <QWidget>

#include <memory>

class QTimer;

namespace Ui {
class TStartScreen;
}

namespace kv {

class TStartScreen : public QWidget
{
    Q_OBJECT
public:
    explicit TStartScreen(QWidget *AParent = nullptr);
    ~TStartScreen() override;

    // Sets the three lines and shows the window (not modal).
    void ShowMsg(const QString &AVersion, const QString &ACopyRight, const QString &AHint);

protected:
    void showEvent(QShowEvent *AEvent) override;

private:
    std::unique_ptr<Ui::TStartScreen> ui;
    QTimer *m_timer;
};

// "Starting batch processing" for a batch run, else "Starting Kelvane".
[[nodiscard]] QString StartHintText(bool ABatch);

} // namespace kv
