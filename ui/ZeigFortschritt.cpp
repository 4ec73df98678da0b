/*
 * Shows a run's progress from snapshots of a TRunUi and, in the same window, its end result with
 * an optional countdown, repeat and follow-up action. ShowProgress resets the window and starts
 * tmUpdate, whose ticks copy each changed snapshot into labels and bars. BeginStatus turns the
 * window into the end display, and endWait is where Done, Log, the countdown, CloseStatus and the
 * user's closing meet to pass a TStatusAnswer to the callback. m_isCancelButton tells which phase
 * the main button serves, m_waiting whether an end display is pending. Position and width go to an
 * ini file between sessions.
 */
#include "ui/ZeigFortschritt.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/run/ConsoleRunUi.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/GnuGetText.h"
#include "foundation/text/StringUtils.h"
#include "ui/Prgrss.h"
#include "ui/StatusWindow.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/ImageLoader.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/SvgImageList.h"
#include "ui/widgets/TextContrast.h"
#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QWindow>

#include <cmath>
#include <utility>

namespace kv {

namespace {

// Sizes at 96 dpi. The button panel is one and a half button heights, 34 * 15 / 10 = 51, so the
// window with the action group is 136 + 44 + 51 = 231 high.
constexpr int designClientWidth = 571;
constexpr int designProgressHeight = 136;
constexpr int designActionHeight = 44;
constexpr int designButtonHeight = 34;

// Glyph indexes of imlGlyphs.
enum { giCancel, giWarning, giOk, giContinue, giPause, giLog, giMinimize };

// The form's own drawings of the icons that the designed set lacks; an icon set of the same
// names replaces them.
const char *const continueSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M7 4.5v15l12-7.5z" fill="#2e9d3a" stroke="#1f6e28" stroke-width="1.2" stroke-linejoin="round"/></svg>)";
const char *const pauseSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="5.5" y="4.5" width="4.5" height="15" rx="1" fill="#3f7ccf"/><rect x="14" y="4.5" width="4.5" height="15" rx="1" fill="#3f7ccf"/></svg>)";
const char *const logSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M5 2.5h10l4 4v15H5z" fill="#fff" stroke="#5a6b80" stroke-width="1.3" stroke-linejoin="round"/><path d="M8 10h8M8 13.5h8M8 17h5" stroke="#3f7ccf" stroke-width="1.5" stroke-linecap="round"/></svg>)";
const char *const minimizeSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 4v11M6.5 10l5.5 5.5 5.5-5.5" fill="none" stroke="#3f7ccf" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/><path d="M5 20h14" stroke="#5a6b80" stroke-width="2.4" stroke-linecap="round"/></svg>)";

// Rounds to the nearest integer where plain division would cut off: 571 * 120 / 96 = 713.75 gives
// 714. The product is formed in double, so it cannot overflow an int. A zero denominator gives -1.
int mulDiv(int value, int numerator, int denominator)
{
    return denominator == 0 ? -1 : int(std::lround(double(value) * numerator / denominator));
}

QLabel *makeLabel(QWidget *parent, const char *name, bool bold = false, bool translate = false)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    // Labels of one line share their top edge, whatever their height.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    // Names, paths and numbers: never translated as texts of the form.
    if (!translate)
        label->setProperty("kvNoTranslate", true);
    return label;
}

// A label that is as wide as its text, at (x, y).
void placeAutoSize(QLabel *label, int x, int y)
{
    label->adjustSize();
    label->move(x, y);
}

// A label whose text ends at right.
void placeRightAligned(QLabel *label, int right, int y)
{
    // The left edge comes from the width, so the label must first shrink or grow to its text:
    // right 500 and width 80 give x 420.
    label->adjustSize();
    label->move(right - label->width(), y);
}

} // namespace

void TMainFormServices::MinimizeApplication()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible())
            window->showMinimized();
}

// Turns the number Wait into a rule. -1 shows nothing; other negative values show the end display
// only when the result is neither psOK nor psWarning, and then without a countdown. 0 waits for
// the user. A positive value holds the seconds in its lower 12 bits and a flag in bit 0x1000.
TStatusWait StatusWaitRule(TResultStatus Mode, int Wait)
{
    if (Wait < 0) {
        if (Mode == psOK || Mode == psWarning || Wait == -1)
            return {};
        return {true, false, 0};
    }
    if (Wait == 0)
        return {true, false, 0};
    // The flag keeps a cancelled or failed run on screen: 0x100A counts down 10 seconds after psOK
    // but waits for the user after psError.
    if ((Wait & 0x1000) && (Mode == psCancel || Mode == psError))
        return {true, false, 0};
    return {true, true, Wait & 0xFFF};
}

// Replaces Wait only if the user picked an action in the visible group, the task itself had none
// and the run was not cancelled. A negative Wait passes through, so a run that is to end without a
// display still does.
int EndDisplayWait(TResultStatus Mode, int Wait, bool AActionVisible, int AActionIndex, int ASelAction,
                   int AStatusWaitTime)
{
    if (Mode != psCancel && Wait >= 0 && AActionVisible && AActionIndex > 0 && ASelAction == 0)
        return AStatusWaitTime;
    return Wait;
}

// Repeat outranks the chosen action. A cancelled run answers mrRunCanceled, so a chosen shutdown,
// for example, is not passed on.
TStatusAnswer EndDisplayResult(TResultStatus Mode, bool ARepeat, int AActionIndex, bool AShowLog)
{
    if (ARepeat)
        return {mrRepeat, AShowLog};
    return {Mode == psCancel ? mrRunCanceled : ActionToModalResult(AActionIndex), AShowLog};
}

// Fills columns from top to bottom; AInstance counts from 1. With a work area 1040 high and a 571
// x 231 window, 1040 / 241 = 4 windows fit a column, so instance 6 has i = 5, column 1, row 1 and
// lands at (591, 251). The lower bound of 1 prevents a division by zero when the window is taller
// than the area.
QPoint TiledPosition(int AInstance, const QRect &AWorkArea, QSize AWindowSize)
{
    const int perColumn = std::max(1, AWorkArea.height() / (AWindowSize.height() + 10));
    const int i = AInstance - 1;
    const int column = i / perColumn;
    const int row = i % perColumn;
    return {10 + column * (AWindowSize.width() + 10), 10 + row * (AWindowSize.height() + 10)};
}

// Moves the corner only on the axis where the window would leave the area. Width 571 at x 1500 on
// an area 1920 wide ends at 2071, so left becomes 1920 - 571 - 50 = 1299. The left and top tests
// come second, so for a window larger than the area the upper left corner wins.
QPoint PlaceInWorkArea(QPoint ACorner, QSize AClientSize, const QRect &AWorkArea)
{
    int left = ACorner.x();
    int top = ACorner.y();
    const int right = AWorkArea.x() + AWorkArea.width();
    const int bottom = AWorkArea.y() + AWorkArea.height();
    if (left + AClientSize.width() > right)
        left = right - AClientSize.width() - 50;
    if (left <= AWorkArea.x())
        left = AWorkArea.x() + 50;
    if (top + AClientSize.height() > bottom)
        top = bottom - AClientSize.height() - 50;
    if (top <= AWorkArea.y())
        top = AWorkArea.y() + 50;
    return {left, top};
}

// Folders give way first. Only when the last component alone is still too wide are characters
// dropped from its front, so that the end of the name stays readable.
QString ShortenPrompt(const QString &Text, const QFontMetrics &Canvas, int MaxWidth)
{
    QString result = MinimizeName(Text, Canvas, MaxWidth);
    if (Canvas.horizontalAdvance(result) <= MaxWidth)
        return result;
    // After folders were cut this takes off their leading dots; the return line puts them back.
    result.remove(0, 3);
    // Goes in steps of three and stops at nine characters or fewer, so a very narrow space still
    // shows some of the name.
    while (result.size() > 9 && Canvas.horizontalAdvance(result) >= MaxWidth)
        result.remove(0, 3);
    return QStringLiteral("...") + result;
}

// ---- The window --------------------------------------------------------------------------------

TZeigFortschritt::TZeigFortschritt(TMainFormServices *AServices, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint),
      pnProgress(new QWidget(this)),
      laDesc(makeLabel(pnProgress, "laDesc", true)),
      ZielLabel(makeLabel(pnProgress, "ZielLabel")),
      FileLabel(makeLabel(pnProgress, "FileLabel", true)),
      ActionLabel(makeLabel(pnProgress, "ActionLabel", true)),
      SpeedLabel(makeLabel(pnProgress, "SpeedLabel")),
      HinweisLabel(makeLabel(pnProgress, "HinweisLabel")),
      EinzelBalken(new TNewProgressBar(pnProgress)),
      FilePercentLabel(makeLabel(pnProgress, "FilePercentLabel")),
      TotalLabel(makeLabel(pnProgress, "TotalLabel", true)),
      StatusLabel1(makeLabel(pnProgress, "StatusLabel1")),
      StatusLabel2(makeLabel(pnProgress, "StatusLabel2")),
      cbRepeat(new QCheckBox(pnProgress)),
      TotalPercentLabel(makeLabel(pnProgress, "TotalPercentLabel")),
      GesamtBalken(new TNewProgressBar(pnProgress)),
      rgAction(new QGroupBox(this)),
      pnButton(new QWidget(this)),
      Button(new TNxButton(pnButton)),
      ViewLog(new TNxButton(pnButton)),
      MinimizeBtn(new TNxButton(pnButton)),
      PauseBtn(new TNxButton(pnButton)),
      VersionLabel(makeLabel(pnButton, "VersionLabel")),
      UserLabel(makeLabel(pnButton, "UserLabel")),
      imlGlyphs(new TSvgImageList(this, QSize(24, 24))),
      m_services(AServices)
{
    // The object names are set before TranslateComponent runs at the end of the constructor.
    setObjectName(QStringLiteral("TZeigFortschritt"));
    pnProgress->setObjectName(QStringLiteral("pnProgress"));
    pnButton->setObjectName(QStringLiteral("pnButton"));
    EinzelBalken->setObjectName(QStringLiteral("EinzelBalken"));
    GesamtBalken->setObjectName(QStringLiteral("GesamtBalken"));
    cbRepeat->setObjectName(QStringLiteral("cbRepeat"));
    cbRepeat->setText(QStringLiteral("Repeat"));
    rgAction->setObjectName(QStringLiteral("rgAction"));
    rgAction->setTitle(QStringLiteral("Subsequent action"));
    Button->setObjectName(QStringLiteral("Button"));
    ViewLog->setObjectName(QStringLiteral("ViewLog"));
    MinimizeBtn->setObjectName(QStringLiteral("MinimizeBtn"));
    PauseBtn->setObjectName(QStringLiteral("PauseBtn"));
    // A window that shows up during a run must not take the focus from what the user is doing.
    setAttribute(Qt::WA_ShowWithoutActivating);

    auto *actionGrid = new QGridLayout(rgAction);
    actionGrid->setContentsMargins(8, 2, 8, 4);
    // The position in this list is the action index that SetActionIndex takes and
    // ActionToModalResult receives; 0 means no action.
    const char *const actions[] = {"None", "Shutdown", "Logoff", "Standby", "Hibernate"};
    for (int i = 0; i < 5; ++i) {
        auto *item = new QRadioButton(QLatin1String(actions[i]), rgAction);
        item->setObjectName(QStringLiteral("rgAction%1").arg(i));
        rgActionItems.append(item);
        // A change of choice toggles two buttons; only the one switched on stores its index. The
        // connection is made before the first item is checked below, so that check already stores
        // 0.
        connect(item, &QRadioButton::toggled, this, [this, i](bool on) {
            if (on)
                m_actionIndex.store(i);
        });
    }
    rgActionItems.first()->setChecked(true);

    // Step 1 of the creation: glyphs, the application title, tab stops.
    AddDesignedIcons(*imlGlyphs, {QStringLiteral("cancel"), QStringLiteral("warning"), QStringLiteral("ok")});
    // These four follow cancel, warning and ok, so the order must match the gi constants:
    // giContinue is 3 and giMinimize is 6.
    imlGlyphs->add(QStringLiteral("b-right"), continueSvg);
    imlGlyphs->add(QStringLiteral("b-pause"), pauseSvg);
    imlGlyphs->add(QStringLiteral("doc-view"), logSvg);
    imlGlyphs->add(QStringLiteral("b-down"), minimizeSvg);
    LoadDefaultSvgIcons({imlGlyphs});
    ATitel = QGuiApplication::applicationDisplayName();
    // With a screen reader the keyboard reaches the information fields.
    SetReadOnlyTabStops(this, ScreenReaderActive);

    for (TNxButton *button : {Button, ViewLog, MinimizeBtn, PauseBtn}) {
        button->SetImages(imlGlyphs);
        button->SetLayout(blGlyphLeft);
    }
    ViewLog->setText(QStringLiteral("Log"));
    ViewLog->SetImageIndex(giLog);
    PauseBtn->SetImageIndex(giPause);
    PauseBtn->setToolTip(QStringLiteral("Pause"));
    MinimizeBtn->SetImageIndex(giMinimize);
    MinimizeBtn->setToolTip(QStringLiteral("Minimize"));
    for (TNxButton *button : {MinimizeBtn, PauseBtn})
        button->SetLayout(blGlyphTop);

    // tmUpdate polls the source ten times a second; tmWait gives one countdown step per second.
    // Neither runs until ShowProgress or BeginStatus starts it.
    tmUpdate.setInterval(100);
    tmWait.setInterval(1000);
    connect(&tmUpdate, &QTimer::timeout, this, &TZeigFortschritt::updateTimerTick);
    connect(&tmWait, &QTimer::timeout, this, &TZeigFortschritt::countDownTick);
    connect(Button, &QPushButton::clicked, this, &TZeigFortschritt::ButtonClick);
    connect(PauseBtn, &QPushButton::clicked, this, &TZeigFortschritt::PauseBtnClick);
    connect(MinimizeBtn, &QPushButton::clicked, this, &TZeigFortschritt::MinimizeBtnClick);
    connect(ViewLog, &QPushButton::clicked, this, &TZeigFortschritt::ViewLogClick);

    // Step 2: the state of an idle window.
    EinzelBalken->SetStyle(npsNormal);
    ViewLog->hide();
    cbRepeat->hide();
    resize(designClientWidth, designProgressHeight + designActionHeight + designButtonHeight * 15 / 10);
    // Step 3 and 4: sizes at 96 dpi, then scaled to the monitor.
    Top1 = Top2 = y();
    Left1 = Left2 = x();
    DefWidth = UsrWidth = designClientWidth;
    WDiff = 0;
    ActHeight = designActionHeight;
    ActWidth = designClientWidth - 20;
    // The design sizes above are for 96 dpi. From here on m_dpi names the dpi that DefWidth,
    // ActWidth, ActHeight and the glyphs are scaled to.
    m_dpi = PixelsPerInch(this);
    ScaleComponents(96, m_dpi);
    resize(DefWidth, CalcClientHeight());
    ResetValues();
    TranslateComponent(this, QLatin1String(DefaultTextDomain));
}

TZeigFortschritt::~TZeigFortschritt()
{
    // No tick may reach a window that is being taken down.
    tmUpdate.stop();
    tmWait.stop();
    // A run waiting for its end display must not wait for a window that is gone.
    if (auto finished = std::exchange(m_finished, nullptr)) {
        // Cleared before hide and the callback, so that nothing they cause enters endWait again.
        // exchange has already emptied m_finished, which keeps the callback from being called
        // twice.
        m_waiting = false;
        hide();
        finished(EndDisplayResult(m_endMode, false, ActionIndex(), false));
    }
}

void TZeigFortschritt::SetShowOnTop(bool AOnTop)
{
    ShowOnTop = AOnTop;
    // Read first because Qt hides a visible window when its flags change; it has to be shown again
    // afterwards.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, AOnTop);
    if (visible)
        show();
}

// The fallback is a member, so callers get a usable object even when the constructor was given no
// services. The cast is needed because the method is const.
TMainFormServices &TZeigFortschritt::services() const
{
    return m_services ? *m_services : const_cast<TMainFormServices &>(m_defaultServices);
}

void TZeigFortschritt::SetSource(TRunUi *ASource)
{
    m_source = ASource;
    // Two sources may stand at the same serial, say 7. Without this reset the tick would take the
    // new source's state for one already shown.
    m_shownSerial = 0;
}

// Without a source nothing counts as locked. ButtonClick ignores clicks at 1 and cancels only the
// started program at 2.
int TZeigFortschritt::LockStatus() const
{
    return m_source ? m_source->LockStatus() : 0;
}

// An index outside the group is ignored. Checking the button fires its toggled signal, which is
// what updates m_actionIndex.
void TZeigFortschritt::SetActionIndex(int AIndex)
{
    if (AIndex >= 0 && AIndex < rgActionItems.size())
        rgActionItems.at(AIndex)->setChecked(true);
}

// Converts a 96 dpi length to the current monitor: 10 becomes 15 at 144 dpi.
int TZeigFortschritt::ScaleValue(int N) const
{
    return mulDiv(N, PixelsPerInch(this), 96);
}

// isVisibleTo tells whether the group would show with the window, so the height is right before
// the window is shown as well. At 96 dpi it is 51 + 136 = 187, or 231 with the group at 44.
int TZeigFortschritt::CalcClientHeight() const
{
    return mulDiv(Button->height(), 15, 10) + pnProgress->height() + (rgAction->isVisibleTo(this) ? rgAction->height() : 0);
}

// Sizes are scaled from their present values, not from the design constants, so OldDPI must be the
// dpi they have now. Passing anything else would leave them permanently off.
void TZeigFortschritt::ScaleComponents(int OldDPI, int NewDPI)
{
    if (OldDPI == NewDPI)
        return;
    DefWidth = mulDiv(DefWidth, NewDPI, OldDPI);
    ActWidth = mulDiv(ActWidth, NewDPI, OldDPI);
    ActHeight = mulDiv(ActHeight, NewDPI, OldDPI);
    imlGlyphs->scale(OldDPI, NewDPI);
    layoutControls();
}

// The one switch between the two phases. As Cancel the button answers Esc and is not the default,
// so Enter cannot stop a run; as Done it is the default button.
void TZeigFortschritt::setButtonIsCancel(bool ACancel)
{
    m_isCancelButton = ACancel;
    Button->SetCancel(ACancel);
    Button->setDefault(!ACancel);
    Button->setAutoDefault(!ACancel);
}

void TZeigFortschritt::setStatusColor(TColor AColor)
{
    // Black is "the text colour": the dark look would make it invisible. Red, green and blue get
    // as much lighter or darker as the look's background needs to keep them readable.
    for (QLabel *label : {StatusLabel1, StatusLabel2}) {
        // Starting from the window's palette drops the colour of an earlier end display, so
        // clBlack restores the normal text.
        QPalette palette = this->palette();
        if (AColor != clBlack)
            palette.setColor(QPalette::WindowText,
                             ReadableTextColor(ColorToQColor(AColor), palette.color(label->backgroundRole())));
        label->setPalette(palette);
    }
}

// Brings back the look of a running job after BeginStatus changed it: the prompt line is shown
// again, "Status:" becomes "Total:" and Done becomes Cancel.
void TZeigFortschritt::ResetValues()
{
    EinzelBalken->SetPosition(0);
    GesamtBalken->SetPosition(0);
    TotalLabel->setText(_("Total:"));
    setStatusColor(clBlack);
    StatusLabel1->clear();
    StatusLabel2->clear();
    StatusLabel2->show();
    tmWait.stop();
    CloseCount = 0;
    FileLabel->clear();
    ActionLabel->clear();
    SpeedLabel->clear();
    HinweisLabel->show();
    HinweisLabel->clear();
    HinweisLabel->setToolTip(QString());
    FilePercentLabel->clear();
    TotalPercentLabel->clear();
    // Otherwise " and verified" could be attached to a step of the run before.
    m_lastActionText.clear();
    Button->setText(_("Cancel"));
    Button->SetImageIndex(giCancel);
    setButtonIsCancel(true);
    m_shownSerial = 0;
    layoutControls();
}

// The order matters: the action group's visibility comes before its index and the window height,
// which both depend on it, and ResetValues comes before the first snapshot.
void TZeigFortschritt::ShowProgress(TRunControl *CfHandle, const QString &Task, const QString &Desc, const QString &Dest,
                                    TProgressOptions AOptions, int SelectedAction, bool Quiet, bool /*Swapped*/)
{
    // May be null; the click handlers test it before use.
    FHandle = CfHandle;
    m_waiting = false;
    setWindowTitle(QStringLiteral("Kelvane") + BitnessText() + QStringLiteral(" => ") + Task);
    TaskDesc = Task;
    ZielLabel->setText(Dest);
    // applySnapshot compares with this and rewrites the destination only when a snapshot brings
    // another one.
    m_shownDestination = Dest;
    SetDescription(Desc + QLatin1Char(':'));
    FilePercentLabel->show();
    TotalPercentLabel->show();
    Stopped = false;
    Paused = false;
    IsBackup = AOptions.contains(poBackup);
    IsAutoTask = AOptions.contains(poAutoTask);
    SelAction = SelectedAction;
    rgAction->setVisible(AOptions.contains(poAction));
    // The index is held to the five items, so 7 selects item 4. When the group is not offered the
    // choice falls back to 0, so none is left over from an earlier run.
    SetActionIndex(rgAction->isVisibleTo(this) ? qBound(0, SelAction, 4) : 0);
    resize(width(), CalcClientHeight());
    ViewLog->hide();
    cbRepeat->hide();
    PauseBtn->SetImageIndex(giPause);
    PauseBtn->setToolTip(_("Pause"));
    PauseBtn->setVisible(AOptions.contains(poPause));
    MinimizeBtn->setVisible(AOptions.contains(poMinimize));
    services().SetTaskBarState(1);
    ResetValues();
    Button->setEnabled(true);
    // Started for a quiet run too: its ticks skip the labels of the hidden window but still serve
    // the application title and the task bar.
    tmUpdate.start();
    if (Quiet)
        return;
    UpdateView();
    AutoUpdate = true;
    IsActive = true;
    // Finds the place before show, so the window does not first appear elsewhere and then jump.
    FormShow();
    show();
}

void TZeigFortschritt::SetTitel(const QString &AText)
{
    setWindowTitle(AText);
}

void TZeigFortschritt::SetDescription(const QString &AText)
{
    laDesc->setText(AText);
    // The destination begins where the description ends, so a new text moves it.
    layoutControls();
}

void TZeigFortschritt::WriteVersion(const QString &AVersion, const QString &AUser)
{
    VersionLabel->setText(AVersion);
    UserLabel->setText(AUser);
    layoutControls();
}

// Without a source an empty snapshot is shown.
void TZeigFortschritt::UpdateView()
{
    applySnapshot(m_source ? m_source->Snapshot() : TProgressSnapshot());
}

// Copies one snapshot into the window, for the timer, UpdateView and BeginStatus alike. All label
// texts except the prompt are set before layoutControls, because the room for the prompt depends
// on the percentage label's new width.
void TZeigFortschritt::applySnapshot(const TProgressSnapshot &s)
{
    m_shownSerial = s.Serial;
    // 1. Source type, action and status lines.
    FileLabel->setText(DGetText(DefaultTextDomain, SourceTypeText(s.Source)));
    // A hint replaces the action's text but is not remembered, so a following acAddVerify joins
    // the last real step. The joined text is not remembered either; otherwise each further
    // snapshot of that action would add " and verified" once more.
    QString action;
    if (!s.ActionHint.isEmpty()) {
        action = s.ActionHint;
    } else if (s.Action == acAddVerify) {
        // " and verified" joins the step it follows.
        action = m_lastActionText + _(" and verified");
    } else {
        action = DGetText(DefaultTextDomain, ActionText(s.Action));
        m_lastActionText = action;
    }
    ActionLabel->setText(action);
    StatusLabel1->setText(s.Status1);
    StatusLabel2->setText(s.Status2);
    // 2. Speed and elapsed time.
    if (s.ElapsedTime.isEmpty())
        SpeedLabel->setText(s.Speed);
    else if (s.Speed.isEmpty())
        SpeedLabel->setText(s.ElapsedTime);
    else
        SpeedLabel->setText(s.Speed + QStringLiteral(" - ") + s.ElapsedTime);
    // Shortened only on a change, to the space between the label's left edge and the length of the
    // bar.
    if (s.Destination != m_shownDestination) {
        m_shownDestination = s.Destination;
        ZielLabel->setText(MinimizeName(s.Destination, fontMetrics(), EinzelBalken->width() - ZielLabel->x()));
    }
    PauseBtn->setEnabled(s.PauseEnabled);
    // Style and status are touched only when the style differs, not with every snapshot.
    if (EinzelBalken->Style() != s.StepStyle) {
        EinzelBalken->SetStyle(s.StepStyle);
        EinzelBalken->SetStatus(s.StepStyle == npsNormal ? psOff : psOn);
    }
    // 3. The item's bar and its percentage.
    EinzelBalken->SetPosition(s.StepProgress);
    QString percent;
    // A percentage needs a known amount, and acNone and acScan show none. For acZipVerify the
    // amount is a number of files, otherwise a size.
    if (s.StepAmount > 0 && s.Action != acNone && s.Action != acScan) {
        percent = QString::number(s.StepProgress) + QLatin1Char('%') + _(" of ");
        if (s.Action == acZipVerify)
            percent += FormatPlural(_("No files"), _("1 file"), _("%u files"), int(s.StepAmount), true);
        else
            percent += SizeToStr(s.StepAmount, false);
    }
    FilePercentLabel->setText(percent);
    // 4. The total.
    GesamtBalken->SetPosition(s.TotalProgress);
    // Left empty without an amount, which also lets layoutControls give the first status line the
    // full width.
    TotalPercentLabel->setText(s.TotalAmount.isEmpty()
                                   ? QString()
                                   : QString::number(s.TotalProgress) + QLatin1Char('%') + _(" of ") + s.TotalAmount);
    // Gives the percentage label its final width, which the next line subtracts: 551 - 60 - 10
    // leaves 481 pixels for the prompt.
    layoutControls();
    // 5. The current item, shortened; the full text as hint.
    const int room = EinzelBalken->width() - FilePercentLabel->width() - ScaleValue(10);
    const QString shown = ShortenPrompt(s.Prompt, HinweisLabel->fontMetrics(), room);
    HinweisLabel->setText(shown);
    HinweisLabel->resize(std::max(0, room), HinweisLabel->height());
    HinweisLabel->setToolTip(shown.size() != s.Prompt.size() ? s.Prompt : QString());
    // 7. Back on top while nothing of the run is open above it.
    if (isVisible() && s.LockStatus == 0 && !Minimized && ShowOnTop)
        raise();
}

// Works out all positions from the window's width, the fonts and the label texts, from top to
// bottom. It moves child widgets only and leaves the window's size to resizeEvent, so it can be
// called after any change of text without setting off a loop.
void TZeigFortschritt::layoutControls()
{
    const int w = width();
    const int margin = ScaleValue(10);
    const int line = fontMetrics().height() + ScaleValue(4);
    const int barWidth = w - 2 * margin;
    const int barHeight = ScaleValue(11);
    pnProgress->setGeometry(0, 0, w, ScaleValue(designProgressHeight));
    // Destination line and the speed at the top right.
    int y = ScaleValue(8);
    placeAutoSize(laDesc, margin, y);
    ZielLabel->move(laDesc->x() + laDesc->width() + margin, y);
    placeRightAligned(SpeedLabel, w - margin, y);
    // Takes what is left before the speed. In a narrow window that can be negative, hence the
    // lower bound.
    ZielLabel->resize(std::max(0, SpeedLabel->x() - ZielLabel->x() - ScaleValue(5)), line);
    // Source type and action.
    y += line + ScaleValue(4);
    placeAutoSize(FileLabel, margin, y);
    ActionLabel->adjustSize();
    // The source type text ends with a blank, which the label's own width does not hold.
    ActionLabel->move(FileLabel->text().isEmpty()
                          ? FileLabel->x()
                          : FileLabel->x() + FileLabel->fontMetrics().horizontalAdvance(FileLabel->text()),
                      y);
    // Current item with its percentage, then its bar.
    y += line;
    // Placed before the prompt, whose width ends where this label begins.
    placeRightAligned(FilePercentLabel, margin + barWidth - ScaleValue(5), y);
    HinweisLabel->setGeometry(margin, y, std::max(0, barWidth - FilePercentLabel->width() - margin), line);
    // The check box shares the prompt's row: the prompt is hidden in the end display, and
    // ShowProgress hides the check box.
    const int repeatWidth = cbRepeat->sizeHint().width();
    cbRepeat->setGeometry(w - repeatWidth - ScaleValue(15), y, repeatWidth, cbRepeat->sizeHint().height());
    y += line;
    EinzelBalken->setGeometry(margin, y, barWidth, barHeight);
    // Total, status lines and the total bar.
    y += barHeight + ScaleValue(6);
    placeAutoSize(TotalLabel, margin, y);
    placeRightAligned(TotalPercentLabel, margin + barWidth - ScaleValue(5), y);
    const int statusLeft = TotalLabel->x() + TotalLabel->width() + margin;
    // Without a total text the first status line runs to the right end of the bar; the second
    // always does.
    const int statusRight = TotalPercentLabel->text().isEmpty() ? margin + barWidth : TotalPercentLabel->x() - ScaleValue(5);
    StatusLabel1->setGeometry(statusLeft, y, std::max(0, statusRight - statusLeft), line);
    y += line;
    StatusLabel2->setGeometry(statusLeft, y, std::max(0, margin + barWidth - statusLeft), line);
    // Tied to the bottom of the panel and not to y, so taller fonts do not push it out.
    GesamtBalken->setGeometry(margin, pnProgress->height() - barHeight - ScaleValue(8), barWidth, barHeight);

    // The action group: three columns when narrower than designed.
    auto *grid = static_cast<QGridLayout *>(rgAction->layout());
    // At 96 dpi the limit is 551 + 20 = 571, the design width; a window one pixel narrower already
    // gets three columns.
    const int columns = w < ActWidth + 2 * margin ? 3 : 5;
    // The layout runs with each applied snapshot, so the grid is rebuilt only when the column
    // count changes. With three columns, items 3 and 4 go to the second row.
    if (m_actionColumns != columns) {
        m_actionColumns = columns;
        for (QRadioButton *item : rgActionItems)
            grid->removeWidget(item);
        for (int i = 0; i < rgActionItems.size(); ++i)
            grid->addWidget(rgActionItems.at(i), i / columns, i % columns);
    }
    // The second row needs half as much height again: 44 becomes 66.
    const int actionHeight = columns == 3 ? ActHeight * 15 / 10 : ActHeight;
    rgAction->setGeometry(margin, pnProgress->height(), barWidth, actionHeight);

    // The button panel: Button centred, Log and Pause at the right, Minimise left of Pause.
    const int panelTop = pnProgress->height() + (rgAction->isVisibleTo(this) ? actionHeight : 0);
    // Takes the rest of the window. During a resize the window can briefly be shorter than the
    // parts above, so the height is kept from going negative.
    pnButton->setGeometry(0, panelTop, w, std::max(0, height() - panelTop));
    const int buttonHeight = ScaleValue(designButtonHeight);
    // Grows with the text, since translations and the countdown's seconds can need more than the
    // minimum.
    Button->resize(std::max(ScaleValue(110), Button->sizeHint().width()), buttonHeight);
    Button->move((w - Button->width()) / 2, std::max(0, (pnButton->height() - buttonHeight) / 2));
    // Log and Pause use the same corner: Log is hidden when a run starts, Pause when its end
    // display begins.
    ViewLog->setGeometry(w - margin - ScaleValue(96), Button->y(), ScaleValue(96), buttonHeight);
    const int small = ScaleValue(31);
    const int smallTop = std::max(0, (pnButton->height() - small) / 2);
    PauseBtn->setGeometry(w - margin - small, smallTop, small, small);
    MinimizeBtn->setGeometry(PauseBtn->x() - ScaleValue(5) - small, smallTop, small, small);
    const int textLine = VersionLabel->fontMetrics().height();
    // The two lines fill the space left of the centred button and are stacked upwards from the
    // bottom.
    const int labelWidth = std::max(0, Button->x() - 2 * margin);
    UserLabel->setGeometry(margin, std::max(0, pnButton->height() - textLine - ScaleValue(4)), labelWidth, textLine);
    VersionLabel->setGeometry(margin, std::max(0, UserLabel->y() - textLine), labelWidth, textLine);
}

// The user can change only the width; the height follows from the content. The layout comes first
// because it may switch the action group between 44 and 66 pixels, which changes the wanted
// height. The resize raises one more event, in which the height already fits, and that ends the
// cycle.
void TZeigFortschritt::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutControls();
    const int wanted = CalcClientHeight();
    if (height() != wanted)
        resize(width(), wanted);
}

void TZeigFortschritt::FormShow()
{
    // A single monitor uses Left1 and Top1, several use Left2 and Top2, so a computer used both
    // ways keeps a place for each. If the stored corner lies on no screen, the primary one is
    // taken.
    QPoint corner(Left1, Top1);
    resize(width(), CalcClientHeight());
    // SaveToIni subtracts this difference, so only a later change by the user is stored. With
    // UsrWidth 571 and a width of 600 it is 29; dragged to 650, the window is stored as 621.
    WDiff = width() - UsrWidth;
    const QList<QScreen *> screens = QGuiApplication::screens();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screens.size() > 1) {
        corner = QPoint(Left2, Top2);
        if (QScreen *nearest = QGuiApplication::screenAt(corner))
            screen = nearest;
    }
    // The fixed size stands in when Qt reports no screen.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    corner = PlaceInWorkArea(corner, size(), area);
    // Numbered instances are tiled side by side instead of opening on top of each other at the
    // stored corner.
    if (const int instance = services().KvInstance(); instance >= 1)
        corner = TiledPosition(instance, area, frameGeometry().size());
    move(corner);
    Minimized = false;
    UpdateView();
    KeepFormOnScreen(this);
}

void TZeigFortschritt::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Moved to a monitor of another dpi: the design sizes and glyphs follow.
    if (QWindow *handle = windowHandle(); handle && !m_screenWatched) {
        // The handle exists only once the window is shown, and the flag prevents a second
        // connection on later shows.
        m_screenWatched = true;
        connect(handle, &QWindow::screenChanged, this, [this] {
            const int dpi = PixelsPerInch(this);
            ScaleComponents(m_dpi, dpi);
            m_dpi = dpi;
        });
    }
    layoutControls();
}

// Records the position in the pair that belongs to the present number of screens, the same choice
// FormShow makes. Only instance 0 saves, because tiled windows would otherwise overwrite the
// user's own position.
void TZeigFortschritt::FormClose()
{
    setApplicationTitle(ATitel);
    if (QGuiApplication::screens().size() < 2) {
        Left1 = x();
        Top1 = y();
    } else {
        Left2 = x();
        Top2 = y();
    }
    if (services().KvInstance() == 0)
        SaveToIni();
}

// A close is refused while a run is active, unless an end display is waiting or endWait itself
// closes the window. endWait has cleared m_waiting by then, which is why m_closingForEnd exists.
void TZeigFortschritt::closeEvent(QCloseEvent *event)
{
    // A run's display closes only through the run or its end display; the close box asks to
    // cancel, as Esc does.
    if (IsActive && !m_waiting && !m_closingForEnd) {
        event->ignore();
        // The click opens a question, so it is put off until this event has returned. By then the
        // end display may have begun, hence the second look at Cancel(): a late click must not
        // count as Done.
        if (m_isCancelButton && Button->isEnabled() && Button->isVisible())
            QTimer::singleShot(0, Button, [button = Button] {
                if (button->Cancel())
                    button->click();
            });
        return;
    }
    FormClose();
    QWidget::closeEvent(event);
    // Closed by the user while the end display waits: the same as Done.
    if (m_waiting)
        QTimer::singleShot(0, this, &TZeigFortschritt::endWait);
}

void TZeigFortschritt::setApplicationTitle(const QString &ATitle)
{
    // Called on each timer tick, so an unchanged title is not set again.
    if (QGuiApplication::applicationDisplayName() != ATitle)
        QGuiApplication::setApplicationDisplayName(ATitle);
}

// The snapshot is applied only if its serial is new. Title and task bar are refreshed each time,
// because they also depend on which application is active: "40% => " and the destination show only
// while another one has the focus.
void TZeigFortschritt::updateTimerTick()
{
    if (isVisible() && AutoUpdate && m_source) {
        const TProgressSnapshot state = m_source->Snapshot();
        if (state.Serial != m_shownSerial)
            applySnapshot(state);
    }
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        setApplicationTitle(ATitel);
    else
        setApplicationTitle(QString::number(GesamtBalken->Position()) + QStringLiteral("% => ") + ZielLabel->text());
    // A negative position would turn into a huge unsigned number.
    services().UpdateTaskBar(quint32(std::max(0, GesamtBalken->Position())), quint32(GesamtBalken->Max()));
}

// Serves both phases, and the order of the tests decides: a lock of 1 swallows the click, the end
// display takes it as Done, a lock of 2 cancels only the started program, and only then is the
// user asked about the run.
void TZeigFortschritt::ButtonClick()
{
    if (LockStatus() == 1)
        return;
    if (!m_isCancelButton) {
        endWait();
        return;
    }
    if (LockStatus() == 2) {
        if (FHandle)
            FHandle->CancelProgram();
        return;
    }
    // A true answer means the services have dealt with the click, so no question follows.
    if (IsBackup && services().IdleBackup())
        return;
    // The run rests while the question is open; both the pause and the stopped timer are undone
    // below if it goes on.
    if (FHandle)
        FHandle->SetPaused(true);
    tmUpdate.stop();
    // -1 continues, 0 cancels the current task, 1 cancels all. The two button texts return 0 and
    // 1, "Continue" as the closing button returns -1, and a plain confirmation counts as 0.
    int choice = -1;
    if (IsAutoTask) {
        choice = SelectOptionAt(GetBottomRightPosEx(Button, QPoint(10, 50)), windowTitle(),
                                _("An automatic backup is running!") + QStringLiteral("\r\n")
                                    + _("Do you really want to cancel?"),
                                mtConfirmation, fsBold, {_("Only current"), _("Cancel all")}, QString(), 0, -1,
                                _("Continue"));
    } else {
        choice = ConfirmDialogAt(GetTopRightPosEx(Button, QPoint(10, -100)), _("Do you really want to cancel the action?"),
                                 mbNo, dmActiveForm)
                     ? 0
                     : -1;
    }
    // Once the end display has begun (while the question was open) there is no run to cancel.
    if (choice >= 0 && m_isCancelButton) {
        Stopped = true;
        if (FHandle)
            FHandle->Cancel(choice == 1);
    } else if (FHandle) {
        // Cannot lift a pause the user asked for, because PauseBtnClick disables this button while
        // one is on.
        FHandle->SetPaused(false);
    }
    // The run may have reached its end display while the question was open.
    if (m_isCancelButton)
        tmUpdate.start();
}

// Toggles the pause. It is refused under any lock, so the button's look and the run's state change
// together or not at all.
void TZeigFortschritt::PauseBtnClick()
{
    if (LockStatus() != 0)
        return;
    Paused = !Paused;
    if (FHandle)
        FHandle->SetPaused(Paused);
    if (Paused) {
        PauseBtn->setToolTip(_("Continue"));
        PauseBtn->SetImageIndex(giContinue);
        services().SetTaskBarState(8);
    } else {
        PauseBtn->setToolTip(_("Pause"));
        PauseBtn->SetImageIndex(giPause);
        services().SetTaskBarState(2);
    }
    // While paused the run can be neither cancelled nor closed, since closeEvent also asks for an
    // enabled button; it has to be continued first. The timer rests as well.
    Button->setEnabled(!Paused);
    if (Button->isEnabled())
        tmUpdate.start();
    else
        tmUpdate.stop();
}

void TZeigFortschritt::MinimizeBtnClick()
{
    if (LockStatus() != 0 || !FHandle)
        return;
    services().MinimizeApplication();
    // Keeps applySnapshot from raising the window again. FormShow clears it.
    Minimized = true;
}

void TZeigFortschritt::ViewLogClick()
{
    // Set first, because endWait reads it for the answer.
    ShowLog = true;
    endWait();
}

// F11 reports the state in a message box: the total during a run, the heading and status lines at
// its end. Esc and Enter are passed on as clicks, so they take the same path as the mouse.
void TZeigFortschritt::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F11) {
        if (m_isCancelButton) {
            InfoDialog(_("Total progress") + QStringLiteral(": ") + TotalPercentLabel->text());
        } else {
            // The end display's own heading: a failed or cancelled run was not completed.
            const QString heading = ActionLabel->text().isEmpty() ? _("Backup completed") : ActionLabel->text();
            QString text = heading + QStringLiteral(": ") + StatusLabel1->text();
            if (!StatusLabel2->text().isEmpty())
                text += QStringLiteral("\r\n") + StatusLabel2->text();
            InfoDialog(text);
        }
        return;
    }
    // Esc presses the button in both phases: as Cancel during a run, as Done afterwards.
    if (event->key() == Qt::Key_Escape && Button->isEnabled() && Button->isVisible()
        && (m_isCancelButton ? Button->Cancel() : true)) {
        Button->click();
        return;
    }
    // Enter counts only in the end display, so it cannot cancel a run by accident.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !m_isCancelButton) {
        Button->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Starts the end display and returns without waiting; the answer arrives through AFinished. Where
// the rule asks for no display, AFinished is called before this method returns, so a caller must
// be ready for that.
void TZeigFortschritt::BeginStatus(TResultStatus Mode, const QString &Hinweis, const QString &AStatus1,
                                   const QString &AStatus2, TColor AColor, int Wait,
                                   std::function<void(TStatusAnswer)> AFinished)
{
    // 1. and 2. The run's lock and total are already reset in the cache.
    tmUpdate.stop();
    IsActive = true;
    AutoUpdate = false;
    setApplicationTitle(ATitel);
    const TProgressSnapshot state = m_source ? m_source->Snapshot() : TProgressSnapshot();
    // A cancelled run keeps the percentage it reached; the other results show 100.
    services().UpdateTaskBar(quint32(std::max(0, Mode == psCancel ? state.TotalProgress : 100)), quint32(GesamtBalken->Max()));
    // 3. to 5. The end texts; Hinweis shows in bold on the first line.
    HinweisLabel->hide();
    TotalLabel->setText(_("Status:"));
    setStatusColor(AColor);
    // Must come before the end texts, since it writes the action and status labels itself.
    applySnapshot(state);
    ActionLabel->setText(Hinweis);
    StatusLabel1->setText(AStatus1);
    // An empty second text leaves the line that came with the snapshot.
    if (!AStatus2.isEmpty())
        StatusLabel2->setText(AStatus2);
    if (Mode != psCancel)
        GesamtBalken->SetPosition(100);
    EinzelBalken->SetPosition(0);
    // 6. and 7. The mode's look; Done is the default button.
    const int glyph = Mode == psCancel ? giCancel : Mode == psOK ? giOk : giWarning;
    PauseBtn->hide();
    MinimizeBtn->hide();
    Button->setText(_("Done"));
    setButtonIsCancel(false);
    Button->setEnabled(true);
    // 8. An action chosen during a run whose task had none counts down the shell's wait time.
    Wait = EndDisplayWait(Mode, Wait, rgAction->isVisibleTo(this), ActionIndex(), SelAction, services().StatusWaitTime());
    // 9. Glyph and sound.
    Button->SetImageIndex(glyph);
    if (ProgramEnvironment()->ProgramSettings.ViewSettings.PlaySound && services().SoundOn())
        QApplication::beep();
    // 10. and 11. The wait.
    const TStatusWait rule = StatusWaitRule(Mode, Wait);
    // Log, Repeat, mode and callback are set before any path into endWait, which builds the answer
    // from them. Leftovers of an earlier end display would otherwise decide this one.
    tmWait.stop();
    ShowLog = false;
    cbRepeat->setChecked(false);
    m_endMode = Mode;
    m_finished = std::move(AFinished);
    if (!rule.Display) {
        // endWait does nothing unless a wait is pending, so the flag is set even when nothing is
        // displayed. A window still open from the run is closed there.
        m_waiting = true;
        endWait();
        return;
    }
    // The first number is shown here at once; tmWait lowers it a second later.
    if (rule.CountDown) {
        CloseCount = rule.Seconds;
        Button->setText(_("Done") + QStringLiteral(" (") + QString::number(CloseCount) + QStringLiteral(" s)"));
        tmWait.start();
    }
    // 12. The display.
    ViewLog->setVisible(!rule.CountDown);
    // Log and Repeat need a user at the screen, so a countdown offers neither. A run that ended
    // with psOK has nothing to repeat.
    cbRepeat->setVisible(!rule.CountDown && Mode != psOK);
    layoutControls();
    m_waiting = true;
    if (!isVisible()) {
        FormShow();
        show();
    }
    if (!rule.CountDown)
        raise();
}

// The waiting form of BeginStatus. The callback refers to local variables, which is sound because
// this method returns only after it has been called.
TStatusAnswer TZeigFortschritt::ShowStatus(TResultStatus Mode, const QString &Hinweis,
                                           const QString &AStatus1, const QString &AStatus2, TColor AColor,
                                           int Wait)
{
    TStatusAnswer result;
    bool done = false;
    QEventLoop loop;
    BeginStatus(Mode, Hinweis, AStatus1, AStatus2, AColor, Wait, [&](TStatusAnswer AResult) {
        result = AResult;
        done = true;
        loop.quit();
    });
    // Without a display the callback has already run, and a quit before exec has no effect;
    // entering the loop then would wait forever.
    if (!done)
        loop.exec();
    return result;
}

// From 3 the button shows 2, 1 and 0 at one-second steps, and at 0 the display ends as if Done had
// been clicked.
void TZeigFortschritt::countDownTick()
{
    --CloseCount;
    Button->setText(_("Done") + QStringLiteral(" (") + QString::number(CloseCount) + QStringLiteral(" s)"));
    if (CloseCount <= 0) {
        tmWait.stop();
        endWait();
    }
}

// Ends an end display from outside; during a run it does nothing, because m_waiting is not set.
void TZeigFortschritt::CloseStatus()
{
    if (!AutoUpdate && m_waiting)
        endWait();
}

// The end of the end display's wait: the window closes (when it was shown), then the result.
void TZeigFortschritt::endWait()
{
    // The timer, a click and the close event can each arrive here, so a second call finds the flag
    // cleared and leaves.
    if (!m_waiting)
        return;
    if (isVisible()) {
        m_closingForEnd = true;
        // Cleared before close, or closeEvent would take this for the user's closing and schedule
        // another endWait.
        m_waiting = false;
        close();
        m_closingForEnd = false;
    }
    m_waiting = false;
    tmWait.stop();
    // 13. and 14.
    const TStatusAnswer result = EndDisplayResult(m_endMode, cbRepeat->isChecked(), ActionIndex(), ShowLog);
    ResetValues();
    services().SetTaskBarState(0);
    IsActive = false;
    // Last of all, with the window back in its idle state, so the callback can start another run.
    // Emptying m_finished first keeps it from being called twice.
    if (auto finished = std::exchange(m_finished, nullptr))
        finished(result);
}

// Ends a run that has no end display: no wait and no callback, and the window is not closed here.
// The chosen action is the result.
TModalResult TZeigFortschritt::Terminate()
{
    services().SetTaskBarState(0);
    const TModalResult result = ActionToModalResult(ActionIndex());
    tmUpdate.stop();
    ResetValues();
    IsActive = false;
    return result;
}

// An empty name turns off loading here and saving in SaveToIni. A missing entry falls back to the
// window's present place or width.
void TZeigFortschritt::LoadFromIni(const QString &AIniName)
{
    FIniName = AIniName;
    if (FIniName.isEmpty())
        return;
    const auto ini = TUnicodeIniFile::CreateForRead(FIniName);
    const QString section = QStringLiteral("StatusWindow");
    Top1 = ini->ReadInteger(section, QStringLiteral("Top"), y());
    Top2 = ini->ReadInteger(section, QStringLiteral("Top2"), y());
    Left1 = ini->ReadInteger(section, QStringLiteral("Left"), x());
    Left2 = ini->ReadInteger(section, QStringLiteral("Left2"), x());
    const int stored = ini->ReadInteger(section, QStringLiteral("Width"), width());
    // A width below half the present one is ignored: at 571 the limit is 285, so 200 is dropped
    // and 300 is taken.
    if (stored >= width() / 2)
        resize(stored, height());
    // The base from which FormShow measures WDiff.
    UsrWidth = width();
}

void TZeigFortschritt::SaveToIni()
{
    if (FIniName.isEmpty())
        return;
    const auto ini = TUnicodeIniFile::CreateForWrite(FIniName);
    const QString section = QStringLiteral("StatusWindow");
    ini->WriteInteger(section, QStringLiteral("Top"), Top1);
    ini->WriteInteger(section, QStringLiteral("Top2"), Top2);
    ini->WriteInteger(section, QStringLiteral("Left"), Left1);
    ini->WriteInteger(section, QStringLiteral("Left2"), Left2);
    // Leaves out the difference that already existed when the window was shown, so it does not add
    // up from session to session.
    ini->WriteInteger(section, QStringLiteral("Width"), width() - WDiff);
    (void)ini->Close();
}

QPoint TZeigFortschritt::StoredPosition(bool AMultiMonitor) const
{
    return AMultiMonitor ? QPoint(Left2, Top2) : QPoint(Left1, Top1);
}

void TZeigFortschritt::ResetPosition()
{
    move(50, 50);
}

// DefWidth is already scaled to the monitor, so this gives the design width at the present dpi.
void TZeigFortschritt::ResetSize()
{
    resize(DefWidth, CalcClientHeight());
}

} // namespace kv

#include "moc_ZeigFortschritt.cpp"
