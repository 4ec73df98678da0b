/*
 * Three modal dialogs around starting a backup: a confirmation with the details of a task, an
 * information popup that can show status lines and a file list, and a small choice of what happens
 * after the backup. They share one pattern: the constructor builds and translates the controls,
 * Prepare fills them and sizes or places the window, and Execute calls Prepare before it runs the
 * modal loop. The free Show functions create the dialog on the stack and hand back the button's
 * modal result. While the information popup runs, a file-wide pointer lets other code reach it
 * through OpenInfoDialog to update its status.
 */
#include "shell/widgets/StartDlg.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "shell/TrayRules.h"
#include "shell/widgets/ShellIcons.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/SvgImageList.h"
#include "ui/widgets/WindowPlacement.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace kv {

namespace {

// The popup that ShowInfoDialog is running, or null. It does not own the dialog, which lives on
// that function's stack, and a QPointer turns null by itself when its object is destroyed.
QPointer<TShowInfoDialog> openInfoDialog;

// The fixed size keeps the place of the picture independent of the pixmap, which is set later.
QLabel *iconLabel(QWidget *parent, const char *name)
{
    // The size is scaled by the dpi of the parent, so the parent must already be the dialog or one
    // of its children.
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setFixedSize(ScaleByFormDpi(24, parent), ScaleByFormDpi(24, parent));
    return label;
}

// Bold label texts keep "&" as it is.
QLabel *plainLabel(QWidget *parent, const char *name, const QString &text = QString())
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The glyph is the position of the picture in the name list given to LoadShellIcons, and the
// result is what the modal call returns for this button. The object name is set here too, so that
// every button made this way can be found by name.
void setupButton(TNxButton *button, const char *name, const QString &caption, TSvgImageList *icons, int glyph,
                 TModalResult result)
{
    button->setObjectName(QLatin1String(name));
    SetupImageButton(button, caption, icons, glyph, result);
}

} // namespace

// ---- TStartDialog ----------------------------------------------------------------------------------

TStartDialog::TStartDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      lblTaskName(plainLabel(this, "lblTaskName")),
      imgExec(iconLabel(this, "imgExec")),
      imgAuto(iconLabel(this, "imgAuto")),
      imgSched(iconLabel(this, "imgSched")),
      imgMode(iconLabel(this, "imgMode")),
      imgSec(iconLabel(this, "imgSec")),
      imgMail(iconLabel(this, "imgMail")),
      memNote(new QPlainTextEdit(this)),
      laLastBuTime(plainLabel(this, "laLastBuTime")),
      edBuDest(new QLineEdit(this)),
      laBuMethod(plainLabel(this, "laBuMethod")),
      laBuSync(plainLabel(this, "laBuSync")),
      CancelBtn(new TNxButton(this)),
      PanelBtn(new TNxButton(this)),
      EditBtn(new TNxButton(this)),
      StartBtn(new TNxButton(this)),
      imlMode(LoadShellIcons(this, {"crypt", "compress", "comp-crypt", "app-inactive", "app-active", "gear-blue", "clock",
                                    "doc-add", "mail"},
                             QSize(24, 24))),
      imlIcons(LoadShellIcons(this, {"cancel", "control-panel", "app-edit", "backup-run"}, QSize(24, 24)))
{
    setObjectName(QStringLiteral("TStartDialog"));
    // With CustomizeWindowHint only the listed decorations appear. There is a title but no close
    // button, so the user answers with one of the four buttons.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint);
    memNote->setObjectName(QStringLiteral("memNote"));
    memNote->setReadOnly(true);
    QFont bold = font();
    bold.setBold(true);
    memNote->setFont(bold);
    lblTaskName->setFont(bold);
    edBuDest->setObjectName(QStringLiteral("edBuDest"));
    edBuDest->setReadOnly(true);
    laLastBuTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The results are codes for the caller, not literal answers: mrNo means "open the control
    // panel" and mrYes means "edit the task". Only mrOk starts the backup. The numbers 0 to 3
    // follow the order of names in imlIcons.
    setupButton(CancelBtn, "CancelBtn", QStringLiteral("Cancel"), imlIcons, 0, mrCancel);
    setupButton(PanelBtn, "PanelBtn", QStringLiteral("Control Panel"), imlIcons, 1, mrNo);
    setupButton(EditBtn, "EditBtn", QStringLiteral("Edit"), imlIcons, 2, mrYes);
    setupButton(StartBtn, "StartBtn", QStringLiteral("Start backup"), imlIcons, 3, mrOk);
    CancelBtn->SetCancel(true);
    StartBtn->setDefault(true);

    const int m = ScaleByFormDpi(10, this);
    auto *top = new QWidget(this);
    top->setObjectName(QStringLiteral("paTop"));
    auto *topLayout = new QGridLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    auto *caption = plainLabel(top, "laTask", QStringLiteral("Backup task:"));
    topLayout->addWidget(caption, 0, 0);
    // The labels were created as children of the dialog, but a Qt layout can only manage children
    // of its own widget. They are therefore moved to the panel before or while they are laid out.
    lblTaskName->setParent(top);
    topLayout->addWidget(lblTaskName, 1, 0);
    auto *icons = new QHBoxLayout;
    icons->setSpacing(ScaleByFormDpi(4, this));
    for (QLabel *image : {imgExec, imgAuto, imgSched, imgMode, imgSec, imgMail}) {
        image->setParent(top);
        icons->addWidget(image);
    }
    // The icon row spans both text rows and sits at the right edge, as column 0 takes the spare
    // width. Icons that are hidden take no room, so the visible ones close up.
    topLayout->addLayout(icons, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    topLayout->setColumnStretch(0, 1);

    auto *info = new QWidget(this);
    info->setObjectName(QStringLiteral("paInfo"));
    auto *infoLayout = new QGridLayout(info);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    auto *destLabel = plainLabel(info, "laDest", QStringLiteral("Destination:"));
    for (QWidget *w : {static_cast<QWidget *>(laLastBuTime), static_cast<QWidget *>(edBuDest),
                       static_cast<QWidget *>(laBuMethod), static_cast<QWidget *>(laBuSync)})
        w->setParent(info);
    infoLayout->addWidget(laLastBuTime, 0, 0, 1, 2);
    infoLayout->addWidget(destLabel, 1, 0);
    infoLayout->addWidget(edBuDest, 1, 1);
    infoLayout->addWidget(laBuMethod, 2, 0, 1, 2);
    infoLayout->addWidget(laBuSync, 3, 0, 1, 2);
    infoLayout->setColumnStretch(1, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(CancelBtn);
    buttons->addWidget(PanelBtn);
    buttons->addStretch();
    buttons->addWidget(EditBtn);
    buttons->addWidget(StartBtn);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    // The window follows the size hint of its contents and cannot be resized by the user. Hiding
    // the note or an icon therefore changes the window size without further code.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(top);
    layout->addWidget(memNote);
    layout->addWidget(info);
    layout->addLayout(buttons);
    info->setMinimumWidth(ScaleByFormDpi(500, this));
    connectModalButtons();
    // Runs last, when the captions set above exist and the controls are in their final parents.
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

// Picture must be one of the names loaded into imlMode. The pixmap is requested for the screen's
// pixel ratio to stay sharp on high-resolution displays, and the label is shown explicitly because
// Prepare hides all six first.
void TStartDialog::showIcon(QLabel *Image, const QString &Picture, const QString &Hint)
{
    const int index = imlMode->indexOf(Picture);
    Image->setPixmap(imlMode->pixmap(index, devicePixelRatioF()));
    Image->setToolTip(Hint);
    Image->show();
}

// Returns false when the task does not exist. In that case only the window title and m_taskName
// have changed and the other controls keep their old contents, so the dialog must not be shown.
bool TStartDialog::Prepare(const QString &Title, const QString &TaskName, const TAutoSlotLookup &AutoLookup,
                           const TSchedLookup &SchedLookup)
{
    setWindowTitle(Title);
    m_taskName = TaskName;
    const TStartTaskInfo info = ReadStartTaskInfo(TaskName, AutoLookup, SchedLookup);
    if (!info.Exists)
        return false;
    // Start from a clean row, so that a second Prepare does not keep icons of the previous task.
    for (QLabel *image : {imgExec, imgAuto, imgSched, imgMode, imgSec, imgMail})
        image->hide();
    memNote->setPlainText(info.Note.join(u'\n'));
    memNote->setVisible(!info.Note.isEmpty());
    if (!info.Note.isEmpty()) {
        const QFontMetrics metrics(memNote->font());
        const int lineHeight = metrics.height() + ScaleByFormDpi(2, this);
        // One line of height per note line plus a fixed margin. At 96 dpi with a font height of
        // 16, three lines give 3 * (16 + 2) + 2 * 2 + 15 = 73 pixels.
        memNote->setFixedHeight(int(info.Note.size()) * lineHeight + 2 * ScaleByFormDpi(2, this) + ScaleByFormDpi(15, this));
    }
    // Indexed by the numeric value of TModeIcon: 1 gives "crypt", 2 "compress", 3 "comp-crypt". A
    // change to the order of the enum, or a new value, needs the same change here.
    static const char *modePictures[] = {"", "crypt", "compress", "comp-crypt"};
    if (info.Mode != TModeIcon::None)
        showIcon(imgMode, QLatin1String(modePictures[int(info.Mode)]), info.ModeHint);
    if (info.Sched)
        showIcon(imgSched, QStringLiteral("clock"), QStringLiteral("Triggered by the system scheduler"));
    // The slot is tested for presence first and only then read. A task with a slot that is
    // switched off still gets an icon, the grey one.
    if (info.Auto)
        showIcon(imgAuto, info.Auto->Active ? QStringLiteral("app-active") : QStringLiteral("app-inactive"), info.AutoHint);
    if (info.Exec)
        showIcon(imgExec, QStringLiteral("gear-blue"), QStringLiteral("External programs"));
    if (info.Mail)
        showIcon(imgMail, QStringLiteral("mail"), QStringLiteral("Send mail after backup"));
    if (info.Sec)
        showIcon(imgSec, QStringLiteral("doc-add"), QStringLiteral("Security copies"));
    edBuDest->setText(info.Destination);
    // Qt shows a placeholder only while the field is empty, so this text appears just for a task
    // without a destination.
    edBuDest->setPlaceholderText(QStringLiteral("Destination:") + u' ' + info.Destination);
    edBuDest->setToolTip(info.DestinationHint);
    // Setting the text leaves the cursor at its end, which would scroll a long path to its last
    // part. Moving it to 0 shows the beginning.
    edBuDest->setCursorPosition(0);
    laBuMethod->setText(info.Method);
    laBuSync->setText(info.BackupMode);
    laLastBuTime->setText(info.LastBackup);
    laLastBuTime->setVisible(!info.LastBackup.isEmpty());
    // Leading folders give way to "..." so that the file name stays readable.
    const int room = ScaleByFormDpi(340, this);
    lblTaskName->setText(QFontMetrics(lblTaskName->font()).elidedText(TaskName, Qt::ElideLeft, room));
    lblTaskName->setToolTip(TaskName);
    // Needed before Execute positions the window, because centring depends on the final size.
    adjustSize();
    return true;
}

TModalResult TStartDialog::Execute(const QString &Title, const QString &TaskName,
                                   const TAutoSlotLookup &AutoLookup, const TSchedLookup &SchedLookup)
{
    // A missing task is reported to the user here and then looks to the caller like a cancelled
    // dialog, so the caller need not show a message of its own.
    if (!Prepare(Title, TaskName, AutoLookup, SchedLookup)) {
        ErrorDialog(QStringLiteral("Kelvane\r\n") + QStringLiteral("File\r\n\"%1\"\r\nnot found!").arg(TaskName));
        return mrCancel;
    }
    SetFormPosition(this, ScreenCenterPos);
    return execModal();
}

TModalResult ShowStartDialog(const QString &Title, const QString &TaskName, const TAutoSlotLookup &AutoLookup,
                             const TSchedLookup &SchedLookup)
{
    // A lookup passed by the caller is used as it is; only an empty one is replaced by a search in
    // the program ini file. SchedLookup has no such default and is passed on unchanged.
    TAutoSlotLookup lookup = AutoLookup;
    if (!lookup) {
        // The program ini file of the default place; "ini:" and "portable" do not apply here.
        QString appData, documents, programFiles;
        GetUserDirs(appData, documents, programFiles);
        const QString iniName = JoinPath(ReadRegIniPath(appData), QStringLiteral("Kelvex.ini"));
        // The ini name is captured by value, as the lambda is called after this block and its
        // local variables are gone.
        lookup = [iniName](const QString &task) { return FindAutoTaskSlot(iniName, task); };
    }
    TStartDialog dialog;
    return dialog.Execute(Title, TaskName, lookup, SchedLookup);
}

// ---- TShowInfoDialog -------------------------------------------------------------------------------

TShowInfoDialog::TShowInfoDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      imInfo(iconLabel(this, "imInfo")),
      laInfo(plainLabel(this, "laInfo")),
      laStatus(plainLabel(this, "laStatus")),
      laFiles(plainLabel(this, "laFiles")),
      btClose(new TNxButton(this)),
      btOpen(new TNxButton(this)),
      btStart(new TNxButton(this)),
      btShowList(new TNxButton(this)),
      imlIcons(LoadShellIcons(this, {"close", "control-panel", "run", "doc-view", "info-blue"}, QSize(24, 24)))
{
    setObjectName(QStringLiteral("TShowInfoDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    imInfo->setFixedSize(ScaleByFormDpi(33, this), ScaleByFormDpi(33, this));
    // The large picture reuses the SVG text of "info-blue", entry 4 of imlIcons, in a temporary
    // list of 33 pixels. The label keeps its own copy of the pixmap, so the list may go at the end
    // of the constructor.
    TSvgImageList big(nullptr, QSize(33, 33));
    big.add(QStringLiteral("info-blue"), imlIcons->svgText(4));
    big.scale(96, PixelsPerInch(this));
    imInfo->setPixmap(big.pixmap(0, devicePixelRatioF()));
    setupButton(btClose, "btClose", QStringLiteral("Close"), imlIcons, 0, mrCancel);
    setupButton(btOpen, "btOpen", QStringLiteral("Control Panel"), imlIcons, 1, mrYes);
    setupButton(btStart, "btStart", QString(), imlIcons, 2, mrStartBackup);
    // Carries mrNone because it opens a menu instead of answering the dialog; its click goes to
    // showList. Like btStart it has only a picture, which is why both get a tooltip and a minimum
    // size.
    setupButton(btShowList, "btShowList", QString(), imlIcons, 3, mrNone);
    btStart->setToolTip(QStringLiteral("Start immediate backup"));
    btShowList->setToolTip(QStringLiteral("Show files"));
    for (TNxButton *b : {btStart, btShowList})
        b->setMinimumSize(ScaleByFormDpi(40, this), ScaleByFormDpi(34, this));
    btClose->setDefault(true);
    btClose->SetCancel(true);
    connect(btShowList, &QPushButton::clicked, this, &TShowInfoDialog::showList);

    // A white upper panel with the icon, the text and the status lines.
    auto *upper = new QWidget(this);
    upper->setObjectName(QStringLiteral("paInfo"));
    // A child widget normally lets its parent's background show through. Without this the palette
    // set below would have no visible effect. The colours come from the dialog's Base and Text
    // roles, so the panel is white only where the theme says so.
    upper->setAutoFillBackground(true);
    QPalette white = upper->palette();
    white.setColor(QPalette::Window, palette().color(QPalette::Base));
    white.setColor(QPalette::WindowText, palette().color(QPalette::Text));
    upper->setPalette(white);
    for (QWidget *w : {static_cast<QWidget *>(imInfo), static_cast<QWidget *>(laInfo), static_cast<QWidget *>(laStatus),
                       static_cast<QWidget *>(laFiles)})
        w->setParent(upper);
    const int p = ScaleByFormDpi(15, this);
    auto *upperLayout = new QGridLayout(upper);
    upperLayout->setContentsMargins(p, ScaleByFormDpi(25, this), p, ScaleByFormDpi(10, this));
    upperLayout->setHorizontalSpacing(ScaleByFormDpi(27, this));
    upperLayout->addWidget(imInfo, 0, 0, Qt::AlignTop);
    upperLayout->addWidget(laInfo, 0, 1);
    upperLayout->addWidget(laStatus, 1, 1);
    upperLayout->addWidget(laFiles, 2, 1);
    upperLayout->setColumnStretch(1, 1);

    auto *buttons = new QHBoxLayout;
    const int m = ScaleByFormDpi(10, this);
    buttons->setContentsMargins(m, m, m, m);
    buttons->addWidget(btShowList);
    buttons->addWidget(btStart);
    buttons->addStretch();
    buttons->addWidget(btOpen);
    buttons->addWidget(btClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(upper);
    layout->addLayout(buttons);
    // The dialog is never narrower than designed.
    DefaultWidth = ScaleByFormDpi(380, this);
    upper->setMinimumWidth(DefaultWidth);
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

// GetFileList decides on two buttons: without it both the file list and the immediate start are
// hidden. AShowDesktopBtn controls only the button that opens the control panel. Status lines from
// an earlier use are hidden again until ShowStatus is called.
void TShowInfoDialog::Prepare(const QString &Titel, const QString &InfoText, const QString &ButtonText, QPoint APos,
                              bool ABottomRight, bool AShowDesktopBtn, bool AShowStat, const TGetFileList &GetFileList)
{
    setWindowTitle(Titel);
    QString text = InfoText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    laInfo->setText(text);
    laStatus->hide();
    laFiles->hide();
    // Room for the two status lines from the start, so that the dialog does not grow later.
    laStatus->setMinimumHeight(AShowStat ? laInfo->fontMetrics().height() : 0);
    btOpen->setText(ButtonText);
    btOpen->setVisible(AShowDesktopBtn);
    btShowList->setVisible(bool(GetFileList));
    btStart->setVisible(bool(GetFileList));
    FGetFileList = GetFileList;
    adjustSize();
    // The default place is used only if both coordinates are negative, as with (-1, -1). A point
    // such as (-1200, 300), on a monitor to the left of the main one, still counts as a real
    // position.
    if (APos.x() < 0 && APos.y() < 0) {
        SetFormPosition(this, DefaultPos);
        return;
    }
    // APos is either the top left or the bottom right corner of the window. For APos (1900, 1040)
    // and a window of 400 x 200 the latter gives left 1500 and top 840. This relies on adjustSize
    // having run above.
    int left = ABottomRight ? APos.x() - width() : APos.x();
    int top = ABottomRight ? APos.y() - height() : APos.y();
    AdjustToWorkArea(left, top, width(), height());
    move(left, top);
}

TModalResult TShowInfoDialog::Execute(const QString &Titel, const QString &InfoText,
                                      const QString &ButtonText, QPoint APos, bool ABottomRight,
                                      bool AShowDesktopBtn, bool AShowStat, const TGetFileList &GetFileList)
{
    Prepare(Titel, InfoText, ButtonText, APos, ABottomRight, AShowDesktopBtn, AShowStat, GetFileList);
    return execModal();
}

// Meant to be called after Prepare, which hides both labels. During the modal run the dialog is
// reached through OpenInfoDialog.
void TShowInfoDialog::ShowStatus(const QString &TimeStatus, const QString &FileStatus)
{
    laStatus->setText(TimeStatus);
    laFiles->setText(FileStatus);
    laStatus->show();
    laFiles->show();
    update();
}

void TShowInfoDialog::showList()
{
    if (!FGetFileList)
        return;
    QStringList items;
    // The list is fetched at each click, not stored, so the menu shows the state of that moment.
    FGetFileList(items);
    QMenu list(this);
    list.setObjectName(QStringLiteral("FileListDlg"));
    // The entries are disabled because they are only for reading; choosing one has no action
    // behind it.
    for (const QString &item : items)
        list.addAction(item)->setEnabled(false);
    list.exec(GetTopRightPosEx(btShowList, QPoint(ScaleByFormDpi(5, this), -ScaleByFormDpi(15, this))));
}

TModalResult ShowInfoDialog(const QString &Titel, const QString &InfoText, const QString &ButtonText,
                            QPoint APos, bool ABottomRight, bool AShowDesktopBtn, bool AShowStat,
                            const TGetFileList &GetFileList)
{
    TShowInfoDialog dialog;
    // Set before the modal call, which does not return until the dialog is closed, and reset
    // before the dialog leaves scope. Only in between does OpenInfoDialog return it.
    openInfoDialog = &dialog;
    const TModalResult result = dialog.Execute(Titel, InfoText, ButtonText, APos, ABottomRight,
                                               AShowDesktopBtn, AShowStat, GetFileList);
    openInfoDialog = nullptr;
    return result;
}

// Returns null when no popup is open, so callers must test the result, and they should not keep it
// beyond the current call.
TShowInfoDialog *OpenInfoDialog()
{
    return openInfoDialog;
}

// ---- TStartImmDialog -------------------------------------------------------------------------------

TStartImmDialog::TStartImmDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      bbStandby(new TNxButton(this)),
      bbBackup(new TNxButton(this)),
      bbHibernate(new TNxButton(this)),
      bbCancel(new TNxButton(this)),
      imlIcons(LoadShellIcons(this, {"l-backup-standby", "l-backup-shutdown", "l-backup-run", "cancel"}, QSize(32, 32)))
{
    setObjectName(QStringLiteral("TStartImmDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    // The picture numbers do not follow the order of the buttons: the backup button uses entry 2
    // and the hibernate button entry 1. The results tell the caller what follows the backup: mrYes
    // standby, mrNo hibernate, mrOk nothing more.
    setupButton(bbStandby, "bbStandby", QString(), imlIcons, 0, mrYes);
    setupButton(bbBackup, "bbBackup", QStringLiteral("Perform backup"), imlIcons, 2, mrOk);
    setupButton(bbHibernate, "bbHibernate", QString(), imlIcons, 1, mrNo);
    setupButton(bbCancel, "bbCancel", QStringLiteral("Cancel"), imlIcons, 3, mrCancel);
    bbBackup->setDefault(true);
    bbCancel->SetCancel(true);
    for (TNxButton *b : {bbStandby, bbBackup, bbHibernate, bbCancel}) {
        b->setFixedSize(ScaleByFormDpi(211, this), ScaleByFormDpi(51, this));
        b->SetWordWrap(true);
    }
    const int m = ScaleByFormDpi(10, this);
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(bbStandby, 0, 0);
    layout->addWidget(bbBackup, 0, 1);
    layout->addWidget(bbHibernate, 1, 0);
    layout->addWidget(bbCancel, 1, 1);
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

void TStartImmDialog::Prepare(QPoint Pos, const QString &TaskName)
{
    setWindowTitle(QStringLiteral("Backup task: ") + TaskName);
    bbStandby->setText(QStringLiteral("Perform backup,\nthen standby"));
    bbHibernate->setText(QStringLiteral("Perform backup,\nthen hibernate"));
    // The size must be final before the position is worked out, because StartImmDialogPos receives
    // it.
    adjustSize();
    // No screen is found when Pos lies outside all monitors, and the primary one is used then. If
    // there is none either, an empty rectangle is passed as the available area.
    const QScreen *screen = QGuiApplication::screenAt(Pos);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    move(StartImmDialogPos(Pos, size(), screen ? screen->availableGeometry() : QRect()));
}

TModalResult TStartImmDialog::Execute(QPoint Pos, const QString &TaskName)
{
    Prepare(Pos, TaskName);
    return execModal();
}

TModalResult ShowStartImmDialog(QPoint Pos, const QString &TaskName)
{
    TStartImmDialog dialog;
    return dialog.Execute(Pos, TaskName);
}

} // namespace kv

#include "moc_StartDlg.cpp"
