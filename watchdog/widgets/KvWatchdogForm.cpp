/*
 * Ties the monitoring window, its tray icon and its menus to a TMonitorCycle. User actions change
 * the cycle or its folders, and the cycle's stateChanged signal leads back to updateFromCycle,
 * which sets the controls from the cycle's state. The window either owns its folders and cycle or
 * is laid over a shared, running one; m_shared and m_ownCycle record which, and decide who loads
 * settings and who ends the work. GoStandby must be set before close(), because closeEvent reads
 * it to choose between resting in the background and ending the program. The free functions hold
 * the tray and autostart parts that need no window of this class.
 */
#include "watchdog/widgets/KvWatchdogForm.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/CompanionRoutines.h"
#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "foundation/system/WinShell.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "shell/widgets/StartDlg.h"
#include "ui/dialogs/ListSelectDlg.h"
#include "ui/viewer/ShowMemo.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/WinShellTray.h"
#include "ui/widgets/WindowPlacement.h"
#include "watchdog/TaskReading.h"
#include "watchdog/widgets/ClkProgress.h"
#include "watchdog/widgets/SelectListItemDlg.h"
#include "watchdog/widgets/ShowFilter.h"
#include "watchdog/widgets/ShowHint.h"
#include "watchdog/widgets/WdStart.h"

#include "ui_KvWatchdogForm.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace kv {

namespace {

constexpr ResString rsStartImm{"Start immediate backup"};
constexpr ResString rsStartMonitoring{"Start monitoring the selected directories"};
constexpr ResString rsStopMon{"Stop monitoring"};
constexpr ResString rsStartMon{"Start monitoring"};
// Ends in a blank because applyIntervalControls appends the name of the unit directly.
constexpr ResString rsNumberOf{"Number of "};
constexpr ResString rsSelectTask{"Select a backup task with the settings to be used"};
// Text and pattern alternate between the bars, the form qtFilter takes apart. SafeFormat puts the
// extension in place of %s before the filter is handed to ChooseFile.
constexpr ResString rsTaskFilter{"Backup tasks|*.%s|all|*.*"};
constexpr ResString rsSelectDir{"Select directory to be monitored"};
constexpr ResString rsDirsFound{"Source directories found in the backup task \"%s\""};
constexpr ResString rsRemoveDir{"Remove selected directory from list?"};
constexpr ResString rsTaskNotFound{"Task not found"};
constexpr ResString rsExecError{"Error on executing Kelvane: %s"};
constexpr ResString rsMethod{"Method: "};
constexpr ResString rsSepDrives{"Separate directories for drives"};
constexpr ResString rsFullStructure{"Full original directory structure"};
constexpr ResString rsInvalidConfig{"Invalid task configuration"};
constexpr ResString rsNoCompression{"No compression"};
constexpr ResString rsCompress{"Compress files"};
constexpr ResString rsAsGz{"as gz"};
constexpr ResString rsAsZip{"as zip"};
constexpr ResString rsMoveToBackground{"Move program to background"};
constexpr ResString rsQuitProgram{"Quit program and save settings"};
constexpr ResString rsEditMonitoring{"Edit monitoring"};
// The caption of the folder list, above the folders in the tray popup.
constexpr ResString rsMonitoredDirs{"Directories to be monitored"};
constexpr ResString rsMonitorsDirs{"monitors selected directories and backs up changed files automatically!"};
constexpr ResString rsShortcutError{"Error creating desktop shortcut!"};
constexpr ResString rsSelectLog{"Select log file"};
constexpr ResString rsLogFilter{"Watchdog logs|*.%s|all|*.*"};
constexpr ResString rsLogFilesFilter{"Log files|*.%s|all|*.*"};
constexpr ResString rsTaskNotFoundLog{"Task not found"};
constexpr ResString rsDirNotFound{"Directory \"%s\" not found!"};

// The icon is addressed by its owner and this number together, so adding, changing and deleting
// must all use the same value.
constexpr int TrayId = 2;

// Delphi-style filter "Text|*.ext|all|*.*" as a Qt file dialog filter.
QString qtFilter(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Takes the parts in pairs: "Log files|*.log|all|*.*" becomes "Log files (*.log);;all (*.*)".
    // A last part without a partner is dropped, and text without a bar gives an empty filter.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
    return out.join(QStringLiteral(";;"));
}

// Draws a triangle pointing right, or a dot, on a transparent square. The shapes are fractions of
// the size: at 20 pixels the triangle runs from x = 4 to x = 17, and the dot is 12 wide and starts
// at 4.
QPixmap markPixmap(const QColor &color, bool arrow, int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    if (arrow)
        p.drawPolygon(QPolygonF({QPointF(size * 0.2, size * 0.15), QPointF(size * 0.85, size * 0.5),
                                 QPointF(size * 0.2, size * 0.85)}));
    else
        p.drawEllipse(QRectF(size * 0.2, size * 0.2, size * 0.6, size * 0.6));
    return pm;
}

// Draws each folder with the mark of its state in front: watched, backing up, invalid.
class TDirListDelegate : public QStyledItemDelegate
{
public:
    // Keeps a reference to the folder list, not a copy, so the list must outlive the delegate; in
    // return each drawing sees the current state without being told of it.
    TDirListDelegate(TMonTaskList &folders, QObject *parent) : QStyledItemDelegate(parent), m_folders(folders) {}

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const int row = index.row();
        // The widget's rows are brought in line with the folders by RefreshDirList, so a drawing
        // before that can ask for a row that has no folder any more.
        if (row < 0 || row >= int(m_folders.Tasks.size()))
            return;
        const TMonTask &f = *m_folders.Tasks[size_t(row)];
        const int size = option->fontMetrics.height();
        QPixmap mark;
        switch (f.GetRunStatus()) {
        case rsWatch: mark = markPixmap(QColor(0x1E, 0x64, 0xDC), true, size); break;
        case rsBackup: mark = markPixmap(QColor(0xDC, 0x14, 0x3C), true, size); break;
        // Run status comes first: a folder being watched or backed up gets its arrow whatever its
        // MonStatus. The dot appears in the remaining states, and there only for mtInvalid.
        default:
            if (f.MonStatus == mtInvalid)
                mark = markPixmap(QColor(0xDC, 0x14, 0x3C), false, size);
        }
        // A folder without a mark gets an empty picture of the same size, so that the texts of all
        // rows start at the same place.
        if (mark.isNull()) {
            mark = QPixmap(size, size);
            mark.fill(Qt::transparent);
        }
        option->icon = QIcon(mark);
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationSize = QSize(size, size);
    }

private:
    TMonTaskList &m_folders;
};

QString twoDigits(int n)
{
    // Pads with a zero to two places: 3 gives "03", while 100 stays "100".
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QIcon WatchdogTrayIcon(TTaskBarStatus Status)
{
    // Red while running, green while waiting, grey for any other status.
    const QColor color = Status == tbsRun ? QColor(0xDC, 0x14, 0x3C) : Status == tbsWait ? QColor(0x00, 0x80, 0x00)
                                                                                          : QColor(0x80, 0x80, 0x80);
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color.darker(150), 2));
    p.setBrush(Qt::white);
    p.drawEllipse(2, 2, 28, 28);
    p.setBrush(color);
    // The pie starts at twelve o'clock, and the negative span runs clockwise for 270 degrees, so
    // the quarter from nine to twelve stays white.
    p.drawPie(QRectF(5, 5, 22, 22), 90 * 16, -270 * 16);
    return QIcon(pm);
}

// Creates the menu and its entries but connects none of them; the caller attaches the actions
// through the returned pointers. The menu is a child of Parent, and the entries belong to the
// menu, so the struct itself owns nothing.
TWatchdogTrayMenu BuildWatchdogTrayMenu(QWidget *Parent)
{
    TWatchdogTrayMenu m;
    m.Menu = new QMenu(Parent);
    m.Menu->setObjectName(QStringLiteral("pmTaskbar"));
    const auto add = [&m](const char *name, const QString &text) {
        QAction *a = m.Menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    m.Kelvane = add("pmiKelvane", QStringLiteral("Kelvane"));
    m.Kelvane->setProperty("kvNoTranslate", true);
    QFont bold = m.Kelvane->font();
    bold.setBold(true);
    m.Kelvane->setFont(bold);
    m.Menu->addSeparator();
    m.StartImm = add("pmiStartImm", rsStartImm);
    // Off until ShowCycleInTrayMenu finds a monitoring cycle with changed files.
    m.StartImm->setEnabled(false);
    m.StartStop = add("pmiStartStop", rsStartMon);
    m.Menu->addSeparator();
    m.Prog = add("pmiProg", rsEditMonitoring);
    m.Quit = add("pmiQuit", QStringLiteral("Quit monitoring"));
    m.Menu->addSeparator();
    // Not returned, as it needs no handler: choosing any entry closes the popup, and this one does
    // no more.
    add("pmiCancel1", QStringLiteral("Cancel"));
    return m;
}

// Brings the two entries that depend on the cycle up to date. An immediate backup needs both
// monitoring and at least one changed file; the other entry is one action whose text changes
// between start and stop, so its handler has to find out itself which is meant.
void ShowCycleInTrayMenu(const TWatchdogTrayMenu &Menu, const TMonitorCycle &Cycle)
{
    const bool on = Cycle.Monitoring();
    Menu.StartImm->setEnabled(on && Cycle.FileCount() > 0);
    Menu.StartStop->setText(on ? rsStopMon.text() : rsStartMon.text());
}

bool AddWatchdogTrayIcon(QObject *Owner, TTaskBarStatus Status, const QString &ProgVersName, bool Notes, QMenu *Menu,
                         const std::function<void()> &Clicked)
{
    // With Notes off, the title and text of the greeting are empty; the program name is handed
    // over as the tip in both cases. On failure no menu or click handler is attached, and the
    // caller has to keep its window reachable in another way.
    if (!AddTrayIcon(Owner, TrayId, WatchdogTrayIcon(Status), Notes ? ProgVersName : QString(),
                     Notes ? rsMonitorsDirs.text() : QString(), ProgVersName, false))
        return false;
    if (QSystemTrayIcon *tray = TrayIcon(Owner, TrayId)) {
        tray->setContextMenu(Menu);
        // Queued: the popup waits for its answer, the tray host's click does not.
        QObject::connect(tray, &QSystemTrayIcon::activated, Owner, [Clicked](QSystemTrayIcon::ActivationReason reason) {
            // Reacts to the plain click alone. The other reasons, such as the request for the
            // context menu, are passed over because the menu has been given to the icon itself.
            if (reason == QSystemTrayIcon::Trigger)
                Clicked();
        }, Qt::QueuedConnection);
    }
    return true;
}

// Shown is the caller's record of the status the icon was last drawn for, and is updated here. The
// picture is drawn again only when the status differs from it, while the tip is passed on at each
// call since the cycle's text can change without a change of status.
void UpdateWatchdogTrayIcon(QObject *Owner, TTaskBarStatus &Shown, const TMonitorCycle &Cycle, const QString &ProgVersName)
{
    if (Shown != Cycle.TbStatus) {
        Shown = Cycle.TbStatus;
        ChangeTrayIcon(Owner, TrayId, WatchdogTrayIcon(Shown), false);
    }
    ModifyTrayIcon(Owner, TrayId, QIcon(), Cycle.Monitoring() ? Cycle.TrayTip() : ProgVersName, false);
}

void DeleteWatchdogTrayIcon(QObject *Owner)
{
    DeleteTrayIcon(Owner, TrayId);
}

TfrmKvWatchdog::TfrmKvWatchdog(const TWatchdogStart &Start, TWatchClock Clock, QWidget *parent)
    : QWidget(parent), ui(new Ui::TfrmKvWatchdog), m_start(Start), m_folders(m_ownFolders)
{
    // An empty Clock means the system's local time; a caller can pass another source to control
    // what the cycle takes for now.
    if (!Clock)
        Clock = [] { return QDateTime::currentDateTime(); };
    // The cycle must exist before the log callback is attached and before setUp runs: AddLog goes
    // through m_cycle->Run(), and loading the settings may already log lines.
    m_ownCycle = std::make_unique<TMonitorCycle>(m_folders, *this, *this, std::move(Clock));
    m_cycle = m_ownCycle.get();
    m_cycle->ProgVersName = Start.ProgVersName;
    m_cycle->Run().LogDir = Start.Main.LogDir;
    m_folders.setLog([this](const QString &line) { AddLog(line); });
    setUp();
}

// Lays the window over folders, cycle and autosave that belong to the caller, all of which must
// outlive it. m_ownCycle stays empty, which tells the destructor that the running work is not this
// window's to end.
TfrmKvWatchdog::TfrmKvWatchdog(const TWatchdogStart &Start, const TWatchdogShared &Shared, QWidget *parent)
    : QWidget(parent), ui(new Ui::TfrmKvWatchdog), m_start(Start), m_folders(Shared.Folders), m_cycle(&Shared.Cycle),
      m_config(Shared.Config), m_shared(true), m_toTray(Shared.ToTray), m_autoSave(&Shared.AutoSave)
{
    setUp();
}

// Shared second half of both constructors; m_cycle must be set by then. The order matters: menus
// exist before the translation, settings are loaded before the controls are connected, and the
// first update from the cycle comes last, when everything it touches is in place.
void TfrmKvWatchdog::setUp()
{
    ui->setupUi(this);
    WNotes = m_start.Main.ShowNotifications;
    ui->lbDirs->setItemDelegate(new TDirListDelegate(m_folders, ui->lbDirs));
    ui->cbIntUnit->addItems({IntervalUnitText(0), IntervalUnitText(1), IntervalUnitText(2)});
    ui->cpWait->hide();
    ui->sbViewFiles->hide();
    m_filterDialog = new TShowFilterDialog(this);
    ChangedFiles = new TListSelectDialog(this);
    ChangedFiles->setObjectName(QStringLiteral("ChangedFiles"));
    tmStart = new QTimer(this);
    tmStart->setSingleShot(true);
    tmStart->setInterval(3000);
    tmLog = new QTimer(this);
    tmLog->setSingleShot(true);
    // Log lines arriving within 100 ms are put into the text field together, which spares a layout
    // for each line.
    tmLog->setInterval(100);
    connect(tmLog, &QTimer::timeout, this, &TfrmKvWatchdog::flushLog);
    connect(tmStart, &QTimer::timeout, this, &TfrmKvWatchdog::startScreenDone);
    buildMenus();
    TranslateComponent(this, QLatin1String(WatchdogTextDomain));
    // The version is appended after TranslateComponent, so the title offered for translation is
    // the bare text.
    setWindowTitle(windowTitle() + QStringLiteral(" (") + m_start.ProgVersName + QLatin1Char(')'));

    // The dialogs and the editor are reached through these three members, so another function can
    // be assigned in their place. A replacement has to keep the convention that an empty file name
    // means the user cancelled.
    ChooseFile = [this](const QString &Title, const QString &StartDir, const QString &Filter) {
        return QFileDialog::getOpenFileName(this, Title, StartDir, qtFilter(Filter));
    };
    SelectListItem = [this](QPoint Pos, const QString &Title, const QString &Desc, const QStringList &Items) {
        TSelectListItemDialog dialog(this);
        return dialog.Execute(Pos, Title, Desc, Items);
    };
    // Starts the program and returns its exit code, or -1 when it could not be started or crashed.
    // Events are handled while it runs, so the window stays alive and its handlers can be entered
    // before this call returns; bbEditClick disables its button for that reason.
    RunEditor = [](const QString &Program, const QStringList &Args) {
        QProcess process;
        process.start(Program, Args);
        if (!process.waitForStarted())
            return -1;
        // The events processed here can take the editor's end first; waitForFinished then stays
        // false for good, so the state decides.
        while (process.state() != QProcess::NotRunning && !process.waitForFinished(100))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };

    // Set ahead of loadSettings, because saving and error reports during the load already depend
    // on it. A forced start counts as unattended until showEvent finds the window on a screen.
    Unattended = m_start.Options.Force;
    m_cycle->ReportError = [this](const QString &Text) {
        // A dialog on an unattended start would wait for an answer nobody gives, so the text goes
        // to the log and to stderr instead.
        if (!Unattended) {
            ErrorDialog(Text);
            return;
        }
        AddLog(Text);
        std::fprintf(stderr, "KvWatchdog: %s\n", Text.toLocal8Bit().constData());
    };
    // Runs while m_autoSave is still null for a window with its own cycle, which is why
    // RefreshDirList tests the pointer.
    loadSettings();
    // The pending lists are on disk within a moment of every change: a crash, a kill or a power
    // cut loses nothing that was seen.
    if (!m_autoSave) {
        m_ownAutoSave = std::make_unique<TPendingAutoSave>(m_folders, [this] { return SaveSettingsQuietly(); });
        m_autoSave = m_ownAutoSave.get();
        // The lists change with the cycle's work: each of its steps resumes the keeper's looks.
        connect(m_cycle, &TMonitorCycle::stateChanged, m_autoSave, &TPendingAutoSave::Poke);
    }
    // Connected after the load, so that filling in the stored values does not count as input by
    // the user. What a handler would have done is therefore called directly, as with
    // UpdateQuitButton below.
    connectControls();
    m_designSize = size();
    UpdateQuitButton();
    updateFromCycle();
    updateTray();
}

TfrmKvWatchdog::~TfrmKvWatchdog()
{
    // The autosave goes first, since its callback saves through this form. Clearing the pointer
    // beforehand keeps RefreshDirList and SaveSettingsQuietly from touching it during the rest of
    // the teardown.
    m_autoSave = nullptr;
    m_ownAutoSave.reset();
    DeleteTrayIcon(this, TrayId);
    // The start screen has no parent, so Qt does not delete it with the form. The pointer is null
    // when startScreenDone has already run, and deleting null does nothing.
    delete m_startScreen;
    if (!m_ownCycle)
        return;
    // The end of the last run saves the settings through this form: let it end while both exist.
    while (!m_cycle->Run().CollectThreads())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // SaveSettingsQuietly returns at once when this pointer is null, so a save asked for while the
    // cycle is being destroyed does not reach into it.
    m_cycle = nullptr;
    m_ownCycle.reset();
}

void TfrmKvWatchdog::buildMenus()
{
    pmSettings = new QMenu(this);
    pmSettings->setObjectName(QStringLiteral("pmSettings"));
    const auto add = [this](QMenu *menu, const char *name, const QString &text) {
        QAction *a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    pmiStartup = add(pmSettings, "pmiStartup", tr("Start on logon"));
    pmiStartup->setCheckable(true);
    pmiDefaultSize = add(pmSettings, "pmiDefaultSize", tr("Reset window to default size"));
    pmiHelp = add(pmSettings, "pmiHelp", tr("Help"));
    pmiHelp->setShortcut(QKeySequence(Qt::Key_F1));
    // Added to the form as well, because an action that sits only in a closed popup menu would not
    // react to F1.
    addAction(pmiHelp);
    pmiInfo = add(pmSettings, "pmiInfo", tr("Version info"));
    pmSettings->addSeparator();
    add(pmSettings, "pmiCancel", tr("Cancel"));

    const TWatchdogTrayMenu tray = BuildWatchdogTrayMenu(this);
    pmTaskbar = tray.Menu;
    pmiKelvane = tray.Kelvane;
    pmiStartImm = tray.StartImm;
    pmiStartStop = tray.StartStop;
    pmiProg = tray.Prog;
    pmiQuit = tray.Quit;

    pmiStartup->setChecked(QFileInfo::exists(AutostartFile()));
    // An existing entry is written again so that it names the current program file; the window
    // of a running cycle was preceded by its host, which did that.
    if (pmiStartup->isChecked() && !m_shared)
        writeAutostart();
    // Connected to triggered, not toggled: setChecked in the code above and in pmiStartupClick
    // then does not run the handler again.
    connect(pmiStartup, &QAction::triggered, this, &TfrmKvWatchdog::pmiStartupClick);
    connect(pmiDefaultSize, &QAction::triggered, this, [this] { resize(m_designSize); });
    connect(pmiHelp, &QAction::triggered, this, [] { ShowHelp(QStringLiteral("kv-watchdog.html")); });
    connect(pmiInfo, &QAction::triggered, this, &TfrmKvWatchdog::pmiInfoClick);
    connect(pmiKelvane, &QAction::triggered, this, [this] {
        // Does nothing without a program path. The started program is detached and goes on when
        // this one ends.
        if (!m_start.KvPath.isEmpty())
            QProcess::startDetached(m_start.KvPath, {});
    });
    connect(pmiStartImm, &QAction::triggered, this, [this] { m_cycle->RequestBackup(true); });
    connect(pmiStartStop, &QAction::triggered, this, &TfrmKvWatchdog::pmiStartStopClick);
    connect(pmiProg, &QAction::triggered, this, [this] {
        // The tests are separate because a window can be hidden and minimized at once: show()
        // brings it back still minimized, and showNormal() then restores it. Raising and
        // activating also serve a window that was merely covered.
        if (isHidden())
            show();
        if (isMinimized())
            showNormal();
        raise();
        activateWindow();
    });
    connect(pmiQuit, &QAction::triggered, this, &TfrmKvWatchdog::pmiQuitClick);
}

void TfrmKvWatchdog::connectControls()
{
    connect(m_cycle, &TMonitorCycle::stateChanged, this, &TfrmKvWatchdog::updateFromCycle);
    connect(m_cycle, &TMonitorCycle::clockReset, ui->cpWait, &TClkProgress::Reset);
    connect(ui->lbDirs, &QListWidget::currentRowChanged, this, [this](int row) { ShowTaskInfo(row); });
    connect(ui->lbDirs, &QListWidget::itemChanged, this,
            [this](QListWidgetItem *item) { lbDirsItemChanged(ui->lbDirs->row(item)); });
    connect(ui->lbDirs, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        const int row = ui->lbDirs->row(item);
        ShowTaskInfo(row);
        // Same rule as for the edit button: a task is edited only while its folder's run status is
        // rsOff. The row is tested first because a negative one must not be cast to an index.
        if (row >= 0 && m_folders.Tasks[size_t(row)]->GetRunStatus() == rsOff)
            bbEditClick();
    });
    connect(ui->btnAdd, &QPushButton::clicked, this, &TfrmKvWatchdog::btnAddClick);
    connect(ui->btnRemove, &QPushButton::clicked, this, &TfrmKvWatchdog::btnRemoveClick);
    connect(ui->bbEdit, &QToolButton::clicked, this, &TfrmKvWatchdog::bbEditClick);
    connect(ui->bbFilter, &QToolButton::clicked, this, &TfrmKvWatchdog::bbFilterClick);
    connect(ui->udBakCount, &QSpinBox::valueChanged, this, [this](int value) {
        const int row = selectedIndex();
        // ShowTaskInfo and ClearTaskInfo also change this value, merely to display it;
        // m_refreshing marks those changes so that they are not written into the folder.
        if (row >= 0 && !m_refreshing) {
            m_folders.Tasks[size_t(row)]->RetainBak = value;
            // A direct write to the folder raises no signal of the cycle, so the autosave has to
            // be told here.
            m_autoSave->Poke();
        }
    });
    connect(ui->sbViewFiles, &QToolButton::clicked, this, &TfrmKvWatchdog::sbViewFilesClick);
    connect(ui->bbStart, &QPushButton::clicked, this, &TfrmKvWatchdog::bbStartClick);
    connect(ui->bbStop, &QPushButton::clicked, this, &TfrmKvWatchdog::bbStopClick);
    connect(ui->bbQuit, &QPushButton::clicked, this, &TfrmKvWatchdog::bbQuitClick);
    connect(ui->bbMenu, &QPushButton::clicked, this, [this] { pmSettings->popup(QCursor::pos()); });
    connect(ui->cbSysTray, &QCheckBox::toggled, this, &TfrmKvWatchdog::UpdateQuitButton);
    connect(ui->cbPeriodic, &QCheckBox::toggled, this, [this] {
        // The order counts: the controls are copied into the cycle's Interval first, the seconds
        // are then worked out, and Wake comes last so that the cycle continues with the new
        // length.
        syncInterval();
        m_cycle->BuInterval = m_cycle->GetIntervalSeconds();
        m_cycle->Wake();
    });
    // The signal activated comes from a choice by the user, not from setCurrentIndex, so restoring
    // a stored unit does not replace its value with the defaults. The periodic mark does not
    // depend on the unit and is carried over.
    connect(ui->cbIntUnit, &QComboBox::activated, this, [this](int unit) {
        TIntervalControls c = IntervalUnitDefaults(unit);
        c.Periodic = ui->cbPeriodic->isChecked();
        applyIntervalControls(c);
    });
    connect(ui->reInterval, &QSpinBox::valueChanged, this, [this] { syncInterval(); });
    connect(ui->cbWriteLog, &QCheckBox::toggled, this, [this](bool on) { m_cycle->Run().WriteLogToFile = on; });
    connect(ui->bbCopy, &QPushButton::clicked, this, &TfrmKvWatchdog::bbCopyClick);
    connect(ui->bbClear, &QPushButton::clicked, ui->meLog, &QPlainTextEdit::clear);
    connect(ui->bbShowLog, &QPushButton::clicked, this, &TfrmKvWatchdog::bbShowLogClick);
}

void TfrmKvWatchdog::loadSettings()
{
    // A shared cycle comes with its folders and settings already loaded; reading the file again
    // could overwrite changes made since.
    const TSettingsLoad load = m_shared ? TSettingsLoad::Read
                                        : LoadWatchdogSettings(m_start.IniName, m_start.JobDir, m_config, m_folders,
                                                               [this](const QString &line) { AddLog(line); });
    // Sizes of zero or less leave the window as designed. A stored height below the present one is
    // raised to it: with 300 stored and 420 present, the height stays 420.
    if (m_config.Width > 0 && m_config.Height > 0)
        resize(m_config.Width, qMax(m_config.Height, height()));
    // The position is used only if both parts are zero or more; otherwise the window system places
    // the window.
    if (m_config.Left >= 0 && m_config.Top >= 0)
        move(m_config.Left, m_config.Top);
    // The hide option ticks the box too, because the way to the tray on start and on close is
    // decided by this box.
    ui->cbSysTray->setChecked(m_config.SysTray || m_start.Options.Hide);
    ui->cbWriteLog->setChecked(m_config.WriteLog);
    m_cycle->Run().WriteLogToFile = m_config.WriteLog;
    applyIntervalControls(IntervalControlsFor(m_config.Interval));
    // A running cycle keeps the interval it counts down.
    if (!m_cycle->Monitoring())
        m_cycle->BuInterval = m_cycle->GetIntervalSeconds();
    RefreshDirList();
    // Saved at once, but not before this point: SaveSettingsQuietly reads its values from the
    // window and the controls, which must have been filled in first.
    if (load == TSettingsLoad::KeptAside)
        SaveSettings();
}

void TfrmKvWatchdog::applyIntervalControls(const TIntervalControls &c)
{
    // Signals are held back because the steps pass through mixed states: setRange may clamp the
    // old value and would report that as a change. One syncInterval at the end hands the finished
    // set to the cycle.
    const QSignalBlocker b1(ui->reInterval), b2(ui->cbIntUnit), b3(ui->cbPeriodic);
    ui->cbPeriodic->setChecked(c.Periodic);
    ui->cbIntUnit->setCurrentIndex(c.Unit);
    // The range goes before the value. With an old range of 1 to 24, a new value of 30 set first
    // would be cut to 24.
    ui->reInterval->setRange(c.Min, c.Max);
    ui->reInterval->setSingleStep(c.Step);
    ui->reInterval->setValue(c.Value);
    ui->reInterval->setToolTip(rsNumberOf.text() + IntervalUnitText(c.Unit));
    syncInterval();
}

// Copies the interval controls into the cycle's own record, which the cycle uses without knowing
// the window. Value and unit are kept while Periodic is off; their controls are just disabled.
void TfrmKvWatchdog::syncInterval()
{
    TIntervalControls &c = m_cycle->Interval;
    c.Periodic = ui->cbPeriodic->isChecked();
    c.Unit = ui->cbIntUnit->currentIndex();
    c.Value = ui->reInterval->value();
    c.Min = ui->reInterval->minimum();
    c.Max = ui->reInterval->maximum();
    c.Step = ui->reInterval->singleStep();
    ui->reInterval->setEnabled(c.Periodic);
    ui->cbIntUnit->setEnabled(c.Periodic);
}

// Sets the controls from the cycle's state and is run on each stateChanged, so it may be called at
// any time and repeatedly. Handlers that change the folders call it as well. It must not start or
// stop anything, or it would set off itself.
void TfrmKvWatchdog::updateFromCycle()
{
    const TMonitorCycle &c = *m_cycle;
    const bool on = c.Monitoring();
    const int files = c.FileCount();
    // The button has two uses: it starts monitoring when the cycle is off, and asks for a backup
    // when it is on. The second needs changed files and no immediate backup already requested.
    ui->bbStart->setEnabled(!on || (files > 0 && !c.InstantBackup));
    ui->bbStart->setToolTip(on ? rsStartImm.text() : rsStartMonitoring.text());
    ui->bbStop->setEnabled(on);
    ui->btnRemove->setEnabled(!on && !m_folders.Tasks.empty());
    ui->cbPeriodic->setEnabled(!on);
    ui->laCount->setText(on ? c.CountdownText() : QString());
    ui->laFiles->setText(on ? c.FilesText() : QString());
    ui->laNoSched->setVisible(!on);
    ui->sbViewFiles->setVisible(on && files > 0);
    ui->cpWait->setVisible(c.ClockVisible);
    if (c.ClockVisible) {
        // The interval has to be set before SetPosition, which computes the angle from it:
        // position 30 of 120 gives 90 degrees. The lower limit of 1 keeps the divisor positive.
        ui->cpWait->SetInterval(qMax(c.BuInterval, 1));
        ui->cpWait->SetBackColor(clWhite);
        // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; RGB takes the three
        // parts separately.
        const quint32 rgb = c.ClockForeColor;
        ui->cpWait->SetForeColor(RGB(int(rgb >> 16), int(rgb >> 8), int(rgb)));
        ui->cpWait->SetPosition(c.ClockPosition);
    } else {
        // Puts a hidden clock back to angle 0 and its starting colours, so that it does not appear
        // with an old angle next time.
        ui->cpWait->Reset();
    }
    // The struct is filled by position, so this order must follow the members of
    // TWatchdogTrayMenu; a swap of two actions would still compile.
    ShowCycleInTrayMenu({pmTaskbar, pmiKelvane, pmiStartImm, pmiStartStop, pmiProg, pmiQuit}, c);
    if (TShowInfoDialog *info = OpenInfoDialog(); info && on)
        info->ShowStatus(QStringLiteral("Next backup: ") + c.CountdownText(), c.FilesText());
    RefreshDirList();
    if (const int row = selectedIndex(); row >= 0)
        ui->bbEdit->setEnabled(m_folders.Tasks[size_t(row)]->GetRunStatus() == rsOff);
    updateTray();
}

void TfrmKvWatchdog::updateTray()
{
    // m_trayAdded is true only for an icon this window has added itself. With a shared cycle the
    // icon belongs to the host, and nothing is done here.
    if (m_trayAdded)
        UpdateWatchdogTrayIcon(this, m_trayShown, *m_cycle, m_start.ProgVersName);
}

// Matches the rows to the folders by changing existing items rather than clearing the list, which
// keeps the current row while the count allows it. Rows beyond the last folder are removed from
// the end, and missing ones are appended.
void TfrmKvWatchdog::RefreshDirList()
{
    // Folders added, removed or marked: the keeper looks at the lists again.
    if (m_autoSave)
        m_autoSave->Poke();
    // Setting texts and check marks would otherwise arrive in lbDirsItemChanged as clicks, which
    // passes them to the cycle and calls this method again.
    m_refreshing = true;
    const QSignalBlocker block(ui->lbDirs);
    while (ui->lbDirs->count() > int(m_folders.Tasks.size()))
        delete ui->lbDirs->takeItem(ui->lbDirs->count() - 1);
    for (int i = 0; i < int(m_folders.Tasks.size()); ++i) {
        if (i >= ui->lbDirs->count()) {
            auto *item = new QListWidgetItem(ui->lbDirs);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        }
        QListWidgetItem *item = ui->lbDirs->item(i);
        const TMonTask &f = *m_folders.Tasks[size_t(i)];
        item->setText(twoDigits(i + 1) + QStringLiteral(": ") + f.Dir);
        // The box is ticked for mtEnabled alone, so an invalid folder looks unticked and is told
        // apart by the dot its delegate draws.
        item->setCheckState(f.MonStatus == mtEnabled ? Qt::Checked : Qt::Unchecked);
    }
    // Run status is not part of any item, so a change of it alone would cause no repaint of the
    // arrows.
    ui->lbDirs->viewport()->update();
    m_refreshing = false;
}

// Returns -1 when no row is current and also when the row lies past the last folder, which can
// happen before the list is refreshed. Callers can index Tasks with any result of zero or more.
int TfrmKvWatchdog::selectedIndex() const
{
    const int row = ui->lbDirs->currentRow();
    return row >= 0 && row < int(m_folders.Tasks.size()) ? row : -1;
}

// Shows the folder at Index; an index outside the list empties the fields instead, so the result
// of selectedIndex can be passed without a test.
void TfrmKvWatchdog::ShowTaskInfo(int Index)
{
    if (Index < 0 || Index >= int(m_folders.Tasks.size())) {
        ClearTaskInfo();
        return;
    }
    const TMonTask &f = *m_folders.Tasks[size_t(Index)];
    ui->edTask->setText(f.BuTask);
    ui->bbEdit->setEnabled(f.GetRunStatus() == rsOff);
    ui->edBuDest->setText(f.DestDir);
    // Mode 0 means separate drive directories and 1 the full structure; any other value is shown
    // as an invalid configuration.
    const QString layout = f.DestMode == 0 ? rsSepDrives.text() : f.DestMode == 1 ? rsFullStructure.text()
                                                                                 : rsInvalidConfig.text();
    ui->laBuMethod->setText(rsMethod.text() + QLatin1Char(' ') + layout);
    // Compress 0 is none and 1 is gz; every other value is shown as zip.
    ui->laCompress->setText(f.Compress == 0 ? rsNoCompression.text()
                                            : rsCompress.text() + QLatin1Char(' ') + (f.Compress == 1 ? rsAsGz : rsAsZip));
    m_refreshing = true;
    ui->udBakCount->setValue(f.RetainBak);
    m_refreshing = false;
}

void TfrmKvWatchdog::ClearTaskInfo()
{
    ui->edTask->clear();
    ui->edBuDest->clear();
    ui->laBuMethod->clear();
    ui->laCompress->clear();
    m_refreshing = true;
    ui->udBakCount->setValue(0);
    m_refreshing = false;
}

void TfrmKvWatchdog::UpdateQuitButton()
{
    // Tells beforehand what bbQuitClick will do, as both read the same box.
    ui->bbQuit->setToolTip(ui->cbSysTray->isChecked() ? rsMoveToBackground.text() : rsQuitProgram.text());
}

void TfrmKvWatchdog::lbDirsItemChanged(int Row)
{
    if (m_refreshing || Row < 0 || Row >= int(m_folders.Tasks.size()))
        return;
    const bool checked = ui->lbDirs->item(Row)->checkState() == Qt::Checked;
    m_cycle->SetChecked(Row, checked);
    // The box is set again from the folder's MonStatus, so it shows what the cycle made of the
    // click, even if the mark was not taken over.
    RefreshDirList();
}

void TfrmKvWatchdog::btnAddClick()
{
    // Opens where the displayed task lies, or in the configured job folder when no task is
    // displayed.
    const QString start = ui->edTask->text().isEmpty() ? m_config.JobDir : QFileInfo(ui->edTask->text()).path();
    const QString file = ChooseFile(rsSelectTask, start, SafeFormat(rsTaskFilter, QStringLiteral("buj")));
    if (file.isEmpty())
        return;
    // The second argument is the question put to the user when a directory has to be picked. It
    // holds file by reference and so is valid only during this call.
    const int index = m_cycle->AddFolder(file, [this, &file](const QStringList &dirs) {
        return SelectListItem(GetTopRightPos(ui->btnAdd), rsSelectDir, SafeFormat(rsDirsFound, QFileInfo(file).fileName()),
                              dirs);
    });
    RefreshDirList();
    if (index < 0)
        return;
    ui->lbDirs->setCurrentRow(index);
    ShowTaskInfo(index);
    updateFromCycle();
}

void TfrmKvWatchdog::btnRemoveClick()
{
    const int row = selectedIndex();
    // Tested here as well as through the disabled button, since removing a folder would shift the
    // indexes of those being watched.
    if (row < 0 || m_cycle->Monitoring())
        return;
    if (!ConfirmDialogAt(GetBottomLeftPos(ui->btnRemove), rsRemoveDir))
        return;
    m_cycle->RemoveFolder(row);
    RefreshDirList();
    if (m_folders.Tasks.empty()) {
        ClearTaskInfo();
    } else {
        // Stays on the same row, or moves to the new last one: after removing row 2 of three
        // folders, two are left and qMin(2, 1) selects row 1.
        const int next = qMin(row, int(m_folders.Tasks.size()) - 1);
        ui->lbDirs->setCurrentRow(next);
        // Called directly because the row number may be unchanged although another folder now
        // stands there, and currentRowChanged is then not sent.
        ShowTaskInfo(next);
    }
    updateFromCycle();
}

void TfrmKvWatchdog::bbEditClick()
{
    const int row = selectedIndex();
    if (row < 0)
        return;
    const QString task = m_folders.Tasks[size_t(row)]->BuTask;
    if (!QFileInfo::exists(task)) {
        ErrorDialog(rsTaskNotFound.text() + QStringLiteral(": ") + task);
        return;
    }
    // RunEditor handles events while it waits, so a second click could otherwise open another
    // editor.
    ui->bbEdit->setEnabled(false);
    // The option is an argument of its own in the list, so blanks around it must go or they would
    // be passed along.
    const int code = RunEditor(m_start.KvPath, {task, MakeOption(QStringLiteral("edit")).trimmed()});
    if (code != 0) {
        // A negative code is RunEditor's own and has no system message; 2, the system's number for
        // a file not found, is used in its place.
        ErrorDialog(SafeFormat(rsExecError, SystemErrorMessage(code < 0 ? 2 : code)));
    } else {
        // The task file may have been changed in the editor, so the cycle checks the folder again
        // before its data is displayed.
        m_cycle->RecheckFolder(row);
        ShowTaskInfo(row);
    }
    RefreshDirList();
    // Also after a failed start, so the button is never left disabled.
    ui->bbEdit->setEnabled(m_folders.Tasks[size_t(row)]->GetRunStatus() == rsOff);
}

void TfrmKvWatchdog::bbFilterClick()
{
    const int row = selectedIndex();
    if (row >= 0)
        m_filterDialog->Execute(m_folders.Tasks[size_t(row)]->MonFilter);
}

void TfrmKvWatchdog::sbViewFilesClick()
{
    QStringList items;
    m_cycle->GetChangedFileList(items);
    // The dialog object is kept between calls, so entries of the last display have to be removed
    // first.
    ChangedFiles->Clear();
    ChangedFiles->AddList(items, QString());
    // A long list scrolls: a window of every entry would take seconds to lay out.
    ChangedFiles->ShowList(GetBottomLeftPosXY(ui->sbViewFiles, 0, ScaleByFormDpi(2, this)), 20);
}

void TfrmKvWatchdog::bbStartClick()
{
    if (m_cycle->Monitoring()) {
        m_cycle->RequestBackup(true);
        // Shows at once that the request was taken; updateFromCycle decides later when the button
        // is free again.
        ui->bbStart->setEnabled(false);
        return;
    }
    // Copies the controls once more, so that the cycle starts with exactly what the window shows.
    syncInterval();
    if (!m_cycle->StartMonitoring())
        return;
    ShowTaskInfo(selectedIndex());
    // With the tray box ticked, a successful start also moves the program to the background:
    // close() runs closeEvent, which finds GoStandby set and keeps the window.
    GoStandby = ui->cbSysTray->isChecked();
    if (GoStandby)
        close();
}

void TfrmKvWatchdog::bbStopClick()
{
    m_cycle->StopMonitoring();
    if (!m_folders.Tasks.empty()) {
        // Without a selection the fields would be emptied, so the first folder is chosen.
        if (selectedIndex() < 0)
            ui->lbDirs->setCurrentRow(0);
        ShowTaskInfo(selectedIndex());
    }
}

void TfrmKvWatchdog::bbQuitClick()
{
    // Going to the background leaves monitoring on; it is stopped only when the program is about
    // to end.
    GoStandby = ui->cbSysTray->isChecked();
    if (!GoStandby)
        m_cycle->StopMonitoring();
    close();
}

void TfrmKvWatchdog::bbCopyClick()
{
    // Copies the selected part, or the whole log if nothing is selected. Qt separates paragraphs
    // in selectedText with U+2029, which other programs do not take as a line break, hence the
    // replacement.
    QTextCursor cursor = ui->meLog->textCursor();
    const QString text = cursor.hasSelection() ? cursor.selectedText().replace(QChar(0x2029), QLatin1Char('\n'))
                                               : ui->meLog->toPlainText();
    QGuiApplication::clipboard()->setText(text);
    cursor.clearSelection();
    ui->meLog->setTextCursor(cursor);
}

void TfrmKvWatchdog::bbShowLogClick()
{
    const QString file = ChooseFile(rsSelectLog, JoinPath(m_cycle->Run().LogDir, QStringLiteral("KvWatchdog*.log")),
                                    SafeFormat(rsLogFilter, QStringLiteral("log")));
    if (file.isEmpty())
        return;
    ShowTextDialog(m_start.ProgVersName, file, tr("Previous section"), tr("Next section"), QStringLiteral("Kelvane -"),
                   tr("Previous error"), tr("Next error"), QStringLiteral("  *** "),
                   SafeFormat(rsLogFilesFilter, QStringLiteral("log")), DefaultPos, 0, stModal,
                   ShowDlgButton(sbOpen) | ShowDlgButton(sbPrint) | ShowDlgButton(sbSearch) | ShowDlgButton(sbSection)
                       | ShowDlgButton(sbError) | ShowDlgButton(sbFont) | ShowDlgButton(sbCodepage),
                   LoadPrinterSettings(JoinPath(m_start.SettingsDir, QStringLiteral("Kelvex.ini")), QStringLiteral("Printer")),
                   0);
}

QString WatchdogAutostartFile()
{
    // Must name the same folder and base name as WriteWatchdogAutostart, because the menu mark and
    // the removal of the entry both go by this path.
    return ShellLinkFileName(JoinPath(GetStartupFolder(), QStringLiteral("kvwatchdog")));
}

// Writes the entry that starts the program at logon, and returns 0 or a system error code. The
// options work together: force makes CheckForce begin monitoring at once, and hide ticks the tray
// box, so that the window then goes to the background.
int WriteWatchdogAutostart(const TWatchdogStart &Start)
{
    const QString args = (MakeOption(QStringLiteral("hide")) + MakeOption(QStringLiteral("force"))).trimmed();
    return CreateShellLink(JoinPath(GetStartupFolder(), QStringLiteral("kvwatchdog")), Start.ProgramFile, args, QString(),
                           Start.ProgVersName, false);
}

QString TfrmKvWatchdog::AutostartFile() const
{
    return WatchdogAutostartFile();
}

bool TfrmKvWatchdog::writeAutostart()
{
    const int code = WriteWatchdogAutostart(m_start);
    if (code == 0)
        return true;
    ErrorDialog(rsShortcutError.text() + QLatin1Char('\n') + SystemErrorMessage(code));
    return false;
}

void TfrmKvWatchdog::pmiStartupClick(bool Checked)
{
    // The entry follows the mark only while the user sees the window; a hidden window's menu
    // changes the mark alone.
    if (!isVisible())
        return;
    if (Checked) {
        // An entry that exists already is left as it is. If a new one cannot be written, the mark
        // is taken back after the error has been shown.
        if (!QFileInfo::exists(AutostartFile()) && !writeAutostart())
            pmiStartup->setChecked(false);
        else
            NotifyShellChange();
        return;
    }
    QFile::remove(AutostartFile());
}

void TfrmKvWatchdog::pmiInfoClick()
{
    InfoDialogAt(GetTopLeftPosEx(ui->bbMenu, QPoint(ScaleByFormDpi(30, this), 0)),
                 ProgramInfoText(m_start.KvPath, m_start.ProgVersDate, 3));
}

void TfrmKvWatchdog::pmiStartStopClick()
{
    // The stop button is enabled exactly while updateFromCycle last saw monitoring on, so it
    // serves as the state here. If a start fails with the window hidden, the window is shown so
    // that the user can correct the settings.
    if (ui->bbStop->isEnabled())
        bbStopClick();
    else if (!m_cycle->StartMonitoring() && isHidden())
        show();
    updateTray();
}

void TfrmKvWatchdog::pmiQuitClick()
{
    m_cycle->StopMonitoring();
    // Overrides the tray box: quitting from the menu ends the program even when the box would send
    // it to the background. It must be cleared before close(), which also reaches closeEvent for a
    // hidden window.
    GoStandby = false;
    close();
}

// Opens the information window near the tray and returns the user's answer. The list of changed
// files is fetched through a callback that refers to Cycle, so the cycle must exist as long as the
// window is open.
TModalResult ShowWatchdogTrayInfo(const QString &ProgVersName, TMonitorCycle &Cycle, const QWidget *Scale)
{
    // The click on the icon has just happened, so the pointer shows which screen is meant. The
    // primary screen is the fallback, and a fixed 800 x 600 area serves when there is none.
    const QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const int d = ScaleByFormDpi(50, Scale);
    QPoint anchor;
    // The corner follows the edge the task bar lies on; edges other than 0 and 1 share the bottom
    // right corner.
    switch (GetTaskbarPosition().Edge) {
    case 0: anchor = work.bottomLeft() + QPoint(d, -d); break;
    case 1: anchor = work.topRight() + QPoint(d, d); break;
    default: anchor = work.bottomRight() + QPoint(-d, -d);
    }
    return ShowInfoDialog(ProgVersName, Cycle.MonitoredDirsText(rsMonitoredDirs), rsEditMonitoring, anchor, true, true, true,
                          [&Cycle](QStringList &items) { Cycle.GetChangedFileList(items); });
}

void TfrmKvWatchdog::ShowTrayInfo()
{
    // An information window that is already open is brought to the front instead of a second one
    // being opened over it.
    if (TShowInfoDialog *info = OpenInfoDialog()) {
        info->raise();
        info->activateWindow();
        return;
    }
    const TModalResult result = ShowWatchdogTrayInfo(m_start.ProgVersName, *m_cycle, this);
    if (result == mrCancel)
        return;
    // Does not return here: after the request the main window is opened too, as for every answer
    // but mrCancel.
    if (result == mrStartBackup)
        m_cycle->RequestBackup(true);
    pmiProg->trigger();
}

void TfrmKvWatchdog::AddLog(const QString &Line)
{
    m_cycle->Run().AddLog(Line);
}

// Collects a line for the log field without touching the field. Lines for a hidden window wait in
// m_pendingLog until showEvent flushes them. A running timer is not restarted, so a steady stream
// of lines cannot put off the display.
void TfrmKvWatchdog::AddLine(const QString &Line)
{
    m_pendingLog << Line;
    if (isVisible() && !tmLog->isActive())
        tmLog->start();
}

void TfrmKvWatchdog::flushLog()
{
    if (m_pendingLog.isEmpty())
        return;
    ui->meLog->appendPlainText(m_pendingLog.join(QLatin1Char('\n')));
    m_pendingLog.clear();
}

// Saves and reports a failure in a dialog; SaveSettingsQuietly does the same work for the autosave
// without one. The text last shown is remembered until a save succeeds, so repeated closing with
// the same failure brings a single dialog.
void TfrmKvWatchdog::SaveSettings()
{
    const QString error = SaveSettingsQuietly();
    // Shown once per failure, and only to a user at the window.
    if (!error.isEmpty() && !Unattended && isVisible() && error != m_shownSaveError) {
        m_shownSaveError = error;
        ErrorDialog(error);
    }
}

// Gathers the settings from window, controls and cycle and writes them together with the folders.
// Returns an empty text on success and also when the cycle is already gone; otherwise the error
// text.
QString TfrmKvWatchdog::SaveSettingsQuietly()
{
    if (!m_cycle)
        return QString();
    // The position includes the window frame and the size does not, which fits move() and resize()
    // in loadSettings; frameGeometry here would make the window grow from run to run.
    m_config.Top = y();
    m_config.Left = x();
    m_config.Height = height();
    m_config.Width = width();
    m_config.Interval = m_cycle->GetIntervalSeconds();
    m_config.SysTray = ui->cbSysTray->isChecked();
    m_config.WriteLog = ui->cbWriteLog->isChecked();
    // A start nobody watches (yet) switches off no folder that no user switched off.
    const QString error = SaveWatchdogSettings(m_start.IniName, m_config, m_folders,
                                               Unattended ? TInvalidSaved::AsEnabled : TInvalidSaved::AsDisabled);
    if (error.isEmpty()) {
        m_lastSaveError.clear();
        m_shownSaveError.clear();
        // Tells the autosave that the lists on disk are current, also when the save was not its
        // own.
        if (m_autoSave)
            m_autoSave->MarkSaved();
        return error;
    }
    // The autosave may fail again and again for the same reason; only a text that differs from the
    // last one is logged. A successful save clears it, so a later failure is logged anew.
    if (error != m_lastSaveError) {
        m_lastSaveError = error;
        AddLog(error);
    }
    return error;
}

void TfrmKvWatchdog::ShowDestinationWarning(const QString &Text)
{
    ShowHintWindow(DefaultPos, mtWarning, m_start.ProgVersName, Text, 0);
}

void TfrmKvWatchdog::FolderStateChanged()
{
    // A repaint is enough, because the delegate reads the run status from the folder each time it
    // draws.
    ui->lbDirs->viewport()->update();
}

// Tests each resting folder in steps: the task file exists, the directory exists, the task is
// usable, and it can be read. The first failure marks the folder mtInvalid and is logged; the
// remaining steps are left out.
void TfrmKvWatchdog::checkFoldersOnShow()
{
    for (const std::unique_ptr<TMonTask> &f : m_folders.Tasks) {
        // A folder being watched, or waiting to appear, was checked when monitoring started.
        if (f->GetRunStatus() != rsOff || f->Waiting)
            continue;
        if (!QFileInfo::exists(f->BuTask)) {
            AddLog(rsTaskNotFoundLog.text() + QStringLiteral(": ") + f->BuTask);
            f->MonStatus = mtInvalid;
            continue;
        }
        if (!FolderThere(f->WatchedDir())) {
            AddLog(SafeFormat(rsDirNotFound, f->Dir));
            f->MonStatus = mtInvalid;
            continue;
        }
        // Kept because ReadTask may change the status; a folder the user had switched off must not
        // come back switched on.
        const TMonTaskStatus before = f->MonStatus;
        QString problem;
        if (CheckTask(f->BuTask, nullptr, &problem) != TCheckResult::Usable)
            f->MonStatus = mtInvalid;
        else if (ReadTask(*f, [this](const QString &line) { AddLog(line); }) != TReadResult::Read)
            f->MonStatus = mtInvalid;
        else if (before == mtDisabled)
            f->MonStatus = mtDisabled; // reading fills the filters; the user's mark stays
        if (f->MonStatus == mtInvalid)
            AddLog(InvalidTaskLine(f->BuTask, problem));
    }
    RefreshDirList();
    if (m_folders.Tasks.empty()) {
        ClearTaskInfo();
    } else {
        ui->lbDirs->setCurrentRow(0);
        ShowTaskInfo(0);
    }
    ui->meLog->moveCursor(QTextCursor::End);
}

void TfrmKvWatchdog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A shown window means that a user is present, so errors may use dialogs from now on. With
    // NoScreen set nobody can see it, and the reports stay in the log.
    if (!NoScreen)
        Unattended = false;
    flushLog();
    // The window is shown again whenever it returns from the background; the folder checks, which
    // read the task files, are done the first time only.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    checkFoldersOnShow();
    updateFromCycle();
}

// Chooses how the program appears after its start. Without the force option, or if monitoring
// cannot start, the window is shown. If it does start, the tray box decides between the window and
// a short start screen followed by the background.
void TfrmKvWatchdog::CheckForce()
{
    if (!m_start.Options.Force || !m_cycle->StartMonitoring()) {
        show();
        return;
    }
    GoStandby = ui->cbSysTray->isChecked();
    if (!GoStandby) {
        show();
        return;
    }
    // Made for its few seconds only: a program at rest in the tray keeps no window of it.
    if (!m_startScreen)
        m_startScreen = new TStartScreen(nullptr);
    m_startScreen->ShowMsg(GetVersionText(3, QStringLiteral("0.0.0.0")));
    tmStart->start();
    // Gives the start screen the chance to be painted before close() begins saving and adding the
    // tray icon.
    QCoreApplication::processEvents();
    close();
}

void TfrmKvWatchdog::startScreenDone()
{
    delete m_startScreen;
    // Cleared so that the destructor does not delete the screen a second time.
    m_startScreen = nullptr;
}

void TfrmKvWatchdog::closeEvent(QCloseEvent *event)
{
    // Done before the choice below, so settings are saved on the way to the background as well as
    // at the end.
    SaveSettings();
    if (!GoStandby) {
        DeleteTrayIcon(this, TrayId);
        // Cleared before monitoring stops: a state change sent by the cycle runs updateTray, which
        // must not address the icon just deleted.
        m_trayAdded = false;
        m_cycle->StopMonitoring();
        event->accept();
        QCoreApplication::exit(0);
        return;
    }
    // An ignored close event leaves the window in existence; each path below hides or minimizes
    // it.
    event->ignore();
    if (m_shared) {
        // The host's tray icon brings the window back.
        if (m_toTray && m_toTray())
            hide();
        else
            showMinimized();
        return;
    }
    // The icon may still be there from an earlier close, and adding it again under the same number
    // needs the old one gone.
    DeleteTrayIcon(this, TrayId);
    // Records the status the new icon is drawn for, so that UpdateWatchdogTrayIcon changes it only
    // when the cycle's status moves on.
    m_trayShown = m_cycle->TbStatus;
    m_trayAdded = AddWatchdogTrayIcon(this, m_trayShown, m_start.ProgVersName, WNotes, pmTaskbar, [this] {
        // A click opens the small information window while the form is hidden; if the form is
        // already open, it is brought to the front instead.
        if (isHidden())
            ShowTrayInfo();
        else
            pmiProg->trigger();
    });
    if (!m_trayAdded) {
        // No tray to come back from: the window stays reachable in the task bar.
        showMinimized();
        return;
    }
    hide();
}

} // namespace kv

#include "moc_KvWatchdogForm.cpp"
