#include "mailsafe/widgets/MainForm.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/volumes/VolumePaths.h"
#include "mailsafe/MailSafe.h"
#include "taskeditor/dialogs/DesktopIconDlg.h"
#include "taskeditor/dialogs/ShowFilesDlg.h"
#include "ui/widgets/NxButtons.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

template <class T> T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

TNxButton *button(QWidget *parent, const char *name, const QString &text)
{
    auto *b = named(new TNxButton(parent), name);
    b->setText(text);
    return b;
}

QStringList commaList(const QString &text)
{
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

} // namespace

TMainForm::TMainForm(TMailSafe &Safe, QWidget *parent)
    : QWidget(parent)
    , m_safe(Safe)
{
    setObjectName(QStringLiteral("TMainForm"));
    setWindowTitle(QStringLiteral("Backup and restore Thunderbird mail data"));
    leProfile = named(new QLineEdit(this), "leProfile");
    leProfile->setReadOnly(true);
    bbProfile = button(this, "bbProfile", QStringLiteral("..."));
    bbProfile->setToolTip(QStringLiteral("Select Thunderbird profile"));
    leMailDir = named(new QLineEdit(this), "leMailDir");
    leMailDir->setReadOnly(true);
    bbShowFiles = button(this, "bbShowFiles", QStringLiteral("Show files"));
    leBackupDir = named(new QLineEdit(this), "leBackupDir");
    btDest = button(this, "btDest", QStringLiteral("..."));
    btDest->setToolTip(QStringLiteral("Select backup directory"));
    auto *top = new QFormLayout;
    auto row = [](QWidget *edit, QWidget *b) {
        auto *h = new QHBoxLayout;
        h->addWidget(edit, 1);
        h->addWidget(b);
        return h;
    };
    top->addRow(QStringLiteral("Mail profile"), row(leProfile, bbProfile));
    top->addRow(QStringLiteral("Mail directory"), row(leMailDir, bbShowFiles));
    top->addRow(QStringLiteral("Backup directory"), row(leBackupDir, btDest));

    auto *gbBackup = named(new QGroupBox(QStringLiteral("Backup mail data"), this), "gbBackup");
    cbCalendar = named(new QCheckBox(QStringLiteral("Include calendar data"), gbBackup), "cbCalendar");
    bbBackup = button(gbBackup, "bbBackup", QStringLiteral("Start backup"));
    bbWinTask = button(gbBackup, "bbWinTask", QStringLiteral("Create Windows Scheduled Task"));
    bbBackupShortcut = button(gbBackup, "bbBackupShortcut", QStringLiteral("Create Desktop shortcut to start backup"));
    pcOptions = named(new QTabWidget(gbBackup), "pcOptions");

    auto *tsSettings = named(new QWidget, "tsSettings");
    gbEncrypt = named(new QGroupBox(QStringLiteral("Encrypt files"), tsSettings), "gbEncrypt");
    gbEncrypt->setCheckable(true);
    cbFixPwd = named(new QCheckBox(QStringLiteral("Use fixed password"), gbEncrypt), "cbFixPwd");
    (new QVBoxLayout(gbEncrypt))->addWidget(cbFixPwd);
    rgLog = named(new QGroupBox(QStringLiteral("Log file"), tsSettings), "rgLog");
    rbShort = named(new QRadioButton(QStringLiteral("Short"), rgLog), "rbShort");
    rbLong = named(new QRadioButton(QStringLiteral("Long"), rgLog), "rbLong");
    auto *logLayout = new QVBoxLayout(rgLog);
    logLayout->addWidget(rbShort);
    logLayout->addWidget(rbLong);
    auto *settingsLayout = new QHBoxLayout(tsSettings);
    settingsLayout->addWidget(gbEncrypt);
    settingsLayout->addWidget(rgLog);

    auto *tsOptions = named(new QWidget, "tsOptions");
    cbSync = named(new QCheckBox(QStringLiteral("Synchronize backup directory"), tsOptions), "cbSync");
    cbSyncRecycle = named(new QCheckBox(QStringLiteral("Use Recycle Bin"), tsOptions), "cbSyncRecycle");
    cbNoComp = named(new QCheckBox(QStringLiteral("No compression"), tsOptions), "cbNoComp");
    cbMail = named(new QCheckBox(QStringLiteral("Send mail after backup"), tsOptions), "cbMail");
    auto *optionsLayout = new QVBoxLayout(tsOptions);
    for (QWidget *w : {static_cast<QWidget *>(cbSync), static_cast<QWidget *>(cbSyncRecycle),
                       static_cast<QWidget *>(cbNoComp), static_cast<QWidget *>(cbMail)})
        optionsLayout->addWidget(w);

    auto *tsStatus = named(new QWidget, "tsStatus");
    cbxStatus = named(new QComboBox(tsStatus), "cbxStatus");
    cbxStatus->addItems({QStringLiteral("Wait for prompt"), QStringLiteral("Close automatically"),
                         QStringLiteral("Not visible"), QStringLiteral("Wait only on error"),
                         QStringLiteral("Not visible except on errors")});
    paStat = named(new QWidget(tsStatus), "paStat");
    reWait = named(new QSpinBox(paStat), "reWait");
    reWait->setRange(1, 99);
    auto *waitLayout = new QHBoxLayout(paStat);
    waitLayout->addWidget(new QLabel(QStringLiteral("Status display time:"), paStat));
    waitLayout->addWidget(reWait);
    cbStatusOnTop = named(new QCheckBox(QStringLiteral("Show always on top"), tsStatus), "cbStatusOnTop");
    auto *statusLayout = new QVBoxLayout(tsStatus);
    statusLayout->addWidget(cbxStatus);
    statusLayout->addWidget(paStat);
    statusLayout->addWidget(cbStatusOnTop);

    auto *tsSelections = named(new QWidget, "tsSelections");
    lbExcludedFiles = named(new QListWidget(tsSelections), "lbExcludedFiles");
    lbExcludedTypes = named(new QListWidget(tsSelections), "lbExcludedTypes");
    auto *selLayout = new QHBoxLayout(tsSelections);
    selLayout->addWidget(lbExcludedFiles);
    selLayout->addWidget(lbExcludedTypes);

    pcOptions->addTab(tsSettings, QStringLiteral("Settings"));
    pcOptions->addTab(tsOptions, QStringLiteral("Options"));
    pcOptions->addTab(tsStatus, QStringLiteral("Status window"));
    pcOptions->addTab(tsSelections, QStringLiteral("Selections"));
    auto *backupLayout = new QVBoxLayout(gbBackup);
    backupLayout->addWidget(cbCalendar);
    backupLayout->addWidget(bbBackup);
    backupLayout->addWidget(bbWinTask);
    backupLayout->addWidget(bbBackupShortcut);
    backupLayout->addWidget(pcOptions);

    auto *gbRestore = named(new QGroupBox(QStringLiteral("Restore mail data"), this), "gbRestore");
    bbRestore = button(gbRestore, "bbRestore", QStringLiteral("Start restore"));
    (new QVBoxLayout(gbRestore))->addWidget(bbRestore);
    auto *gbTools = named(new QGroupBox(QStringLiteral("Tools"), this), "gbTools");
    bbMove = button(gbTools, "bbMove", QStringLiteral("Move mail data"));
    (new QVBoxLayout(gbTools))->addWidget(bbMove);

    laProg = named(new QLabel(this), "laProg");
    bbQuit = button(this, "bbQuit", QStringLiteral("Quit program and save settings"));
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(laProg, 1);
    bottom->addWidget(bbQuit);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(gbBackup);
    auto *groups = new QHBoxLayout;
    groups->addWidget(gbRestore);
    groups->addWidget(gbTools);
    layout->addLayout(groups);
    layout->addLayout(bottom);

    connect(leBackupDir, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_safe.Task.DestDir = text;
        m_safe.RealDir = ExpandVolumePath(text, false);
    });
    connect(cbxStatus, &QComboBox::currentIndexChanged, this,
            [this](int mode) { paStat->setVisible(mode == stCloseAuto || mode == stWaitOnError); });
    connect(cbSync, &QCheckBox::toggled, this, [this](bool on) {
        cbSyncRecycle->setEnabled(on);
        if (!on)
            cbSyncRecycle->setChecked(false);
        changed();
    });
    for (QCheckBox *box : {cbSyncRecycle, cbNoComp, cbCalendar})
        connect(box, &QCheckBox::toggled, this, &TMainForm::changed);
    connect(rbLong, &QRadioButton::toggled, this, &TMainForm::changed);
    connect(bbBackup, &TNxButton::clicked, this, [this] {
        ControlsToTask();
        m_safe.StartBackup(m_safe.BuTaskName, false);
    });
    connect(bbWinTask, &TNxButton::clicked, this, [this] {
        ControlsToTask();
        m_safe.ScheduleBackupTask();
    });
    connect(bbBackupShortcut, &TNxButton::clicked, this, [this] {
        if (m_safe.BuTaskName.isEmpty())
            return;
        ControlsToTask();
        QString description = QStringLiteral("Thunderbird mail backup") + QStringLiteral(": ") + leProfile->text();
        QString name = QStringLiteral("Backup ") + QFileInfo(m_safe.BuTaskName).completeBaseName();
        QString options = m_safe.RunOptions(false);
        int runAs = -1, autoTask = -1;
        if (ShowDesktopIconDialog(QStringLiteral("Backup mail data"), leProfile->text(), QString(), name, description,
                                  options, runAs, autoTask))
            m_safe.CreateBackupShortcut(QCoreApplication::applicationFilePath(), name, description, options);
    });
    connect(bbRestore, &TNxButton::clicked, this, [this] {
        ControlsToTask();
        m_safe.RestoreMailData(m_safe.RealDir);
        showProfile();
    });
    connect(bbMove, &TNxButton::clicked, this, [this] {
        m_safe.MoveMailData();
        showProfile();
    });
    connect(bbShowFiles, &TNxButton::clicked, this,
            [this] { ShowFilesDialog(QStringLiteral("Mail profile") + QStringLiteral(": ") + leProfile->text(), m_safe.Task.MailDir); });
    connect(bbProfile, &TNxButton::clicked, this, [this] {
        if (!m_safe.RefreshProfile() && m_safe.ProfileList.Count() == 0) {
            close();
            return;
        }
        QString profile = m_safe.MailProfile;
        if (m_safe.SelectProfile(profile)) {
            m_safe.UseProfile(profile);
            TaskToControls();
        }
    });
    connect(bbQuit, &TNxButton::clicked, this, [this] {
        ControlsToTask();
        if (m_safe.Changed && WriteBackupTask(m_safe.BuTaskName, m_safe.Task, m_safe.Task.DestDir, -1).failed())
            m_safe.ShowError(QStringLiteral("Error saving task \"%1\"!").arg(m_safe.BuTaskName));
        close();
    });
}

void TMainForm::changed()
{
    if (!m_filling)
        m_safe.Changed = true;
}

void TMainForm::showProfile()
{
    leProfile->setText(m_safe.ProfileList.GetProfileName(m_safe.MailProfile));
    const QString path = m_safe.ProfileList.GetPathName(m_safe.MailProfile);
    leMailDir->setText(path);
}

void TMainForm::TaskToControls()
{
    m_filling = true;
    const TMailTask &t = m_safe.Task;
    showProfile();
    leBackupDir->setText(t.DestDir);
    cbCalendar->setChecked(t.Calendar);
    gbEncrypt->setChecked(t.Encrypt);
    cbFixPwd->setChecked(t.FixPassword);
    cbFixPwd->setEnabled(t.Encrypt);
    (t.LogIndex == 1 ? rbLong : rbShort)->setChecked(true);
    cbSync->setChecked(t.SyncMode != 0);
    cbSyncRecycle->setEnabled(t.SyncMode != 0);
    cbSyncRecycle->setChecked(t.UseRecycler);
    cbNoComp->setChecked(t.NoCompress);
    cbMail->setChecked(t.MailMode != mmNone);
    cbxStatus->setCurrentIndex(m_safe.Settings.StatusWindow);
    paStat->setVisible(m_safe.Settings.StatusWindow == stCloseAuto || m_safe.Settings.StatusWindow == stWaitOnError);
    reWait->setValue(m_safe.Settings.WaitTime);
    lbExcludedFiles->clear();
    lbExcludedFiles->addItems(commaList(t.ExcludedFiles));
    lbExcludedTypes->clear();
    lbExcludedTypes->addItems(commaList(t.ExcludedTypes));
    m_filling = false;
}

void TMainForm::ControlsToTask()
{
    TMailTask &t = m_safe.Task;
    t.Calendar = cbCalendar->isChecked();
    t.Encrypt = gbEncrypt->isChecked();
    t.FixPassword = cbFixPwd->isChecked();
    t.LogIndex = rbLong->isChecked() ? 1 : 0;
    t.SyncMode = cbSync->isChecked() ? 1 : 0;
    t.UseRecycler = cbSyncRecycle->isChecked();
    t.NoCompress = cbNoComp->isChecked();
    m_safe.StatusMode = cbxStatus->currentIndex();
    m_safe.Settings.StatusWindow = cbxStatus->currentIndex();
    m_safe.Settings.WaitTime = reWait->value();
    m_safe.OnTop = cbStatusOnTop->isChecked();
}

bool TMainForm::Start()
{
    m_safe.Visible = true;
    laProg->setText(QStringLiteral("KvMailSafe") + QStringLiteral("\r\n") + QStringLiteral("User name: ") +
                    qEnvironmentVariable("USER"));
    if (!m_safe.CheckPrerequisites())
        return false;
    QString profile = m_safe.MailProfile;
    if (profile.isEmpty() || m_safe.ProfileList.NotInList(profile)) {
        if (!m_safe.SelectProfile(profile))
            return false;
    }
    m_safe.UseProfile(profile);
    m_safe.DialogPos = ScreenCenterPos;
    TaskToControls();
    show();
    return true;
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    ControlsToTask();
    TMailSafeSettings &s = m_safe.Settings;
    s.Pos = pos();
    s.BackupDirectory = m_safe.Task.DestDir;
    s.MailProfile = m_safe.MailProfile;
    s.BackupCalendar = m_safe.Task.Calendar;
    s.ExcludedFiles = m_safe.Task.ExcludedFiles;
    s.ExcludedTypes = m_safe.Task.ExcludedTypes;
    const QString error = WriteMailSafeSettings(m_safe.IniName, s);
    if (!error.isEmpty())
        ErrorDialog(error);
    event->accept();
}

} // namespace kv
