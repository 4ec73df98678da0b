// The editor's navigation menu pmHelper, its help submenu and its window keys, built from the
// navigation tables: every item shows the page of its control and focuses, checks or presses it.
#include "taskeditor/forms/BackupForm.h"

#include "ui_BackupForm.h"

#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "foundation/system/WinShell.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "restore/dialogs/TaskDialogParts.h"
#include "taskeditor/forms/OptionsPage.h"
#include "taskeditor/model/EditorNavigation.h"
#include "ui/viewer/ShowMemo.h"
#include "ui/widgets/WindowPlacement.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QShortcut>
#include <QTabWidget>
#include <QTreeView>

namespace kv {

namespace {

constexpr ResString rsFileNotFound{"File\r\n\"%s\"\r\nnot found!"};
constexpr ResString rsChangelog{"changelog-e.txt"};
constexpr ResString rsShowLog{"Show log file"};
constexpr ResString rsReferences{"This program uses:\r\n"
                                 "Qt 6 (The Qt Company, LGPL 3)\r\n"
                                 "zlib (Jean-loup Gailly and Mark Adler)\r\n"
                                 "PCRE2 (Philip Hazel, University of Cambridge)\r\n"
                                 "OpenSSL (The OpenSSL Project, Apache License 2.0)\r\n"
                                 "GNU gettext (Free Software Foundation)"};
const QString HomepageUrl = QStringLiteral("https://www.kelvane.org");

// The submenu of APath's levels below ARoot, created on first use.
QMenu *submenuFor(QMenu *ARoot, const QStringList &ALevels)
{
    // Goes down one menu per level and reuses a submenu with the same text, so items sharing a
    // path end up together. No levels gives the root itself.
    QMenu *menu = ARoot;
    for (const QString &level : ALevels) {
        QMenu *found = nullptr;
        for (QAction *action : menu->actions())
            if (action->menu() && action->text() == level)
                found = action->menu();
        menu = found ? found : menu->addMenu(level);
    }
    return menu;
}

void navAddItems(QMenu *ARoot, const std::vector<TNavItem> &AItems, int ASkipLevels,
              const std::function<void(const QString &)> &ARun)
{
    for (const TNavItem &item : AItems) {
        // The last part of the path is the item's text, the others are its submenus. "A>B>C"
        // becomes C in A, B with ASkipLevels 0, and C in B with ASkipLevels 1, for a root that
        // already stands for A.
        QStringList levels;
        for (const QString &level : QString::fromLatin1(item.Path).split(u'>'))
            levels << QCoreApplication::translate("EditorNavigation", level.toLatin1().constData());
        const QString text = levels.takeLast();
        QMenu *menu = submenuFor(ARoot, levels.mid(ASkipLevels));
        const QString name = QString::fromLatin1(item.Name);
        // Function and name are captured by copy, because the action outlives both this loop and
        // the function object passed in.
        QAction *action = menu->addAction(text, menu, [ARun, name] { ARun(name); });
        action->setObjectName(name);
    }
}

// A group takes no focus itself: its first control that does gets it.
void focusInside(QWidget *AControl)
{
    if (AControl->focusPolicy() != Qt::NoFocus) {
        AControl->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    // If no child qualifies, the focus stays where it was.
    for (QWidget *child : AControl->findChildren<QWidget *>())
        if (child->focusPolicy() != Qt::NoFocus && child->isVisible() && child->isEnabled()) {
            child->setFocus(Qt::ShortcutFocusReason);
            return;
        }
}

} // namespace

void TBackupForm::connectNavigation()
{
    ShowHelpTopic = [](const QString &ATopic) { ShowHelp(ATopic); };
    m_helperMenu = new QMenu(this);
    m_helperMenu->setObjectName(QStringLiteral("pmHelper"));
    const auto run = [this](const QString &AName) { RunNavItem(AName); };
    navAddItems(m_helperMenu, NavigationItems(), 0, run);
    // The main menu must have been built before this method runs.
    m_mainMenu->addSeparator();
    QMenu *help = m_mainMenu->addMenu(tr("Help"));
    help->setObjectName(QStringLiteral("itmHelp"));
    navAddItems(help, HelpItems(), 1, run);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &APos) { m_helperMenu->popup(mapToGlobal(APos)); });
    for (const TKeyItem &key : EditorKeys()) {
        if (key.On)
            continue; // bound to its control once the pages exist (connectControlKeys)
        // With the form as parent and the default context, the key works wherever the focus is in
        // this window.
        auto *shortcut = new QShortcut(QKeySequence(key.Key), this);
        const QString name = QString::fromLatin1(key.Item);
        shortcut->setObjectName(QStringLiteral("key_") + name);
        connect(shortcut, &QShortcut::activated, this, [this, name] { RunNavItem(name); });
    }
    // F10 and F12 open whole menus, not single items, and so are connected here and not through
    // RunNavItem.
    connect(new QShortcut(QKeySequence(Qt::Key_F10), this), &QShortcut::activated, this,
            [this] { m_mainMenu->popup(GetBottomRightPos(ui->sbMenu)); });
    // The point (width, 0) is the form's top right corner.
    connect(new QShortcut(QKeySequence(Qt::Key_F12), this), &QShortcut::activated, this,
            [this] { m_helperMenu->popup(mapToGlobal(QPoint(width(), 0))); });
}

// Keys of one control: they act only while it has the focus, and leave the same key to the others.
void TBackupForm::connectControlKeys()
{
    for (const TKeyItem &key : EditorKeys()) {
        // A control that is not found is skipped silently, so calling this before the pages exist
        // would lose its keys.
        QWidget *control = key.On ? findChild<QWidget *>(QString::fromLatin1(key.On)) : nullptr;
        if (!control)
            continue;
        auto *shortcut = new QShortcut(QKeySequence(key.Key), control);
        // The default context would make the key act in the whole window and clash where several
        // controls use the same one.
        shortcut->setContext(Qt::WidgetShortcut);
        const QString name = QString::fromLatin1(key.Item);
        shortcut->setObjectName(QStringLiteral("key_") + name);
        connect(shortcut, &QShortcut::activated, this, [this, name] { RunNavItem(name); });
    }
}

// The page of pcMain that holds AControl, or the page named APage.
QWidget *TBackupForm::navPage(QWidget *AControl, const char *APage) const
{
    // Climbs from the control until a widget is a tab of pcMain; indexOf gives -1 for others. For
    // a check box in a group box that is two steps up. A null control, or one outside the tabs,
    // falls back to APage, and without that the result is null.
    for (QWidget *w = AControl; w; w = w->parentWidget())
        if (ui->pcMain->indexOf(w) >= 0)
            return w;
    return APage ? ui->pcMain->findChild<QWidget *>(QString::fromLatin1(APage)) : nullptr;
}

// Menu items and keys meet here. Help, info, read-out and trigger items are dealt with first and
// return; the others show their page, act on their control and may then move the focus. An unknown
// name does nothing.
void TBackupForm::RunNavItem(const QString &AName)
{
    const TNavItem *item = FindNavItem(AName);
    if (!item)
        return;
    if (item->Action == TNavAction::Help) {
        runHelpItem(*item);
        return;
    }
    // Having neither action nor page marks an info item. An item without action but with a page
    // goes on and just shows that page.
    if (item->Action == TNavAction::None && !item->Page) {
        runInfoItem(AName);
        return;
    }
    if (item->Action == TNavAction::ReadOut) {
        readOutFocused();
        return;
    }
    if (item->Action == TNavAction::Trigger) {
        // The destination's own menu items: they act on the destination panel, outside the pages.
        ui->pcMain->setCurrentWidget(ui->tsDirectories);
        auto *action = findChild<QAction *>(QString::fromLatin1(item->Control));
        // Triggered from a key, the action may be disabled or hidden at the moment and is then
        // left alone.
        if (action && action->isEnabled() && action->isVisible())
            action->trigger();
        return;
    }
    QWidget *control = item->Control ? findChild<QWidget *>(QString::fromLatin1(item->Control)) : nullptr;
    if (QWidget *page = navPage(control, item->Page)) {
        // A hidden tab (types of a folder of picked files) leaves the user on the folder list.
        if (!ui->pcMain->isTabVisible(ui->pcMain->indexOf(page)))
            page = ui->tsDirectories;
        // The page must be in front before the action: controls on a tab in the background count
        // as not visible, and the tests below would refuse them.
        ui->pcMain->setCurrentWidget(page);
    }
    // Null when the control is missing or is no button; Check and Press then do nothing.
    auto *button = qobject_cast<QAbstractButton *>(control);
    switch (item->Action) {
    case TNavAction::Focus:
        if (control && control->isVisible())
            focusInside(control);
        break;
    case TNavAction::Check:
    case TNavAction::Press:
        // Both kinds click the button, so its slots run as for a mouse click. On a check box this
        // toggles the state: a box already checked becomes unchecked.
        if (button && button->isVisible() && button->isEnabled())
            button->click();
        break;
    case TNavAction::OptionPage:
        m_optionsPage->ShowOptionPage(item->Option);
        break;
    case TNavAction::Preview:
        ShowSelectionPreview(TPreviewAction::ToBackup);
        break;
    default:
        break;
    }
    // Looked at after the action, so a field that the click has just enabled can take the focus.
    QWidget *then = item->ThenFocus ? findChild<QWidget *>(QString::fromLatin1(item->ThenFocus)) : nullptr;
    if (then && then->isVisible() && then->isEnabled())
        then->setFocus(Qt::ShortcutFocusReason);
}

void TBackupForm::readOutFocused()
{
    QWidget *focused = QApplication::focusWidget();
    // Focus in another window, or on the form itself, is not read out.
    if (!focused || !isAncestorOf(focused))
        return;
    TReadOutFocus focus;
    focus.DirList = focused == ui->SelectedDirBox;
    // Entry and check state are filled in only while the folder list has the focus and a current
    // entry; otherwise they keep their defaults.
    if (const QListWidgetItem *entry = ui->SelectedDirBox->currentItem(); focus.DirList && entry) {
        focus.HasEntry = true;
        focus.Checked = entry->checkState() == Qt::Checked;
    }
    // This holds for any tree view in the form, not for one particular tree.
    focus.TreeView = qobject_cast<QTreeView *>(focused) != nullptr;
    focus.Hint = focused->toolTip();
    const QString text = ReadOutText(focus);
    // With nothing to say, no message appears.
    if (!text.isEmpty())
        MessageDialog(text, mdtCustom);
}

void TBackupForm::runHelpItem(const TNavItem &AItem)
{
    // A null Control becomes an empty string here, which selects the topic by context below.
    QString topic = QString::fromLatin1(AItem.Control);
    if (topic.isEmpty()) {
        // "Data backups": the topic of the place the user is at.
        TSelectionFocus focus = TSelectionFocus::None;
        QWidget *page = ui->pcMain->currentWidget();
        const QWidget *focused = QApplication::focusWidget();
        // Being on the page is not enough, the focus must be inside it too. With SubDirPage in
        // front and the focus in its tree the value is SubDirs; with the focus outside the page it
        // stays None.
        if (page && page->objectName() == QLatin1String("SubDirPage") && focused && page->isAncestorOf(focused))
            focus = TSelectionFocus::SubDirs;
        topic = DataBackupTopic(page ? page->objectName() : QString(), focus, m_session.Task().Settings.BuFtp);
    }
    ShowHelpTopic(topic);
}

// The item is chosen by its object name, so a name changed in the navigation table must be changed
// here as well; other names do nothing.
void TBackupForm::runInfoItem(const QString &AName)
{
    if (AName == QLatin1String("InfoItem")) {
        ShowVersionInfo();
    } else if (AName == QLatin1String("itmChangelog")) {
        // The file is expected in the program's folder, under the name held in rsChangelog. If it
        // is absent, the error message shows the full path that was tried.
        const QString file = AddPathDelimiter(ProgramDir) + rsChangelog.text();
        if (!QFileInfo(file).isFile())
            ErrorDialog(SafeFormat(rsFileNotFound, file));
        else
            ShowTextFile(windowTitle() + QStringLiteral(" - ") + rsShowLog.text(), file, DefaultPos, stModal,
                         AllShowDlgButtons, TPrinterSettings::Init(), false, 0);
    } else if (AName == QLatin1String("itRefs")) {
        InfoDialog(rsReferences);
    } else if (AName == QLatin1String("HomepageItem")) {
        ShellOpenDocument(HomepageUrl);
    }
}

} // namespace kv
