// The navigation menu, the help items and the window keys of the editor, each item run once by a
// loop over the tables: the page of its control is shown and the control focused, clicked or its
// option page opened.
#include "taskeditor/forms/BackupForm.h"

#include "foundation/run/ScriptedDialogService.h"
#include "taskeditor/forms/OptionsPage.h"
#include "taskeditor/model/EditorNavigation.h"
#include "taskeditor/model/OptionPages.h"
#include "taskeditor/model/tests/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <QtTest/QTest>

using namespace kv;

namespace {

class EditorNavigationTest : public ::testing::Test
{
protected:
    EditorNavigationTest() : scope(dialogs), form(host, editorDialogs, ini)
    {
        form.ShowHelpTopic = [this](const QString &ATopic) { topics.append(ATopic); };
        form.Session().AddDirectory(folders.path("src/a"), sdmNormal);
        form.Session().Task().Settings.Destination = folders.path("backup");
        form.ShowTask();
        form.show();
        QApplication::setActiveWindow(&form);
        // Items that press a button may open a dialog of their own: it is closed at once.
        connect();
    }
    void connect()
    {
        QObject::connect(&closer, &QTimer::timeout, [this] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                closed << QString::fromLatin1(modal->metaObject()->className());
                modal->close();
            }
        });
        closer.start(20);
    }
    // The control, or for a group one of its controls, can take the focus.
    static bool canFocus(const QWidget *AControl)
    {
        const auto able = [](const QWidget *w) {
            return w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus;
        };
        if (able(AControl))
            return true;
        const QList<QWidget *> children = AControl->findChildren<QWidget *>();
        return AControl->isVisible() && std::any_of(children.begin(), children.end(), able);
    }
    QTabWidget *pages() { return form.findChild<QTabWidget *>(QStringLiteral("pcMain")); }
    TOptionsPage *options() { return form.findChild<TOptionsPage *>(); }

    // Runs Trigger and checks what item AItem promises.
    void expectEffect(const TNavItem &AItem, const std::function<void()> &ATrigger)
    {
        SCOPED_TRACE(AItem.Path);
        pages()->setCurrentIndex(0);
        QWidget *control = AItem.Control ? form.findChild<QWidget *>(QString::fromLatin1(AItem.Control)) : nullptr;
        auto *button = qobject_cast<QAbstractButton *>(control);
        std::unique_ptr<QSignalSpy> clicked;
        if (button)
            clicked = std::make_unique<QSignalSpy>(button, &QAbstractButton::clicked);
        ATrigger();
        QCoreApplication::processEvents();
        // The page that holds the control; a control outside the pages (the destination
        // panel) shows the item's page.
        QWidget *page = control;
        while (page && pages()->indexOf(page) < 0)
            page = page->parentWidget();
        if (page)
            EXPECT_EQ(pages()->currentWidget(), page);
        else if (AItem.Page)
            EXPECT_EQ(pages()->currentWidget()->objectName(), QString::fromLatin1(AItem.Page));
        switch (AItem.Action) {
        case TNavAction::Focus:
            if (control) {
                ++checked;
                const QWidget *focused = QApplication::focusWidget();
                EXPECT_TRUE(!canFocus(control) || control == focused || control->isAncestorOf(focused))
                    << AItem.Control;
            }
            break;
        case TNavAction::Check:
        case TNavAction::Press:
            if (button) {
                ++checked;
                // A button hidden or disabled where it lives is left alone.
                if (clicked->count() == 0)
                    EXPECT_FALSE(button->isVisible() && button->isEnabled()) << AItem.Control;
                else
                    EXPECT_EQ(clicked->count(), 1) << AItem.Control;
            }
            break;
        case TNavAction::OptionPage:
            ++checked;
            EXPECT_EQ(options()->CurrentPage(), AItem.Option);
            break;
        default:
            break;
        }
        if (AItem.Control && !control && AItem.Action != TNavAction::Help)
            missing << QString::fromLatin1(AItem.Control);
    }

    kvtest::EditorFolders folders;
    ScriptedDialogService dialogs;
    DialogServiceScope scope;
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs editorDialogs;
    TEditorIniState ini;
    TBackupForm form;
    QTimer closer;
    QStringList topics;
    QStringList missing;
    QStringList closed; // the dialogs the items opened
    int checked = 0;
};

} // namespace

TEST_F(EditorNavigationTest, EveryMenuItemShowsItsPageAndActsOnItsControl)
{
    for (const TNavItem &item : NavigationItems()) {
        QAction *action = form.HelperMenu()->findChild<QAction *>(QString::fromLatin1(item.Name), Qt::FindChildrenRecursively);
        if (!action) {
            // Submenus own their actions.
            for (QMenu *menu : form.HelperMenu()->findChildren<QMenu *>())
                for (QAction *a : menu->actions())
                    if (a->objectName() == QLatin1String(item.Name))
                        action = a;
        }
        ASSERT_TRUE(action) << item.Name;
        expectEffect(item, [action] { action->trigger(); });
    }
    // Every control an item names exists in this editor.
    EXPECT_TRUE(missing.isEmpty()) << qPrintable(missing.join(u' '));
    EXPECT_GE(checked, 45);
}

TEST_F(EditorNavigationTest, PowerOptionsOpensTheStatusDisplayPage)
{
    const TNavItem *item = FindNavItem(QStringLiteral("phiOption13"));
    ASSERT_TRUE(item);
    EXPECT_TRUE(QString::fromLatin1(item->Path).endsWith(QLatin1String("Power options")));
    form.RunNavItem(QStringLiteral("phiOption13"));
    EXPECT_EQ(pages()->currentWidget()->objectName(), QStringLiteral("tsOptions"));
    EXPECT_EQ(OptionPageNames().at(options()->CurrentPage()), QStringLiteral("Status display"));
}

TEST_F(EditorNavigationTest, EveryKeyRunsItsItem)
{
    for (const TKeyItem &key : EditorKeys()) {
        const TNavItem *item = FindNavItem(QString::fromLatin1(key.Item));
        ASSERT_TRUE(item) << key.Item;
        if (item->Action == TNavAction::Help)
            continue;
        expectEffect(*item, [this, &key] {
            QTest::keyClick(&form, key.Key.key(), key.Key.keyboardModifiers());
        });
    }
    EXPECT_TRUE(dialogs.pendingAnswers() == 0);
    // Ctrl+Shift+B: the preview of the files to be backed up.
    EXPECT_TRUE(closed.contains(QStringLiteral("kv::TShowFilePreview"))) << qPrintable(closed.join(u' '));
}

TEST_F(EditorNavigationTest, HelpTopicsFollowThePlace)
{
    const auto pressF1 = [this] { QTest::keyClick(&form, Qt::Key_F1); };
    pages()->setCurrentIndex(0);
    pressF1();
    form.Session().Task().Settings.BuFtp = true;
    pressF1();
    form.Session().Task().Settings.BuFtp = false;
    pages()->setCurrentWidget(form.findChild<QWidget *>(QStringLiteral("tsSettings")));
    pressF1();
    pages()->setCurrentWidget(form.findChild<QWidget *>(QStringLiteral("tsOptions")));
    pressF1();
    // The subfolder page with the focus in it.
    pages()->setCurrentWidget(form.findChild<QWidget *>(QStringLiteral("SubDirPage")));
    form.findChild<QWidget *>(QStringLiteral("DirTreeView"))->setFocus();
    pressF1();
    QTest::keyClick(&form, Qt::Key_F2);
    form.RunNavItem(QStringLiteral("itLicense"));
    EXPECT_EQ(topics, (QStringList{"kv-task.html#budialog", "kv-task.html#ftp", "kv-settings.html", "kv-options.html",
                                   "kv-selections.html#subdir", "kv-task.html", "kv-info.html#license"}));
}

TEST_F(EditorNavigationTest, TextKeysStayWithAFocusedField)
{
    for (const TKeyItem &key : EditorKeys())
        for (const Qt::Key letter : {Qt::Key_C, Qt::Key_V, Qt::Key_X, Qt::Key_A})
            EXPECT_NE(key.Key, QKeyCombination(Qt::CTRL, letter)) << key.Item;
}
