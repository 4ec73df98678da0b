/*
 * Checks the message box, the text window and the service that shows dialogs as widgets. Prepare
 * sets up captions, buttons, sizes and timer without showing anything, so most properties are read
 * after it alone. Execute also runs a modal loop until a button, a key, the close box or the timer
 * ends it, so the input is queued beforehand with showMessageDlgWhenShown. The box type decides
 * which buttons appear and what each returns, and btClose is the one that Esc stands for.
 */
#include "foundation/run/DialogService.h"
#include "foundation/run/ScriptedDialogService.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/ShowMessageDlg.h"
#include "ui/widgets/WidgetDialogService.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace kv;

namespace {

// Runs action on the dialog once its modal loop is running.
void showMessageDlgWhenShown(const std::function<void(QWidget *)> &action)
{
    // The function is captured by value: the caller's temporary is gone by the time the modal loop
    // runs it.
    QTimer::singleShot(0, [action] {
        QWidget *modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        action(modal);
    });
}

void pressKey(QWidget *widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

// Finds a button by its object name and gives null if there is none. Callers use the result
// unchecked, so the names have to match those set in the dialog.
TNxButton *button(QWidget *dialog, const char *name)
{
    return dialog->findChild<TNxButton *>(QLatin1String(name));
}

} // namespace

// The buttons of each box type: captions, results and which one is the default; Esc gives the
// result of btClose.
TEST(ShowMessageDlg, BoxTypesShowTheirButtonsAndResults)
{
    // The requested default counts only where the box has a matching button: a box with just Close
    // makes that one the default whatever was asked, and the retry box has none when asked for
    // mbYes.
    struct Row {
        TMsgDialogType type;
        TMsgDlgBtn defaultButton;
        QStringList captions;  // left to right
        QList<TModalResult> results;
        int defaultIndex;      // -1: none
        TModalResult escResult;
        QString caption;
    };
    const Row rows[] = {
        {mdtInformation, mbYes, {QStringLiteral("&Close")}, {mrCancel}, 0, mrCancel, QStringLiteral("Information")},
        {mdtWarning, mbYes, {QStringLiteral("&Close")}, {mrCancel}, 0, mrCancel, QStringLiteral("Warning")},
        {mdtError, mbCancel, {QStringLiteral("&Close")}, {mrCancel}, 0, mrCancel, QStringLiteral("Error")},
        {mdtConfirm, mbNo, {QStringLiteral("&Yes"), QStringLiteral("&No")}, {mrYes, mrNo}, 1, mrNo, QStringLiteral("Confirm")},
        {mdtConfirmError, mbYes, {QStringLiteral("&Yes"), QStringLiteral("Cancel")}, {mrOk, mrCancel}, 0, mrCancel, QStringLiteral("Error")},
        {mdtConfirmRetry, mbYes, {QStringLiteral("&Retry"), QStringLiteral("Cancel")}, {mrRetry, mrCancel}, -1, mrCancel, QStringLiteral("Error")},
        {mdtConfirmCancel, mbCancel, {QStringLiteral("&Yes"), QStringLiteral("Cancel")}, {mrYes, mrCancel}, 1, mrCancel, QStringLiteral("Confirm")},
        {mdtConfirmYesNo, mbYes, {QStringLiteral("&Yes"), QStringLiteral("&No"), QStringLiteral("Cancel")}, {mrYes, mrNo, mrCancel}, 0, mrCancel, QStringLiteral("Confirm")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(int(row.type));
        TShowMsgDialog box;
        box.Prepare(QStringLiteral("Something happened."), 0, row.type, row.defaultButton);
        EXPECT_EQ(box.windowTitle(), row.caption);
        QList<TNxButton *> shown;
        // Uses isHidden() because the box itself is not shown, and isVisible() would then be false
        // for every button in it.
        for (TNxButton *b : {box.btLeft, box.btCenter, box.btClose})
            if (!b->isHidden())
                shown.append(b);
        // Stops the test here on a wrong count, since the loops below index captions and results
        // by position.
        ASSERT_EQ(shown.size(), row.captions.size());
        for (int i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown.at(i)->text(), row.captions.at(i));
            EXPECT_EQ(shown.at(i)->ModalResult(), row.results.at(i));
            // With a defaultIndex of -1 no i can match, so the row then demands that no button is
            // the default.
            EXPECT_EQ(shown.at(i)->isDefault(), i == row.defaultIndex);
        }
        EXPECT_TRUE(box.btClose->Cancel());
        EXPECT_EQ(box.TimerInterval(), 0);

        // Every button gives its result; Esc gives btClose's.
        for (int i = 0; i < shown.size(); ++i) {
            TShowMsgDialog dialog;
            showMessageDlgWhenShown([i](QWidget *modal) {
                // Collected anew, because the pointers in shown belong to box and not to the
                // dialog now running.
                QList<TNxButton *> visible;
                for (const char *name : {"btLeft", "btCenter", "btClose"})
                    if (TNxButton *b = button(modal, name); !b->isHidden())
                        visible.append(b);
                visible.at(i)->click();
            });
            EXPECT_EQ(dialog.Execute(QPoint(40, 40), QStringLiteral("Question?"), 0, row.type, row.defaultButton, dmActiveForm),
                      row.results.at(i));
        }
        TShowMsgDialog dialog;
        showMessageDlgWhenShown([](QWidget *modal) { pressKey(modal, Qt::Key_Escape); });
        EXPECT_EQ(dialog.Execute(DefaultPos, QStringLiteral("Question?"), 0, row.type, row.defaultButton, dmActiveForm),
                  row.escResult);
    }
}

// Differs from Esc for this type: Esc gives mrNo, the result of btClose, while closing the window
// gives mrCancel.
TEST(ShowMessageDlg, TheCloseBoxGivesCancel)
{
    TShowMsgDialog dialog;
    showMessageDlgWhenShown([](QWidget *modal) { modal->close(); });
    EXPECT_EQ(dialog.Execute(DefaultPos, QStringLiteral("Replace?"), 0, mdtConfirm, mbYes, dmActiveForm), mrCancel);
}

TEST(ShowMessageDlg, ATimedBoxClosesItselfWithCancel)
{
    TShowMsgDialog dialog;
    // No input is queued, so Execute can return only through the timer.
    EXPECT_EQ(dialog.Execute(DefaultPos, QStringLiteral("Backup finished"), 1, mdtInformation, mbYes, dmActiveForm),
              mrCancel);

    // A key pressed before the time closes it at once, with the same result.
    TShowMsgDialog keyed;
    showMessageDlgWhenShown([](QWidget *modal) { pressKey(modal, Qt::Key_Space); });
    EXPECT_EQ(keyed.Execute(DefaultPos, QStringLiteral("Disk full"), 5, mdtError, mbYes, dmActiveForm), mrCancel);
}

TEST(ShowMessageDlg, ACustomBoxHasNoIconNoButtonsAndATimeByLength)
{
    TShowMsgDialog box;
    const QString text = QStringLiteral("Hint text of the field");
    box.Prepare(text, 0, mdtCustom, mbYes);
    EXPECT_TRUE(box.imgIcon->isHidden());
    EXPECT_TRUE(box.btClose->isHidden() && box.btCenter->isHidden() && box.btLeft->isHidden());
    EXPECT_TRUE(box.windowTitle().isEmpty());
    // With a delay of 0 the other types get no timer, but this box has no button and takes its
    // time from the text: 22 characters give 22 * 120 + 2000 = 4640.
    EXPECT_EQ(box.TimerInterval(), int(text.size()) * 120 + 2000);
}

TEST(ShowMessageDlg, TitleAndMessageSplitAtTheFirstBar)
{
    TShowMsgDialog box;
    box.Prepare(QStringLiteral("Copy error|Cannot read a|b"), 0, mdtError, mbYes);
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Copy error"));
    // Only the first bar separates title and message; later ones stay in the text.
    EXPECT_EQ(box.stInfo->text(), QStringLiteral("Cannot read a|b"));
}

TEST(ShowMessageDlg, TheMessageSizesTheBox)
{
    TShowMsgDialog small;
    small.Prepare(QStringLiteral("OK"), 0, mdtConfirmYesNo, mbYes);
    const int buttonRow = small.btLeft->width() + small.btCenter->width() + small.btClose->width();
    const int top = small.stInfo->y();
    // The text is so short that the three buttons set the width. The left inset of stInfo and
    // twice its top inset are added to them.
    EXPECT_EQ(small.width(), 2 * top + small.stInfo->x() + buttonRow);
    // The buttons sit inside the box, side by side.
    EXPECT_GE(small.btLeft->x(), 0);
    // QRect::right() is x + width - 1, so buttons that touch without a gap still pass.
    EXPECT_LE(small.btLeft->geometry().right(), small.btCenter->x());
    EXPECT_LE(small.btClose->geometry().right(), small.width());

    TShowMsgDialog tall;
    // Eight lines are meant to be taller than the icon, so here the text sets the height and
    // pushes the buttons down.
    tall.Prepare(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"), 0, mdtInformation, mbYes);
    EXPECT_GT(tall.stInfo->height(), tall.imgIcon->height());
    EXPECT_GE(tall.stInfo->height(), 8 * tall.stInfo->fontMetrics().lineSpacing());
    EXPECT_LE(tall.stInfo->geometry().bottom(), tall.btClose->y());
}

TEST(ShowMessageDlg, ShowTextFormShowsNothingForAnEmptyText)
{
    TfrmShow form;
    // Nothing is queued to close the form, so Execute has to return by itself when the text is
    // empty.
    form.Execute(QStringLiteral("Output"), QString(), 0);
    EXPECT_FALSE(form.isVisible());
    form.Prepare(QStringLiteral("Output"), QStringLiteral("line 1\r\nline 2"), 0);
    // The line break \r\n comes back from the editor as a single \n.
    EXPECT_EQ(form.memShow->toPlainText(), QStringLiteral("line 1\nline 2"));
    EXPECT_FALSE(form.panButtons->isHidden());
}

TEST(ShowMessageDlg, TheWidgetServiceShowsTheBox)
{
    WidgetDialogService service;
    // While scope lives, ConfirmDialog goes through this service and opens a real box, which the
    // queued click on btCenter answers with yes.
    DialogServiceScope scope(service);
    showMessageDlgWhenShown([](QWidget *modal) { button(modal, "btCenter")->click(); });
    EXPECT_TRUE(ConfirmDialog(QStringLiteral("Start the backup?")));
}

TEST(ShowMessageDlg, TheStandardDialogClosesUnansweredWithOk)
{
    StandardMessageRequest request;
    request.Text = QStringLiteral("Title|Shut down?");
    request.DlgType = mtConfirmation;
    request.Buttons = mbYes | mbNo;
    request.Delay = 1;
    // Running out of time gives mrOk although the box offers just Yes and No, whereas a timed
    // TShowMsgDialog ends with mrCancel. A caller has to handle this third result.
    EXPECT_EQ(MessageDlgWithTitleBox(request), mrOk);
}
