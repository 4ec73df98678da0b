#include "taskeditor/forms/BackupForm.h"

#include "taskeditor/forms/SubDirPage.h"

#include "ui_BackupForm.h"

#include "backup/context/RunLog.h"
#include "backup/run/BackupJob.h"
#include "backup/task/DirScan.h"
#include "foundation/text/BuStrings.h"
#include "shell/widgets/WindowRunDisplay.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

namespace kv {

namespace {

constexpr ResString rsConfigure{"Configure backup task"};
constexpr ResString rsExecuteSuffix{"Do you really want to execute this task?"};
constexpr ResString rsAlternating{"This backup task is in use as automatic task for alternating schedules!\r\n"
                                  "Starting manually is not allowed!"};
constexpr ResString rsSaveNew{"Save new backup task?"};
constexpr ResString rsSelectFiles{"Select files to be backed up"};
constexpr ResString rsNewBackupTask{"New backup task"};

const char *const modeButtons[] = {"rbDrives", "rbFullPath", "rbOneDir", "rbRoot",
                                   "rbZip",    "rbZipRoot",  "rbZipDir", "rbZipSub"};

int backupModeIndex(const TBackupTaskSettings &s)
{
    if (!s.ClearDest)
        return bmUpdate;
    if (s.ArchBit && s.UseArch)
        return bmIncremental;
    return s.UseArch ? bmDifferential : bmFull;
}

} // namespace

TBackupForm::TBackupForm(TEditorHost &AHost, TEditorDialogs &ADialogs, TEditorIniState &AIni, QWidget *AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::BackupForm>()), m_session(AHost, ADialogs, AIni)
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setWindowTitle(QStringLiteral("Kelvex - ") + rsConfigure.text());
    m_session.IsVisible = [this] { return isVisible(); };
    m_session.PlaceOf = [this](TEditorPlace APlace) { return placeOf(APlace); };
    m_session.Changed = [this] { ShowTask(); };
    Runner = RunTaskWithProgressWindow;
    buildMenus();
    connectTaskButtons();
    connectSettings();
    connect(&m_availability, &TDirAvailability::Checked, this, [this](int AIndex, bool AAvailable) {
        TSourceDirs &dirs = m_session.Task().SourceDirs;
        if (AIndex >= int(dirs.size()) || dirs[size_t(AIndex)]->IsAvailable == AAvailable)
            return;
        dirs[size_t(AIndex)]->IsAvailable = AAvailable;
        showDirList();
    });
    m_subDirPage = new TSubDirPage(this);
    ui->pcMain->insertTab(1, m_subDirPage, m_subDirPage->windowTitle());
    connect(m_subDirPage, &TSubDirPage::MarksChanged, this, [this] {
        m_session.SetEditStatus(esChanged);
        showDirList();
    });
    ShowTask();
}

TBackupForm::~TBackupForm() = default;

QPoint TBackupForm::placeOf(TEditorPlace APlace) const
{
    const QWidget *anchor = ui->gbProcess;
    if (APlace == TEditorPlace::AddButton)
        anchor = ui->btFolder;
    else if (APlace == TEditorPlace::RemoveButton)
        anchor = ui->RemBtn;
    else if (APlace == TEditorPlace::StartButton)
        anchor = ui->StartBtn;
    else if (APlace == TEditorPlace::SaveAsButton)
        anchor = ui->sbSaveTaskAs;
    return anchor->isVisible() ? anchor->mapToGlobal(QPoint(0, 0)) : DefaultPos;
}

void TBackupForm::buildMenus()
{
    m_mainMenu = new QMenu(this);
    m_mainMenu->setObjectName(QStringLiteral("pmMain"));
    QMenu *task = m_mainMenu->addMenu(tr("Backup task"));
    const auto item = [this](QMenu *menu, const char *name, const QString &text, auto slot) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    item(task, "NewTaskItem", tr("New ..."), [this] { m_session.NewTaskClick(); });
    item(task, "OpenTaskItem", tr("Open ..."), [this] { m_session.OpenTaskClick(); });
    item(task, "OpenDefaultItem", tr("Open from task directory ..."),
         [this] { m_session.OpenTaskDialog(m_session.TaskDir()); });
    m_recentMenu = task->addMenu(tr("Recently-opened tasks"));
    m_recentMenu->setObjectName(QStringLiteral("itmTasks"));
    task->addSeparator();
    item(task, "SaveTaskItem", tr("Save"), [this] { m_session.SaveTaskClick(); });
    item(task, "SaveTaskAsItem", tr("Save as ..."), [this] { m_session.SaveTaskAs(true); });
    task->addSeparator();
    item(task, "ResetCountItem", tr("Reset count ..."), [this] { m_session.ResetCountClick(); });
    item(task, "ImportItem", tr("Import ..."), [this] { m_session.ImportClick(); });
    item(task, "ExportItem", tr("Export ..."), [this] { m_session.ExportClick(); });
    m_mainMenu->addSeparator();
    item(m_mainMenu, "itmStartBackup", tr("Start backup"), [this] { StartBackup(false); });
    item(m_mainMenu, "itmSimBackup", tr("Simulate backup ..."), [this] { StartBackup(true); });
    ui->sbMenu->setMenu(m_mainMenu);
    ui->LoadListBtn->setMenu(m_recentMenu);
}

void TBackupForm::connectTaskButtons()
{
    connect(ui->NewTaskBtn, &QToolButton::clicked, this, [this] { m_session.NewTaskClick(); });
    connect(ui->LoadTaskBtn, &QToolButton::clicked, this, [this] { m_session.OpenTaskClick(); });
    connect(ui->sbSaveTask, &QToolButton::clicked, this, [this] { m_session.SaveTaskClick(); });
    connect(ui->sbSaveTaskAs, &QToolButton::clicked, this, [this] { m_session.SaveTaskAs(true); });
    connect(ui->StartBtn, &QPushButton::clicked, this, [this] { StartBackup(false); });
    connect(ui->bbBack, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->btFolder, &QPushButton::clicked, this, [this] { m_session.AddDirectoryClick(); });
    connect(ui->btAddFile, &QPushButton::clicked, this, [this] {
        EntryRequest request;
        request.Dialog = EntryDialog::FileOpen;
        request.Title = rsSelectFiles.text();
        request.Text = m_session.Ini().LastDir;
        request.FileFilter = QStringLiteral("*.*|*");
        request.MultiSelect = true;
        const EntryAnswer answer = dialogService().inputEntry(request);
        if (answer.Result == mrOk)
            m_session.AddFiles(answer.List);
    });
    connect(ui->RemBtn, &QPushButton::clicked, this, [this] { m_session.RemoveSelectedClick(); });
    connect(ui->UpBtn, &QPushButton::clicked, this, [this] { m_session.MoveSelected(-1); });
    connect(ui->DownBtn, &QPushButton::clicked, this, [this] { m_session.MoveSelected(1); });
    connect(ui->SortBtn, &QPushButton::clicked, this, [this] { m_session.SetSortDirs(!m_session.SortDirs); });
    connect(ui->btnUpdate, &QPushButton::clicked, this, [this] { checkAvailability(); });
    connect(m_recentMenu, &QMenu::aboutToShow, this, [this] {
        m_recentMenu->clear();
        for (const QString &entry : m_session.Ini().TaskList.Strings()) {
            QAction *action = m_recentMenu->addAction(QString(entry).replace(u'&', QStringLiteral("&&")));
            connect(action, &QAction::triggered, this, [this, entry] { m_session.LoadFromList(entry); });
        }
    });
}

void TBackupForm::connectSettings()
{
    connect(ui->BuZiel, &QComboBox::editTextChanged, this, [this](const QString &AText) {
        if (m_filling || m_session.Task().Settings.Destination == AText)
            return;
        m_session.Task().Settings.Destination = AText;
        m_session.SetEditStatus(esChanged);
    });
    for (int mode = 0; mode < 8; ++mode) {
        auto *button = findChild<QRadioButton *>(QString::fromLatin1(modeButtons[mode]));
        connect(button, &QRadioButton::toggled, this, [this, mode](bool AOn) {
            if (!AOn || m_filling)
                return;
            m_session.Task().Settings.DestMode = mode;
            m_session.SetEditStatus(esChanged);
        });
    }
    connect(ui->cbSourceDelete, &QCheckBox::toggled, this, [this](bool AOn) {
        if (m_filling)
            return;
        m_session.Task().Settings.DeleteFile = AOn;
        m_session.SetEditStatus(esChanged);
    });
    connect(ui->BuModeCB, &QComboBox::currentIndexChanged, this, [this] { readSettings(); });
    connect(ui->SelectedDirBox, &QListWidget::itemChanged, this, [this](QListWidgetItem *AItem) {
        if (!m_filling)
            m_session.SetDirChecked(ui->SelectedDirBox->row(AItem), AItem->checkState() == Qt::Checked);
    });
    connect(ui->SelectedDirBox, &QListWidget::currentRowChanged, this, [this](int ARow) {
        if (!m_filling) {
            m_session.Selected = ARow;
            showSubDirs();
        }
    });
}

void TBackupForm::readSettings()
{
    if (m_filling)
        return;
    TBackupTaskSettings &s = m_session.Task().Settings;
    const int mode = ui->BuModeCB->currentIndex();
    s.ClearDest = mode != bmUpdate;
    s.ArchBit = mode == bmFull || mode == bmIncremental;
    s.UseArch = mode == bmDifferential || mode == bmIncremental;
    m_session.SetEditStatus(esChanged);
}

void TBackupForm::ShowTask()
{
    m_filling = true;
    ui->laTaskName->setText(m_session.TaskNameText());
    ui->paTop->setToolTip(m_session.TaskNameHint());
    showSettings();
    showDirList();
    showEditStatus();
    m_filling = false;
}

void TBackupForm::showSettings()
{
    const TBackupTaskSettings &s = m_session.Task().Settings;
    // Refilled only when something else changed it: the field keeps its cursor while typing.
    const QStringList &history = m_session.Ini().DestHistory.Strings();
    QStringList shown;
    for (int i = 0; i < ui->BuZiel->count(); ++i)
        shown.append(ui->BuZiel->itemText(i));
    if (shown != history) {
        ui->BuZiel->clear();
        ui->BuZiel->addItems(history);
    }
    if (ui->BuZiel->currentText() != s.Destination)
        ui->BuZiel->setEditText(s.Destination);
    (s.BuFtp ? ui->rbFtp : ui->rbWin)->setChecked(true);
    if (auto *button = findChild<QRadioButton *>(QString::fromLatin1(modeButtons[std::clamp(s.DestMode, 0, 7)])))
        button->setChecked(true);
    ui->cbSourceDelete->setChecked(s.DeleteFile);
    ui->BuModeCB->setCurrentIndex(backupModeIndex(s));
    ui->BuModeCB->setEnabled(s.DestMode <= dmSepRootDirs);
}

void TBackupForm::showDirList()
{
    const bool filling = m_filling;
    m_filling = true;
    const BackupTask &task = m_session.Task();
    QListWidget *box = ui->SelectedDirBox;
    box->clear();
    for (const auto &dir : task.SourceDirs) {
        auto *item = new QListWidgetItem(TTaskSession::DirItemText(*dir, task.Settings.NoVolCheck, false), box);
        item->setToolTip(dir->SPath);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable
                       | (dir->IsAvailable ? Qt::ItemIsEnabled : Qt::NoItemFlags));
        item->setCheckState(dir->Selected ? Qt::Checked : Qt::Unchecked);
    }
    box->setCurrentRow(m_session.Selected);
    ui->lblSum->setText(ShowSelectionTotals(task.SourceDirs, m_session.Selected).Total);
    ui->SortBtn->setChecked(m_session.SortDirs);
    m_filling = filling;
    showSubDirs();
}

// The tree is built again only when another folder is shown: a rebuild would close its folders.
void TBackupForm::showSubDirs()
{
    if (!m_subDirPage)
        return;
    TSourceDirs &dirs = m_session.Task().SourceDirs;
    const int index = m_session.Selected;
    TExtensionList *dir = index >= 0 && index < int(dirs.size()) ? dirs[size_t(index)].get() : nullptr;
    if (dir && !dir->IsAvailable)
        dir = nullptr;
    if (dir == m_subDirPage->Tree().Dir() && (dir || !m_subDirPage->isEnabled()))
        return;
    const TBackupTaskSettings &s = m_session.Task().Settings;
    m_subDirPage->ShowDir(dir, s.MaskExprs, s.UseJunctions);
}

void TBackupForm::showEditStatus()
{
    const bool unsaved = m_session.EditStatus() != esSaved;
    ui->sbSaveTask->setEnabled(unsaved);
    if (auto *save = m_mainMenu->findChild<QAction *>(QStringLiteral("SaveTaskItem")))
        save->setEnabled(unsaved);
}

void TBackupForm::checkAvailability()
{
    QStringList paths;
    for (const auto &dir : m_session.Task().SourceDirs)
        paths.append(dir->SPath);
    m_availability.Check(paths);
}

void TBackupForm::showEvent(QShowEvent *AEvent)
{
    QDialog::showEvent(AEvent);
    checkAvailability();
}

QString TBackupForm::runFileFor(const QString &ATempDir)
{
    // A task saved as shown runs from its file; otherwise the editor's model runs, written for
    // this run under the task's name (the log is named after it) and dropped afterwards.
    if (m_session.EditStatus() == esSaved && QFileInfo(m_session.ActTaskName).isFile())
        return m_session.ActTaskName;
    const QString name = m_session.ActTaskName.isEmpty() ? rsNewBackupTask.text()
                                                         : QFileInfo(m_session.ActTaskName).completeBaseName();
    const QString file = ATempDir + u'/' + name + QStringLiteral(".buj");
    return m_session.Task().WriteTaskFile(file) ? file : QString();
}

void TBackupForm::StartBackup(bool ASimulate)
{
    const QPoint pos = placeOf(TEditorPlace::StartButton);
    if (!m_session.ActTaskName.isEmpty() && m_session.Host().UsedByAlternatingSchedule(m_session.ActTaskName)) {
        ErrorDialogAt(pos, rsAlternating.text());
        return;
    }
    if (!m_session.ValidateTask(rsExecuteSuffix.text()))
        return;
    if (m_session.ActTaskName.isEmpty()) {
        const TModalResult answer = ConfirmYesNoDialogAt(pos, rsSaveNew.text());
        if (answer == mrCancel || (answer == mrYes && !m_session.SaveTaskAs(false)))
            return;
    }
    QTemporaryDir runDir;
    const QString runFile = runFileFor(runDir.path());
    if (runFile.isEmpty() || !Runner)
        return;
    const TBuResult result = Runner(runFile, ASimulate);
    // An after-run action ends the session: unsaved changes are saved first.
    if (result != brError && result != brOK && m_session.EditStatus() == esChanged && !m_session.ActTaskName.isEmpty())
        m_session.SaveTask();
    showDirList();
}

void TBackupForm::closeEvent(QCloseEvent *AEvent)
{
    if (m_session.AskSaveChanges() < 2)
        AEvent->accept();
    else
        AEvent->ignore();
}

void TBackupForm::reject()
{
    // Esc and the close box ask as the close button does.
    if (m_session.AskSaveChanges() < 2)
        QDialog::reject();
}

void TBackupForm::dragEnterEvent(QDragEnterEvent *AEvent)
{
    if (AEvent->mimeData()->hasUrls())
        AEvent->acceptProposedAction();
}

void TBackupForm::dropEvent(QDropEvent *AEvent)
{
    // Drops are text/uri-list; only local files and folders take part.
    QStringList names;
    for (const QUrl &url : AEvent->mimeData()->urls()) {
        if (url.isLocalFile())
            names.append(url.toLocalFile());
    }
    AEvent->acceptProposedAction();
    raise();
    activateWindow();
    m_session.DropNames(names);
}

TBuResult RunTaskWithProgressWindow(const QString &ARunFile, bool ASimulate)
{
    TRunHost host;
    // Shared: the engine's jobs hold it, and one given up may outlive this run.
    const auto control = std::make_shared<TRunControl>();
    TWindowRunDisplay display;
    return display.Run(iaPrompt, *control, [&](TRunUi &ui) {
        TBackupJob job(host, ui, *control);
        job.SetLogSettings(ProgramLogSettings());
        job.Overrides.DoBackup = !ASimulate;
        return job.StartDirectBackup(ARunFile);
    });
}

} // namespace kv
