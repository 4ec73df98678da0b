#pragma once
// TZeigFortschritt, the progress window of the backup, restore, verify and cleanup runs, and the
// services of the program shell that it uses (TMainFormServices).
//
// The window is a view of a run's progress cache (a TRunUi, see foundation/run/RunInterfaces.h): the
// run writes the cache from its own thread, the window reads a snapshot every 100 ms (and on
// UpdateView) and copies it to its controls. The window never calls a run: its buttons only set
// the run's TRunControl flags (pause and resume, cancel of this task or of all tasks, stop
// waiting for a program before or after the run) and ask the program shell to minimise.
// The end-of-run display (BeginStatus) runs in the GUI thread's ordinary event loop and reports
// its result through a callback, so a run in another thread waits without any nested loop;
// ShowStatus is the blocking form for callers in the GUI thread. GUI thread only.
//
// Linux meaning: the taskbar-button progress has no counterpart (the default services do
// nothing); the application title is QGuiApplication's display name, which desktops show behind
// the window titles; "topmost" is raising the window.
#include "foundation/run/RunInterfaces.h"
#include "ui/widgets/StyleUtils.h"

#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QRadioButton;

namespace kv {

class TNewProgressBar;
class TNxButton;
class TSvgImageList;

// What the progress window takes from the program shell's main window. The defaults are what a
// program without a main window has; the shell overrides what it keeps.
class TMainFormServices
{
public:
    virtual ~TMainFormServices() = default;
    // Progress state of the taskbar button (0 none, 1 indeterminate, 2 normal, 8 paused) and its
    // value. No Linux counterpart: nothing happens while CanUseTaskbarButton is false.
    virtual void SetTaskBarState(int /*State*/) {}
    virtual void UpdateTaskBar(quint32 /*Position*/, quint32 /*MaxValue*/) {}
    [[nodiscard]] virtual bool CanUseTaskbarButton() const { return false; }
    // Number of this process among the children of a parallel run ("xinst"); 0 otherwise.
    [[nodiscard]] virtual int KvInstance() const { return 0; }
    // A backup at the end of the session is pending: Cancel is ignored during backups.
    [[nodiscard]] virtual bool IdleBackup() const { return false; }
    // False with the start option "nosound".
    [[nodiscard]] virtual bool SoundOn() const { return true; }
    // Seconds the end display counts down after the user chose an after-run action in a run
    // whose task had none ("wait" option, else the view setting); -1 before start-up set it.
    [[nodiscard]] virtual int StatusWaitTime() const { return -1; }
    // The Minimise button: the main window minimises the application (every top-level window).
    virtual void MinimizeApplication();
};

// How the end-of-run display waits.
struct TStatusWait {
    bool Display = false;   // the end display is shown (else the window is left unchanged)
    bool CountDown = false; // it closes itself after Seconds; else it waits for the user
    int Seconds = 0;
};
// The wait rules: Wait < 0 shows nothing for psOK, psWarning or exactly -1, else waits for the
// user; 0 waits for the user; bit 0x1000 waits for the user on psCancel and psError; otherwise
// counts down Wait and 0xFFF seconds.
[[nodiscard]] TStatusWait StatusWaitRule(TResultStatus Mode, int Wait);
// The wait after the user chose an after-run action (AActionIndex > 0 in the visible action
// group) in a run whose task had none (ASelAction 0): AStatusWaitTime, unless the run was
// cancelled or Wait is negative.
[[nodiscard]] int EndDisplayWait(TResultStatus Mode, int Wait, bool AActionVisible, int AActionIndex, int ASelAction,
                                 int AStatusWaitTime);
// The answer of the end display: mrRepeat with "Repeat", else mrRunCanceled for psCancel, else
// the action's result; ShowLog when "Log" was pressed.
[[nodiscard]] TStatusAnswer EndDisplayResult(TResultStatus Mode, bool ARepeat, int AActionIndex,
                                             bool AShowLog);
// Top-left corner of parallel child run AInstance (1, 2, ...): columns of as many windows as fit
// the work area's height, 10 pixels apart.
[[nodiscard]] QPoint TiledPosition(int AInstance, const QRect &AWorkArea, QSize AWindowSize);
// A stored corner moved back into the work area: past the right or bottom edge it goes 50 pixels
// inside it, then at or before the left or top edge 50 pixels inside that one.
[[nodiscard]] QPoint PlaceInWorkArea(QPoint ACorner, QSize AClientSize, const QRect &AWorkArea);
// The current item shortened for its line: path shortening first, then the front of the text
// in steps of three characters (while more than 9 are left) behind "...".
[[nodiscard]] QString ShortenPrompt(const QString &Text, const QFontMetrics &Canvas, int MaxWidth);

class TZeigFortschritt : public QWidget
{
    Q_OBJECT
public:
    // AServices may be null (a program without main window); it must outlive the window.
    explicit TZeigFortschritt(TMainFormServices *AServices = nullptr, QWidget *parent = nullptr);
    ~TZeigFortschritt() override;

    // The progress cache the window shows (not owned); null shows an empty display.
    void SetSource(TRunUi *ASource);
    [[nodiscard]] TRunUi *Source() const { return m_source; }

    // Opens the display for one run. CfHandle receives the buttons' requests (null: none; the
    // cancel question is still asked and Stopped set). Desc labels the destination line (":" is
    // appended); Quiet prepares everything without showing the window; Swapped makes status
    // line 2 the primary one (kept by the source's cache).
    void ShowProgress(TRunControl *CfHandle, const QString &Task, const QString &Desc, const QString &Dest,
                      TProgressOptions AOptions, int SelectedAction, bool Quiet, bool Swapped);
    // Copies the source's cache to the controls at once.
    void UpdateView();
    // The end-of-run display: the final texts (the source's cache must already hold the end
    // state), the mode's look, then the wait (see StatusWaitRule). AFinished receives the answer
    // (EndDisplayResult) when the display closes, or at once when there is no display.
    void BeginStatus(TResultStatus Mode, const QString &Hinweis, const QString &AStatus1,
                     const QString &AStatus2, TColor AColor, int Wait,
                     std::function<void(TStatusAnswer)> AFinished);
    // BeginStatus, waiting in a local event loop until the display closes.
    TStatusAnswer ShowStatus(TResultStatus Mode, const QString &Hinweis, const QString &AStatus1,
                             const QString &AStatus2, TColor AColor, int Wait);
    // Ends a display without end display; returns the selected after-run action's result. It
    // neither shows nor closes the window.
    TModalResult Terminate();
    // Ends the wait of a running end display (unless AutoUpdate is set).
    void CloseStatus();

    void WriteVersion(const QString &AVersion, const QString &AUser);
    // ShowOnTop with the matching window style (stays on top or normal); set by the shell.
    void SetShowOnTop(bool AOnTop);
    void SetTitel(const QString &AText);
    void SetDescription(const QString &AText);
    [[nodiscard]] QString TaskDescription() const { return TaskDesc; }
    // The source's lock: 0 free, 1 a question of the run is open, 2 a program before or after.
    [[nodiscard]] int LockStatus() const;
    // Item of the action group (0 none .. 4 hibernate); readable from any thread.
    [[nodiscard]] int ActionIndex() const { return m_actionIndex.load(); }
    void SetActionIndex(int AIndex);
    // Seconds left in the count-down; whether the end display waits.
    [[nodiscard]] int CloseCountLeft() const { return CloseCount; }
    [[nodiscard]] bool Waiting() const { return m_waiting; }
    [[nodiscard]] bool CountingDown() const { return tmWait.isActive(); }

    // Placement: section "StatusWindow" of the program ini file.
    void LoadFromIni(const QString &AIniName);
    void SaveToIni();
    void ResetPosition();
    void ResetSize();
    void ScaleComponents(int OldDPI, int NewDPI);
    [[nodiscard]] QPoint StoredPosition(bool AMultiMonitor) const;

    // Read or written by the runs and the program shell.
    bool Stopped = false;
    bool Paused = false;
    bool IsActive = false;
    bool Minimized = false;
    bool AutoUpdate = false;
    bool ShowOnTop = false;

    QWidget *pnProgress;
    QLabel *laDesc;
    QLabel *ZielLabel;
    QLabel *FileLabel;
    QLabel *ActionLabel;
    QLabel *SpeedLabel;
    QLabel *HinweisLabel;
    TNewProgressBar *EinzelBalken;
    QLabel *FilePercentLabel;
    QLabel *TotalLabel;
    QLabel *StatusLabel1;
    QLabel *StatusLabel2;
    QCheckBox *cbRepeat;
    QLabel *TotalPercentLabel;
    TNewProgressBar *GesamtBalken;
    QGroupBox *rgAction;
    QList<QRadioButton *> rgActionItems;
    QWidget *pnButton;
    TNxButton *Button;
    TNxButton *ViewLog;
    TNxButton *MinimizeBtn;
    TNxButton *PauseBtn;
    QLabel *VersionLabel;
    QLabel *UserLabel;
    QTimer tmUpdate;
    QTimer tmWait;
    TSvgImageList *imlGlyphs;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int ScaleValue(int N) const;
    int CalcClientHeight() const;
    void ResetValues();
    void FormShow();
    void FormClose();
    void layoutControls();
    void applySnapshot(const TProgressSnapshot &AState);
    void setButtonIsCancel(bool ACancel);
    void updateTimerTick();
    void countDownTick();
    void ButtonClick();
    void PauseBtnClick();
    void MinimizeBtnClick();
    void ViewLogClick();
    void endWait();
    void setApplicationTitle(const QString &ATitle);
    void setStatusColor(TColor AColor);
    TMainFormServices &services() const;

    TMainFormServices *m_services;
    TMainFormServices m_defaultServices;
    TRunUi *m_source = nullptr;
    TRunControl *FHandle = nullptr;
    QString FIniName;
    QString ATitel;
    QString TaskDesc;
    int DefWidth = 0;
    int UsrWidth = 0;
    int WDiff = 0;
    int ActHeight = 0;
    int ActWidth = 0;
    int Top1 = 0, Left1 = 0, Top2 = 0, Left2 = 0;
    int SelAction = 0;
    int CloseCount = 0;
    bool IsBackup = false;
    bool IsAutoTask = false;
    bool ShowLog = false;
    bool m_isCancelButton = true;
    bool m_waiting = false;
    bool m_closingForEnd = false;
    TResultStatus m_endMode = psOK;
    std::function<void(TStatusAnswer)> m_finished;
    std::atomic<int> m_actionIndex{0};
    int m_actionColumns = 0;
    int m_dpi = 96;
    bool m_screenWatched = false;
    std::uint64_t m_shownSerial = 0;
    QString m_shownDestination;
    QString m_lastActionText;
};

} // namespace kv
