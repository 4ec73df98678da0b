// The source-folder path dialog offscreen: hint line, folder browser, placeholder, OK and Cancel.
#include "taskeditor/dialogs/PhDirDlg.h"

#include "foundation/run/ScriptedDialogService.h"
#include "ui/dialogs/PhDlg.h"
#include "ui/dialogs/tests/DialogTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kv::test::whenShown;

namespace {

// An answer as a folder browser or placeholder list closed with OK would give it, for queueing in
// the scripted service.
EntryAnswer chosen(const QString &text)
{
    EntryAnswer answer;
    answer.Result = mrOk;
    answer.Text = text;
    return answer;
}

} // namespace

TEST(PhDirDialog, WithoutCaptionTheHintLineIsHiddenAndTheFormShorter)
{
    TPhDirDialog with;
    with.Prepare(QStringLiteral("Replacement for /media/usb/data"), QStringLiteral("/media/usb/data"));
    TPhDirDialog without;
    without.Prepare(QString(), QStringLiteral("/media/usb/data"));
    // Both forms are shown before they are compared: isVisible is false for a child of a hidden
    // window, and the heights are compared as laid out.
    with.show();
    without.show();
    EXPECT_TRUE(with.laHint->isVisible());
    EXPECT_EQ(with.laHint->text(), QStringLiteral("Replacement for /media/usb/data"));
    EXPECT_FALSE(without.laHint->isVisible());
    EXPECT_LT(without.height(), with.height());
    EXPECT_EQ(without.windowTitle(), QStringLiteral("Select directory to be backed up"));
}

TEST(PhDirDialog, TheBrowserStartsAtTheNearestExistingFolderAndReplacesTheField)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("there/new")));
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TPhDirDialog dialog;
    // Neither "gone" nor "deeper" exists, so the browser has to climb two levels and start at
    // "there".
    dialog.Prepare(QString(), dir.filePath(QStringLiteral("there/gone/deeper")));
    // The answer is queued before the click, because the click asks the service and uses the
    // answer before it returns.
    dialogs.answerEntry(chosen(dir.filePath(QStringLiteral("there/new/"))));
    dialog.btnSelect->click();
    ASSERT_EQ(dialogs.calls().size(), 1);
    const EntryRequest &request = dialogs.calls()[0].entry;
    EXPECT_EQ(request.Dialog, EntryDialog::Folder);
    EXPECT_EQ(request.Title, QStringLiteral("Select directory to be backed up"));
    // Canonical paths are compared, so a symbolic link in the temporary path or a slash at the end
    // makes no difference.
    EXPECT_EQ(QDir(request.Text).canonicalPath(), QDir(dir.filePath(QStringLiteral("there"))).canonicalPath());
    // The scripted answer ended in a slash; the field holds the path without it.
    EXPECT_EQ(dialog.edFolder->text(), dir.filePath(QStringLiteral("there/new")));

    EntryAnswer cancel;
    cancel.Result = mrCancel;
    dialogs.answerEntry(cancel);
    dialog.btnSelect->click();
    // A cancelled browser leaves the folder of the first answer in the field.
    EXPECT_EQ(dialog.edFolder->text(), dir.filePath(QStringLiteral("there/new")));
}

TEST(PhDirDialog, APlaceholderReplacesTheSelectionAndOkKeepsItUnexpanded)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    QString path = QStringLiteral("/data/NAME/docs");
    whenShown<TPhDirDialog>([&dialogs](TPhDirDialog *d) {
        // "/data/" takes the positions 0 to 5, so the selection covers 6 to 9.
        d->edFolder->setSelection(6, 4); // "NAME"
        dialogs.answerEntry(chosen(QStringLiteral("%user%")));
        d->PhPathBtn->click();
        d->findChild<QPushButton *>(QStringLiteral("OKBtn"))->click();
    });
    ASSERT_TRUE(ShowPhDirDialog(DefaultPos, QStringLiteral("Replacement"), path));
    // The four selected characters give way to the placeholder, and the path comes back with
    // "%user%" as text rather than a user's name.
    EXPECT_EQ(path, QStringLiteral("/data/%user%/docs"));
    EXPECT_EQ(dialogs.calls().last().entry.Dialog, EntryDialog::Placeholder);
    EXPECT_EQ(dialogs.calls().last().entry.PhType, int(ptPath));

    whenShown<TPhDirDialog>([](TPhDirDialog *d) {
        // The field is changed before Cancel, so the unchanged path below shows that the caller's
        // variable is written by OK and not while editing.
        d->edFolder->setText(QStringLiteral("/else"));
        d->findChild<QPushButton *>(QStringLiteral("CancelBtn"))->click();
    });
    EXPECT_FALSE(ShowPhDirDialog(DefaultPos, QString(), path));
    EXPECT_EQ(path, QStringLiteral("/data/%user%/docs"));
}
