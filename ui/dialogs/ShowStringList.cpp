/*
 * Shows a list of strings in one window that two displays share: a modal one that runs until the
 * user closes it, and a modeless one that a running job fills line by line. The free functions at
 * the end all go through sharedList, and only ShowStringListDialog and ShowStatusList create the
 * window. Both displays use the same list, title and description, so each start clears what the
 * other left behind. The modeless window is placed twice, because the size of its frame is known
 * only after it is first exposed.
 */
#include "ui/dialogs/ShowStringList.h"

#include "foundation/run/DialogService.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/DialogRules.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace kv {

namespace {

// A QPointer turns null by itself when the dialog is destroyed, for instance together with its
// parent form, so the tests on it stay valid whoever deletes the window.
QPointer<TShowStringListDialog> sharedList;

TShowStringListDialog *sharedInstance()
{
    if (!sharedList) {
        // Lives until the program ends; without a main form the application's end frees it.
        sharedList = new TShowStringListDialog;
        // With a parent, the parent deletes the dialog. Without one, the post routine does so
        // while the application object is being destroyed; if the dialog has gone by then, data()
        // is null and the delete does nothing.
        if (!sharedList->parent())
            qAddPostRoutine([] { delete sharedList.data(); });
    }
    return sharedList;
}

} // namespace

TShowStringListDialog::TShowStringListDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()), paTop(new QWidget(this)), laDesc(new QLabel(paTop)),
      paCenter(new QWidget(this)), lbStrings(new QListWidget(paCenter)), paBottom(new QWidget(this)),
      laStatus(new QLabel(paBottom)), CancelBtn(new TNxButton(paBottom)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("close")}))
{
    setObjectName(QStringLiteral("TShowStringListDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    paTop->setObjectName(QStringLiteral("paTop"));
    laDesc->setObjectName(QStringLiteral("laDesc"));
    paCenter->setObjectName(QStringLiteral("paCenter"));
    lbStrings->setObjectName(QStringLiteral("lbStrings"));
    paBottom->setObjectName(QStringLiteral("paBottom"));
    laStatus->setObjectName(QStringLiteral("laStatus"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    // These three hold texts handed in by the caller. The mark has to be set before
    // TranslateComponent runs at the end of the constructor.
    for (QWidget *w : {static_cast<QWidget *>(laDesc), static_cast<QWidget *>(laStatus),
                       static_cast<QWidget *>(lbStrings)})
        w->setProperty("kvNoTranslate", true);
    laStatus->setWordWrap(true);
    lbStrings->setSelectionMode(QAbstractItemView::SingleSelection);
    SetupImageButton(CancelBtn, QStringLiteral("Close"), imlGlyphs, 0, mrCancel);
    CancelBtn->setDefault(true);
    // The single button is both default and cancel button, and it ends the dialog with mrCancel.
    CancelBtn->SetCancel(true);

    auto *top = new QVBoxLayout(paTop);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(laDesc);
    auto *center = new QVBoxLayout(paCenter);
    center->setContentsMargins(0, 0, 0, 0);
    center->addWidget(lbStrings);
    auto *bottom = new QHBoxLayout(paBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(laStatus, 1);
    bottom->addWidget(CancelBtn, 0, Qt::AlignBottom);
    const int m = ScaleByFormDpi(10, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->addWidget(paTop);
    layout->addWidget(paCenter, 1);
    layout->addWidget(paBottom);
    resize(ScaleByFormDpi(420, this), ScaleByFormDpi(320, this));
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

void TShowStringListDialog::Prepare(const QString &Titel, const QString &Desc, const QString &Status,
                                    const QStringList &StrList)
{
    setWindowTitle(Titel);
    laDesc->setText(Desc);
    laStatus->setText(Status);
    lbStrings->clear();
    lbStrings->addItems(StrList);
    // ShowList hides this panel on the same window, so a modal display after a status list has to
    // bring the Close button back.
    paBottom->show();
}

void TShowStringListDialog::Execute(QPoint APos, const QString &Titel, const QString &Desc,
                                    const QString &Status, const QStringList &StrList)
{
    Prepare(Titel, Desc, Status, StrList);
    // Placed after Prepare, when the new texts are already set.
    SetFormPosition(this, APos, false);
    exec();
}

void TShowStringListDialog::Execute(QPoint APos, const QString &Titel, const QString &Desc,
                                    const QStringList &StrList)
{
    Execute(APos, Titel, Desc, QString(), StrList);
}

void TShowStringListDialog::ShowList(TStatusListPos APos, const QString &Titel, const QString &Desc)
{
    setWindowTitle(Titel);
    laDesc->setText(Desc);
    lbStrings->clear();
    paBottom->hide();
    // Modality has to be settled before show(); the caller goes on running and adds its lines
    // while the window is open.
    setModal(false);
    m_statusPos = APos;
    show();
    // The frame is known only once the window manager has framed the window, which it has when
    // the window is first exposed: placed by its frame before that, the title bar would lie
    // above the screen's edge. Placed now as well, for a window that is exposed already.
    if (QWindow *window = windowHandle(); window && !window->isExposed())
        window->installEventFilter(this);
    // On a first display this placement uses a provisional frame size; the event filter repeats it
    // with the real one.
    placeStatusList();
}

void TShowStringListDialog::placeStatusList()
{
    // The screen is the one that holds the window's current top left corner. A window lying
    // outside every screen gives null and falls back to the primary screen.
    const QScreen *screen = QGuiApplication::screenAt(geometry().topLeft());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // availableGeometry leaves out task bars and docks, and the size includes the frame, so the
    // whole window is fitted into the corner and not just its contents.
    if (screen)
        move(StatusListTopLeft(m_statusPos, screen->availableGeometry(), frameGeometry().size()));
}

bool TShowStringListDialog::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // Expose events also arrive when a window stops being visible, hence the extra test with
    // isExposed.
    if (AWatched == windowHandle() && AEvent->type() == QEvent::Expose && windowHandle()->isExposed()) {
        // One correction is enough. If the filter stayed, later expose events would push the
        // window back to its corner after the user had moved it.
        windowHandle()->removeEventFilter(this);
        placeStatusList();
    }
    return TModalDialog::eventFilter(AWatched, AEvent);
}

void TShowStringListDialog::AddListItem(const QString &s)
{
    lbStrings->addItem(s);
    // Keeps the newest line in view while a run adds to the list.
    lbStrings->scrollToBottom();
}

void TShowStringListDialog::CloseLIst()
{
    // Only hides the window: its lines stay until the next display clears them, and the shared
    // instance is used again.
    hide();
}

void ShowStringListDialog(QPoint APos, const QString &Titel, const QString &Desc, const QString &Status,
                          const QStringList &StrList)
{
    sharedInstance()->Execute(APos, Titel, Desc, Status, StrList);
}

void ShowStatusList(TStatusListPos APos, const QString &Titel, const QString &Desc)
{
    sharedInstance()->ShowList(APos, Titel, Desc);
}

void AddStatusListItem(const QString &s)
{
    // Tests the pointer instead of calling sharedInstance, so adding a line never creates a
    // window.
    if (sharedList)
        sharedList->AddListItem(s);
}

void CloseStatusList()
{
    if (sharedList)
        sharedList->CloseLIst();
}

TShowStringListDialog *StatusListDialog()
{
    return sharedList;
}

} // namespace kv

#include "moc_ShowStringList.cpp"
