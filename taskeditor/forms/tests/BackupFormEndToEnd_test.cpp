// The editor as a user drives it, end to end: a task built and saved by clicks (the folder chooser
// scripted) is run by the real kelvex, and the window program shows the editor for a task file.
#include "taskeditor/forms/BackupForm.h"
#include "taskeditor/dialogs/AddProgramsDlg.h"
#include "taskeditor/dialogs/SelectFilesDlg.h"

#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedDialogService.h"
#include "shell/tests/KelvexTestSupport.h"
#include "taskeditor/model/SettingsRules.h"
#include "taskeditor/model/tests/EditorTestSupport.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScopeGuard>
#include <QCheckBox>
#include <QListWidget>
#include <QTabWidget>
#include <QTimer>
#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

using namespace kv;

namespace {

// Fixture for tests that need both halves of a backup: the editor form, built in this process, and
// the kelvex program, started as a process of its own by run(). The task file on disk is the only
// thing handed from one to the other, so what a test finds in the destination went through saving
// and reading that file.
class EditorEndToEnd : public kvtest::KelvexHome
{
protected:
    // The task the editor saves: source src, destination dest, one folder without full path.
    QString saveTaskByClicks()
    {
        // TaskDir is changed before the form is created, so the editor meets the test's own folder
        // from its first access on.
        ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.TaskDir = path("tasks/"); });
        QDir().mkpath(path("tasks"));
        kvtest::writeFile(path("src/a.txt"), "first\n");
        // The names cover a nested folder and a file name with blanks, which the copy must bring
        // over unchanged.
        kvtest::writeFile(path("src/sub/b.txt"), QByteArray(70000, 'b'));
        kvtest::writeFile(path("src/sub/deeper/c with blank.txt"), "third\n");
        // The order of these locals matters. They are destroyed in reverse, so the form goes
        // first, while the host, the dialogs and the ini state given to it still exist, and the
        // scope ends before the service it was built from.
        ScriptedDialogService dialogs;
        DialogServiceScope scope(dialogs);
        TStandInEditorHost host;
        kvtest::ScriptedEditorDialogs editorDialogs;
        TEditorIniState ini;
        TBackupForm form(host, editorDialogs, ini);
        form.show();
        EntryAnswer folder;
        folder.Result = mrOk;
        folder.Text = path("src");
        // The answer is queued before the click, because the click itself opens the chooser and
        // takes the answer before click() returns.
        dialogs.answerEntry(folder);
        form.findChild<QPushButton *>(QStringLiteral("btFolder"))->click();
        form.findChild<QComboBox *>(QStringLiteral("BuZiel"))->setEditText(path("dest"));
        form.findChild<QRadioButton *>(QStringLiteral("rbOneDir"))->click();
        EntryAnswer file;
        file.Result = mrOk;
        file.Text = path("tasks/e2e.buj");
        dialogs.answerEntry(file);
        form.findChild<QToolButton *>(QStringLiteral("sbSaveTask"))->click();
        // Two answers were queued, one for the folder and one for the file name. A count of 0
        // shows that both dialogs were really opened.
        EXPECT_EQ(dialogs.unansweredCount(), 0);
        EXPECT_EQ(form.Session().EditStatus(), esSaved);
        // The path is returned even if an expectation above failed: ASSERT macros cannot be used
        // in a function with a return value. That is why the callers assert that the file exists.
        return file.Text;
    }
};

// The order is part of the contract. The values 0 to 3 index the suffix table in the test below
// and the name table in methodRunName, so a new or moved entry needs both tables changed.
enum class Processing { Plain, Gzip, Zip, Aes };

// One combination to test. The method is the number the task file keeps as DestMode.
struct MethodRun {
    int method;
    Processing processing;
};

// The same text is typed into the password dialog of the editor and handed to 7zz afterwards, so
// an archive opens only if the password survived the way through the task file and the run.
const QString archivePwd = QStringLiteral("Pw-for-the-test-1");

// The parameter comes in through WithParamInterface and not TestWithParam, since the base already
// is a gtest fixture and TestWithParam would bring in ::testing::Test a second time.
class EditorMethodsEndToEnd : public EditorEndToEnd, public ::testing::WithParamInterface<MethodRun>
{
protected:
    // The lookup needs both the object name and the widget class to match. A miss is reported with
    // the name before the null pointer goes back to the caller.
    template <class T> T *child(QWidget &form, const char *name)
    {
        T *w = form.findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    // The editor sets the method and the processing by clicks and saves the task.
    QString saveTask(const MethodRun &run)
    {
        ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.TaskDir = path("tasks/"); });
        kvtest::writeFile(path("src/a.txt"), "first\n");
        kvtest::writeFile(path("src/sub/b.txt"), QByteArray(70000, 'b'));
        ScriptedDialogService dialogs;
        DialogServiceScope scope(dialogs);
        TStandInEditorHost host;
        kvtest::ScriptedEditorDialogs editorDialogs;
        TEditorIniState ini;
        TBackupForm form(host, editorDialogs, ini);
        form.show();
        EntryAnswer folder;
        folder.Result = mrOk;
        folder.Text = path("src");
        dialogs.answerEntry(folder);
        child<QPushButton>(form, "btFolder")->click();
        child<QComboBox>(form, "BuZiel")->setEditText(path("dest"));
        // Two clicks choose the layout: first the family, zip archives or separate files, then the
        // method itself, whose button name MethodButtonName derives from the number.
        child<QRadioButton>(form, IsZipDestMode(run.method) ? "rbZip" : "rbSingle")->click();
        child<QRadioButton>(form, MethodButtonName(run.method))->click();
        auto *compress = child<QCheckBox>(form, "cbCompress");
        const bool sep = !IsZipDestMode(run.method);
        // A click toggles the box, so it is clicked only if its state differs from the wanted one.
        // The state is read after the method was chosen, so a change made by that choice is taken
        // into account.
        if (compress->isChecked() != (run.processing != Processing::Plain))
            compress->click();
        // With separate files cbCompress alone means gzip, and cbZipCompress turns that into one
        // zip per file. A zip method needs no second box, as its output is an archive anyway.
        if (sep && (run.processing == Processing::Zip || run.processing == Processing::Aes))
            child<QCheckBox>(form, "cbZipCompress")->click();
        // Encryption comes on top of the compression set above. The password answer is queued just
        // before cbFixPwd is clicked, because that click asks for it.
        if (run.processing == Processing::Aes) {
            child<QCheckBox>(form, "cbEncrypt")->click();
            child<QRadioButton>(form, "rbEnc256")->click();
            EntryAnswer pwd;
            pwd.Result = mrOk;
            pwd.Password = archivePwd;
            dialogs.answerEntry(pwd);
            child<QCheckBox>(form, "cbFixPwd")->click();
        }
        EntryAnswer file;
        file.Result = mrOk;
        file.Text = path("tasks/methods.buj");
        dialogs.answerEntry(file);
        child<QToolButton>(form, "sbSaveTask")->click();
        // Without encryption two answers must be used up, with it three: folder, password and file
        // name. A password dialog that did not open would leave one over.
        EXPECT_EQ(dialogs.unansweredCount(), 0);
        EXPECT_EQ(form.Session().EditStatus(), esSaved);
        return file.Text;
    }
    // Collects the files below the destination, hidden ones included, with the path given to the
    // iterator in front. QDirIterator promises no order, so callers search the list and do not
    // index it. A missing destination gives an empty list.
    QStringList destFiles()
    {
        QStringList files;
        QDirIterator it(path("dest"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        return files;
    }
    // Reads a value of the Global section with Python's configparser, so the check does not lean
    // on the ini code that wrote the file. Setting optionxform keeps the case of the keys, and
    // without interpolation a percent sign stays as it is. A missing key or a failed script gives
    // an empty text, which differs from the numbers the test expects.
    QString iniValue(const QString &task, const char *key)
    {
        const kvtest::ToolResult r = kvtest::runTool(
            kvtest::python3(),
            {"-c",
             "import configparser,sys\n"
             "c=configparser.ConfigParser(strict=False,interpolation=None)\n"
             "c.optionxform=str\n"
             "c.read(sys.argv[1],encoding='utf-16')\n"
             "print(c['Global'].get(sys.argv[2],''))",
             task, QString::fromLatin1(key)});
        return QString::fromUtf8(r.out).trimmed();
    }
};

} // namespace

// Checks the choice twice: first as the task file stores it, then as the run carries it out. A
// failure in the first part points to the editor, one in the second to the run.
TEST_P(EditorMethodsEndToEnd, TheEditorsChoiceIsWhatTheRunWrites)
{
    const MethodRun choice = GetParam();
    const QString task = saveTask(choice);
    ASSERT_TRUE(QFileInfo::exists(task));
    EXPECT_EQ(iniValue(task, "DestMode"), QString::number(choice.method));
    const bool aes = choice.processing == Processing::Aes;
    // Only the Aes combinations touch the encryption boxes. With rbEnc256 clicked the file holds
    // 3, otherwise 0.
    EXPECT_EQ(iniValue(task, "Encrypt"), aes ? QStringLiteral("3") : QStringLiteral("0"));
    EXPECT_FALSE(kvtest::readFile(task).contains(archivePwd.toUtf8())) << "the password is stored encoded";
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
    // The run asks nothing, so its error output and its log are the places that tell why it
    // failed, and both go into the message.
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
    const QStringList files = destFiles();
    ASSERT_FALSE(files.isEmpty());
    const QString pwdArg = QStringLiteral("-p") + (aes ? archivePwd : QString());
    // A zip method may write more than one archive. Each one must pass the integrity test of 7zz,
    // while b.txt has to turn up in the listings taken together, whichever archive holds it. The
    // return keeps these methods away from the checks for separate files.
    if (IsZipDestMode(choice.method)) {
        QString listing;
        for (const QString &f : files) {
            if (!f.endsWith(QLatin1String(".zip")))
                continue;
            const kvtest::ToolResult t = kvtest::runTool(QStringLiteral("7zz"), {"t", pwdArg, f});
            EXPECT_EQ(t.exitCode, 0) << qPrintable(f) << t.out.constData();
            listing += QString::fromUtf8(kvtest::runTool(QStringLiteral("7zz"), {"l", pwdArg, f}).out);
        }
        EXPECT_TRUE(listing.contains(QLatin1String("b.txt"))) << qPrintable(files.join(u'\n'));
        return;
    }
    // Indexed by Processing. Encrypted files are zips too, so the last two suffixes are equal:
    // Gzip gives "sub/b.txt.gz", Zip and Aes both give "sub/b.txt.zip".
    const char *suffix[] = {"", ".gz", ".zip", ".zip"};
    const QString name = QStringLiteral("sub/b.txt") + QLatin1String(suffix[int(choice.processing)]);
    QString expected; // where each separate-files layout puts the folder's file
    // path("src") begins with a slash, so the full source path is simply appended to the
    // destination. With /t as the test folder the file is expected at /t/dest/t/src/sub/b.txt.
    if (choice.method == dmFullPath)
        expected = path("dest") + path("src") + u'/' + name;
    else if (choice.method == dmOneFolder)
        expected = path("dest/") + name;
    else if (choice.method == dmSepRootDirs)
        expected = path("dest/src/") + name;
    // For the separate-files methods not named above expected stays empty. Then any file ending in
    // "/src/sub/b.txt" plus the suffix counts, whatever folder the run put in front of it.
    const auto found = std::find_if(files.begin(), files.end(), [&](const QString &f) {
        return expected.isEmpty() ? f.endsWith(QStringLiteral("/src/") + name) : f == expected;
    });
    ASSERT_NE(found, files.end()) << qPrintable(name + u'\n' + files.join(u'\n'));
    // Compressed output is judged by the tool for its format, which reads the file through and
    // checks it. A plain copy is compared by its size, the 70000 bytes written by saveTask.
    if (choice.processing == Processing::Gzip)
        EXPECT_EQ(kvtest::runTool(QStringLiteral("gzip"), {"-t", *found}).exitCode, 0);
    else if (choice.processing != Processing::Plain)
        EXPECT_EQ(kvtest::runTool(QStringLiteral("7zz"), {"t", pwdArg, *found}).exitCode, 0);
    else
        EXPECT_EQ(QFileInfo(*found).size(), 70000);
}

// Builds the combinations for the methods 0 to 7. A separate-files method gets four runs, a zip
// method three, since gzip works on single files and has no meaning for an archive layout.
std::vector<MethodRun> methodRuns()
{
    std::vector<MethodRun> runs;
    for (int method = 0; method < 8; ++method)
        for (const Processing p : {Processing::Plain, Processing::Gzip, Processing::Zip, Processing::Aes})
            if (!IsZipDestMode(method) || p != Processing::Gzip)
                runs.push_back({method, p});
    return runs;
}

// gtest wants unique test names without blanks or punctuation. Method 2 with Gzip becomes
// "Method2Gzip".
std::string methodRunName(const ::testing::TestParamInfo<MethodRun> &info)
{
    static const char *const names[] = {"Plain", "Gzip", "Zip", "Aes"};
    return "Method" + std::to_string(info.param.method) + names[int(info.param.processing)];
}

// gtest calls methodRuns() while it registers the tests, before a fixture exists, so the function
// must do without any fixture state.
INSTANTIATE_TEST_SUITE_P(EightMethods, EditorMethodsEndToEnd, ::testing::ValuesIn(methodRuns()), methodRunName);

TEST_F(EditorEndToEnd, TheSavedTaskRunsUnattendedAndCopiesTheSource)
{
    const QString task = saveTaskByClicks();
    ASSERT_TRUE(QFileInfo::exists(task));
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
    // diff -r reports files missing on either side as well as differing contents, so the copy must
    // be complete and must add nothing.
    const kvtest::ToolResult diff = kvtest::runTool(QStringLiteral("diff"), {"-r", path("src"), path("dest")});
    EXPECT_EQ(diff.exitCode, 0) << diff.out.constData() << diff.err.constData();
    EXPECT_TRUE(diff.out.isEmpty());
}

// Starts the program on a virtual X display and looks for the editor's title among the windows
// there. The title is read from the X server by xwininfo, so the window must really have been
// created.
TEST_F(EditorEndToEnd, TheWindowProgramShowsTheEditorForATaskFile)
{
    // Checked before anything is built, as a machine without these tools can only skip the test.
    if (!kvtest::havePeer(QStringLiteral("Xvfb")) || !kvtest::havePeer(QStringLiteral("xwininfo")))
        GTEST_SKIP() << "Xvfb or xwininfo is missing";
    const QString task = saveTaskByClicks();
    QProcess xvfb;
    // With -displayfd the server picks a free display number and writes it to the given
    // descriptor, here standard output. Tests running side by side therefore do not fight over a
    // fixed number.
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    ASSERT_TRUE(xvfb.waitForStarted(10000));
    QByteArray display;
    // The number may arrive in pieces, so output is collected until the line end. If nothing more
    // comes within the time limit the loop ends, and an empty result is caught by the assertion.
    while (!display.contains('\n') && xvfb.waitForReadyRead(20000))
        display += xvfb.readAllStandardOutput();
    ASSERT_FALSE(display.trimmed().isEmpty());
    QProcessEnvironment env = m_env;
    // An output of "7" and a line end becomes the display ":7". The same environment serves kelvex
    // and xwininfo, so both talk to this server.
    env.insert(QStringLiteral("DISPLAY"), u':' + QString::fromLatin1(display.trimmed()));
    QProcess kelvex;
    kelvex.setProcessEnvironment(env);
    kelvex.start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + QStringList{"-edit", task});
    ASSERT_TRUE(kelvex.waitForStarted(10000));
    QByteArray tree;
    // Each round asks for the window tree anew. The wait also ends when kelvex has exited, so a
    // crash at the start does not cost the whole minute. For that reason a true result does not
    // yet prove the window, and the title is checked again at the end.
    const bool shown = kvtest::waitUntil(
        [&] {
            QProcess info;
            info.setProcessEnvironment(env);
            info.start(QStringLiteral("xwininfo"), {"-root", "-tree"});
            info.waitForFinished(10000);
            tree = info.readAllStandardOutput();
            return tree.contains("Configure backup task") || kelvex.state() == QProcess::NotRunning;
        },
        60000);
    // The state is noted before the kill, since afterwards it would say nothing about the program.
    const bool running = kelvex.state() == QProcess::Running;
    kelvex.kill();
    kelvex.waitForFinished(10000);
    const QByteArray err = kelvex.readAllStandardError() + kelvex.readAllStandardOutput();
    // Both processes are ended before the results are asserted, because ASSERT_TRUE leaves the
    // test at once.
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    ASSERT_TRUE(shown) << "running " << running << "\n" << err.constData() << tree.constData();
    EXPECT_TRUE(tree.contains("Kelvex - Configure backup task")) << tree.constData() << err.constData();
}

// Files picked by name in "Files to be backed up" are what the unattended run copies, even names
// that read as wildcards or as two names.
TEST_F(EditorEndToEnd, PickedFilesWithWildcardsAndBarsAreExactlyWhatTheRunCopies)
{
    ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.TaskDir = path("tasks/"); });
    // Apart from the two wanted names these are decoys. "x*y" read as a wildcard would take xay,
    // without regard to case also X*Y, and "p|q" read as two names would take p and q.
    for (const char *name : {"x*y", "p|q", "xay", "X*Y", "p", "q", "x*y.txt"})
        kvtest::writeFile(path("src/") + QLatin1String(name), name);
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs editorDialogs;
    TEditorIniState ini;
    TBackupForm form(host, editorDialogs, ini);
    form.show();
    EntryAnswer added;
    added.Result = mrOk;
    // One file is added first so that the task gets an entry of picked files. It is removed again
    // in the dialog, and its absence from the copies shows that the removal took effect.
    added.List = {path("src/p")};
    added.Text = added.List.first();
    dialogs.answerEntry(added);
    form.findChild<QPushButton *>(QStringLiteral("btAddFile"))->click();
    ASSERT_EQ(form.Session().Task().SourceDirs.size(), 1u);
    form.findChild<QComboBox *>(QStringLiteral("BuZiel"))->setEditText(path("dest"));
    form.findChild<QRadioButton *>(QStringLiteral("rbOneDir"))->click();
    auto *tabs = form.findChild<QTabWidget *>(QStringLiteral("pcMain"));
    tabs->setCurrentWidget(form.findChild<QWidget *>(QStringLiteral("tsFiles")));
    auto *filterBtn = form.findChild<QPushButton *>(QStringLiteral("FilterBtn"));
    // The caption shows that the button now belongs to picked files, and its click is expected to
    // open the dialog the timer waits for.
    ASSERT_EQ(filterBtn->text(), QStringLiteral("Files"));
    // An ASSERT inside the lambda leaves only the lambda, so this flag tells the test whether the
    // dialog was worked through to the end.
    bool picked = false;
    // The dialog is modal: it is answered by clicks once it shows.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(kvtest::waitUntil([] { return qobject_cast<TSelectFilesDialog *>(QApplication::activeModalWidget()); }));
        auto *dialog = qobject_cast<TSelectFilesDialog *>(QApplication::activeModalWidget());
        dialog->lbFiles->selectAll();
        dialog->RemBtn->click();
        // AddBtn takes over what is selected, so the selection starts empty and holds just the two
        // names chosen next.
        dialog->FileListBox->clearSelection();
        // The names are compared exactly and with their case, so searching for "x*y" selects
        // neither xay nor X*Y.
        for (const QString &name : {QStringLiteral("x*y"), QStringLiteral("p|q")})
            dialog->FileListBox->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive).first()->setSelected(true);
        dialog->AddBtn->click();
        dialog->OkBtn->click();
        picked = true;
    });
    // click() returns when the modal dialog is closed. The timer fires inside the dialog's event
    // loop, while the variables it refers to are still alive.
    filterBtn->click();
    ASSERT_TRUE(picked);
    EntryAnswer file;
    file.Result = mrOk;
    file.Text = path("tasks/picked.buj");
    dialogs.answerEntry(file);
    form.findChild<QToolButton *>(QStringLiteral("sbSaveTask"))->click();
    ASSERT_EQ(form.Session().EditStatus(), esSaved);
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", file.Text});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
    QStringList copied;
    QDirIterator it(path("dest"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        copied << QFileInfo(it.next()).fileName();
    copied.sort();
    // Sorting removes the dependence on the order of the directory listing. The whole list is
    // compared, so one extra or doubled file fails as well.
    EXPECT_EQ(copied, (QStringList{"p|q", "x*y"}));
}

// The types chosen "not to be compressed" are stored in the zip uncompressed by a real run, the
// others deflated.
TEST_F(EditorEndToEnd, TypesNotToBeCompressedAreStoredInTheZipWithoutCompression)
{
    ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.TaskDir = path("tasks/"); });
    QDir().mkpath(path("tasks"));
    // Runs of one repeated byte shrink very well. If an entry is stored all the same, poor
    // compressibility is not the cause.
    kvtest::writeFile(path("src/photo.JPG"), QByteArray(20000, 'j'));
    kvtest::writeFile(path("src/notes.txt"), QByteArray(20000, 'n'));
    kvtest::writeFile(path("src/sub/README"), QByteArray(20000, 'r'));
    kvtest::writeFile(path("src/sub/data.bin"), QByteArray(20000, 'b'));
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TStandInEditorHost host;
    kvtest::ScriptedEditorDialogs editorDialogs;
    TEditorIniState ini;
    TBackupForm form(host, editorDialogs, ini);
    form.show();
    EntryAnswer folder;
    folder.Result = mrOk;
    folder.Text = path("src");
    dialogs.answerEntry(folder);
    form.findChild<QPushButton *>(QStringLiteral("btFolder"))->click();
    form.findChild<QComboBox *>(QStringLiteral("BuZiel"))->setEditText(path("dest"));
    form.findChild<QRadioButton *>(QStringLiteral("rbZip"))->click();
    form.findChild<QRadioButton *>(QString::fromLatin1(MethodButtonName(dmOneZip)))->click();
    auto *compress = form.findChild<QCheckBox *>(QStringLiteral("cbCompress"));
    if (!compress->isChecked())
        compress->click();
    // The list as edited: an upper-case type, a dotted one, and an empty entry for no extension.
    EntryAnswer types;
    types.Result = mrOk;
    types.List = {QStringLiteral("JPG"), QStringLiteral(".bin"), QString()};
    dialogs.answerEntry(types);
    form.findChild<QToolButton *>(QStringLiteral("TypBtn"))->click();
    ASSERT_FALSE(dialogs.calls().isEmpty());
    EXPECT_EQ(dialogs.calls().back().entry.Title, QStringLiteral("File types not to be compressed"));
    const QLineEdit *noComp = form.findChild<QLineEdit *>(QStringLiteral("NoCompList"));
    // JPG is put in lower case, .bin loses its dot, and the empty entry is shown as "<ohne>".
    EXPECT_EQ(noComp->text(), QStringLiteral("jpg bin <ohne>"));
    // A long list shows from its start, and whole in its tooltip.
    EXPECT_EQ(noComp->cursorPosition(), 0);
    EXPECT_EQ(noComp->toolTip(), noComp->text());
    EntryAnswer file;
    file.Result = mrOk;
    file.Text = path("tasks/nocomp.buj");
    dialogs.answerEntry(file);
    form.findChild<QToolButton *>(QStringLiteral("sbSaveTask"))->click();
    ASSERT_EQ(dialogs.unansweredCount(), 0);
    ASSERT_EQ(form.Session().EditStatus(), esSaved);
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", file.Text});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
    QStringList zips;
    QDirIterator it(path("dest"), {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        zips << it.next();
    ASSERT_EQ(zips.size(), 1);
    // zipfile gives the method of each entry as a number, 0 for stored and 8 for deflated. Folder
    // entries end in a slash, so their last part is empty and they are filtered out. Upper-case
    // letters sort first, hence README leads the list.
    const kvtest::ToolResult methods = kvtest::runTool(
        kvtest::python3(),
        {"-c",
         "import zipfile,sys\n"
         "entries = [(i.filename.rsplit('/',1)[-1], i.compress_type) for i in zipfile.ZipFile(sys.argv[1]).infolist()]\n"
         "for name, method in sorted(e for e in entries if e[0]):\n"
         "    print(name, method)",
         zips.first()});
    ASSERT_EQ(methods.exitCode, 0) << methods.err.constData();
    // README is stored through the empty entry and photo.JPG although the list holds jpg in lower
    // case. Only notes.txt matches no entry and is deflated.
    EXPECT_EQ(QString::fromUtf8(methods.out).trimmed().split(u'\n'),
              (QStringList{"README 0", "data.bin 0", "notes.txt 8", "photo.JPG 0"}));
}

namespace {

// A script that leaves "<its own name>.out" behind when it runs.
QString markingScript(const QString &AFile)
{
    // $0 is the path the script was started with, so the marker lies beside the script: post.sh
    // leaves post.sh.out. The quotes keep a path with blanks in one piece.
    kvtest::writeFile(AFile, "#!/bin/sh\n: > \"$0.out\"\n");
    QFile::setPermissions(AFile, QFile::permissions(AFile) | QFile::ExeOwner);
    return AFile;
}

// The outcome a run leaves in the task file. The defaults of -1 stand for a missing number, and
// the comparison covers the three fields together.
struct RunRecord {
    QString lastBackup;
    int lastResult = -1;
    int backupCount = -1;
    bool operator==(const RunRecord &) const = default;
};

// Opens the file anew on each call, so it sees what another process has written in the meantime.
RunRecord runRecordOf(const QString &ATask)
{
    const TMemIniFile ini(ATask);
    return {ini.ReadString("Global", "LastBackup", QString()), ini.ReadInteger("Global", "LastResult", -1),
            ini.ReadInteger("Global", "BackupCount", -1)};
}

} // namespace

// An editor holds the task while runs record their outcome in its file; "Save" after a program
// was set in the programs dialog keeps what the runs recorded (time, result, counter) as the file
// holds it, and the saved program runs: one picked from the history with "#" and a non-ASCII
// letter in its name, and one in a folder "日本" saved with "Encrypt command lines in saved task".
TEST_F(EditorEndToEnd, ASavedProgramRunsAndTheSaveKeepsWhatTheRunsRecorded)
{
    const QString task = saveTaskByClicks();
    const QString fromHistory = markingScript(path("scripts/post#1 \u00fc.sh"));
    const QString encrypted = markingScript(path("scripts/\u65e5\u672c/post.sh"));
    // IniName is a global, so it is put back by a guard that also works when an ASSERT leaves the
    // test early.
    const QString savedIni = IniName;
    IniName = path("config/Kelvex.ini");
    const auto restoreIni = qScopeGuard([savedIni] { IniName = savedIni; });
    // The script is the single entry of the list for programs run afterwards, which makes it item
    // 0 of edPostCmdList.
    WriteCommandHistories(IniName, {}, {fromHistory});

    struct Row {
        const char *name;
        QString script;
        bool encrypt;
        std::function<void(TAddProgramsDialog *)> choose;
    };
    // QComboBox sends activated for a user's choice, not for setCurrentIndex, so the signal is
    // emitted by hand to stand for picking the entry.
    const std::vector<Row> rows = {
        {"picked from the history", fromHistory, false,
         [](TAddProgramsDialog *d) { emit d->findChild<QComboBox *>(QStringLiteral("edPostCmdList"))->activated(0); }},
        {"encrypted", encrypted, true,
         [encrypted](TAddProgramsDialog *d) {
             // Programs[1] is the program run after the backup, which the file keeps as
             // PostCommand.
             d->Programs[1].Command->setText(encrypted);
             d->cbEncrypt->setChecked(true);
         }},
    };
    ASSERT_EQ(run(iniArgs() + QStringList{"-force", "-prompt:quiet", task}).exitCode, 0) << qPrintable(text(defaultLog()));
    // Both rows work on the same task file, so the second one loads a task that already carries
    // the program saved by the first.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedDialogService dialogs;
        DialogServiceScope scope(dialogs);
        TStandInEditorHost host;
        kvtest::ScriptedEditorDialogs editorDialogs;
        TEditorIniState ini;
        TBackupForm form(host, editorDialogs, ini);
        form.show();
        ASSERT_TRUE(form.Session().LoadTask(task));
        // A run while the editor holds the task: the file's counter moves past the editor's.
        ASSERT_EQ(run(iniArgs() + QStringList{"-force", "-prompt:quiet", task}).exitCode, 0) << qPrintable(text(defaultLog()));
        // If the editor loaded the counter as n, the file now holds n + 1. Writing back the
        // editor's own value would return it to n.
        const RunRecord recorded = runRecordOf(task);
        ASSERT_FALSE(recorded.lastBackup.isEmpty());
        ASSERT_EQ(recorded.lastResult, int(brOK));

        // The handler is set up before ExtBtn is clicked, because the dialog is modal and has to
        // be answered while that click is still being handled.
        kv::test::whenShown<TAddProgramsDialog>([&row](TAddProgramsDialog *d) {
            row.choose(d);
            d->Programs[1].Active->setChecked(true);
            d->findChild<QPushButton *>(QStringLiteral("OKBtn"))->click();
        });
        form.findChild<QAbstractButton *>(QStringLiteral("ExtBtn"))->click();
        form.findChild<QToolButton *>(QStringLiteral("sbSaveTask"))->click();
        ASSERT_EQ(form.Session().EditStatus(), esSaved);
        EXPECT_EQ(runRecordOf(task), recorded) << "the save dropped or rewrote what the runs recorded";
        // The default of -1 matches neither expected value, so a missing key fails in both rows.
        EXPECT_EQ(TMemIniFile(task).ReadInteger("Global", "EncryptCommands", -1), row.encrypt ? 1 : 0);
        // Both script names contain "post", so a command kept in clear text would be found by this
        // search.
        if (row.encrypt)
            EXPECT_FALSE(TMemIniFile(task).ReadString("Global", "PostCommand", QString()).contains(QStringLiteral("post")))
                << "an encrypted command is not readable in the file";

        // A marker left by an earlier run would let the check pass without the program running, so
        // it is removed first.
        QFile::remove(row.script + ".out");
        const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
        EXPECT_TRUE(QFileInfo::exists(row.script + ".out")) << qPrintable(text(defaultLog()));
        // The next run counts on from the value that survived the save, one higher than before.
        EXPECT_EQ(runRecordOf(task).backupCount, recorded.backupCount + 1);
    }
}
