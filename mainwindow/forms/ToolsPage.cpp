/*
 * Runs the restore, verify and cleanup tabs, which share one layout and one set of handlers, told
 * apart by a TRvcKind that is also the tab index. The stored task lists belong to the services; a
 * handler takes a copy with list(), changes it, writes it back with storeList() and usually
 * refills the tab with ShowPage. ShowPage picks the row of the current task and calls
 * ShowTaskInfo, which fills the summary and sets m_current, the file that the Start, Edit,
 * Schedule and Shortcut buttons act on. Editing, starting and scheduling go out through optional
 * service callbacks.
 */
#include "mainwindow/forms/ToolsPage.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kv {

namespace {

QString tx(const char *ASource)
{
    return ResString(ASource).text();
}

// These three tables are indexed by TRvcKind, so their order must follow it. The prefixes also
// build object names: "Rest" gives "bbRestStart" and "edRestTask".
const char *const prefixes[] = {"Rest", "Verify", "Clean"};
const char *const listTitles[] = {"My restore tasks", "My verify tasks", "My cleanup tasks"};
const char *const tabNames[] = {"tsRestore", "tsVerify", "tsCleanup"};

QString notFoundText(const QString &AFile)
{
    return SafeFormat(tx("File\r\n\"%s\"\r\nnot found!"), {AFile});
}

} // namespace

TToolsPage::TToolsPage(TToolsPageServices AServices, QWidget *AParent) : QWidget(AParent), m_services(std::move(AServices))
{
    setObjectName(QStringLiteral("tsTools"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pcTools = new QTabWidget(this);
    pcTools->setObjectName(QStringLiteral("pcTools"));
    // Tabs are added in the order of the kinds, which lets the rest of the class use a tab index
    // as a TRvcKind and back.
    for (int k = 0; k < 3; ++k)
        pcTools->addTab(buildKind(TRvcKind(k)), tx(RvcFamily(TRvcKind(k)).PageTitle));
    layout->addWidget(pcTools);
    // Connected after the tabs are added, since adding the first one changes the current index and
    // would already call ShowPage.
    connect(pcTools, &QTabWidget::currentChanged, this, [this](int index) { ShowPage(TRvcKind(index)); });
}

QWidget *TToolsPage::buildKind(TRvcKind AKind)
{
    const QString p = QLatin1String(prefixes[AKind]);
    // Holds p by reference, so it may be used only while buildKind runs; the connected handlers
    // must not capture it.
    auto name = [&p](const char *AWhat) { return QStringLiteral("bb") + p + QLatin1String(AWhat); };
    auto *tab = new QWidget;
    tab->setObjectName(QLatin1String(tabNames[AKind]));
    auto *grid = new QGridLayout(tab);
    TKindControls &c = m_controls[AKind];
    // The list's caption stands on it, however tall the summary beside them grows.
    auto *listSide = new QVBoxLayout;
    auto *caption = new QLabel(tx(listTitles[AKind]), tab);
    caption->setObjectName(QStringLiteral("laMy") + p);
    listSide->addWidget(caption);
    c.List = new QListWidget(tab);
    c.List->setObjectName(QLatin1String(RvcFamily(AKind).ListName));
    caption->setBuddy(c.List);
    auto *listRow = new QHBoxLayout;
    listRow->addWidget(c.List, 1);
    listSide->addLayout(listRow, 1);
    grid->addLayout(listSide, 0, 0, 3, 2);
    auto *listButtons = new QVBoxLayout;
    // Alt+R, V, C and B are the window's keys (Start, start backup): the accelerators keep off them.
    const std::pair<const char *, const char *> buttons[] = {{"New", "&New"},       {"Open", "&Open"}, {"Edit", "&Edit"},
                                                             {"Sort", "&Sort"},     {"Up", "&Up"},     {"Down", "&Down"},
                                                             {"Remove", "Re&move"}, {"RemAll", "Remove &all"}};
    // The ids here are how the connections below and askedAt find a button again, so an id changed
    // in the table has to change there too.
    for (const auto &[id, text] : buttons) {
        auto *b = new QPushButton(tx(text), tab);
        b->setObjectName(name(id));
        listButtons->addWidget(b);
    }
    listButtons->addStretch();
    listRow->addLayout(listButtons);

    auto *summary = new QVBoxLayout;
    c.Name = new QLineEdit(tab);
    c.Name->setObjectName(QStringLiteral("ed") + p + QStringLiteral("Task"));
    c.Name->setReadOnly(true);
    summary->addWidget(c.Name);
    // The cleanup tab gets neither Label nor To, which is why ShowTaskInfo tests both before it
    // writes to them.
    if (AKind != rkCleanup) {
        c.Label = new QLabel(tab);
        c.Label->setObjectName(AKind == rkRestore ? QStringLiteral("laRestore") : QStringLiteral("laVerify"));
        summary->addWidget(c.Label);
    }
    c.From = new QLineEdit(tab);
    c.From->setObjectName(AKind == rkCleanup ? QStringLiteral("edCleanDir") : QStringLiteral("ed") + p + QStringLiteral("From"));
    c.From->setReadOnly(true);
    summary->addWidget(c.From);
    if (AKind != rkCleanup) {
        summary->addWidget(new QLabel(tx(AKind == rkRestore ? "Restore to:" : "Compare with:"), tab));
        c.To = new QLineEdit(tab);
        c.To->setObjectName(QStringLiteral("ed") + p + QStringLiteral("To"));
        c.To->setReadOnly(true);
        summary->addWidget(c.To);
    }
    c.Info = new QLabel(tab);
    c.Info->setObjectName(QStringLiteral("la") + p + QStringLiteral("Info"));
    c.Info->setWordWrap(true);
    c.Info->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    summary->addWidget(c.Info, 1);
    auto *start = new QHBoxLayout;
    c.Start = new QPushButton(tx("Start"), tab);
    c.Start->setObjectName(name("Start"));
    c.Schedule = new QPushButton(tx("Task Sc&heduler"), tab);
    c.Schedule->setObjectName(name("Schedule"));
    c.Shortcut = new QPushButton(tx("Shor&tcut"), tab);
    c.Shortcut->setObjectName(name("Shortcut"));
    for (QPushButton *b : {c.Start, c.Schedule, c.Shortcut})
        start->addWidget(b);
    summary->addLayout(start);
    grid->addLayout(summary, 0, 2, 3, 1);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(2, 3);

    auto button = [tab, &name](const char *AId) { return tab->findChild<QPushButton *>(name(AId)); };
    // A row picked with the keys is the task Start and the summary are about, as a clicked one.
    connect(c.List, &QListWidget::currentRowChanged, this, [this, AKind](int ARow) {
        // The row is -1 when there is no current item, as while the list is being emptied.
        // Ignoring it keeps m_current for the lookup in ShowPage.
        if (ARow >= 0)
            ShowTaskInfo(AKind, m_controls[AKind].List->item(ARow)->text());
    });
    // Only a restore entry is dropped when its file is gone. A missing verify or cleanup task
    // stays listed, and ShowTaskInfo merely leaves m_current empty for it.
    connect(c.List, &QListWidget::itemClicked, this, [this, AKind] {
        const QString file = resolve(AKind, m_controls[AKind].List->currentItem()->text());
        if (AKind == rkRestore && !QFileInfo(file).isFile()) {
            // A restore entry is tested first: a task that is gone leaves the list.
            ErrorDialog(notFoundText(file));
            TRvcList l = list(AKind);
            l.Remove(selectedIndex(AKind));
            storeList(AKind, l);
            ShowPage(AKind);
            return;
        }
        ShowTaskInfo(AKind, m_controls[AKind].List->currentItem()->text());
    });
    connect(c.List, &QListWidget::itemDoubleClicked, this, [this, AKind] {
        ShowTaskInfo(AKind, m_controls[AKind].List->currentItem()->text());
        if (m_services.EditTask)
            editResult(AKind, m_services.EditTask(AKind, m_current[AKind]));
    });
    connect(c.Start, &QPushButton::clicked, this, [this, AKind] { StartClick(AKind); });
    connect(c.Shortcut, &QPushButton::clicked, this, [this, AKind] { ShortcutClick(AKind); });
    connect(c.Schedule, &QPushButton::clicked, this, [this, AKind] {
        if (!m_current[AKind].isEmpty() && m_services.NewScheduledTask)
            (void)m_services.NewScheduledTask(AKind, m_current[AKind]);
    });
    connect(button("Open"), &QPushButton::clicked, this, [this, AKind] { OpenClick(AKind); });
    connect(button("Remove"), &QPushButton::clicked, this, [this, AKind] { RemoveClick(AKind); });
    connect(button("Up"), &QPushButton::clicked, this, [this, AKind] { MoveClick(AKind, -1); });
    connect(button("Down"), &QPushButton::clicked, this, [this, AKind] { MoveClick(AKind, 1); });
    connect(button("New"), &QPushButton::clicked, this, [this, AKind] { NewClick(AKind); });
    connect(button("Edit"), &QPushButton::clicked, this, [this, AKind] {
        if (m_services.EditTask && !m_current[AKind].isEmpty())
            editResult(AKind, m_services.EditTask(AKind, m_current[AKind]));
    });
    connect(button("Sort"), &QPushButton::clicked, this, [this, AKind] {
        if (ConfirmYesNoDialogAt(askedAt(AKind, "Sort"), tx("Sort tasks alphabetically?")) != mrYes)
            return;
        TRvcList l = list(AKind);
        l.Sort();
        storeList(AKind, l);
        // m_current is untouched by the sort, so ShowPage selects the same task at its new row.
        ShowPage(AKind);
    });
    connect(button("RemAll"), &QPushButton::clicked, this, [this, AKind] {
        if (list(AKind).Count() == 0
            || ConfirmYesNoDialogAt(askedAt(AKind, "RemAll"), tx("Remove all items from list?")) != mrYes)
            return;
        storeList(AKind, TRvcList());
        m_current[AKind].clear();
        ShowPage(AKind);
    });
    return tab;
}

// Returns a copy without the comment entries, empty when the kind has no stored list. Changes to
// it count only after storeList.
TRvcList TToolsPage::list(TRvcKind AKind) const
{
    QStringList entries;
    if (const TTaskList *l = m_services.Lists[AKind])
        for (const TTaskListEntry &e : *l)
            if (!e.IsComment)
                entries << e.Name;
    return TRvcList(entries);
}

// Replaces the whole stored list, so afterwards it holds just the entries of AList. Without a
// stored list nothing happens.
void TToolsPage::storeList(TRvcKind AKind, const TRvcList &AList)
{
    TTaskList *l = m_services.Lists[AKind];
    if (!l)
        return;
    l->clear();
    for (const QString &e : AList.Entries())
        l->append(TTaskListEntry{e, false, false});
}

QString TToolsPage::resolve(TRvcKind AKind, const QString &AEntry) const
{
    return AEntry.isEmpty() ? QString() : ExpandTaskFileName(AEntry, QLatin1String(RvcFamily(AKind).Extension));
}

// The short form under which a file is listed, the counterpart of resolve. With the task folder
// "/t/tasks", "/t/tasks/a" becomes "a", while "/t/other/a" stays whole; the slash added to the
// folder keeps "/t/tasks2/a" from matching. The comparison is textual, so callers clean paths that
// come from outside first.
QString TToolsPage::entryOf(const QString &AFile) const
{
    if (m_services.TaskDir.isEmpty())
        return AFile;
    const QString dir = QDir::cleanPath(m_services.TaskDir) + u'/';
    return AFile.startsWith(dir) && AFile.size() > dir.size() ? AFile.mid(dir.size()) : AFile;
}

// Compares resolved paths, ignoring case, so an entry matches whether it is listed by its short or
// its full name. RemoveEntry stands left of the || so that it is still called for a match after
// removed has become true.
void TToolsPage::ForgetTask(TRvcKind AKind, const QString &AFile)
{
    TRvcList l = list(AKind);
    bool removed = false;
    for (const QString &entry : l.Entries())
        if (resolve(AKind, entry).compare(AFile, Qt::CaseInsensitive) == 0)
            removed = l.RemoveEntry(entry) || removed;
    if (!removed)
        return;
    storeList(AKind, l);
    if (m_current[AKind].compare(AFile, Qt::CaseInsensitive) == 0)
        m_current[AKind].clear();
    // ShowPage would bring the tab of AKind to the front, so it is called only if that tab is
    // already in view. Switching to the tab later refills it anyway.
    if (isVisible() && ShownKind() == AKind)
        (void)ShowPage(AKind);
}

// Gives -1 when no row is current; callers that need a position turn that into 0.
int TToolsPage::selectedIndex(TRvcKind AKind) const
{
    return m_controls[AKind].List->currentRow();
}

// The screen point at the button's lower right corner, where the question about that button's
// action is asked.
QPoint TToolsPage::askedAt(TRvcKind AKind, const char *AButton) const
{
    const QString name = QStringLiteral("bb") + QLatin1String(prefixes[AKind]) + QLatin1String(AButton);
    const auto *button = pcTools->widget(AKind)->findChild<QPushButton *>(name);
    Q_ASSERT(button && "every list button has its name");
    return button->mapToGlobal(button->rect().bottomRight());
}

// Returns whether the kind has tasks. Besides filling the list it brings the tab to the front, so
// callers that must not switch tabs check the shown one first.
bool TToolsPage::ShowPage(TRvcKind AKind)
{
    if (pcTools->currentIndex() != AKind) {
        pcTools->setCurrentIndex(AKind); // comes back here through currentChanged
        return list(AKind).Count() > 0;
    }
    // Made equal to the stored list, which keeps the first 25.
    const TRvcList l = list(AKind);
    storeList(AKind, l);
    QListWidget *box = m_controls[AKind].List;
    box->clear();
    box->addItems(l.Entries());
    if (l.Count() == 0) {
        ShowTaskInfo(AKind, QString());
        return false;
    }
    // m_current may hold a full path, so it is shortened to its list form before the search. A
    // task that is no longer listed gives way to the first row.
    int row = l.Entries().indexOf(entryOf(m_current[AKind]));
    if (row < 0)
        row = 0;
    // The row has to be known by now: setCurrentRow runs ShowTaskInfo through currentRowChanged,
    // and that rewrites m_current.
    box->setCurrentRow(row);
    ShowTaskInfo(AKind, l.Entries().at(row));
    return true;
}

bool TToolsPage::ShowTaskInfo(TRvcKind AKind, const QString &AName)
{
    const QString file = resolve(AKind, AName);
    const QDate today = m_services.Today ? m_services.Today() : QDate::currentDate();
    TRvcSummary s = RvcSummary(AKind, file, today);
    // After this call m_current names an existing file or is empty, so the buttons that test it
    // for empty do nothing for a task whose file is missing.
    m_current[AKind] = QFileInfo(file).isFile() ? file : QString();
    m_summary[AKind] = s;
    TKindControls &c = m_controls[AKind];
    c.Name->setText(s.Name);
    c.Name->setToolTip(s.Hint);
    c.From->setText(s.From);
    if (c.To)
        c.To->setText(s.To);
    // A summary without a label of its own gets the default text. Just two texts are needed, as
    // the cleanup tab has no Label.
    if (c.Label)
        c.Label->setText(s.Label.isEmpty() ? tx(AKind == rkRestore ? "Restore separated files from:" : "Verify separated files from:")
                                           : s.Label);
    c.Info->setText(s.Info);
    c.Start->setEnabled(s.Shown);
    c.Shortcut->setEnabled(s.Shown);
    c.Schedule->setEnabled(s.Shown && bool(m_services.NewScheduledTask));
    return s.Shown;
}

// The clamp keeps the result a valid kind even for the index -1, which a tab widget gives when it
// has no current tab.
TRvcKind TToolsPage::ShownKind() const
{
    return TRvcKind(std::clamp(pcTools->currentIndex(), 0, 2));
}

void TToolsPage::FocusList(TRvcKind AKind)
{
    m_controls[AKind].List->setFocus(Qt::ShortcutFocusReason);
}

void TToolsPage::StartClick(TRvcKind AKind)
{
    const QString file = m_current[AKind];
    if (file.isEmpty() || !m_summary[AKind].Shown || !m_services.Start)
        return;
    // Only verify asks before it starts; restore and cleanup go straight to the service.
    if (AKind == rkVerify
        && ConfirmYesNoDialogAt(m_controls[AKind].Start->mapToGlobal(m_controls[AKind].Start->rect().bottomRight()),
                                SafeFormat(tx("Start verify task \"%s\"?"), {QFileInfo(file).fileName()})) != mrYes)
        return;
    const TBuResult result = m_services.Start(AKind, file);
    // Success and error end here. Other results ask for a follow-up, which PerformAction carries
    // out if it is set.
    if (result != brOK && result != brError && m_services.PerformAction)
        m_services.PerformAction(result);
}

void TToolsPage::OpenClick(TRvcKind AKind)
{
    if (!m_services.ChooseTaskFiles)
        return;
    QString dir = QFileInfo(m_current[AKind]).absolutePath();
    // The emptiness test is needed because absolutePath() of an empty name gives the working
    // directory, which exists and would hide the task folder.
    if (m_current[AKind].isEmpty() || !QFileInfo(dir).isDir())
        dir = m_services.TaskDir;
    const QStringList files = m_services.ChooseTaskFiles(AKind, dir);
    if (files.isEmpty())
        return;
    QStringList entries;
    for (const QString &f : files)
        entries << entryOf(QDir::cleanPath(f));
    TRvcList l = list(AKind);
    // Without a selected row the position passed is 0 instead of -1.
    l.Open(entries, std::max(selectedIndex(AKind), 0));
    storeList(AKind, l);
    // The first chosen file becomes the current task, so ShowPage selects it if the list has kept
    // it.
    m_current[AKind] = resolve(AKind, entries.first());
    ShowPage(AKind);
}

void TToolsPage::RemoveClick(TRvcKind AKind)
{
    TRvcList l = list(AKind);
    if (l.Count() == 0 || ConfirmYesNoDialogAt(askedAt(AKind, "Remove"), tx("Remove selected items from list?")) != mrYes)
        return;
    // Remove returns the index of the entry to select next, negative once the list is empty. It is
    // turned into a file here because ShowPage finds its row through m_current.
    const int next = l.Remove(std::max(selectedIndex(AKind), 0));
    storeList(AKind, l);
    m_current[AKind] = next < 0 ? QString() : resolve(AKind, l.Entries().at(next));
    ShowPage(AKind);
}

void TToolsPage::MoveClick(TRvcKind AKind, int ADelta)
{
    TRvcList l = list(AKind);
    const int row = selectedIndex(AKind);
    if (l.Count() == 0 || row < 0)
        return;
    const int moved = ADelta < 0 ? l.MoveUp(row) : l.MoveDown(row);
    storeList(AKind, l);
    // Refilled directly instead of through ShowPage, since the new row is already known. Emptying
    // the list drops the current row, so setting it again shows the task's summary even if the
    // entry could not move.
    m_controls[AKind].List->clear();
    m_controls[AKind].List->addItems(l.Entries());
    m_controls[AKind].List->setCurrentRow(moved);
}

// Takes up the file name the editor returns. An empty one means nothing was saved and leaves the
// list alone; otherwise the task goes to the top and becomes the current one.
void TToolsPage::editResult(TRvcKind AKind, const QString &ASaved)
{
    if (ASaved.isEmpty())
        return;
    TRvcList l = list(AKind);
    l.AddOnTop(entryOf(QDir::cleanPath(ASaved)));
    storeList(AKind, l);
    m_current[AKind] = ASaved;
    ShowPage(AKind);
}

void TToolsPage::NewClick(TRvcKind AKind)
{
    if (m_services.EditTask)
        editResult(AKind, m_services.EditTask(AKind, QString()));
}

// Opens a history entry in the editor without changing the list or the current task, so the
// returned name is dropped. If the file is gone, the entry is removed from the list instead.
void TToolsPage::OpenFromHistory(TRvcKind AKind, const QString &AEntry)
{
    const QString file = resolve(AKind, AEntry);
    if (QFileInfo(file).isFile()) {
        if (m_services.EditTask)
            (void)m_services.EditTask(AKind, file);
        return;
    }
    ErrorDialog(notFoundText(file));
    TRvcList l = list(AKind);
    // The history may hold the full path of a task that is listed by its short name, so the second
    // attempt uses that form.
    if (!l.RemoveEntry(AEntry))
        (void)l.RemoveEntry(entryOf(file));
    storeList(AKind, l);
    if (pcTools->currentIndex() == AKind)
        ShowPage(AKind);
}

void TToolsPage::ShortcutClick(TRvcKind AKind)
{
    const QString file = m_current[AKind];
    if (file.isEmpty())
        return;
    const TRvcShortcut s = RvcShortcut(AKind, file, m_services.DesktopFolder);
    const QString name = QFileInfo(file).completeBaseName();
    // The link file is worked out before anything is asked, because its existence decides between
    // the question to replace and the one to create.
    const QString question = QFileInfo::exists(s.LinkFile)
                                 ? SafeFormat(tx("Replace existing desktop shortcut \"%s\"?"),
                                              {QLatin1String(RvcFamily(AKind).LinkPrefix) + name})
                                 : SafeFormat(tx("Create desktop shortcut for \"%s\"?"), {name});
    const QPoint at = m_controls[AKind].From->mapToGlobal(m_controls[AKind].From->rect().bottomLeft());
    if (ConfirmYesNoDialogAt(at, question) != mrYes)
        return;
    const int error = CreateRvcShortcut(AKind, file, m_services.ProgramFile, m_services.TaskDir,
                                        m_services.DesktopFolder, m_services.DataHome);
    // CreateRvcShortcut returns 0 for success, otherwise a system error number that is shown as
    // text.
    if (error != 0)
        ErrorDialogAt(at, tx("Error creating desktop shortcut!") + QStringLiteral("\r\n") + SystemErrorMessage(error));
}

} // namespace kv

#include "moc_ToolsPage.cpp"
