// The destination field's menus in the editor on a mount table played from fixture files: the
// placeholder at the place the user clicked, "%volume%" only for sources on one labelled mount,
// the volume form both ways, the network account, the edit menu with its history commands, the
// copy buffer that follows the destination's kind, and pictures of the menus.
#include "taskeditor/forms/BackupForm.h"

#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedDialogService.h"
#include "platform/tests/MountFixture.h"
#include "taskeditor/model/tests/EditorTestSupport.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/PhDlg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

using namespace kv;
using kvtest::FixtureDevice;
using kvtest::MountFixture;

namespace {

// A root, a labelled stick and another labelled disk.
struct Machine {
    // The mount table must stand before the form is built, so the test fixture holds its Machine
    // as the first member.
    MountFixture fx;
    // Mount folders as addMount returns them. Tests build their paths from these, because the
    // fixture picks the real place.
    QString stick, other;
    Machine()
    {
        fx.addMountAt(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/vda1"));
        // "BACKUP" is the label that the volume form test expects between colons, as in
        // ":BACKUP:/x".
        stick = fx.addMount(QStringLiteral("stick"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"),
                            FixtureDevice{QStringLiteral("sdb1"), QStringLiteral("BACKUP"), QStringLiteral("1A2B"), true, true});
        // Labelled as well, so a source here fails the "%volume%" rule because it lies on a second
        // mount, not because a label is absent.
        other = fx.addMount(QStringLiteral("other"), QStringLiteral("ext4"), QStringLiteral("/dev/sdc1"),
                            FixtureDevice{QStringLiteral("sdc1"), QStringLiteral("OTHER"), QStringLiteral("77"), false, false});
        // The folders have to exist: a and b are sources on one mount, c is a source on the other,
        // and x is compared by canonicalPath(), which gives an empty string for a missing folder.
        for (const QString &dir : {stick + QStringLiteral("/x"), stick + QStringLiteral("/a"), stick + QStringLiteral("/b"),
                                   other + QStringLiteral("/c")})
            QDir().mkpath(dir);
    }
};

// Builds the editor form on the fixture mounts with scripted dialogs. A test queues the dialog
// answers first, then triggers a menu action directly, and afterwards reads the task's settings,
// the edit status and the recorded dialog calls.
class DestinationMenusTest : public ::testing::Test
{
protected:
    // The form is shown at once because isVisible() is false for every child of a window that was
    // never shown.
    DestinationMenusTest() : scope(dialogs), form(host, editorDialogs, ini) { form.show(); }

    // Finds a widget by object name at any depth. ASSERT macros need a void function, so a wrong
    // name is reported by EXPECT and null is returned.
    template <class T> T *child(const char *name)
    {
        T *widget = form.findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    // Looks the action up inside the named menu only. Triggering it needs no open menu, but
    // aboutToShow is then not emitted either.
    QAction *item(const char *menu, const char *name)
    {
        auto *m = form.findChild<QMenu *>(QString::fromLatin1(menu));
        EXPECT_TRUE(m) << menu;
        QAction *action = m ? m->findChild<QAction *>(QString::fromLatin1(name)) : nullptr;
        EXPECT_TRUE(action) << name;
        return action;
    }
    QComboBox *dest() { return child<QComboBox>("BuZiel"); }
    // A reference into the session's live task: tests can preset values through it, and reads
    // after an action see the new state.
    TBackupTaskSettings &settings() { return form.Session().Task().Settings; }
    // Queues the answer for an entry dialog. Call it before the action that opens the dialog,
    // since the dialog is answered while trigger() runs.
    void answerText(const QString &AText, TModalResult AResult = mrOk)
    {
        EntryAnswer answer;
        answer.Result = AResult;
        answer.Text = AText;
        dialogs.answerEntry(answer);
    }
    // Searches backwards because message boxes are recorded in the same list as entry dialogs. The
    // static empty request gives the returned reference something lasting to point to when no
    // entry dialog was shown.
    const EntryRequest &lastEntry() const
    {
        static const EntryRequest none;
        for (qsizetype i = dialogs.calls().size() - 1; i >= 0; --i)
            if (dialogs.calls()[i].kind == ScriptedDialogService::Kind::Entry)
                return dialogs.calls()[i].entry;
        return none;
    }
    QString lastMessage() const
    {
        for (qsizetype i = dialogs.calls().size() - 1; i >= 0; --i)
            if (dialogs.calls()[i].kind == ScriptedDialogService::Kind::Message)
                return dialogs.calls()[i].message.Text;
        return QString();
    }
    // A negative result from AddDirectory counts as failure. The ASSERT leaves only this helper,
    // so the calling test runs on with the failure recorded.
    void addSource(const QString &APath) { ASSERT_GE(form.Session().AddDirectory(APath, sdmNormal), 0); }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse, so the form, which is given host, editorDialogs and ini, comes last and goes first.
    Machine machine;
    ScriptedDialogService dialogs;
    DialogServiceScope scope;
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs editorDialogs;
    TEditorIniState ini;
    TBackupForm form;
};

} // namespace

TEST_F(DestinationMenusTest, ToolsMenuHasThePartsItemsAndGoesWithTheLocalDestination)
{
    QStringList texts;
    // A separator is written as "-", so the comparison checks its place as well as the order of
    // the items.
    for (QAction *action : form.findChild<QMenu *>(QStringLiteral("pmDest"))->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(texts, (QStringList{"Connect to network resource using different credentials",
                                  "Use volume label instead of mount folder", "Insert placeholder", "-", "Cancel"}));
    auto *tools = child<QToolButton>("btnDestTools");
    EXPECT_EQ(tools->toolTip(), QStringLiteral("Options"));
    EXPECT_TRUE(tools->isVisible());
    // The scripted FTP dialog reports success; a cancelled one is played in the copy buffer test.
    editorDialogs.FtpResult = true;
    // click() is used because setChecked() would not emit clicked().
    child<QRadioButton>("rbFtp")->click();
    EXPECT_FALSE(tools->isVisible()) << "an FTP destination has its own settings";
    child<QRadioButton>("rbWin")->click();
    EXPECT_TRUE(tools->isVisible());
}

// The menu and the dialog take the focus: the placeholder still goes where the user clicked.
TEST_F(DestinationMenusTest, PlaceholderGoesWhereTheUserClickedAndReplacesTheSelection)
{
    dest()->setEditText(QStringLiteral("/bu/x"));
    form.Session().SetEditStatus(esSaved);
    QLineEdit *edit = dest()->lineEdit();
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(edit, &enter);
    // Position 3 lies between "/bu" and "/x". It is set before the Leave event, so it is the place
    // to be remembered; the 5 set after Leave must be ignored.
    edit->setCursorPosition(3);
    QApplication::sendEvent(edit, &leave);
    edit->setCursorPosition(5); // what a focus change may leave behind
    answerText(QStringLiteral("%date%"));
    item("pmDest", "pmiPlaceholder")->trigger();
    EXPECT_EQ(lastEntry().Dialog, EntryDialog::Placeholder);
    EXPECT_EQ(lastEntry().PhType, int(ptTime));
    EXPECT_EQ(dest()->currentText(), QStringLiteral("/bu%date%/x"));
    EXPECT_EQ(settings().Destination, QStringLiteral("/bu%date%/x"));
    // The cursor ends behind the inserted text: 3 plus the 6 characters of "%date%" is 9.
    EXPECT_EQ(edit->cursorPosition(), 9);
    EXPECT_EQ(form.Session().EditStatus(), esChanged);

    // A selection made by keys is replaced; with nothing remembered the placeholder is appended.
    QApplication::sendEvent(edit, &enter);
    // Selects the two characters "bu" of "/bu%date%/x"; replacing them by "%d%" gives
    // "/%d%%date%/x".
    edit->setSelection(1, 2);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    // No Leave event follows this time, so the key release is what lets the form remember the
    // selection.
    QApplication::sendEvent(edit, &release);
    answerText(QStringLiteral("%d%"));
    item("pmDest", "pmiPlaceholder")->trigger();
    EXPECT_EQ(dest()->currentText(), QStringLiteral("/%d%%date%/x"));
    // The insertion before used up the remembered place, so "%n%" goes to the end of the text.
    answerText(QStringLiteral("%n%"));
    item("pmDest", "pmiPlaceholder")->trigger();
    EXPECT_EQ(dest()->currentText(), QStringLiteral("/%d%%date%/x%n%"));

    // Cancelled: nothing changes.
    form.Session().SetEditStatus(esSaved);
    answerText(QString(), mrCancel);
    item("pmDest", "pmiPlaceholder")->trigger();
    EXPECT_EQ(dest()->currentText(), QStringLiteral("/%d%%date%/x%n%"));
    EXPECT_EQ(form.Session().EditStatus(), esSaved);
    EXPECT_EQ(dialogs.unansweredCount(), 0);
}

TEST_F(DestinationMenusTest, VolumePlaceholderOnlyForSourcesOnOneLabelledMount)
{
    dest()->setEditText(QStringLiteral("/bu/"));
    addSource(machine.stick + QStringLiteral("/a"));
    addSource(machine.stick + QStringLiteral("/b"));
    answerText(QStringLiteral("%VOLUME%"));
    item("pmDest", "pmiPlaceholder")->trigger();
    EXPECT_EQ(dest()->currentText(), QStringLiteral("/bu/%VOLUME%"));

    // Two sources on the stick and one on the other disk: a single source elsewhere is enough to
    // refuse the placeholder.
    addSource(machine.other + QStringLiteral("/c"));
    // The refusal is a message box and needs its own answer besides the one for the placeholder
    // dialog.
    dialogs.answer(mrOk);
    answerText(QStringLiteral("%volume%"));
    item("pmDest", "pmiPlaceholder")->trigger();
    EXPECT_EQ(lastMessage(),
              QStringLiteral("Placeholder for volume name is only available for source directories on same drive!"));
    EXPECT_EQ(dest()->currentText(), QStringLiteral("/bu/%VOLUME%")) << "the text stays";
}

TEST_F(DestinationMenusTest, VolumeFormBothWaysMarksTheTaskChanged)
{
    dest()->setEditText(machine.stick + QStringLiteral("/x"));
    form.Session().SetEditStatus(esSaved);
    // The same item works as a switch: the first trigger puts the label in place of the mount
    // folder, the second turns it back into a path.
    item("pmDest", "pmiVolName")->trigger();
    EXPECT_EQ(settings().Destination, QStringLiteral(":BACKUP:/x"));
    EXPECT_EQ(form.Session().EditStatus(), esChanged);
    item("pmDest", "pmiVolName")->trigger();
    // Canonical paths are compared, so a different spelling of the same folder, such as a trailing
    // slash, does not matter.
    EXPECT_EQ(QDir(settings().Destination).canonicalPath(), QDir(machine.stick + QStringLiteral("/x")).canonicalPath());
}

TEST_F(DestinationMenusTest, NetworkAccountIsAskedForTheDestinationShown)
{
    dest()->setEditText(QStringLiteral("//srv/share/bu"));
    // The old account is written straight into the task, so the dialog has something to offer and
    // the cancelled run something to lose.
    settings().UserAccount = QStringLiteral("old");
    settings().UserPwd = QStringLiteral("old-pw");
    form.Session().SetEditStatus(esSaved);
    EntryAnswer answer;
    // The cancelled answer carries an empty password; had it been taken, "old-pw" would be gone.
    answer.Result = mrCancel;
    dialogs.answerEntry(answer);
    item("pmDest", "pmiUser")->trigger();
    EXPECT_EQ(settings().UserPwd, QStringLiteral("old-pw"));
    EXPECT_EQ(form.Session().EditStatus(), esSaved);

    answer.Result = mrOk;
    answer.Text = QStringLiteral("DOM\\bu");
    answer.Password = QStringLiteral("s3cret");
    dialogs.answerEntry(answer);
    item("pmDest", "pmiUser")->trigger();
    const EntryRequest &asked = lastEntry();
    EXPECT_EQ(asked.Dialog, EntryDialog::Account);
    EXPECT_EQ(asked.Title, QStringLiteral("Data backup"));
    EXPECT_EQ(asked.Desc, QStringLiteral("User account for connection to\r\n//srv/share/bu"));
    // The stored account is offered as the starting text.
    EXPECT_EQ(asked.Text, QStringLiteral("old"));
    EXPECT_FALSE(asked.Confirm);
    EXPECT_FALSE(asked.Show);
    EXPECT_EQ(asked.MinLen, 0);
    EXPECT_EQ(settings().UserAccount, QStringLiteral("DOM\\bu"));
    EXPECT_EQ(settings().UserPwd, QStringLiteral("s3cret"));
    EXPECT_EQ(form.Session().EditStatus(), esChanged);
}

TEST_F(DestinationMenusTest, EditMenuFollowsSelectionClipboardAndHistory)
{
    // Added oldest first; the history puts the newest on top, so the list reads three, two, one.
    for (const char *entry : {"/bu/one", "/bu/two", "/bu/three"})
        ini.DestHistory.AddString(QString::fromLatin1(entry));
    // The history was filled after the form was built, so the form has to load it again.
    form.ShowTask();
    dest()->setEditText(QStringLiteral("/bu/typed"));
    auto *menu = form.findChild<QMenu *>(QStringLiteral("pmComboBox"));
    const auto enabled = [&](const char *name) { return item("pmComboBox", name)->isEnabled(); };
    // The clipboard outlives a single test, and text left in it would enable "Paste".
    QApplication::clipboard()->clear();
    // The enabled states are worked out when the menu is about to show. Emitting the signal does
    // that without opening a popup, and it must be repeated after each change of selection,
    // clipboard or history.
    emit menu->aboutToShow();
    EXPECT_FALSE(enabled("itmCut"));
    EXPECT_FALSE(enabled("itmCopy"));
    EXPECT_FALSE(enabled("itmDelete"));
    EXPECT_FALSE(enabled("itmPaste"));
    EXPECT_TRUE(enabled("itmClearList"));

    QLineEdit *edit = dest()->lineEdit();
    edit->setSelection(4, 5); // "typed"
    emit menu->aboutToShow();
    EXPECT_TRUE(enabled("itmCut"));
    EXPECT_TRUE(enabled("itmCopy"));
    EXPECT_TRUE(enabled("itmDelete"));
    form.Session().SetEditStatus(esSaved);
    item("pmComboBox", "itmCut")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("typed"));
    EXPECT_EQ(settings().Destination, QStringLiteral("/bu/"));
    EXPECT_EQ(form.Session().EditStatus(), esChanged);
    emit menu->aboutToShow();
    EXPECT_TRUE(enabled("itmPaste"));
    // The cut left the cursor at the end of "/bu/", so pasting restores the former text.
    item("pmComboBox", "itmPaste")->trigger();
    EXPECT_EQ(settings().Destination, QStringLiteral("/bu/typed"));

    // "Clear whole list": No keeps it; Yes leaves the text as the only entry, the task unchanged.
    form.Session().SetEditStatus(esSaved);
    dialogs.answer(mrNo);
    item("pmComboBox", "itmClearList")->trigger();
    EXPECT_EQ(dest()->count(), 3);
    dialogs.answer(mrYes);
    item("pmComboBox", "itmClearList")->trigger();
    EXPECT_EQ(lastMessage(), QStringLiteral("Remove all items from list?"));
    EXPECT_EQ(ini.DestHistory.Strings(), QStringList{QStringLiteral("/bu/typed")});
    EXPECT_EQ(dest()->count(), 1);
    EXPECT_EQ(dest()->currentText(), QStringLiteral("/bu/typed"));
    EXPECT_EQ(settings().Destination, QStringLiteral("/bu/typed"));
    EXPECT_EQ(form.Session().EditStatus(), esSaved);
    emit menu->aboutToShow();
    EXPECT_FALSE(enabled("itmClearList")) << "one entry left";
    EXPECT_EQ(dialogs.unansweredCount(), 0);
}

TEST_F(DestinationMenusTest, EditListRemovesEntriesWithoutChangingTheTask)
{
    for (const char *entry : {"/bu/one", "/bu/two", "/bu/three"})
        ini.DestHistory.AddString(QString::fromLatin1(entry));
    form.ShowTask();
    // The text equals the entry that is about to be removed, so the test shows that the field
    // keeps it even when the list no longer does.
    dest()->setEditText(QStringLiteral("/bu/two"));
    form.Session().SetEditStatus(esSaved);
    EntryAnswer answer;
    answer.Result = mrOk;
    answer.List = {QStringLiteral("/bu/three"), QStringLiteral("/bu/one")};
    dialogs.answerEntry(answer);
    item("pmComboBox", "itmEditItem")->trigger();
    const EntryRequest &asked = lastEntry();
    EXPECT_EQ(asked.Dialog, EntryDialog::HistoryList);
    EXPECT_EQ(asked.Desc, QStringLiteral("Recent used directories"));
    EXPECT_TRUE(asked.Title.isEmpty());
    EXPECT_TRUE(asked.AllowDelete);
    EXPECT_FALSE(asked.AllowEdit);
    EXPECT_EQ(asked.List, (QStringList{"/bu/three", "/bu/two", "/bu/one"}));
    EXPECT_EQ(ini.DestHistory.Strings(), (QStringList{"/bu/three", "/bu/one"}));
    EXPECT_EQ(dest()->count(), 2);
    EXPECT_EQ(dest()->currentText(), QStringLiteral("/bu/two"));
    EXPECT_EQ(form.Session().EditStatus(), esSaved);
}

TEST_F(DestinationMenusTest, CopyBufferFollowsTheDestinationRadioButtons)
{
    const TKvCopySettings &program = ProgramEnvironment()->ProgramSettings.CopySettings;
    // Starts from the local size, so a change made by the cancelled FTP dialog would show.
    settings().TaskBufferSize = program.BufferSize;
    editorDialogs.FtpResult = false;
    child<QRadioButton>("rbFtp")->click();
    EXPECT_EQ(settings().TaskBufferSize, program.BufferSize) << "cancelled";
    editorDialogs.FtpResult = true;
    child<QRadioButton>("rbFtp")->click();
    EXPECT_EQ(settings().TaskBufferSize, program.FTPBufferSize);
    auto *pages = child<QTabWidget>("pcMain");
    // Moves to another page first; otherwise the check for the folder page at the end would prove
    // nothing.
    pages->setCurrentWidget(child<QWidget>("tsOptions"));
    child<QRadioButton>("rbWin")->click();
    EXPECT_EQ(settings().TaskBufferSize, program.BufferSize);
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("tsDirectories")) << "the local page shows the folders";
}

// Document summaries exist for separate files only: checking the box leaves the zip methods.
// (No Linux file system keeps them, so the rules keep the box locked; the handler is run here.)
TEST_F(DestinationMenusTest, CopySummaryLeavesTheZipMethods)
{
    child<QRadioButton>("rbOneDir")->click();
    child<QRadioButton>("rbZip")->click();
    // The test needs a zip method to leave, so it stops here if the two clicks did not select one.
    ASSERT_EQ(settings().DestMode, int(dmOneZip));
    auto *summary = child<QCheckBox>("cbCopySummary");
    EXPECT_FALSE(summary->isEnabled());
    form.Session().SetEditStatus(esSaved);
    summary->setChecked(true); // the click a locked box never gets
    // setChecked() emits toggled() but not clicked(), and click() does nothing on a disabled box,
    // so the signal is sent by hand.
    emit summary->clicked(true);
    EXPECT_EQ(settings().DestMode, int(dmOneFolder)) << "the method checked on the separate-files tab";
    EXPECT_TRUE(child<QRadioButton>("rbSingle")->isChecked());
    EXPECT_EQ(form.Session().EditStatus(), esChanged);
}

// A suite of its own for the pictures; the base class supplies the output folder m_dir.
class DestinationMenuScreens : public kvtest::ScreenshotTest
{
};

TEST_F(DestinationMenuScreens, MenusLightAndDark)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs editorDialogs;
    TEditorIniState ini;
    for (const char *entry : {"/media/backup/daily", "/srv/backups/%date%"})
        ini.DestHistory.AddString(QString::fromLatin1(entry));
    for (const bool dark : {false, true}) {
        // The style is set before the form is built, and each pass builds a new form, so no widget
        // carries over from the light pass.
        kv::ApplyDarkStyle(dark);
        TBackupForm form(host, editorDialogs, ini);
        form.resize(900, 600);
        form.show();
        form.findChild<QComboBox *>(QStringLiteral("BuZiel"))->setEditText(QStringLiteral("/media/backup/daily"));
        // Lets pending layout and paint events run before positions are checked and the picture is
        // taken.
        QCoreApplication::processEvents();
        kvtest::expectChildrenInside(form.findChild<QWidget *>(QStringLiteral("DestPanel")));
        const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
        EXPECT_TRUE(form.grab().save(QDir(m_dir).filePath(QStringLiteral("DestinationPanel") + suffix)));
        auto *tools = form.findChild<QToolButton *>(QStringLiteral("btnDestTools"));
        for (const char *name : {"pmDest", "pmComboBox"}) {
            auto *menu = form.findChild<QMenu *>(QString::fromLatin1(name));
            // popup() returns at once, where exec() would wait for the user. It also emits
            // aboutToShow, so the picture shows the items' current enabled states.
            menu->popup(tools->mapToGlobal(tools->rect().bottomLeft()));
            QCoreApplication::processEvents();
            ASSERT_TRUE(menu->isVisible()) << name;
            EXPECT_TRUE(menu->grab().save(QDir(m_dir).filePath(QString::fromLatin1(name) + suffix)));
            // Closed before the next round, so the second menu does not open while the first is
            // still up.
            menu->hide();
        }
    }
}
