/*
 * Checks how a backup task's ini file becomes the texts, flags and colours in TTaskInfo, how notes
 * and log settings are written back, and how TVolumeQuery behaves when its query hangs or is
 * dropped. The fixture points the program's task directory at a temporary folder and puts a fake
 * destination lookup into m_context, so no real drive or server is asked. The tests write small
 * task files with task(), read them through ReadTaskInfo and compare fields. The two volume tests
 * use no fixture: semaphores hold the query function at a chosen point while the test pumps Qt
 * events by hand.
 */
#include "mainwindow/model/TaskInfo.h"
#include "mainwindow/model/VolumeQuery.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "mainwindow/autobackup/AutoTaskList.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSemaphore>

#include <gtest/gtest.h>

using namespace kv;

namespace {

using TaskInfoKeys = QList<std::pair<QString, QString>>;

class TaskInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The expected texts are compared literally, so the default locale is pinned and the
        // machine's own settings cannot change them.
        QLocale::setDefault(QLocale::c());
        // With TaskDir set here, a bare name such as "Docs" finds Docs.buj in the temporary
        // folder; the separator is appended because path() returns none at the end.
        ChangeProgramEnvironment([this](TProgramEnvironment &e) { e.TaskDir = m_dir.path() + u'/'; });
        // Stands in for the drive lookup: a path starting with "//" counts as a server, anything
        // else as a local drive with fixed figures.
        m_context.DestinationInfo = [this](const QString &path, int &state) {
            m_asked << path;
            state = path.startsWith(QStringLiteral("//")) ? dsServer : dsLocal;
            return state == dsServer ? QStringLiteral("Backup destination on server")
                                     : QStringLiteral("Backup destination on local drive (1 GB free of 2 GB)");
        };
    }
    // A task file with section Global holding AKeys ("Section/Key" names another section).
    QString task(const QString &AName, const TaskInfoKeys &AKeys)
    {
        const QString file = m_dir.filePath(AName + QStringLiteral(".buj"));
        auto ini = TUnicodeIniFile::CreateForWrite(file);
        for (const auto &[key, value] : AKeys) {
            // "User/Username" splits at index 4 into section "User" and key "Username". Without a
            // slash the index is -1, so mid(0) keeps the whole key and the section is Global.
            const qsizetype slash = key.indexOf(u'/');
            ini->WriteString(slash < 0 ? QStringLiteral("Global") : key.left(slash), key.mid(slash + 1), value);
        }
        // This has to be EXPECT, since gtest's ASSERT macros return without a value and so do not
        // compile in a function that returns a QString.
        EXPECT_FALSE(ini->Close().failed());
        return file;
    }

    QTemporaryDir m_dir;
    TTaskInfoContext m_context;
    // Paths the fake lookup was asked about, in call order, so that a test can also prove that a
    // path was not asked for.
    QStringList m_asked;
};

TEST_F(TaskInfoTest, LocalTaskFillsThePanel)
{
    const QString file = task("Docs", {{"Destination", "/media/disk/Backups"}, {"Note", "First,#quoted# line"},
                                       {"Compress", "1"}, {"Encrypt", "1"}, {"SendMail", "1"}, {"BakFiles", "1"},
                                       {"PostWait", "8192"}, {"User/Username", "max"}, {"LogFile", "2"},
                                       {"LastBackup", "11.06.2025 10:00"}});
    const TTaskInfo info = ReadTaskInfo("Docs", m_context);
    ASSERT_TRUE(info.Result);
    EXPECT_EQ(info.TaskFile, file);
    EXPECT_EQ(info.Name, "Docs");
    // A double quote is stored in the file as "#" and turned back on reading; the comma passes
    // through unchanged.
    EXPECT_EQ(info.Note, "First,\"quoted\" line");
    EXPECT_EQ(info.NoteLines, (QStringList{"First,\"quoted\" line"}));
    // Compress and Encrypt are both set, which selects the combined image and hint rather than one
    // of the two.
    EXPECT_EQ(info.MethodImage, miEncryptCompress);
    EXPECT_EQ(info.MethodHint, "Encrypt and compress files");
    EXPECT_TRUE(info.ShowMail && info.ShowSec && info.ShowExec && info.ShowUser);
    EXPECT_EQ(info.Destination, "/media/disk/Backups");
    EXPECT_EQ(info.DestTag, 0);
    EXPECT_EQ(info.DestHint, "Destination: /media/disk/Backups");
    EXPECT_EQ(info.DestState, dsLocal);
    EXPECT_EQ(info.HintColour, 0x008000u);
    EXPECT_FALSE(info.WaitForVolume);
    EXPECT_EQ(info.LogMode, 2);
    EXPECT_TRUE(info.LogText.startsWith("Log: ")) << info.LogText.toStdString();
    EXPECT_TRUE(info.SummaryHint.startsWith("Directories to be backed up:\r\n"));
    EXPECT_TRUE(info.MethodText.startsWith("Method: "));
    EXPECT_EQ(info.LastBackupText, "Last backed up: 11.06.2025 10:00");
    EXPECT_FALSE(info.LastFailed);
    EXPECT_TRUE(info.LogHint.startsWith("Show log file:\r\n"));
    EXPECT_TRUE(info.Schedules.isEmpty());
}

TEST_F(TaskInfoTest, DestinationsByKind)
{
    // One row per kind of destination. DestTag comes out as 0 for a plain directory, 1 for a zip
    // file and 2 for FTP. The FTP row names no port, yet 21 is expected in the address; the zip
    // row names no file, so a default name is expected; and the "//" path is the one row that must
    // wait for its volume.
    struct Row {
        const char *name;
        TaskInfoKeys keys;
        QString destination;
        int tag, state;
        bool wait;
        QString hint;
    } rows[] = {
        {"ftpzip",
         {{"FtpBackup", "1"}, {"DestMode", "4"}, {"ZipName", "Weekly"}, {"Ftp/Host", "example.org"}, {"Ftp/SubDir", "bu"}},
         "ftp://example.org:21/bu/Weekly.zip", 2, dsServer, false, "Backup destination on FTP server"},
        {"zip", {{"Destination", "/media/d"}, {"DestMode", "5"}}, "/media/d/KV-Zip-%date%.zip", 1, dsLocal, false,
         "Backup destination on local drive (1 GB free of 2 GB)"},
        {"server", {{"Destination", "//nas/share/bu"}}, "//nas/share/bu", 0, dsServer, true,
         "Backup destination on server"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        task(r.name, r.keys);
        const TTaskInfo info = ReadTaskInfo(QString::fromLatin1(r.name), m_context);
        EXPECT_EQ(info.Destination, r.destination);
        EXPECT_EQ(info.DestTag, r.tag);
        EXPECT_EQ(info.DestState, r.state);
        EXPECT_EQ(info.WaitForVolume, r.wait);
        EXPECT_EQ(info.HintText, r.hint);
        // The expected colour is derived from the row's state; the literal values behind it are
        // pinned by the two checks after the loop and in LocalTaskFillsThePanel.
        EXPECT_EQ(info.HintColour, DestHintColour(r.state, false));
    }
    // The FTP address is no path for a drive query.
    EXPECT_FALSE(m_asked.join(u'|').contains("ftp:"));
    EXPECT_EQ(DestHintColour(dsNotAvailable, true), 0xFFA07Au);
    EXPECT_EQ(DestHintColour(dsServer, false), 0x0000FFu);
}

TEST_F(TaskInfoTest, FailedLastRunIsRedWithTheLastErrorFreeDate)
{
    // A LastResult of 5 replaces the date in the main text with "Failed" and moves 01.06.2025 into
    // the hint. The second task has result 0 and no date, which reads as not yet run, not as a
    // failure.
    task("failed", {{"LastResult", "5"}, {"LastBackup", "01.06.2025"}});
    task("fresh", {{"LastResult", "0"}});
    const TTaskInfo failed = ReadTaskInfo("failed", m_context);
    EXPECT_TRUE(failed.LastFailed);
    EXPECT_EQ(failed.LastBackupText, "Last backed up: Failed");
    EXPECT_EQ(failed.LastHint, "Last error-free: 01.06.2025");
    const TTaskInfo fresh = ReadTaskInfo("fresh", m_context);
    EXPECT_FALSE(fresh.LastFailed);
    EXPECT_EQ(fresh.LastBackupText, "Last backed up: Not yet run");
    EXPECT_EQ(fresh.LastHint, "");
}

TEST_F(TaskInfoTest, UnreadableAndMissingFilesGiveNoResult)
{
    // The file exists but holds noise, which must be told apart from a missing file: here
    // ReadError is set and Name carries the message, while "gone" leaves both Name and TaskFile
    // empty.
    kvtest::writeFile(m_dir.filePath("noise.buj"), kvtest::randomBytes(4096, 7));
    const TTaskInfo noise = ReadTaskInfo("noise", m_context);
    EXPECT_FALSE(noise.Result);
    EXPECT_TRUE(noise.ReadError);
    EXPECT_EQ(noise.Name, "Error reading backup task!");
    EXPECT_EQ(noise.LogMode, -1);
    EXPECT_EQ(noise.HintColour, NoTaskHintColour);
    const TTaskInfo missing = ReadTaskInfo("gone", m_context);
    EXPECT_FALSE(missing.Result);
    EXPECT_FALSE(missing.ReadError);
    EXPECT_EQ(missing.Name, "");
    EXPECT_EQ(missing.TaskFile, "");
    EXPECT_FALSE(ReadTaskInfo("", m_context).Result);
}

TEST_F(TaskInfoTest, SchedulesOfTheTaskAreListedWithTheirSlots)
{
    const QString file = task("Docs", {{"Destination", "/d"}});
    std::vector<std::unique_ptr<AutoTaskSlot>> autoSlots;
    for (int i = 0; i < AutoTaskCount; ++i)
        autoSlots.push_back(std::make_unique<TAutoTask>(QString()));
    // The list is a local object while m_context belongs to the fixture, so the pointer stored in
    // Slots is good only until this test body ends.
    TAutoTaskList list(autoSlots);
    list.Slot(3)->SetTaskPath(file);
    list.Slot(3)->SetBuProcess(asByRequest);
    list.Slot(7)->SetTaskPath(file);
    list.Slot(7)->SetBuProcess(asLogon);
    // This slot belongs to another task file and must not show up in the result.
    list.Slot(9)->SetTaskPath(m_dir.filePath("Other.buj"));
    m_context.Slots = &list;
    const TTaskInfo info = ReadTaskInfo(file, m_context);
    // The leading number counts the matches and the one in brackets is the slot, so slot 7 is
    // listed as entry 2. ScheduleSlots holds the slots in the same order.
    EXPECT_EQ(info.Schedules, (QStringList{"1: By request (3)", "2: Always on logon (7)"}));
    EXPECT_EQ(info.ScheduleSlots, (QList<int>{3, 7}));
}

TEST_F(TaskInfoTest, NoteAndLogSettingsAreWrittenKeepingTheRest)
{
    const QString file = task("Docs", {{"Destination", "/d"}, {"LogFile", QString::number(0x400 | 0x80 | 2)},
                                       {"Custom", "kept"}});
    // The write functions return an error text, so an empty string means success.
    EXPECT_EQ(WriteTaskNote(file, "say \"hi\", twice"), "");
    EXPECT_EQ(ReadIniString(file, "Global", "Note", ""), "say #hi#, twice");
    EXPECT_EQ(ReadTaskInfo(file, m_context).Note, "say \"hi\", twice");
    EXPECT_EQ(WriteTaskLog(file, 0x04 | 3, TaskLogDialogBits, "%dest%/my.log"), "");
    // Only bits inside TaskLogDialogBits are replaced: 0x482 loses 0x80 and its old mode 2, takes
    // 0x04 and 3, and keeps 0x400, giving 0x407.
    EXPECT_EQ(ReadIniInteger(file, "Global", "LogFile", 0), 0x400 | 0x04 | 3);
    EXPECT_EQ(ReadIniString(file, "Global", "LogName", ""), "%dest%/my.log");
    EXPECT_EQ(ReadIniString(file, "Global", "Custom", ""), "kept");
}

TEST_F(TaskInfoTest, ReadOnlyTaskFileRefusesTheWrite)
{
    const QString file = task("Docs", {{"Note", "old"}});
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner));
    const QByteArray before = kvtest::readFile(file);
    EXPECT_EQ(WriteTaskNote(file, "new"), QStringLiteral("Error writing to \"%1\"").arg(file));
    EXPECT_NE(WriteTaskLog(file, 1, TaskLogDialogBits, ""), "");
    // A refused write must leave the file byte for byte as it was, not truncated or half written.
    EXPECT_EQ(kvtest::readFile(file), before);
}

TEST(VolumeQueryTest, AHangingQueryEndsAsNotConnectedAndALateAnswerIsDropped)
{
    // Shared with the query's thread, which may outlive the test.
    const auto release = std::make_shared<QSemaphore>();
    TVolumeQuery query(
        [release](const QString &path, qint64 &free, qint64 &total) {
            if (path == u"/hang")
                release->acquire();
            free = 5;
            total = 10;
            return true;
        },
        300);
    QList<std::tuple<bool, qint64, qint64>> answers;
    QObject::connect(&query, &TVolumeQuery::Finished, [&](bool ok, qint64 f, qint64 t) { answers.append({ok, f, t}); });
    query.Start("/hang", 0);
    ASSERT_TRUE(kvtest::waitUntil([&] {
        // No event loop runs in the test, so the condition pumps events each time it is checked.
        QCoreApplication::processEvents();
        return !answers.isEmpty();
    }));
    EXPECT_EQ(answers.first(), std::make_tuple(false, qint64(0), qint64(0)));
    EXPECT_FALSE(query.Waiting());
    // The hanging thread returns after the time-out: its figures never arrive.
    query.Start("/fine", 0);
    // Released only after the second start, so the late return of the first query falls into the
    // time when the second one is awaited.
    release->release();
    ASSERT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return answers.size() >= 2;
    }));
    EXPECT_EQ(answers.at(1), std::make_tuple(true, qint64(5), qint64(10)));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    // Both paths report 5 and 10, so a late answer would not stand out by its figures; only the
    // count after further event rounds shows that none came.
    EXPECT_EQ(answers.size(), 2);
    EXPECT_EQ(ServerSpaceText(false, 0, 0), "Backup destination on server (not connected)");
}

TEST(VolumeQueryTest, AnAbandonedQueryNeverAnswers)
{
    const auto started = std::make_shared<QSemaphore>(), release = std::make_shared<QSemaphore>();
    auto query = std::make_unique<TVolumeQuery>(
        [started, release](const QString &, qint64 &free, qint64 &total) {
            started->release();
            release->acquire();
            free = total = 1;
            return true;
        },
        60000);
    bool answered = false;
    QObject::connect(query.get(), &TVolumeQuery::Finished, [&] { answered = true; });
    query->Start("/a", 0);
    // Waits until the query function is really running, so that Abandon meets a query in progress
    // and not one that has yet to begin. The time-out of 60000 is long enough not to produce an
    // answer of its own.
    ASSERT_TRUE(started->tryAcquire(1, kvtest::scaledMs(10000)));
    query->Abandon();
    release->release();
    query.reset(); // the window goes while the thread still runs
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

} // namespace
