/*
 * Checks the password dialog: what each way of closing it returns, and how it sizes itself to its
 * prompt. Execute runs a modal loop and does not return until the dialog is closed, so each test
 * first queues its input with whenShown. Password and encryption mode are passed by reference and
 * change only when the user confirms with OK.
 */
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/PwdDlg.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// The zero timer fires once the modal loop inside Execute runs, so this has to be called before
// Execute. The action must close the dialog, or Execute keeps waiting.
template <typename Action>
void whenShown(Action action)
{
    QTimer::singleShot(0, [action] {
        auto *dialog = qobject_cast<TPasswordDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        action(dialog);
    });
}

} // namespace

TEST(PwdDlg, OkReturnsThePasswordAndTheDepth)
{
    // The mode does not come back as it went in: 2 selects rbEnc256 and returns as 3, and the
    // unknown 7 falls back to rbEncAuto and returns as 0.
    const struct {
        int encIn;
        const char *radio;
        int encOut;
    } rows[] = {{1, "rbEnc128", 1}, {2, "rbEnc256", 3}, {0, "rbEncAuto", 0}, {7, "rbEncAuto", 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.encIn);
        TPasswordDialog dialog;
        QString password = QStringLiteral("handed in");
        int encMode = row.encIn;
        whenShown([&row](TPasswordDialog *d) {
            // The password handed in is not shown; the field starts empty.
            EXPECT_TRUE(d->edtPwd->text().isEmpty());
            EXPECT_TRUE(d->findChild<QRadioButton *>(QLatin1String(row.radio))->isChecked());
            EXPECT_FALSE(d->gbEncrypt->isHidden());
            EXPECT_TRUE(d->btnSkip->isHidden());
            d->edtPwd->setText(QStringLiteral("s3cret!"));
            d->OKBtn->click();
        });
        // The flags false and true go with the hidden btnSkip and the visible gbEncrypt checked
        // above.
        EXPECT_EQ(dialog.Execute(DefaultPos, QStringLiteral("Password"), QStringLiteral("Enter the password\nof the task"),
                                 false, true, password, encMode),
                  mrOk);
        EXPECT_EQ(password, QStringLiteral("s3cret!"));
        EXPECT_EQ(encMode, row.encOut);
    }
}

TEST(PwdDlg, SkipAndCancelLeaveThePassword)
{
    TPasswordDialog skip;
    QString password = QStringLiteral("old");
    int encMode = 2;
    whenShown([](TPasswordDialog *d) {
        d->edtPwd->setText(QStringLiteral("typed"));
        d->btnSkip->click();
    });
    // Skip has its own result, mrYes. The typed text is dropped, and the mode stays at 2 instead
    // of becoming the 3 that OK would give.
    EXPECT_EQ(skip.Execute(QPoint(50, 50), QStringLiteral("T"), QStringLiteral("P"), true, false, password, encMode), mrYes);
    EXPECT_EQ(password, QStringLiteral("old"));
    EXPECT_EQ(encMode, 2);

    TPasswordDialog cancel;
    whenShown([](TPasswordDialog *d) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(d, &esc);
    });
    EXPECT_EQ(cancel.Execute(DefaultPos, QStringLiteral("T"), QStringLiteral("P"), false, false, password, encMode), mrCancel);
    EXPECT_EQ(password, QStringLiteral("old"));
}

TEST(PwdDlg, TheHelpTextOfThePasswordFieldIsItsPlaceholder)
{
    TPasswordDialog dialog;
    // helpTextOf is static and takes just the control, so the dialog need not be shown.
    EXPECT_EQ(TModalDialog::helpTextOf(dialog.edtPwd), QStringLiteral("Password"));
    EXPECT_EQ(TModalDialog::helpTextOf(dialog.bbPaste), QStringLiteral("Paste from clipboard"));
}

TEST(PwdDlg, ThePromptSizesTheDialog)
{
    TPasswordDialog dialog;
    const QString prompt = QStringLiteral("A rather long prompt line that must be shown in full, not cut off at all");
    // Prepare fills and sizes the dialog without starting the modal loop, so the test can measure
    // it directly.
    dialog.Prepare(QStringLiteral("T"), prompt, true, true, 0);
    dialog.show();
    EXPECT_GE(dialog.lblPrompt->width(), dialog.lblPrompt->fontMetrics().horizontalAdvance(prompt));
    EXPECT_LE(dialog.lblPrompt->geometry().right(), dialog.width());
}
