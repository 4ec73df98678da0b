/*
 * Lets the user keep named presets of file types and copy them to and from a source folder. The
 * combo box shows the names in the order of the borrowed vector, so a combo index is also an index
 * into that vector. Handlers that alter the vector do so first, pass the resulting index to
 * fillCombo, which rebuilds the combo and calls showChosen, and then emit ListsChanged. New and
 * Update need both SetLists and SetDir to have supplied an object; Load and Save need just the
 * lists.
 */
#include "taskeditor/forms/TypeListsPanel.h"

#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "taskeditor/model/SelectionTabs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace kv {

namespace {

constexpr ResString rsListsHint{"Preconfigured file type lists:"};
constexpr ResString rsOnlyThese{"only these file types"};
constexpr ResString rsAllExcept{"all except these file types"};
constexpr ResString rsNameOfList{"Name of type list:"};
constexpr ResString rsDeleteList{"Delete file type list:"};
constexpr ResString rsOverwrite{"Overwrite existing type list?"};
constexpr ResString rsLoadTitle{"Load type list from file"};
constexpr ResString rsSaveTitle{"Save type list to file"};
// Kept without a dot, since the filter text and the suggested file name add their own.
const QString butExt = QStringLiteral("but");

QString typeListFilter()
{
    // With the extension put in, this gives "Type lists|*.but|all|*.*": pairs of label and
    // pattern, split by bars.
    return QStringLiteral("Type lists|*.%1|all|*.*").arg(butExt);
}

} // namespace

TTypeListsPanel::TTypeListsPanel(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("tsTypeLists"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(rsListsHint.text(), this);
    title->setObjectName(QStringLiteral("laFilterListe"));
    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("FilterListe"));
    m_combo->setToolTip(rsListsHint.text());
    m_kind = new QLabel(this);
    m_kind->setObjectName(QStringLiteral("FilterTyp"));
    m_types = new QListWidget(this);
    m_types->setObjectName(QStringLiteral("TypenListe"));
    m_types->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Types run down a column and wrap into the next one; Adjust lays them out again when the
    // panel is resized.
    m_types->setFlow(QListView::TopToBottom);
    m_types->setWrapping(true);
    m_types->setResizeMode(QListView::Adjust);
    m_types->setGridSize(QSize(70, m_types->fontMetrics().height() + 4));
    grid->addWidget(title, 0, 0, 1, 3);
    grid->addWidget(m_combo, 1, 0, 1, 3);
    grid->addWidget(m_kind, 2, 0, 1, 3);
    grid->addWidget(m_types, 3, 0, 1, 3);
    // New, Remove, Load and Save are members because their handlers place a dialog by them; Update
    // and Apply are used just for the layout and connections here.
    m_new = button("NeuFilterBtn", tr("New"));
    auto *update = button("UpdateFilterBtn", tr("Update"));
    auto *apply = button("UseFilterBtn", tr("Apply"));
    m_remove = button("DelFilter", tr("Remove"));
    m_load = button("LoadFilterBtn", tr("Load"));
    m_save = button("SaveFilterBtn", tr("Save"));
    QPushButton *buttons[6] = {m_new, update, apply, m_remove, m_load, m_save};
    // Three buttons to a row from grid row 4 on: index 4, Load, lands in row 4 + 4 / 3 = 5, column
    // 4 % 3 = 1.
    for (int i = 0; i < 6; ++i)
        grid->addWidget(buttons[i], 4 + i / 3, i % 3);
    grid->setRowStretch(3, 1);
    connect(m_combo, &QComboBox::currentIndexChanged, this, [this] { showChosen(); });
    connect(m_types, &QListWidget::itemDoubleClicked, this, [this] { emit ExcludeSelected(); });
    connect(m_new, &QPushButton::clicked, this, [this] { NewClick(); });
    connect(update, &QPushButton::clicked, this, [this] { UpdateClick(); });
    connect(apply, &QPushButton::clicked, this, [this] { ApplyClick(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { RemoveClick(); });
    connect(m_load, &QPushButton::clicked, this, [this] { LoadClick(); });
    connect(m_save, &QPushButton::clicked, this, [this] { SaveClick(); });
}

QPushButton *TTypeListsPanel::button(const char *AName, const QString &AText)
{
    auto *b = new QPushButton(AText, this);
    b->setObjectName(QLatin1String(AName));
    return b;
}

void TTypeListsPanel::SetLists(TTypeLists *ALists)
{
    m_lists = ALists;
    fillCombo(-1);
}

int TTypeListsPanel::Chosen() const
{
    const int i = m_combo->currentIndex();
    // A result of 0 or more proves that m_lists is set and the element exists; the handlers index
    // the vector on the strength of that.
    return m_lists && i >= 0 && i < int(m_lists->size()) ? i : -1;
}

void TTypeListsPanel::Choose(int AIndex)
{
    m_combo->setCurrentIndex(AIndex);
    // setCurrentIndex signals just a change of index, so this call is what redraws the types when
    // AIndex was chosen already.
    showChosen();
}

void TTypeListsPanel::fillCombo(int AChoose)
{
    // Without the blocker, the first addItem would change the index and run showChosen on a
    // half-filled combo.
    const QSignalBlocker block(m_combo);
    m_combo->clear();
    if (m_lists)
        for (const TFilterPreset &list : *m_lists)
            m_combo->addItem(list.Name);
    // Filling an empty combo selects row 0 by itself, so the index must be set even for -1. The
    // signal is still blocked, hence the direct call of showChosen.
    m_combo->setCurrentIndex(AChoose);
    showChosen();
}

void TTypeListsPanel::showChosen()
{
    m_types->clear();
    const int i = Chosen();
    if (i < 0) {
        m_kind->clear();
        return;
    }
    const TFilterPreset &list = (*m_lists)[size_t(i)];
    m_kind->setText(list.Mode == 0 ? rsOnlyThese.text() : rsAllExcept.text());
    for (const QString &type : TypesInForce(list))
        m_types->addItem(TypeDisplayName(type));
    // Sorted by display name, so a row here does not give the position in TypesInForce.
    m_types->sortItems();
}

void TTypeListsPanel::NewClick()
{
    if (!m_dir || !m_lists)
        return;
    EntryRequest request;
    request.Dialog = EntryDialog::SimpleText;
    request.Pos = m_new->mapToGlobal(QPoint(0, m_new->height()));
    request.Title = Caption;
    request.Desc = rsNameOfList.text();
    const EntryAnswer answer = dialogService().inputEntry(request);
    // Trimmed before the test, so a name of blanks counts as empty and ends like Cancel.
    const QString name = answer.Text.trimmed();
    if (answer.Result != mrOk || name.isEmpty())
        return;
    // The vector is changed before fillCombo reads it, and the index StoreTypeList returns becomes
    // the choice.
    fillCombo(StoreTypeList(*m_lists, TypeListOf(name, *m_dir)));
    emit ListsChanged();
}

void TTypeListsPanel::UpdateClick()
{
    if (!m_dir || !m_lists)
        return;
    const int i = Chosen();
    // With nothing chosen there is no name to reuse; New asks for one and emits ListsChanged
    // itself.
    if (i < 0) {
        NewClick();
        return;
    }
    fillCombo(StoreTypeList(*m_lists, TypeListOf((*m_lists)[size_t(i)].Name, *m_dir)));
    emit ListsChanged();
}

void TTypeListsPanel::ApplyClick()
{
    const int i = Chosen();
    if (m_dir && i >= 0)
        ApplyTypeList((*m_lists)[size_t(i)], *m_dir);
    emit Applied();
}

void TTypeListsPanel::RemoveClick()
{
    const int i = Chosen();
    if (i >= 0) {
        const QString text = rsDeleteList.text() + QStringLiteral("\r\n\"") + (*m_lists)[size_t(i)].Name + QStringLiteral("\"?");
        if (ConfirmDialogAt(m_remove->mapToGlobal(QPoint(0, 0)), text)) {
            fillCombo(RemoveTypeList(*m_lists, i));
            emit ListsChanged();
            return;
        }
    }
    showChosen();
}

void TTypeListsPanel::LoadClick()
{
    if (!m_lists)
        return;
    EntryRequest request;
    request.Dialog = EntryDialog::FileOpen;
    request.Title = rsLoadTitle.text();
    request.Text = TaskFolder();
    request.DefaultExt = butExt;
    request.FileFilter = typeListFilter();
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk || answer.Text.isEmpty())
        return;
    // Read into a local first: a failed read or a refused overwrite leaves the lists untouched.
    TFilterPreset read;
    QString error;
    if (!ReadTypeListFile(answer.Text, read, error)) {
        ErrorDialogAt(m_load->mapToGlobal(QPoint(0, 0)), error);
        return;
    }
    if (FindTypeList(*m_lists, read.Name) >= 0 && !ConfirmDialogAt(m_load->mapToGlobal(QPoint(0, 0)), rsOverwrite.text()))
        return;
    fillCombo(StoreTypeList(*m_lists, read));
    emit ListsChanged();
}

void TTypeListsPanel::SaveClick()
{
    const int i = Chosen();
    if (i < 0)
        return;
    const TFilterPreset &list = (*m_lists)[size_t(i)];
    EntryRequest request;
    request.Dialog = EntryDialog::FileSave;
    request.Title = rsSaveTitle.text();
    // For a list named Pictures and the task folder D:/Tasks the dialog starts with
    // D:/Tasks/Pictures.but.
    request.Text = TaskFolder() + u'/' + list.Name + u'.' + butExt;
    request.DefaultExt = butExt;
    request.FileFilter = typeListFilter();
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk || answer.Text.isEmpty())
        return;
    QString error;
    if (!WriteTypeListFile(answer.Text, list, error))
        ErrorDialogAt(m_save->mapToGlobal(QPoint(0, 0)), error);
}

} // namespace kv

#include "moc_TypeListsPanel.cpp"
