/*
 * Drives the free dialog routines against a ScriptedDialogService, so no window opens. A
 * DialogServiceScope puts the script in place, the test queues its answers before the call, and
 * afterwards it checks both the routine's result and the request that the script recorded. Once
 * the scope has ended, the default service answers again, which one test uses to compare the two.
 */
#include "foundation/run/DialogService.h"
#include "foundation/run/ScriptedDialogService.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kv;

namespace {

// Differs from DefaultPos in both coordinates, so a routine that dropped its position would show
// up in the recorded request.
constexpr QPoint At{120, 80};

} // namespace

// Each routine of the suite's message boxes asks the box type, position, default button, delay
// and monitor of its row and turns the modal result into its own answer.
TEST(DialogService, MessageRoutinesAskTheirBoxAndReadItsResult)
{
    // One call with its scripted answer and the request it must produce. The expected result is an
    // int so that routines returning a modal result and routines returning a bool fit one table.
    struct Row {
        const char *name;
        // Takes only the text; the lambda fixes the position, button and delay, which the fields
        // below must then find in the request.
        std::function<int(const QString &)> call;
        TMsgDialogType type;
        QPoint pos;
        TMsgDlgBtn defaultButton;
        int delay;
        TModalResult answer;
        int expected;  // a modal result's number, or a bool
    };
    // The routines without a position ask with mbYes as default button. Those with one use the
    // button passed in, or else their own: mbCancel for ErrorDialogAt and InfoDialogAt, mbRetry
    // for ConfirmRetryDialogAt. ConfirmCancelDialog reads its result the other way round from
    // ConfirmDialog: mrCancel gives 1 and mrYes gives 0.
    const Row rows[] = {
        {"MessageDialog", [](const QString &t) { return ModalResultNumber(MessageDialog(t, mdtWarning)); }, mdtWarning, DefaultPos, mbYes, 0, mrCancel, ModalResultNumber(mrCancel)},
        {"ErrorDialog", [](const QString &t) { return ModalResultNumber(ErrorDialog(t, 5)); }, mdtError, DefaultPos, mbYes, 5, mrCancel, ModalResultNumber(mrCancel)},
        {"ErrorDialogAt", [](const QString &t) { return ModalResultNumber(ErrorDialogAt(At, t)); }, mdtError, At, mbCancel, 0, mrCancel, ModalResultNumber(mrCancel)},
        {"InfoDialog", [](const QString &t) { return ModalResultNumber(InfoDialog(t)); }, mdtInformation, DefaultPos, mbYes, 0, mrCancel, ModalResultNumber(mrCancel)},
        {"InfoDialogAt", [](const QString &t) { return ModalResultNumber(InfoDialogAt(At, t)); }, mdtInformation, At, mbCancel, 0, mrCancel, ModalResultNumber(mrCancel)},
        {"ConfirmDialog yes", [](const QString &t) { return int(ConfirmDialog(t)); }, mdtConfirm, DefaultPos, mbYes, 0, mrYes, 1},
        {"ConfirmDialog no", [](const QString &t) { return int(ConfirmDialog(t)); }, mdtConfirm, DefaultPos, mbYes, 0, mrNo, 0},
        {"ConfirmDialogAt", [](const QString &t) { return int(ConfirmDialogAt(At, t, mbNo)); }, mdtConfirm, At, mbNo, 0, mrYes, 1},
        {"ConfirmCancelDialog cancel", [](const QString &t) { return int(ConfirmCancelDialog(t)); }, mdtConfirmCancel, DefaultPos, mbYes, 0, mrCancel, 1},
        {"ConfirmCancelDialog yes", [](const QString &t) { return int(ConfirmCancelDialog(t)); }, mdtConfirmCancel, DefaultPos, mbYes, 0, mrYes, 0},
        {"ConfirmErrorDialogAt", [](const QString &t) { return int(ConfirmErrorDialogAt(At, t, mbCancel)); }, mdtConfirmError, At, mbCancel, 0, mrOk, 1},
        {"ConfirmRetryDialog", [](const QString &t) { return int(ConfirmRetryDialog(t)); }, mdtConfirmRetry, DefaultPos, mbYes, 0, mrRetry, 1},
        {"ConfirmRetryDialogAt cancel", [](const QString &t) { return int(ConfirmRetryDialogAt(At, t)); }, mdtConfirmRetry, At, mbRetry, 0, mrCancel, 0},
        {"ConfirmYesNoDialogAt", [](const QString &t) { return ModalResultNumber(ConfirmYesNoDialogAt(At, t, mbNo)); }, mdtConfirmYesNo, At, mbNo, 0, mrNo, ModalResultNumber(mrNo)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new script for each row, so that the call at index 0 is this row's and no answer is
        // left over from the row before.
        ScriptedDialogService script;
        DialogServiceScope scope(script);
        script.answer(row.answer);
        EXPECT_EQ(row.call(QStringLiteral("Title|Message")), row.expected);
        // Must stop the test when it fails, because the next line reads element 0.
        ASSERT_EQ(script.calls().size(), 1);
        const MessageRequest &request = script.calls().at(0).message;
        EXPECT_EQ(request.DlgType, row.type);
        EXPECT_EQ(request.Pos, row.pos);
        EXPECT_EQ(request.DefaultButton, row.defaultButton);
        EXPECT_EQ(request.Delay, row.delay);
        // The routine hands the text on whole, with the bar still in it; title and message are not
        // yet separated in the request.
        EXPECT_EQ(request.Text, QStringLiteral("Title|Message"));
    }
}

// An empty text returns before the service is asked. The queued mrYes would turn ConfirmDialog
// true if a box were shown, and it must still be pending at the end.
TEST(DialogService, AnEmptyTextShowsNothing)
{
    ScriptedDialogService script;
    DialogServiceScope scope(script);
    script.answer(mrYes);
    EXPECT_EQ(ErrorDialog(QString()), mrNone);
    EXPECT_FALSE(ConfirmDialog(QString()));
    ShowTextForm(QStringLiteral("Output"), QString());
    EXPECT_TRUE(script.calls().isEmpty());
    EXPECT_EQ(script.pendingAnswers(), 1);
}

// Unanswered, a timed box closes with mrCancel and any other box gives what Esc gives: mrNo for
// a confirmation, mrCancel elsewhere. The silent default service answers the same way.
TEST(DialogService, UnansweredQuestionsTakeTheCancelAnswer)
{
    {
        ScriptedDialogService script;
        DialogServiceScope scope(script);
        EXPECT_EQ(ErrorDialog(QStringLiteral("Disk full"), 5), mrCancel);
        EXPECT_FALSE(ConfirmDialog(QStringLiteral("Continue?")));
        // The modal result itself comes back here, while ConfirmDialog above reduces its result to
        // false.
        EXPECT_EQ(ConfirmYesNoDialogAt(At, QStringLiteral("Replace?")), mrCancel);
        EXPECT_EQ(SelectOption(QString(), QStringLiteral("Pick"), mtConfirmation, 0, {QStringLiteral("A")}), -1);
        // Without buttons there is nothing to choose, so closing counts as 0 and not as the -1 of
        // an unanswered choice.
        EXPECT_EQ(SelectOption(QString(), QStringLiteral("Only close"), mtConfirmation, 0, {}), 0);
        EXPECT_EQ(script.unansweredCount(), 5);
    }
    // The scope has ended, so from here on the default service answers, with the same results as
    // the script.
    EXPECT_FALSE(ConfirmDialog(QStringLiteral("Continue?")));
    EXPECT_EQ(ConfirmYesNoDialogAt(At, QStringLiteral("Replace?")), mrCancel);
    // The same type and buttons as the prompt before the session is ended in WinUtils.cpp: since
    // only mrYes counts there, a process without a dialog service does not shut the machine down.
    EXPECT_EQ(MessageDlgWithTitle(QString(), QStringLiteral("Shut down?"), mtConfirmation, mbYes | mbNo, DefaultPos, 0,
                                  dmActiveForm),
              mrNo);
}

TEST(DialogService, SplitsTitleAtTheFirstBar)
{
    QString title, message;
    SplitMessageText(QStringLiteral("Copy|a|b"), title, message);
    EXPECT_EQ(title, QStringLiteral("Copy"));
    EXPECT_EQ(message, QStringLiteral("a|b"));
    // Both variables still hold the parts of the first text, so this also checks that a text
    // without a bar clears the title.
    SplitMessageText(QStringLiteral("plain"), title, message);
    EXPECT_TRUE(title.isEmpty());
    EXPECT_EQ(message, QStringLiteral("plain"));
}

TEST(DialogService, StandardDialogDefaultButtonFollowsTheButtons)
{
    ScriptedDialogService script;
    DialogServiceScope scope(script);
    // The order of preference shows in the three calls: OK goes before Yes, Yes before No, and
    // Retry before Cancel. No answers are queued, since only the recorded requests matter.
    MessageDlgWithTitle(QStringLiteral("T"), QStringLiteral("x"), mtWarning, mbYes | mbOK, At, 3, dmPrimary);
    MessageDlgWithTitle(QStringLiteral("T"), QStringLiteral("x"), mtWarning, mbYes | mbNo, At, 0, dmPrimary);
    MessageDlgWithTitle(QStringLiteral("T"), QStringLiteral("x"), mtWarning, mbRetry | mbCancel, At, 0, dmPrimary);
    // Takes the same path as the calls above, with the type, the single OK button and the default
    // position filled in by the routine.
    ErrorMessageDlg(QStringLiteral("Title"), QStringLiteral("Text"));
    ASSERT_EQ(script.calls().size(), 4);
    EXPECT_EQ(script.calls().at(0).standard.DefaultButton, mbOK);
    EXPECT_EQ(script.calls().at(0).standard.Delay, 3);
    EXPECT_EQ(script.calls().at(1).standard.DefaultButton, mbYes);
    EXPECT_EQ(script.calls().at(2).standard.DefaultButton, mbRetry);
    EXPECT_EQ(script.calls().at(3).standard.DlgType, mtError);
    EXPECT_EQ(script.calls().at(3).standard.Buttons, TMsgDlgButton(mbOK));
    EXPECT_EQ(script.calls().at(3).standard.Pos, DefaultPos);
}

TEST(DialogService, PasswordRoutinesSetThePasswordOnlyOnOk)
{
    ScriptedDialogService script;
    DialogServiceScope scope(script);

    // A recognisable old value, so that a routine which clears or overwrites the password without
    // mrOk is noticed.
    QByteArray ansi = "old";
    script.answerPassword(mrCancel);
    EXPECT_FALSE(QueryPassword(At, QStringLiteral("T"), QStringLiteral("P"), ansi));
    EXPECT_EQ(ansi, QByteArray("old"));

    script.answerPassword(mrYes);
    // mrYes is handed back to the caller, but it is not mrOk, so the password stays "old".
    EXPECT_EQ(InputPasswordAt(At, QStringLiteral("T"), QStringLiteral("P"), true, ansi), mrYes);
    EXPECT_EQ(ansi, QByteArray("old"));
    EXPECT_TRUE(script.calls().last().password.Skip);

    // Ansi passwords are Windows-1252 bytes.
    script.answerPassword(mrOk, QStringLiteral("Gr\u00fc\u00df\u20ac"));
    EXPECT_EQ(InputPassword(QStringLiteral("T"), QStringLiteral("P"), false, ansi), mrOk);
    // The euro sign is the telling character: it is the single byte 0x80 in Windows-1252, has no
    // place in Latin-1 and takes three bytes in UTF-8.
    EXPECT_EQ(ansi, QByteArray("Gr\xfc\xdf\x80"));
    EXPECT_FALSE(script.calls().last().password.Enc);

    QString text;
    // Goes in and comes out: the request records the 2 passed in, and the variable ends with the 3
    // of the scripted answer.
    int encMode = 2;
    script.answerPassword(mrOk, QStringLiteral("secret"), 3);
    EXPECT_EQ(InputPasswordStrAt(At, QStringLiteral("T"), QStringLiteral("P"), false, true, text, encMode), mrOk);
    EXPECT_EQ(text, QStringLiteral("secret"));
    EXPECT_EQ(encMode, 3);
    EXPECT_EQ(script.calls().last().password.EncMode, 2);
    EXPECT_TRUE(script.calls().last().password.Enc);
}
