// The navigation menu, the help items and the window keys of the editor, each item run once by a
// loop over the tables: the page of its control is shown and the control focused, clicked or its
// option page opened.
#include "taskeditor/forms/BackupForm.h"

#include "foundation/run/ScriptedDialogService.h"
#include "restore/dialogs/TaskDialogParts.h"
#include "taskeditor/forms/OptionsPage.h"
#include "taskeditor/model/EditorNavigation.h"
#include "taskeditor/model/OptionPages.h"
#include "taskeditor/model/tests/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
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
        QAction *menuAction = AItem.Action == TNavAction::Trigger
                                  ? form.findChild<QAction *>(QString::fromLatin1(AItem.Control))
                                  : nullptr;
        if (menuAction)
            clicked = std::make_unique<QSignalSpy>(menuAction, &QAction::triggered);
        // "Edit" of the folder patterns: the list dialog's answer becomes the task's patterns.
        const bool editsPatterns = qstrcmp(AItem.Name, "phiDirFilterEdit") == 0;
        const QStringList patterns{QStringLiteral("nav*"), QStringLiteral("#^tmp")};
        if (editsPatterns) {
            form.Session().Task().Settings.MaskExprs.clear();
            EntryAnswer answer;
            answer.Result = mrOk;
            answer.List = patterns;
            dialogs.answerEntry(answer);
        }
        ATrigger();
        if (editsPatterns) {
            ++checked;
            EXPECT_EQ(form.Session().Task().Settings.MaskExprs, patterns);
            const auto *list = form.findChild<QListWidget *>(QStringLiteral("DirFilterList"));
            ASSERT_TRUE(list);
            EXPECT_EQ(list->count(), 2);
            EXPECT_EQ(form.Session().EditStatus(), esChanged);
        }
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
        case TNavAction::Trigger:
            if (menuAction) {
                ++checked;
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
        if (AItem.ThenFocus) {
            const QWidget *then = form.findChild<QWidget *>(QString::fromLatin1(AItem.ThenFocus));
            ASSERT_TRUE(then) << AItem.ThenFocus;
            EXPECT_TRUE(!canFocus(then) || QApplication::focusWidget() == then) << AItem.ThenFocus;
        }
        if (AItem.Control && !control && !menuAction && AItem.Action != TNavAction::Help)
            missing << QString::fromLatin1(AItem.Control);
    }
    // The message boxes shown so far.
    QStringList messages() const
    {
        QStringList texts;
        for (const ScriptedDialogService::Call &call : dialogs.calls())
            if (call.kind == ScriptedDialogService::Kind::Message)
                texts << call.message.Text;
        return texts;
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
        if (item->Action == TNavAction::Help || item->Action == TNavAction::ReadOut)
            continue;
        expectEffect(*item, [this, &key] {
            // A dialog an earlier key opened and closed may have left another window active.
            QApplication::setActiveWindow(&form);
            // A control's key is pressed where it belongs: on that control, with the focus.
            QWidget *target = &form;
            if (key.On) {
                target = form.findChild<QWidget *>(QString::fromLatin1(key.On));
                ASSERT_TRUE(target) << key.On;
                pages()->setCurrentWidget(form.findChild<QWidget *>(QStringLiteral("tsSettings")));
                target->setFocus();
            }
            QTest::keyClick(target, key.Key.key(), key.Key.keyboardModifiers());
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

// Enter belongs to the drive-identifier button only: on another button it clicks that one.
TEST_F(EditorNavigationTest, EnterOpensTheDriveIdentifierOnlyOnItsButton)
{
    pages()->setCurrentWidget(form.findChild<QWidget *>(QStringLiteral("tsSettings")));
    auto *driveId = form.findChild<QAbstractButton *>(QStringLiteral("bbDriveId"));
    ASSERT_TRUE(driveId);
    QSignalSpy clicked(driveId, &QAbstractButton::clicked);
    const int before = int(dialogs.calls().size());
    driveId->setFocus();
    QTest::keyClick(driveId, Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 1);
    ASSERT_EQ(dialogs.calls().size(), before + 1);
    EXPECT_EQ(dialogs.calls().last().kind, ScriptedDialogService::Kind::Entry);
    EXPECT_EQ(dialogs.calls().last().entry.Title, QStringLiteral("Volume folder"));
    // The destination field keeps its Enter.
    QWidget *dest = form.findChild<QWidget *>(QStringLiteral("BuZiel"));
    ASSERT_TRUE(dest);
    pages()->setCurrentIndex(0);
    dest->setFocus();
    QTest::keyClick(dest, Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 1);
}

// F11 reads out the check mark of the selected source folder, else the focused control's hint;
// a tree and a control without hint give no box.
TEST_F(EditorNavigationTest, F11ReadsOutTheFocusedControl)
{
    auto *list = form.findChild<QListWidget *>(QStringLiteral("SelectedDirBox"));
    ASSERT_TRUE(list && list->count() == 1);
    pages()->setCurrentIndex(0);
    list->setCurrentRow(0);
    list->setFocus();
    QTest::keyClick(&form, Qt::Key_F11);
    form.Session().Task().SourceDirs[0]->Selected = false;
    form.ShowTask();
    list->setCurrentRow(0);
    list->setFocus();
    QTest::keyClick(&form, Qt::Key_F11);
    auto *add = form.findChild<QAbstractButton *>(QStringLiteral("btFolder"));
    ASSERT_TRUE(add);
    add->setToolTip(QStringLiteral("Select and add directory to task"));
    add->setFocus();
    QTest::keyClick(&form, Qt::Key_F11);
    add->setToolTip(QString());
    QTest::keyClick(&form, Qt::Key_F11);
    pages()->setCurrentWidget(form.findChild<QWidget *>(QStringLiteral("SubDirPage")));
    auto *tree = form.findChild<QWidget *>(QStringLiteral("DirTreeView"));
    ASSERT_TRUE(tree);
    tree->setToolTip(QStringLiteral("a tree's hint"));
    tree->setFocus();
    QTest::keyClick(&form, Qt::Key_F11);
    EXPECT_EQ(messages(), (QStringList{"Backup of directory enabled", "Backup of directory disabled",
                                       "Select and add directory to task"}));
    for (const ScriptedDialogService::Call &call : dialogs.calls())
        if (call.kind == ScriptedDialogService::Kind::Message)
            EXPECT_EQ(call.message.DlgType, mdtCustom);
}

// The types of a folder of picked files do not exist: Ctrl+Y and Ctrl+Shift+Y leave the user on
// the folder list, and with a folder they show the types and their filter.
TEST_F(EditorNavigationTest, TypeKeysNeedTheTypesTab)
{
    QWidget *types = form.findChild<QWidget *>(QStringLiteral("tsTypes"));
    ASSERT_TRUE(types);
    pages()->setCurrentIndex(0);
    QTest::keyClick(&form, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(pages()->currentWidget(), types);
    form.Session().Task().SourceDirs[0]->SubDirMode = sdmFiles;
    form.ShowTask();
    ASSERT_FALSE(pages()->isTabVisible(pages()->indexOf(types)));
    for (const QKeyCombination key : {QKeyCombination(Qt::CTRL, Qt::Key_Y), QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_Y)}) {
        pages()->setCurrentWidget(form.findChild<QWidget *>(QStringLiteral("tsSettings")));
        QTest::keyClick(&form, key.key(), key.keyboardModifiers());
        EXPECT_EQ(pages()->currentWidget()->objectName(), QStringLiteral("tsDirectories"));
    }
    // The extension filter was not asked for.
    for (const ScriptedDialogService::Call &call : dialogs.calls())
        EXPECT_NE(call.kind, ScriptedDialogService::Kind::Entry);
}

TEST(ReadOutText, PicksTheTextOfTheFocusedControl)
{
    struct Row {
        const char *name;
        TReadOutFocus focus;
        const char *text;
    } rows[] = {
        {"checked folder", {true, true, true, false, "hint"}, "Backup of directory enabled"},
        {"unchecked folder", {true, true, false, false, "hint"}, "Backup of directory disabled"},
        {"list without entry", {true, false, false, false, "the list"}, "the list"},
        {"button", {false, false, false, false, "Start"}, "Start"},
        {"tree", {false, false, false, true, "nodes"}, ""},
        {"no hint", {false, false, false, false, ""}, ""},
    };
    for (const Row &row : rows)
        EXPECT_EQ(ReadOutText(row.focus), QString::fromUtf8(row.text)) << row.name;
}

// "Version" shows the program's version box, as the run dialogs' info buttons do.
TEST_F(EditorNavigationTest, VersionShowsTheVersionBox)
{
    QMenu *help = form.MainMenu()->findChild<QMenu *>(QStringLiteral("itmHelp"));
    ASSERT_TRUE(help);
    QAction *version = nullptr;
    for (QAction *a : help->actions())
        if (a->objectName() == QLatin1String("InfoItem"))
            version = a;
    ASSERT_TRUE(version);
    version->trigger();
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0], VersionInfoText());
    EXPECT_TRUE(messages()[0].contains(QStringLiteral("Version"))) << qPrintable(messages()[0]);
}
