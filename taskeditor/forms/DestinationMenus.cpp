// The destination field's menus: the tools menu "pmDest" behind "btnDestTools" (account of a
// network destination, volume form, placeholders) and the field's own edit menu "pmComboBox"
// with the history commands. The caret of the field is remembered for the placeholder, since the
// menu and the placeholder dialog take the focus.
#include "taskeditor/forms/BackupForm.h"

#include "ui_BackupForm.h"

#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "foundation/volumes/VolumePaths.h"
#include "taskeditor/model/DestinationRules.h"
#include "ui/dialogs/PhDlg.h"

#include <QClipboard>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

namespace kv {

namespace {

constexpr ResString rsDataBackup{"Data backup"};
constexpr ResString rsAccountHint{"User account for connection to"};
constexpr ResString rsVolumeOnSameDrive{
    "Placeholder for volume name is only available for source directories on same drive!"};
constexpr ResString rsClearList{"Remove all items from list?"};
constexpr ResString rsRecentDirs{"Recent used directories"};

// Forwards the field's focus, mouse and key events to the caret memory.
class TCaretWatch : public QObject
{
public:
    // The watch becomes a child of the edit, which deletes it, so the caller keeps no pointer.
    TCaretWatch(QLineEdit *AEdit, TCaretMemory &AMemory) : QObject(AEdit), m_edit(AEdit), m_memory(AMemory)
    {
        AEdit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AWatched != m_edit)
            return false;
        // With a selection the cursor may stand at either end, so its start is taken. In "C:\Data"
        // with "Data" selected this gives caret 3 and length 4; without a selection the length is
        // 0.
        const int caret = m_edit->hasSelectedText() ? m_edit->selectionStart() : m_edit->cursorPosition();
        const int length = int(m_edit->selectedText().size());
        switch (AEvent->type()) {
        case QEvent::FocusIn:
        case QEvent::Enter:
            m_memory.Enter();
            break;
        case QEvent::FocusOut:
        case QEvent::Leave:
            m_memory.Leave(caret, length);
            break;
        // On release the field has already handled the key press, so the caret read above is the
        // new one.
        case QEvent::KeyRelease:
            m_memory.KeyUp(caret, length);
            break;
        default:
            break;
        }
        // The event is only observed; returning true would keep it from the field.
        return false;
    }

private:
    QLineEdit *m_edit;
    TCaretMemory &m_memory;
};

} // namespace

void TBackupForm::connectDestinationMenus()
{
    // The tools button sits beside the browse button and goes with the local destination.
    auto *tools = new QToolButton(ui->DestPanel);
    tools->setObjectName(QStringLiteral("btnDestTools"));
    tools->setToolTip(tr("Options"));
    tools->setArrowType(Qt::DownArrow);
    auto *buttons = new QWidget(ui->DestPanel);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    // replaceWidget hands the old layout item to the caller, who must delete it. The browse button
    // itself survives and moves into the new row, in front of the tools button.
    delete ui->DestLayout->replaceWidget(ui->btnDestDir, buttons);
    row->addWidget(ui->btnDestDir);
    row->addWidget(tools);
    // The signal reports later changes only, so the state at start is set by hand.
    tools->setHidden(ui->rbFtp->isChecked());
    connect(ui->rbFtp, &QRadioButton::toggled, tools, &QWidget::setHidden);

    m_destMenu = new QMenu(this);
    m_destMenu->setObjectName(QStringLiteral("pmDest"));
    // The object names matter: destComboMenuShown and RunNavItem look the actions up by them.
    const auto item = [this](QMenu *AMenu, const char *AName, const QString &AText, auto ASlot) {
        QAction *action = AMenu->addAction(AText);
        action->setObjectName(QString::fromLatin1(AName));
        connect(action, &QAction::triggered, this, ASlot);
        return action;
    };
    item(m_destMenu, "pmiUser", tr("Connect to network resource using different credentials"),
         [this] { destAccountClicked(); });
    item(m_destMenu, "pmiVolName", tr("Use volume label instead of mount folder"), [this] { destVolumeClicked(); });
    item(m_destMenu, "pmiPlaceholder", tr("Insert placeholder"), [this] { destPlaceholderClicked(); });
    m_destMenu->addSeparator();
    // No slot is connected: choosing this entry just closes the menu.
    m_destMenu->addAction(tr("Cancel"))->setObjectName(QStringLiteral("pmiCancel"));
    connect(tools, &QToolButton::clicked, this,
            [this, tools] { m_destMenu->popup(tools->mapToGlobal(tools->rect().bottomLeft())); });

    QLineEdit *edit = ui->BuZiel->lineEdit();
    new TCaretWatch(edit, m_destCaret);
    m_comboMenu = new QMenu(this);
    m_comboMenu->setObjectName(QStringLiteral("pmComboBox"));
    // Turns a QLineEdit member function into a menu slot that runs it on the field first and sets
    // the edit status afterwards.
    const auto edited = [this, edit](auto AEdit) {
        return [this, edit, AEdit] {
            (edit->*AEdit)();
            m_session.SetEditStatus(esChanged);
        };
    };
    item(m_comboMenu, "itmCut", tr("Cut selected text"), edited(&QLineEdit::cut));
    item(m_comboMenu, "itmCopy", tr("Copy selected text"), edited(&QLineEdit::copy));
    item(m_comboMenu, "itmPaste", tr("Paste from clipboard"), edited(&QLineEdit::paste));
    item(m_comboMenu, "itmDelete", tr("Delete selected text"), edited(&QLineEdit::del));
    item(m_comboMenu, "itmClearList", tr("Clear whole list"), [this] { destClearListClicked(); });
    item(m_comboMenu, "itmEditItem", tr("Edit list ..."), [this] { destEditListClicked(); });
    // Selection, clipboard and list change between two openings, so the items are enabled anew
    // before each display.
    connect(m_comboMenu, &QMenu::aboutToShow, this, [this] { destComboMenuShown(); });
    // Without this policy the field would show its standard menu and not emit the signal connected
    // below.
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(edit, &QWidget::customContextMenuRequested, this,
            [this, edit](const QPoint &APos) { m_comboMenu->popup(edit->mapToGlobal(APos)); });
}

void TBackupForm::destComboMenuShown()
{
    const QLineEdit *edit = ui->BuZiel->lineEdit();
    const bool selected = edit->hasSelectedText();
    const auto enable = [this](const char *AName, bool AOn) {
        if (auto *action = m_comboMenu->findChild<QAction *>(QString::fromLatin1(AName)))
            action->setEnabled(AOn);
    };
    enable("itmPaste", !QGuiApplication::clipboard()->text().isEmpty());
    enable("itmCut", selected);
    enable("itmCopy", selected);
    enable("itmDelete", selected);
    // Clearing is offered from two entries on; with none or one the item is greyed out.
    enable("itmClearList", ui->BuZiel->count() > 1);
}

void TBackupForm::destPlaceholderClicked()
{
    // The button is kept in no member and is found by name, so connectDestinationMenus must have
    // run before.
    const auto *tools = findChild<QToolButton *>(QStringLiteral("btnDestTools"));
    EntryRequest request;
    request.Dialog = EntryDialog::Placeholder;
    request.Pos = tools->mapToGlobal(tools->rect().bottomRight());
    request.PhType = ptTime;
    const EntryAnswer answer = dialogService().inputEntry(request);
    // A cancelled dialog and an empty choice both end as an empty string, which leaves text and
    // status alone and only returns the focus to the field.
    const QString chosen = answer.Result == mrOk ? answer.Text : QString();
    // The volume placeholder, in upper or lower case, needs a common label for the task's source
    // folders. An empty label ends the method before the remembered caret is taken or the text
    // touched.
    if (chosen.compare(QLatin1String("%volume%"), Qt::CaseInsensitive) == 0) {
        QStringList sources;
        for (const auto &dir : m_session.Task().SourceDirs)
            sources.append(dir->SPath);
        if (SourcesVolumeLabel(sources).isEmpty()) {
            ErrorDialogAt(request.Pos, rsVolumeOnSameDrive.text());
            return;
        }
    }
    if (!chosen.isEmpty()) {
        // The place comes from the caret memory and not from the field, which has lost the focus
        // to the menu and the dialog by now. A remembered selection is passed on with its length.
        const auto [caret, length] = m_destCaret.Take();
        int newCaret = 0;
        const QString text = InsertPlaceholderAt(ui->BuZiel->currentText(), caret, length, chosen, &newCaret);
        ui->BuZiel->setEditText(text);
        // Must follow setEditText, which moves the cursor to the end of the new text.
        ui->BuZiel->lineEdit()->setCursorPosition(newCaret);
        m_session.SetEditStatus(esChanged);
    }
    ui->BuZiel->setFocus();
}

void TBackupForm::destAccountClicked()
{
    // A reference into the task: the two assignments at the end change the task itself, and a
    // cancelled dialog leaves account and password as they were.
    TBackupTaskSettings &s = m_session.Task().Settings;
    EntryRequest request;
    request.Dialog = EntryDialog::Account;
    request.Title = rsDataBackup.text();
    request.Desc = rsAccountHint.text() + QStringLiteral("\r\n") + ui->BuZiel->currentText();
    request.Text = s.UserAccount;
    request.Password = s.UserPwd;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return;
    s.UserAccount = answer.Text;
    s.UserPwd = answer.Password;
    m_session.SetEditStatus(esChanged);
}

void TBackupForm::destVolumeClicked()
{
    const QString toggled = ToggleVolumePath(ui->BuZiel->currentText());
    // An empty result means there is no other form to show, and the field keeps its text.
    if (!toggled.isEmpty())
        ui->BuZiel->setEditText(toggled);
    m_session.SetEditStatus(esChanged);
}

// The history shown again with AText in the field; neither the task nor its status changes.
void TBackupForm::showDestHistory(const QString &AText)
{
    // The earlier value is put back instead of false, so that a call made during a fill does not
    // end that fill. The flag covers the whole rebuild because clearing and refilling the combo
    // box emits change signals.
    const bool filling = m_filling;
    m_filling = true;
    ui->BuZiel->clear();
    ui->BuZiel->addItems(m_session.Ini().DestHistory.Strings());
    // Text that is not in the history gives index -1, which empties the field. The text is
    // therefore set after the index, not before.
    ui->BuZiel->setCurrentIndex(ui->BuZiel->findText(AText));
    ui->BuZiel->setEditText(AText);
    m_filling = filling;
}

void TBackupForm::destClearListClicked()
{
    const QPoint at = ui->BuZiel->mapToGlobal(ui->BuZiel->rect().bottomLeft());
    if (!ConfirmDialogAt(at, rsClearList.text(), mbNo))
        return;
    // Read before the list is rebuilt, because it decides through ClearedHistory what remains and
    // is shown again at the end.
    const QString current = ui->BuZiel->currentText();
    THistoryList &history = m_session.Ini().DestHistory;
    history.ClearAll();
    for (const QString &entry : ClearedHistory(current))
        history.AddString(entry);
    showDestHistory(current);
}

void TBackupForm::destEditListClicked()
{
    THistoryList &history = m_session.Ini().DestHistory;
    EntryRequest request;
    request.Dialog = EntryDialog::HistoryList;
    request.Pos = ui->BuZiel->mapToGlobal(ui->BuZiel->rect().bottomLeft());
    request.Desc = rsRecentDirs.text();
    request.List = history.Strings();
    request.AllowDelete = true;
    // Entries can be removed in the dialog but not reworded.
    request.AllowEdit = false;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return;
    const QString current = ui->BuZiel->currentText();
    history.ClearAll();
    // The answer goes in back to front: A, B, C is added as C, B, A. This keeps the order shown
    // only as long as AddString puts the newest entry first.
    for (auto it = answer.List.crbegin(); it != answer.List.crend(); ++it)
        history.AddString(*it);
    // The field keeps its text even if that entry has just been removed from the list.
    showDestHistory(current);
}

} // namespace kv
