/*
 * Edits two sets of security-copy rules, one for copies made by the backup and one for those made
 * by the synchronisation, in four choice boxes and four text fields. ShowRestBakDialog creates the
 * dialog for one call; Execute loads both records into the widgets, fits hint and visible controls
 * to the action, and writes the records back after OK. In between, the import button can replace
 * the four texts from a task file through ImportTask. The caller's records see nothing of that
 * until OK.
 */
#include "restore/dialogs/RestBakDlg.h"

#include "backup/task/SecCopyNaming.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/BuStrings.h"
#include "ui/widgets/FormUtils.h"
#include "ui/widgets/ModalDialog.h"
#include "ui/widgets/WindowPlacement.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv {

namespace {

constexpr ResString rsNoBackupTask{"\"%1\" is not a backup task!"};
constexpr ResString rsCannotRead{"Cannot read the task file \"%1\"!"};

// Creates a child widget with its object name; the parent owns it. AText is used for buttons and
// labels and ignored for other types. The constexpr test also lets the template compile for
// classes without setText, such as QComboBox and QGroupBox.
template <class T> T *named(QWidget *AParent, const char *AName, const QString &AText = QString())
{
    auto *w = new T(AParent);
    w->setObjectName(QString::fromLatin1(AName));
    if constexpr (std::is_base_of_v<QAbstractButton, T> || std::is_base_of_v<QLabel, T>)
        w->setText(AText);
    return w;
}

// The positions carry the meaning: 0 is Ignore, 1 is Include. Execute sets and reads the index and
// never the translated text, so a new or moved item needs a change there as well.
QComboBox *choice(QWidget *AParent, const char *AName)
{
    auto *box = named<QComboBox>(AParent, AName);
    box->addItems({QObject::tr("Ignore"), QObject::tr("Include")});
    return box;
}

// Buttons that append a placeholder (and for backup copies the history number) to AField.
QWidget *appendButtons(QWidget *AParent, QLineEdit *AField, const QString &AStem, bool AHistory)
{
    // The holder turns the row of buttons into a single widget, so that it fits one cell of the
    // caller's grid.
    auto *holder = new QWidget(AParent);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    QStringList texts{QStringLiteral("%fdate%"), QStringLiteral("%bdate%"), QStringLiteral("%btime%")};
    if (AHistory)
        texts << QStringLiteral("-#");
    for (const QString &text : texts) {
        auto *button = new QPushButton(text, holder);
        // The object name is the stem plus the text without its special characters: with the stem
        // "btnBak", "%bdate%" gives "btnBakbdate" and "-#" gives "btnBakhist".
        button->setObjectName(AStem + QString(text).remove(u'%').remove(u'-').replace(u'#', QStringLiteral("hist")));
        // Without focus of their own the buttons leave the cursor in the field being edited, so
        // typing can go on after a click.
        button->setFocusPolicy(Qt::NoFocus);
        // The text goes to the end of the field, not to the cursor position. The lambda copies the
        // text because the loop variable is gone by the time of a click, and AField as context
        // ends the connection when the field is destroyed.
        QObject::connect(button, &QPushButton::clicked, AField, [AField, text] { AField->setText(AField->text() + text); });
        row->addWidget(button);
    }
    return holder;
}

} // namespace

TRestBakDialog::TRestBakDialog(QWidget *AParent) : QDialog(AParent ? AParent : MainForm())
{
    setObjectName(QStringLiteral("TRestBakDialog"));
    setWindowTitle(tr("Take security copies into account on restore"));
    auto *layout = new QVBoxLayout(this);
    laHint = named<QLabel>(this, "laHint");
    layout->addWidget(laHint);
    // Builds either group box and hands the new widgets out through references to the pointer
    // members, which are null until then. ABak chooses the object names and whether the history
    // number button is offered.
    auto group = [this, layout](const char *AName, const QString &ATitle, QComboBox *&ADirs, QComboBox *&AFiles,
                                QLineEdit *&APrefix, QLineEdit *&ASuffix, bool ABak) {
        auto *box = named<QGroupBox>(this, AName);
        box->setTitle(ATitle);
        auto *grid = new QGridLayout(box);
        ADirs = choice(box, ABak ? "cbBakDirs" : "cbSyncDirs");
        AFiles = choice(box, ABak ? "cbBakFiles" : "cbSyncFiles");
        APrefix = named<QLineEdit>(box, ABak ? "edBakPrefix" : "edSyncPrefix");
        APrefix->setToolTip(tr("Name of the directory that holds the copies"));
        ASuffix = named<QLineEdit>(box, ABak ? "edBakSuffix" : "edSyncSuffix");
        ASuffix->setToolTip(tr("Suffix inserted into the name of a copied file"));
        grid->addWidget(new QLabel(tr("Directories with matching prefix"), box), 0, 0);
        grid->addWidget(ADirs, 0, 1);
        grid->addWidget(new QLabel(tr("Directory prefix"), box), 0, 2);
        grid->addWidget(APrefix, 0, 3);
        grid->addWidget(new QLabel(tr("Files with matching suffix"), box), 1, 0);
        grid->addWidget(AFiles, 1, 1);
        grid->addWidget(new QLabel(tr("Filename suffix"), box), 1, 2);
        grid->addWidget(ASuffix, 1, 3);
        grid->addWidget(appendButtons(box, ASuffix, QLatin1String(ABak ? "btnBak" : "btnSync"), ABak), 2, 3);
        layout->addWidget(box);
    };
    group("gbBak", tr("Security copies created on backup"), cbBakDirs, cbBakFiles, edBakPrefix, edBakSuffix, true);
    group("gbSync", tr("Security copies created on synchronization"), cbSyncDirs, cbSyncFiles, edSyncPrefix,
          edSyncSuffix, false);
    btnImport = named<QPushButton>(this, "btnImport", tr("Import settings from backup task"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKBtn"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelBtn"));
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(btnImport);
    bottom->addStretch();
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    // The layout then holds the dialog at its size hint: the user cannot resize it, and it follows
    // when Execute hides controls.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(btnImport, &QPushButton::clicked, this, &TRestBakDialog::importClicked);
}

bool TRestBakDialog::Execute(TAction AAction, const QString &ATitle, TSecSettings &ABakSec, TSecSettings &ASyncSec,
                             const QString &ABuTask)
{
    setWindowTitle(ATitle);
    m_buTask = ABuTask;
    const char *hints[] = {"Specify the same settings used for the backup to be restored.",
                           "Specify the same settings used for the backup to be verified.",
                           "Specify the same settings used for the backup to be cleaned up."};
    // The action's numeric value is the index, so the order of TAction and of these texts belongs
    // together. Values above 2 share the last text.
    laHint->setText(tr(hints[std::min<int>(AAction, 2)]));
    // A verify run offers only prefixes and suffixes. The hidden boxes still carry the index set
    // below, so their choice passes through OK unchanged.
    for (QComboBox *box : {cbBakDirs, cbBakFiles, cbSyncDirs, cbSyncFiles})
        box->setVisible(AAction != taVerify);
    // The row labels have no members and are found by the start of their translated text. Whoever
    // rewords them in the constructor has to change these two beginnings too.
    for (QLabel *label : findChildren<QLabel *>())
        if (label->text().startsWith(tr("Directories with")) || label->text().startsWith(tr("Files with")))
            label->setVisible(AAction != taVerify);
    cbBakDirs->setCurrentIndex(ABakSec.Selection.contains(ssDirs) ? 1 : 0);
    cbBakFiles->setCurrentIndex(ABakSec.Selection.contains(ssFiles) ? 1 : 0);
    cbSyncDirs->setCurrentIndex(ASyncSec.Selection.contains(ssDirs) ? 1 : 0);
    cbSyncFiles->setCurrentIndex(ASyncSec.Selection.contains(ssFiles) ? 1 : 0);
    edBakPrefix->setText(ABakSec.DirPrefix);
    edBakSuffix->setText(ABakSec.FileSuffix);
    edSyncPrefix->setText(ASyncSec.DirPrefix);
    edSyncSuffix->setText(ASyncSec.FileSuffix);
    SetShowHints(this, ProgramEnvironment()->ProgramSettings.ViewSettings.ShowToolTips);
    // Comes after the texts and the visibility changes, since both alter the space the dialog
    // needs.
    adjustSize();
    if (exec() != QDialog::Accepted)
        return false;
    // Builds the set anew from the two indexes: 1 and 0 give a set with ssDirs alone, 0 and 0 an
    // empty one.
    auto selection = [](QComboBox *ADirs, QComboBox *AFiles) {
        TSecSelections s;
        if (ADirs->currentIndex() == 1)
            s.include(ssDirs);
        if (AFiles->currentIndex() == 1)
            s.include(ssFiles);
        return s;
    };
    ABakSec.Selection = selection(cbBakDirs, cbBakFiles);
    ASyncSec.Selection = selection(cbSyncDirs, cbSyncFiles);
    ABakSec.DirPrefix = edBakPrefix->text();
    ABakSec.FileSuffix = edBakSuffix->text();
    ASyncSec.DirPrefix = edSyncPrefix->text();
    ASyncSec.FileSuffix = edSyncSuffix->text();
    return true;
}

bool TRestBakDialog::ImportTask(const QString &AFileName)
{
    const TMemIniFile ini(AFileName);
    // Tested before the section, because a file that could not be read has no sections either and
    // would be reported as being no backup task.
    if (ini.LoadError() != 0) {
        ErrorDialog(rsCannotRead.text().arg(AFileName));
        return false;
    }
    // A file without the backup task's main section is no task: its defaults would look imported.
    if (!ini.SectionExists(QStringLiteral("Global"))) {
        ErrorDialog(rsNoBackupTask.text().arg(AFileName));
        return false;
    }
    // Local records take what the file holds, and only prefixes and suffixes move on to the
    // fields. The Ignore/Include choices stay as the user set them.
    TSecSettings bak, sync;
    ReadTaskSecSettings(ini, bak, sync);
    edBakPrefix->setText(bak.DirPrefix);
    edBakSuffix->setText(bak.FileSuffix);
    edSyncPrefix->setText(sync.DirPrefix);
    edSyncSuffix->setText(sync.FileSuffix);
    return true;
}

void TRestBakDialog::importClicked()
{
    EntryRequest request;
    request.Dialog = EntryDialog::FileOpen;
    request.Title = tr("Import settings from backup task");
    request.DefaultExt = QStringLiteral("buj");
    request.FileFilter = tr("Backup tasks|*.%1").arg(QStringLiteral("buj")) + QStringLiteral("|") + tr("all|*.*");
    // The file choice starts at the run's own backup task, which Execute stored, or in the task
    // folder when there is none.
    request.Text = m_buTask.isEmpty() ? ProgramEnvironment()->TaskDir : m_buTask;
    const EntryAnswer answer = dialogService().inputEntry(request);
    // The result of ImportTask can be dropped: it has reported a failure itself and left the
    // fields alone.
    if (answer.Result == mrOk && !answer.Text.isEmpty())
        ImportTask(answer.Text);
}

// F1 and F11 end here. Every other key has to reach QDialog, which handles Enter and Esc.
void TRestBakDialog::keyPressEvent(QKeyEvent *AEvent)
{
    if (AEvent->key() == Qt::Key_F1) {
        ShowHelp(QStringLiteral("kv-restore.html#bak"));
        return;
    }
    if (AEvent->key() == Qt::Key_F11) {
        // This class derives from QDialog directly, so it borrows the static help lookup of
        // TModalDialog for the control that has the focus. A control without help text shows
        // nothing.
        const QString text = TModalDialog::helpTextOf(focusWidget());
        if (!text.isEmpty())
            InfoDialog(text);
        return;
    }
    QDialog::keyPressEvent(AEvent);
}

bool ShowRestBakDialog(TAction AAction, const QString &ATitle, TSecSettings &ABakSec, TSecSettings &ASyncSec,
                       const QString &ABuTask)
{
    TRestBakDialog dialog;
    return dialog.Execute(AAction, ATitle, ABakSec, ASyncSec, ABuTask);
}

} // namespace kv

#include "moc_RestBakDlg.cpp"
