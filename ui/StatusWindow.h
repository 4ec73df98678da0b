#pragma once
// TStatusWindow: the small modeless window of steps that take a moment outside the progress
// window of a run (connecting to a server, reading a folder list, preparing a run, sending the
// mail report): one or two lines of text, a progress or running bar and an optional Cancel
// button that only sets Stopped. The caller polls Stopped and closes the window when it is done.
// GUI thread only.
#include <QFontMetrics>
#include <QPoint>
#include <QWidget>

class QLabel;

namespace kv {

class TNewProgressBar;
class TNxButton;
class TSvgImageList;

// Path shortening on a canvas: folders from the front of Text give way to "..." ("/a/b/c/f" →
// "/.../b/c/f" → "/.../c/f" → "/.../f" → ".../f") until it fits MaxWidth pixels. The last
// component is never cut, so the result may still be wider than MaxWidth.
[[nodiscard]] QString MinimizeName(const QString &Text, const QFontMetrics &Canvas, int MaxWidth);

class TStatusWindow : public QWidget
{
    Q_OBJECT
public:
    explicit TStatusWindow(QWidget *parent = nullptr);

    // Shows the window, or updates it when it is visible. AInterval (first show only): > 0 a
    // running bar moving every AInterval ms, < 0 a progress bar at 0 moved through SetProgress,
    // 0 no bar. APos as SetFormPosition takes it (DefaultPos, ScreenCenterPos or a corner).
    void ShowStatus(QPoint APos, const QString &Titel, const QString &Stat, bool AllowBreak, int AInterval);
    // The upper and the lower line, shortened to the bar's width.
    void SetStatus(const QString &AText);
    void SetInfo(const QString &AText);
    // Clamped to the bar's range.
    void SetProgress(int AValue);

    // Set by Cancel (or Esc); cleared by every ShowStatus.
    bool Stopped = false;

    QLabel *StatusLabel;
    QLabel *ProgLabel;
    TNewProgressBar *pbStatus;
    TNxButton *btnCancel;
    TSvgImageList *imlGlyphs;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    int scaled(int AValue) const;
    void centreCancelButton();

    int m_dpi = 96;
    bool m_screenWatched = false;
};

} // namespace kv
