/*
 * Lets the user pick a placeholder by its description and returns the matching name. The
 * constructor builds a page of radio buttons for each TPhPage value; Execute maps the requested
 * kind to a page through Prepare, ShowPage selects an item and fits the form, and ResultName reads
 * the answer from the checked button and the cycle field. Clicks arrive in itemClicked, which
 * either changes page or places the cycle field. An item is known by its position in its list,
 * which is also its button id and the number given to the placeholder rules, so the order of the
 * texts matters.
 */
#include "ui/dialogs/PhDlg.h"

#include "foundation/run/DialogService.h"
#include "foundation/text/GnuGetText.h"
#include "ui/controls/NumberEd.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace kv {

namespace {

const char *const PhDomain = DefaultTextDomain;

// Shared by two pages with different numbering: on the date page "Date" is item 0 and the appended
// "Other" is item 12, while on the portable page the prepended device name moves "Date" to item 1.
const char *const DateItems[] = {
    "Date (e.g. 2010-12-04)",
    "Year and week (e.g. 2009-53)",
    "Short day of the week (e.g. Mon,Tue)",
    "Long day of the week (e.g. Monday)",
    "Number of day of week (Monday = 1)",
    "Day of year (001 .. 365)",
    "Week of year (01 .. 53)",
    "Day of month (01 .. 31)",
    "Week of month (1 .. 6)",
    "Month of year (01 .. 12)",
    "Name of month (e.g. January)",
    "Year (e.g. 2010)",
};

// The pre-backup page takes only the first nine entries, up to "Password", so the log file and the
// status must stay at the end.
const char *const CommandItems[] = {
    "Date and time",    "Filename of task", "Destination path", "Name of zip archive",
    "System directory", "Backup task path", "Kelvane path",     "User name",
    "Password",         "Log file",         "Backup status",
};

// The page for other logs stops after "Computer name"; the three destination entries behind it
// belong to the backup log alone.
const char *const LogItems[] = {
    "Date (e.g. 2010-12-04)",
    "Time (000000 .. 235959)",
    "Year and week (e.g. 2009-53)",
    "Year and month (e.g. 2019-07)",
    "Year (e.g. 2010)",
    "User name",
    "Computer name",
    "Destination path",
    "Drive of destinatiom",
    "Volume name of destination",
};

struct PageText
{
    const char *name;    // the page's object name
    const char *group;   // its radio group's object name
    const char *caption; // the page's caption
};

// Indexed directly by TPhPage, so the rows must follow the order of that enum and there must be
// one for each page.
const PageText PageTexts[] = {
    {"tsDateTime", "DaPlaceHolderRG", "Date and time"},
    {"tsTime", "TmPlaceHolderRG", "Time"},
    {"tsPath", "PaPlaceHolderRG", "File path:"},
    {"tsSystem", "SyPlaceholderRG", "System"},
    {"tsMail", "MaPlaceHolderRG", "Mail subject"},
    {"tsPreExec", "PreExPlaceHolderRG", "External programs before backup"},
    {"tsPostExec", "PostExPlaceholderRG", "External programs after backup"},
    {"tsBuLog", "BuLogPlaceholderRG", "Log file"},
    {"tsOtherLog", "LogPlaceholderRG", "Other logs"},
    {"tsPortable", "PortablePlaceholderRG", "Portable devices"},
};

// Gives the descriptions of a page in button id order. Each page needs at least its default item
// here, because the constructor checks that button without testing for null.
QStringList itemsOf(TPhPage page)
{
    const auto list = [](auto begin, auto end) {
        QStringList items;
        for (auto it = begin; it != end; ++it)
            items.append(QLatin1String(*it));
        return items;
    };
    QStringList items;
    switch (page) {
    case ppDateTime:
        items = list(std::begin(DateItems), std::end(DateItems));
        items.append(QStringLiteral("Other"));
        break;
    case ppTime:
        // The alternating entries are items 3 to 7. CounterMaxCycle is asked with these numbers,
        // so an entry inserted above them would shift what it is asked about.
        items = QStringList{QStringLiteral("Time (000000 .. 235959)"),
                            QStringLiteral("Hour (00 .. 23)"),
                            QStringLiteral("Minute (00 .. 59)"),
                            QStringLiteral("Alternating days:"),
                            QStringLiteral("Alternating weeks:"),
                            QStringLiteral("Alternating months:"),
                            QStringLiteral("Alternating years:"),
                            QStringLiteral("Alternating versions:"),
                            QStringLiteral("User name"),
                            QStringLiteral("Computer name"),
                            QStringLiteral("Volume name of source"),
                            QStringLiteral("Backup mode"),
                            QStringLiteral("Other")};
        break;
    case ppPath:
        items = QStringList{QStringLiteral("My Documents"),  QStringLiteral("Application data"),
                            QStringLiteral("User profile"),  QStringLiteral("Desktop"),
                            QStringLiteral("Favorites"),     QStringLiteral("Program files"),
                            QStringLiteral("Kelvane path"),  QStringLiteral("User name"),
                            QStringLiteral("Computer name"), QStringLiteral("Other environment variables")};
        break;
    case ppSystem:
        items = QStringList{
            QStringLiteral("User application data"), QStringLiteral("User local application data"),
            QStringLiteral("All users profile"),     QStringLiteral("Public files"),
            QStringLiteral("Program files"),         QStringLiteral("Common program files"),
            QStringLiteral("Program files (x86)"),   QStringLiteral("Common program files (x86)"),
            QStringLiteral("Program data")};
        break;
    case ppMail:
        items = QStringList{QStringLiteral("Task name"),          QStringLiteral("User name"),
                            QStringLiteral("Computer name"),      QStringLiteral("Start time of action"),
                            QStringLiteral("End time of action"), QStringLiteral("Duration of action"),
                            QStringLiteral("Status of action")};
        break;
    case ppPreExec:
        // The end is exclusive: entries 0 to 8 are taken.
        items = list(std::begin(CommandItems), std::begin(CommandItems) + 9);
        break;
    case ppPostExec:
        items = list(std::begin(CommandItems), std::end(CommandItems));
        break;
    case ppBuLog:
        items = list(std::begin(LogItems), std::end(LogItems));
        break;
    case ppOtherLog:
        items = list(std::begin(LogItems), std::begin(LogItems) + 7);
        break;
    case ppPortable:
        items = list(std::begin(DateItems), std::end(DateItems));
        items.prepend(QStringLiteral("Device name"));
        break;
    }
    return items;
}

// ptTime has no case of its own and lands on the date page through the default. The time and
// system pages are not the start page of any kind; they are reached by a page switch or by
// ShowPage.
TPhPage pageOfType(TPhType pt)
{
    switch (pt) {
    case ptPath:
        return ppPath;
    case ptMail:
        return ppMail;
    case ptPreEx:
        return ppPreExec;
    case ptPostEx:
        return ppPostExec;
    case ptBuLog:
        return ppBuLog;
    case ptOtherLog:
        return ppOtherLog;
    case ptPortable:
        return ppPortable;
    default:
        return ppDateTime;
    }
}

} // namespace

// Without a parent the dialog attaches to the main form. Members are initialised in declaration
// order, so pnBottom has to stay declared before the two buttons that take it as their parent.
TPlaceHolderDialog::TPlaceHolderDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()), PageControl(new QStackedWidget(this)),
      pnBottom(new QWidget(this)), OKBtn(new TNxButton(pnBottom)), CancelBtn(new TNxButton(pnBottom)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TPlaceHolderDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    pnBottom->setObjectName(QStringLiteral("pnBottom"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    setWindowTitle(QStringLiteral("Insert placeholder"));
    // Pages enter the stack in enum order, which makes the stack index equal to TPhPage; ShowPage
    // and CurrentPage convert between the two without a table.
    for (int p = ppDateTime; p <= ppPortable; ++p) {
        const auto page = TPhPage(p);
        Pages[p] = new QWidget(PageControl);
        Pages[p]->setObjectName(QLatin1String(PageTexts[p].name));
        Pages[p]->setWindowTitle(QLatin1String(PageTexts[p].caption));
        Groups[p] = new QGroupBox(Pages[p]);
        Groups[p]->setObjectName(QLatin1String(PageTexts[p].group));
        Groups[p]->setTitle(QStringLiteral("Placeholder for"));
        m_buttons[p] = new QButtonGroup(this);
        auto *items = new QVBoxLayout(Groups[p]);
        const QStringList texts = itemsOf(page);
        for (int i = 0; i < texts.size(); ++i) {
            auto *button = new QRadioButton(texts.at(i), Groups[p]);
            button->setObjectName(QStringLiteral("%1Item%2").arg(QLatin1String(PageTexts[p].group)).arg(i));
            m_buttons[p]->addButton(button, i);
            items->addWidget(button, 0, Qt::AlignLeft);
        }
        // Gives each group a selection from the start, so SelectedItem finds a checked button even
        // on a page not yet shown.
        m_buttons[p]->button(PlaceholderDefaultItem(page))->setChecked(true);
        // idClicked fires for user clicks but not for setChecked, so code that selects an item
        // itself must also do the follow-up work. The page is captured by value because the lambda
        // outlives this loop pass.
        connect(m_buttons[p], &QButtonGroup::idClicked, this,
                [this, page](int id) { itemClicked(page, id); });
        auto *pageLayout = new QVBoxLayout(Pages[p]);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        pageLayout->addWidget(Groups[p]);
        PageControl->addWidget(Pages[p]);
    }
    // The cycle of the counters stands beside the chosen counter on the time page.
    QGroupBox *timeGroup = Groups[ppTime];
    // Not part of the group's layout: placeCycle positions it by hand. As a child of the time
    // group it disappears along with that page.
    paCycle = new QWidget(timeGroup);
    paCycle->setObjectName(QStringLiteral("paCycle"));
    reCycle = new TRangeEdit(paCycle);
    reCycle->setObjectName(QStringLiteral("reCycle"));
    udCycle = new TNumUpDown(paCycle);
    udCycle->setObjectName(QStringLiteral("udCycle"));
    // A cycle needs at least two steps to alternate. The upper limit is only a starting value;
    // placeCycle replaces it with the limit of the chosen counter.
    reCycle->SetMinValue(2);
    reCycle->SetMaxValue(99);
    reCycle->SetValue(2);
    reCycle->setAlignment(Qt::AlignRight);
    const int fieldHeight = reCycle->sizeHint().height();
    const int editWidth = ScaleByFormDpi(48, this);
    reCycle->setGeometry(0, 0, editWidth, fieldHeight);
    udCycle->SetAssociate(reCycle);
    paCycle->setFixedSize(editWidth + 16, fieldHeight);
    paCycle->hide();
    // The group's layout knows nothing of the cycle field, so room for it is reserved here: its
    // width plus 20 scaled pixels, of which placeCycle uses 8 as the gap after the items.
    timeGroup->setMinimumWidth(timeGroup->sizeHint().width() + paCycle->width() + ScaleByFormDpi(20, this));

    SetupOkCancel(OKBtn, CancelBtn, imlGlyphs);
    auto *bottom = new QHBoxLayout(pnBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addStretch();
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    const int m = ScaleByFormDpi(10, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    // Ties the form to its layout's size hint, so the user cannot resize it and it follows the
    // page size set in fitToPage.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(PageControl);
    layout->addWidget(pnBottom);
    connectModalButtons();
    // Runs after the widgets have their texts and before ShowPage, so that the first fit measures
    // the translated texts.
    TranslateComponent(this, QLatin1String(PhDomain));
    ShowPage(ppDateTime, 0);
}

// A stacked widget normally asks for the size of its largest page; the Ignored policy takes the
// hidden pages out of that calculation.
void TPlaceHolderDialog::fitToPage()
{
    // Only the showing page counts for the size: the form is as high as its group.
    for (int p = ppDateTime; p <= ppPortable; ++p)
        Pages[p]->setSizePolicy(
            p == PageControl->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored,
            p == PageControl->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    // Adds five percent to the group's own height, rounded to whole pixels: a hint of 300 gives
    // 315.
    PageControl->setFixedHeight(
        int(std::lround(Groups[PageControl->currentIndex()]->sizeHint().height() * 1.05)));
    PageControl->setMinimumWidth(ScaleByFormDpi(300, this));
    adjustSize();
}

// An item number without a button leaves the page's earlier selection in place. The index is set
// first because fitToPage measures the current page.
void TPlaceHolderDialog::ShowPage(TPhPage page, int item)
{
    PageControl->setCurrentIndex(page);
    if (QAbstractButton *button = m_buttons[page]->button(item))
        button->setChecked(true);
    // setChecked above does not reach itemClicked, so the cycle field has to be updated here.
    if (page == ppTime)
        placeCycle(item);
    fitToPage();
}

TPhPage TPlaceHolderDialog::CurrentPage() const
{
    return TPhPage(PageControl->currentIndex());
}

int TPlaceHolderDialog::SelectedItem(TPhPage page) const
{
    return m_buttons[page]->checkedId();
}

void TPlaceHolderDialog::ChooseItem(TPhPage page, int item)
{
    if (QAbstractButton *button = m_buttons[page]->button(item)) {
        button->setChecked(true);
        // Called by hand because setChecked emits no idClicked; this is what makes the choice
        // behave like a click. An unknown item is ignored altogether.
        itemClicked(page, item);
    }
}

void TPlaceHolderDialog::itemClicked(TPhPage page, int item)
{
    // A negative result means that the item is an ordinary choice and the page stays.
    const int target = PlaceholderPageSwitch(page, item);
    if (target >= 0) {
        // The target page starts at its first item. The item that led away stays checked on its
        // own page, which does no harm to the result because ResultName looks only at the current
        // page.
        ShowPage(TPhPage(target), 0);
        // The first time item is the plain time, so the cycle field is hidden whatever ShowPage
        // did with it.
        if (target == ppTime)
            paCycle->hide();
        return;
    }
    if (page == ppTime)
        placeCycle(item);
}

void TPlaceHolderDialog::placeCycle(int item)
{
    // Zero stands for an item without a cycle, which needs no field.
    const int maxCycle = CounterMaxCycle(item);
    if (maxCycle == 0) {
        paCycle->hide();
        return;
    }
    QGroupBox *group = Groups[ppTime];
    reCycle->SetMaxValue(maxCycle);
    // Written back after the limit changes, so that a value chosen under a larger limit goes
    // through SetValue again under the new one.
    reCycle->SetValue(reCycle->Value());
    QAbstractButton *button = m_buttons[ppTime]->button(item);
    // Beside the widest item, level with the chosen one.
    int right = 0;
    for (QAbstractButton *b : m_buttons[ppTime]->buttons())
        right = qMax(right, b->x() + b->sizeHint().width());
    // Centres the field on the button: with the button at 100 and 20 high and a field 24 high, the
    // top is 100 + (20 - 24) / 2 = 98.
    const int top = button->y() + (button->height() - paCycle->height()) / 2;
    // Button positions count only once the group is visible; before that CycleFieldTop works from
    // the item number, the item count and the hinted height. The bounds keep the field inside the
    // group, and the inner qMax keeps the upper bound from dropping below zero when the group is
    // shorter than the field.
    paCycle->move(right + ScaleByFormDpi(8, this),
                  qBound(0,
                         group->isVisible()
                             ? top
                             : CycleFieldTop(item, PlaceholderItemCount(ppTime), group->sizeHint().height()),
                         qMax(0, group->height() - paCycle->height())));
    paCycle->show();
    paCycle->raise();
}

void TPlaceHolderDialog::showEvent(QShowEvent *event)
{
    TModalDialog::showEvent(event);
    KeepFormOnScreen(this);
    // Repeats the placement with real button positions, since Prepare ran while the form was still
    // hidden.
    if (CurrentPage() == ppTime)
        placeCycle(SelectedItem(ppTime));
}

// AAction is used only on the mail page, where it ends the group title. The title is rebuilt from
// the translated text each time, so repeated calls do not pile up, and it is set before ShowPage
// measures the page.
void TPlaceHolderDialog::Prepare(TPhType pt, const QString &AAction)
{
    const TPhPage page = pageOfType(pt);
    if (page == ppMail)
        Groups[ppMail]->setTitle(DGetText(PhDomain, "Placeholder for") + QLatin1Char(' ') + AAction);
    ShowPage(page, PlaceholderDefaultItem(page));
}

QString TPlaceHolderDialog::ResultName() const
{
    const TPhPage page = CurrentPage();
    // The cycle value is passed for every item, even while its field is hidden.
    return PlaceholderName(page, SelectedItem(page), int(reCycle->Value()));
}

QString TPlaceHolderDialog::Execute(QPoint APos, TPhType pt, const QString &AAction)
{
    // Comes before the positioning, so the form already has the size of its page when it is
    // placed.
    Prepare(pt, AAction);
    SetFormPosition(this, APos, false);
    if (execModal() != mrOk)
        return QString();
    return ResultName();
}

QString ShowPlaceHolderDialog(QPoint APos, TPhType pt, const QString &AAction)
{
    // A fresh dialog for each call: neither the selection nor the cycle carries over to the next
    // one.
    TPlaceHolderDialog dialog;
    return dialog.Execute(APos, pt, AAction);
}

} // namespace kv

#include "moc_PhDlg.cpp"
