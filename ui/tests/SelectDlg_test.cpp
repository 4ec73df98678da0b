/*
 * Checks the results, layout and preselection of the choice dialog and, at the end, the owner
 * drawing of popup menus. Layout tests call Prepare and read the dialog's members directly. Result
 * tests go through Execute or SelectOption, which wait for an answer, so the action that gives it
 * has to be queued with whenShown beforehand.
 */
#include "foundation/run/DialogService.h"
#include "foundation/run/ScriptedDialogService.h"
#include "ui/MenuUtils.h"
#include "ui/SelectDlg.h"
#include "ui/widgets/NxButtons.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace kv;

namespace {

// Call this before the blocking call. The zero timer fires once the dialog's own event loop runs,
// and by then the dialog is the active modal widget.
void whenShown(const std::function<void(TSelectDialog *)> &action)
{
    // The action is captured by value because the function returns before the timer fires.
    QTimer::singleShot(0, [action] {
        auto *dialog = qobject_cast<TSelectDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        action(dialog);
    });
}

const TButtonArray four{QStringLiteral("Start"), QStringLiteral("Edit"), QStringLiteral("Control panel"),
                        QStringLiteral("Later")};

} // namespace

TEST(SelectDlg, ResultsOfButtonsEscAndTheCheckBox)
{
    // A text button returns its index and a ticked box adds 256, so index 2 gives 258. The closing
    // button gives -1, or 0 when there are no texts. Esc gives plain -1 even with the box ticked.
    const struct {
        const char *name;
        TButtonArray buttons;
        QString option;
        int preSelection;
        std::function<void(TSelectDialog *)> act;
        int expected;
    } rows[] = {
        {"no texts: the closing button gives 0", {}, QString(), -1, [](TSelectDialog *d) { d->Buttons.last()->click(); }, 0},
        {"second text", four, QString(), -1, [](TSelectDialog *d) { d->Buttons.at(1)->click(); }, 1},
        {"closing button", four, QString(), -1, [](TSelectDialog *d) { d->Buttons.last()->click(); }, -1},
        {"ticked adds 256", four, QStringLiteral("Remember"), 0x100, [](TSelectDialog *d) { d->Buttons.at(2)->click(); }, 258},
        {"Esc with a ticked box", four, QStringLiteral("Remember"), 0x100,
         [](TSelectDialog *d) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(d, &esc);
         },
         -1},
        {"close box", four, QString(), -1, [](TSelectDialog *d) { d->close(); }, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TSelectDialog dialog;
        whenShown(row.act);
        EXPECT_EQ(dialog.Execute(DefaultPos, QString(), QStringLiteral("What now?"), mtConfirmation, 0, row.buttons,
                                 row.option, 0, row.preSelection, QString()),
                  row.expected);
        // The button list is empty after Execute, so actions must use it while the dialog is open.
        EXPECT_TRUE(dialog.Buttons.isEmpty());
    }
}

TEST(SelectDlg, FourTextsMakeAFullRowAndARightAlignedLastRow)
{
    TSelectDialog dialog;
    dialog.Prepare(QString(), QStringLiteral("Choose"), mtWarning, 0, four, QString(), 0, -1, QString());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Warning"));
    // Four texts and the closing button make five, three to a row: indexes 0 to 2 on top, 3 and 4
    // below.
    ASSERT_EQ(dialog.Buttons.size(), 5);
    const int firstRow = dialog.Buttons.at(0)->y();
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(dialog.Buttons.at(i)->y(), firstRow);
    const TNxButton *fourth = dialog.Buttons.at(3);
    const TNxButton *closing = dialog.Buttons.at(4);
    EXPECT_GT(fourth->y(), firstRow);
    EXPECT_EQ(closing->y(), fourth->y());
    // Right-aligned: under the second and third buttons of the full row.
    EXPECT_EQ(fourth->x(), dialog.Buttons.at(1)->x());
    EXPECT_EQ(closing->x(), dialog.Buttons.at(2)->x());
    EXPECT_EQ(closing->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(closing->Cancel());
    EXPECT_LE(closing->geometry().right(), dialog.width());
    EXPECT_LE(closing->geometry().bottom(), dialog.height());
    // Without a preselection the focus goes to the closing button.
    EXPECT_TRUE(closing->isDefault());
}

TEST(SelectDlg, PreSelectionTicksTheBoxAndFocusesItsButton)
{
    TSelectDialog dialog;
    // 0x102 is 0x100 for the ticked box plus button index 2.
    dialog.Prepare(QString(), QStringLiteral("Choose"), mtConfirmation, 0, four, QStringLiteral("Always"), 0, 0x102, QString());
    EXPECT_TRUE(dialog.cbOption->isChecked());
    EXPECT_TRUE(dialog.Buttons.at(2)->isDefault());

    TSelectDialog beyond;
    // Index 9 lies beyond the four texts, so the default falls back to the closing button.
    beyond.Prepare(QString(), QStringLiteral("Choose"), mtConfirmation, 0, four, QString(), 0, 9, QStringLiteral("Close"));
    EXPECT_TRUE(beyond.Buttons.last()->isDefault());
    EXPECT_EQ(beyond.Buttons.last()->text(), QStringLiteral("Close"));
    EXPECT_TRUE(beyond.cbOption->isHidden());
}

TEST(SelectDlg, ABoldCaptionMakesTheDialogWider)
{
    // The caption has to be wider than the button row. Otherwise the buttons would set the width
    // and bold type would change nothing.
    const QString caption = QStringLiteral("A long caption line that is certainly wider than the three buttons together are");
    TSelectDialog regular;
    regular.Prepare(QString(), caption, mtInformation, 0, four, QString(), 0, -1, QString());
    TSelectDialog bold;
    bold.Prepare(QString(), caption, mtInformation, fsBold, four, QString(), 0, -1, QString());
    EXPECT_GT(bold.width(), regular.width());
    EXPECT_TRUE(bold.stCaption->font().bold());
    // mtCustom shows no icon and an empty title.
    TSelectDialog custom;
    custom.Prepare(QString(), caption, mtCustom, 0, {}, QString(), 0, -1, QString());
    EXPECT_TRUE(custom.imgIcon->isHidden());
    EXPECT_TRUE(custom.windowTitle().isEmpty());
}

TEST(SelectDlg, TheUiServiceShowsTheChoiceDialog)
{
    UiDialogService service;
    DialogServiceScope scope(service);
    // Queued before SelectOption, which reaches the dialog through the service installed by the
    // scope.
    whenShown([](TSelectDialog *d) { d->Buttons.at(3)->click(); });
    EXPECT_EQ(SelectOption(QStringLiteral("Task"), QStringLiteral("Start it?"), mtConfirmation, 0, four), 3);
}

TEST(MenuUtils, EveryItemOfTheMenuAndItsSubMenusIsOwnerDrawn)
{
    QMenu menu;
    menu.addAction(QStringLiteral("First"));
    QMenu *sub = menu.addMenu(QStringLiteral("More"));
    sub->addAction(QStringLiteral("Inner"));
    QStringList drawn;
    int measured = 0;
    SetPopupOwnerDraw(
        &menu, [&drawn](QPainter *, const QStyleOptionMenuItem &item) { drawn.append(item.text); },
        [&measured](const QStyleOptionMenuItem &, QSize size) {
            ++measured;
            return size + QSize(0, 10);
        });
    // The size of an empty menu is the baseline for the comparison at the end.
    const QSize plain = QMenu().sizeHint();
    // grab paints a menu without opening it, which triggers the callbacks. The submenu is a widget
    // of its own and needs its own grab.
    menu.grab();
    sub->grab();
    EXPECT_TRUE(drawn.contains(QStringLiteral("First")));
    EXPECT_TRUE(drawn.contains(QStringLiteral("Inner")));
    EXPECT_GT(measured, 0);
    EXPECT_NE(menu.sizeHint(), plain);
}
