// The user's side of the restore window test, run on a real X display: opens the restore dialog
// on a backup task, starts the restore, picks two files in the confirmation list and confirms.
// Usage: restore-window-driver <backup task> <target folder> <file> <file>
//        restore-window-driver <backup task> <target folder> --sync <yes|no> <overwrite 0..2>
// The second form ticks "Synchronize", confirms the restore list as it is, prints every file the
// list of deletions shows and answers it. Exit code 0 when the restore ran and ended with exit
// code 0; the test checks the target.
#include "restore/dialogs/ConfirmFilesDlg.h"
#include "restore/dialogs/RestoreDlg.h"
#include "ui/widgets/HistoryCombo.h"
#include "ui/widgets/NxButtons.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <cstdio>

using namespace kv;

namespace {

// Clicks the row of AName in the folder of the confirmation list that holds it.
bool pick(TConfirmFiles &AForm, const QString &AName)
{
    for (int n = 0; n < int(AForm.Tree()->Nodes().size()); ++n) {
        AForm.SelectNode(n);
        QCoreApplication::processEvents();
        for (int row = 0; row < int(AForm.FileIndex().size()); ++row) {
            const QModelIndex idx = AForm.lvFiles->model()->index(row, 0);
            if (idx.data().toString() != AName)
                continue;
            AForm.lvFiles->scrollTo(idx);
            QTest::mouseClick(AForm.lvFiles->viewport(), Qt::LeftButton, {}, AForm.lvFiles->visualRect(idx).center());
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 5 && !(argc == 6 && qstrcmp(argv[3], "--sync") == 0)) {
        std::fprintf(stderr, "usage: %s <backup task> <target> <file> <file>\n", argv[0]);
        return 2;
    }
    const QString target = QString::fromLocal8Bit(argv[2]);
    QStringList picks;
    for (int i = 3; i < argc; ++i)
        picks << QString::fromLocal8Bit(argv[i]);
    const bool sync = picks[0] == u"--sync";
    InstallConfirmFilesDialog(QString());
    bool picked = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *form = qobject_cast<TConfirmFiles *>(QApplication::activeModalWidget());
        if (!form || !form->isVisible() || !form->Tree())
            return;
        if (sync) {
            if (!form->windowTitle().startsWith(u"Delete")) {
                QTest::mouseClick(form->YesBtn, Qt::LeftButton);
                return;
            }
            QStringList shown;
            for (int n = 0; n < int(form->Tree()->Nodes().size()); ++n) {
                form->SelectNode(n);
                QCoreApplication::processEvents();
                for (int row = 0; row < int(form->FileIndex().size()); ++row)
                    shown << form->lvFiles->model()->index(row, 0).data().toString();
            }
            shown.sort();
            shown.removeDuplicates();
            std::printf("deletion list: %s\n", qPrintable(shown.join(u',')));
            std::fflush(stdout);
            picked = true;
            QTest::mouseClick(picks[1] == u"yes" ? form->YesBtn : form->NoBtn, Qt::LeftButton);
            return;
        }
        answer.stop();
        QTest::mouseClick(form->btDeselectAll, Qt::LeftButton);
        picked = pick(*form, picks[0]) && pick(*form, picks[1]);
        std::printf("confirmation list: %s\n", qPrintable(form->lbCount->text()));
        QTest::mouseClick(picked ? form->YesBtn : form->NoBtn, Qt::LeftButton);
    });
    answer.start(100);
    // The run's end display waits for its "Done".
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            for (auto *button : top->findChildren<TNxButton *>(QStringLiteral("Button")))
                if (button->isVisible() && button->isEnabled() && button->text() == u"Done")
                    QTest::mouseClick(button, Qt::LeftButton);
        }
    });
    done.start(100);

    TRestoreDialog dialog;
    dialog.PrepareDir(QString::fromLocal8Bit(argv[1]));
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) {
        std::fprintf(stderr, "the restore dialog was never shown\n");
        return 1;
    }
    dialog.rbtSelect->click();
    dialog.cbDest->setEditText(target);
    dialog.OverwriteGroup->button(sync ? picks[2].toInt() : 0)->click();
    if (sync && !dialog.cbSync->isChecked())
        dialog.cbSync->click();
    QTest::mouseClick(dialog.bbtStart, Qt::LeftButton);
    std::printf("picked: %d, exit code of the restore: %d\n", picked ? 1 : 0, ExitCodeNumber(dialog.LastExitCode()));
    dialog.ForgetIni();
    return (picked || sync) && dialog.LastExitCode() == TExitCode::Success ? 0 : 1;
}
