/*
 * Runs the creation of desktop shortcuts from the dialog to the written .desktop file, in a
 * temporary folder. The fixture's Dialog callback plays the user: it records what was proposed,
 * puts in the values a test has set and returns ok. Questions about replacing a file are answered
 * by the scripted service, so a test queues the answer before the call that asks. Written links
 * are read back with ReadShellLinkEx and checked by desktop-file-validate.
 */
#include "taskeditor/model/ShortcutFlow.h"

#include "foundation/run/ScriptedDialogService.h"
#include "foundation/system/WinShell.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kv;

namespace {

class ShortcutFlowTest : public ::testing::Test
{
protected:
    ShortcutFlowTest() : scope(dialogs)
    {
        QDir().mkpath(dir.filePath("Desktop"));
        QDir().mkpath(dir.filePath("tasks"));
        env.DesktopDir = dir.filePath("Desktop");
        env.TaskDir = dir.filePath("tasks");
        env.Program = QStringLiteral("/usr/bin/kelvex");
        env.Dialog = [this](TShortcutDialogData &d) {
            // Copied before the answers go in, so shown keeps the values as they were proposed.
            shown = d;
            if (!name.isNull())
                d.Name = name;
            d.Options = options;
            d.AutoNr = autoNr;
            return ok;
        };
    }
    static QString execLine(const QString &file)
    {
        for (const QString &line : QString::fromUtf8(kvtest::readFile(file)).split(u'\n'))
            if (line.startsWith(QLatin1String("Exec=")))
                return line.mid(5);
        return QString();
    }
    static void validates(const QString &file)
    {
        const kvtest::ToolResult r = kvtest::runTool(QStringLiteral("desktop-file-validate"), {file});
        EXPECT_EQ(r.exitCode, 0) << r.out.constData();
    }

    QTemporaryDir dir;
    // Has to be declared before scope: members are built in this order, and scope takes dialogs in
    // its constructor.
    ScriptedDialogService dialogs;
    DialogServiceScope scope;
    TShortcutEnv env;
    TShortcutDialogData shown;
    QString name, options = QStringLiteral("-prompt:delay");
    // -1 makes the task's path the argument; a slot number such as 2 gives "#2" instead.
    int autoNr = -1;
    bool ok = true;
};

} // namespace

TEST_F(ShortcutFlowTest, OneTaskAndOneSlot)
{
    const QString task = dir.filePath("tasks/My task.buj");
    const QString link = CreateShortcut(env, task, QStringLiteral("\"1: Daily\""));
    ASSERT_EQ(link, dir.filePath("Desktop/Kv-Bu-My task.desktop"));
    EXPECT_EQ(shown.Description, QStringLiteral("Backup: My task"));
    EXPECT_EQ(shown.Caption, QStringLiteral("Create Desktop shortcut to start backups"));
    validates(link);
    QString target, args, work, desc;
    // Starts as true so that the check below shows that ReadShellLinkEx has set it.
    bool admin = true;
    ASSERT_EQ(ReadShellLinkEx(link, target, args, work, desc, admin), 0);
    EXPECT_EQ(target, env.Program);
    EXPECT_EQ(args, QStringLiteral("\"%1\" -force -prompt:delay").arg(task));
    EXPECT_EQ(work, env.TaskDir);
    EXPECT_FALSE(admin);

    // The link from above still exists, so both calls ask first. No gives an empty result; Yes
    // returns the same path, now with the slot in place of the task's path.
    autoNr = 2;
    dialogs.answer(mrNo);
    EXPECT_TRUE(CreateShortcut(env, task, QString()).isEmpty()) << "an existing shortcut is kept after No";
    dialogs.answer(mrYes);
    ASSERT_EQ(CreateShortcut(env, task, QString()), link);
    ASSERT_EQ(ReadShellLinkEx(link, target, args, work, desc, admin), 0);
    EXPECT_EQ(args, QStringLiteral("#2 -force -prompt:delay"));
    validates(link);
}

TEST_F(ShortcutFlowTest, NamesThatLeaveTheDesktopAreRefused)
{
    for (const char *bad : {"../evil", "a/b", ".."}) {
        name = QString::fromLatin1(bad);
        EXPECT_TRUE(CreateShortcut(env, dir.filePath("tasks/t.buj"), QString()).isEmpty()) << bad;
    }
    // "../evil" would land here, one level above Desktop.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.desktop")}).isEmpty());
    EXPECT_TRUE(QDir(env.DesktopDir).entryList(QDir::Files).isEmpty());
    // With name null the proposed name applies again, so the empty result comes from the cancelled
    // dialog and not from a refused name.
    ok = false;
    name.clear();
    name = QString();
    EXPECT_TRUE(CreateShortcut(env, dir.filePath("tasks/t.buj"), QString()).isEmpty()) << "cancelled";
}

TEST_F(ShortcutFlowTest, SeveralTasksWithTheListFileFrom1024Characters)
{
    options = QStringLiteral("-prompt:quiet");
    // "\"" + task + "\" -force -prompt:quiet": task + 23 characters.
    for (const int length : {1023, 1024}) {
        // The temporary folder's own length is subtracted, so the task path has 1000 or 1001
        // characters wherever that folder lies. The test passes on the path alone and creates no
        // such file.
        const QString task = dir.filePath("tasks/") + QString(length - 23 - dir.filePath("tasks/").size() - 4, u'x')
                             + QStringLiteral(".buj");
        const QString link = CreateMultiShortcut(env, QStringLiteral("Kv-Bu-many"), QStringLiteral("Backup: many"), {task});
        ASSERT_FALSE(link.isEmpty());
        validates(link);
        QString target, args, work, desc;
        bool admin = false;
        ASSERT_EQ(ReadShellLinkEx(link, target, args, work, desc, admin), 0);
        // The list goes to the task folder, under the shortcut's name.
        const QString list = dir.filePath("tasks/Kv-Bu-many.scopt");
        if (length == 1023) {
            EXPECT_TRUE(execLine(link).contains(task)) << "1023 characters stay on the Exec line";
            EXPECT_FALSE(QFile::exists(list));
        } else {
            EXPECT_EQ(args, u'@' + list);
            EXPECT_EQ(kvtest::readFile(list), (task + QStringLiteral("\n-force\n-prompt:quiet\n")).toUtf8());
            EXPECT_TRUE(execLine(link).contains(QLatin1String(".scopt"))) << qPrintable(execLine(link));
        }
        dialogs.answer(mrYes); // replace it the next round
    }
}
