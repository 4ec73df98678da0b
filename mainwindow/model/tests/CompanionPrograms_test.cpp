// Starting the companion programs (own folder only, options as separate arguments, a stand-in
// script that records them), the restore program's options, and deleting task files with the
// slot rule and the lists told only of files really deleted.
#include "mainwindow/model/CompanionPrograms.h"
#include "mainwindow/model/TaskFileDeletion.h"

#include "foundation/ini/IniFileUtils.h"
#include "mainwindow/autobackup/AutoTask.h"
#include "mainwindow/autobackup/AutoTaskList.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kv;

namespace {

// Puts all keys in the one section these tests need, Global. The ASSERT leaves only this helper
// when closing fails, so the calling test records the failure and runs on with whatever file is
// there.
void writeTask(const QString &AFile, const QList<std::pair<const char *, QString>> &AKeys)
{
    auto ini = TUnicodeIniFile::CreateForWrite(AFile);
    for (const auto &[key, value] : AKeys)
        ini->WriteString(QStringLiteral("Global"), QLatin1String(key), value);
    ASSERT_FALSE(ini->Close().failed());
}

// The file's bytes; empty while it is not there (the program has not written it yet).
QByteArray peek(const QString &AFile)
{
    QFile file(AFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(CompanionPrograms, AStandInScriptBesideTheProgramReceivesEachOptionAsOneArgument)
{
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("args"));
    const QString script = dir.filePath(QStringLiteral("kvrestore"));
    // The quoted "$@" passes each argument on whole, and the brackets make an empty argument
    // visible as []. Without them the empty zip name would leave no trace in the record. Only %1
    // is a placeholder for arg(), the %s goes through to printf.
    kvtest::writeFile(script, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '%1'\n")
                                  .arg(record)
                                  .toUtf8());
    // The script needs the execute bit before it can be started as a program.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QString task = dir.filePath(QStringLiteral("zip.buj"));
    // Both values carry a placeholder. The path is cut back to the folder before the first one, so
    // /media/back up/%date%/x becomes /media/back up/, and a zip name with a placeholder becomes
    // an empty argument. The space in the path shows that an option is not split.
    writeTask(task, {{"Destination", QStringLiteral("/media/back up/%date%/x")},
                     {"DestMode", QStringLiteral("4")},
                     {"ZipName", QStringLiteral("KV-Zip-%date%")}});
    const QStringList options = RestoreZipOptions(task);
    EXPECT_EQ(options, QStringList({QStringLiteral("-zip"), QString(), QStringLiteral("-path:/media/back up/")}));

    QString error;
    ASSERT_TRUE(StartProgram(QLatin1String(ProgRestore), options, dir.path(), {}, error)) << error.toStdString();
    // The script runs as a process of its own, and the shell creates the record before the loop
    // has filled it. Waiting for the last bytes, not for the file to exist, keeps the comparison
    // below from reading half a record.
    ASSERT_TRUE(kvtest::waitUntil([&] { return peek(record).endsWith("up/]"); }));
    EXPECT_EQ(kvtest::readFile(record), QByteArray("[-zip][][-path:/media/back up/]"));

    // Only the program's own folder: a program of that name in the current folder is not used.
    QTemporaryDir empty;
    QDir::setCurrent(dir.path());
    EXPECT_FALSE(StartProgram(QLatin1String(ProgPlaner), {}, empty.path(), {}, error));
    EXPECT_EQ(error, QStringLiteral("Program \"kvplaner\" not found!"));
    // The telling check: the current folder does hold an executable kvrestore, so a lookup there
    // would succeed, while kvplaner exists in neither folder.
    EXPECT_FALSE(StartProgram(QLatin1String(ProgRestore), {}, empty.path(), {}, error));
}

TEST(CompanionPrograms, RestoreOptionsByMethod)
{
    QTemporaryDir dir;
    // A missing extension is added and one in capitals is accepted, so "Weekly" gives Weekly.zip
    // and "Weekly.ZIP" stays as it is. A placeholder or another method gives an empty name.
    struct Case {
        const char *mode, *zipName;
        QString name;
    } cases[] = {
        {"4", "Weekly", QStringLiteral("Weekly.zip")},
        {"5", "Weekly.ZIP", QStringLiteral("Weekly.ZIP")},
        {"4", "KV-%date%", QString()},
        {"1", "Weekly", QString()},  // not a zip method
    };
    for (const Case &c : cases) {
        const QString task = dir.filePath(QStringLiteral("t.buj"));
        writeTask(task, {{"Destination", QStringLiteral("/srv/backup")},
                         {"DestMode", QLatin1String(c.mode)},
                         {"ZipName", QLatin1String(c.zipName)}});
        // The name keeps its place as the second argument even when empty, so the path option is
        // the third in every row. A destination without a placeholder is passed uncut, with no
        // slash added.
        EXPECT_EQ(RestoreZipOptions(task), QStringList({QStringLiteral("-zip"), c.name, QStringLiteral("-path:/srv/backup")}))
            << c.mode << " " << c.zipName;
    }
    // The path is cut before %user% as in the zip options. With the flag set there are no options
    // at all, though the path has no placeholder.
    EXPECT_EQ(RestoreFilesOptions(QStringLiteral("/srv/%user%/b"), false), QStringList{QStringLiteral("-path:/srv/")});
    EXPECT_TRUE(RestoreFilesOptions(QStringLiteral("/srv/b"), true).isEmpty());
}

TEST(TaskFileDeletion, ASlotsTaskIsRefusedWhileAnotherChosenFileGoes)
{
    QTemporaryDir dir;
    const QString taskDir = dir.path();
    std::vector<std::unique_ptr<AutoTaskSlot>> slotObjects;
    slotObjects.push_back(std::make_unique<TAutoTask>(QStringLiteral("Nightly")));
    // The slot stores a bare file name in other letters than the file chosen below. NIGHTLY.buj is
    // therefore found only if the name is resolved against the task folder and compared without
    // regard to case.
    static_cast<TAutoTask *>(slotObjects.back().get())->SetTaskPath(QStringLiteral("Nightly.buj"));
    const TAutoTaskList list(slotObjects);

    QStringList files;
    // The checks below use these positions: 0 is the slot's task, 1 a backup task, 2 the restore
    // task that counts as open, 3 a file of no task type and 4 the one that cannot be deleted.
    for (const char *name : {"NIGHTLY.buj", "Other.buj", "Copy.rsj", "notes.txt", "locked/x.vfj"}) {
        files << dir.filePath(QLatin1String(name));
        if (QLatin1String(name) != QLatin1String("locked/x.vfj"))
            kvtest::writeFile(files.back(), "x");
    }
    QDir().mkpath(dir.filePath(QStringLiteral("locked")));
    kvtest::writeFile(files.last(), "x");
    // On POSIX systems, deleting a file needs write permission on its folder, not on the file. The
    // permission is taken away only after the file has been written, since creating it needs the
    // same right.
    QFile::setPermissions(dir.filePath(QStringLiteral("locked")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    const bool root = geteuid() == 0;  // root deletes from a read-only folder all the same
    if (root)
        files.removeLast();
    const TTaskFileSelection selection = SplitScheduledTasks(files, list, taskDir);
    EXPECT_EQ(selection.Scheduled, QStringList{files[0]});
    // Five files less the slot's one leave 4; as root the locked file is already out of the list,
    // which leaves 3.
    EXPECT_EQ(selection.Deletable.size(), root ? 3 : 4);
    EXPECT_TRUE(ScheduledTasksText(selection.Scheduled).endsWith(files[0]));

    QStringList questions, errors;
    QList<std::pair<QString, TTaskListOf>> forgotten;
    TTaskFileDeletion handlers;
    // Saying no to notes.txt must keep that file without stopping the run, because the locked file
    // after it is still asked about.
    handlers.Ask = [&](const QString &AQuestion) {
        questions << AQuestion;
        return !AQuestion.contains(QStringLiteral("notes"));
    };
    // An open task only gets a different question; once agreed to, it is deleted like the others.
    handlers.IsCurrent = [&](const QString &AFile) { return AFile == files[2]; };
    handlers.Forget = [&](const QString &AFile, TTaskListOf AList) { forgotten.append({AFile, AList}); };
    handlers.Error = [&](const QString &AText) { errors << AText; };
    const QStringList deleted = DeleteTaskFiles(selection.Deletable, handlers);
    // The folder gets its write permission back, or the temporary folder could not be removed with
    // its content at the end.
    QFile::setPermissions(dir.filePath(QStringLiteral("locked")), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                       | QFileDevice::ExeOwner);

    EXPECT_EQ(deleted, QStringList({files[1], files[2]}));
    EXPECT_TRUE(QFile::exists(files[0]));
    EXPECT_TRUE(QFile::exists(files[3]));
    ASSERT_EQ(questions.size(), root ? 3 : 4);
    EXPECT_EQ(questions[0], "Delete Backup task\r\n\"" + files[1] + "\"?");
    EXPECT_EQ(questions[1], "Delete currently opened Restore task:\r\n\"" + files[2] + "\"?");
    EXPECT_EQ(questions[2], "Delete File\r\n\"" + files[3] + "\"?");
    // Forget is called for the two deleted files only, not for the refused one or the failed one.
    // The .rsj extension selects the Restore list.
    EXPECT_EQ(forgotten.size(), 2);
    EXPECT_EQ(forgotten[1].second, TTaskListOf::Restore);
    // The locked file was agreed to, so its failure must show up as one error text, with the file
    // still there and absent from the deleted list.
    if (!root) {
        ASSERT_EQ(errors.size(), 1);
        EXPECT_FALSE(errors[0].isEmpty());
        EXPECT_TRUE(QFile::exists(files[4]));
    }
}
