/*
 * Checks the display side of a run: the mapping of end results, the progress state that displays
 * share, read through TScriptedRunUi, and the text that TConsoleRunUi writes. A display test opens
 * with ShowProgress, feeds in status and progress, and then reads the snapshot or the captured
 * output. The console tests capture through a temporary file, which is no terminal, or through a
 * pseudo-terminal. They let the display go out of scope before closing the stream, because its end
 * may still write a held line.
 */
#include "foundation/run/ConsoleRunUi.h"
#include "foundation/run/RunInterfaces.h"
#include "foundation/run/ScriptedRunUi.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <chrono>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace kv;

// Only mrRunCanceled becomes an error. Plain dialog answers such as mrCancel and mrNo map to brOK,
// so dismissing the end display does not make a finished run fail.
TEST(RunInterfaces, EndDisplayResultsMapToRunResults)
{
    struct Row {
        TModalResult result;
        TBuResult expected;
    } rows[] = {{mrNone, brOK},         {mrOk, brOK},           {mrRunCanceled, brError}, {mrShutdown, brShutdown},
                {mrLogOff, brLogOff},   {mrStandby, brStandby}, {mrHibernate, brHibernate}, {mrRepeat, brRepeat},
                {mrCancel, brOK},       {mrNo, brOK}};
    for (const Row &row : rows) {
        SCOPED_TRACE(ModalResultNumber(row.result));
        EXPECT_EQ(StatusToBuResult(row.result), row.expected);
    }
    EXPECT_EQ(ActionToModalResult(0), mrNone);
    EXPECT_EQ(ActionToModalResult(1), mrShutdown);
    EXPECT_EQ(ActionToModalResult(4), mrHibernate);
    // 5 is past the last action, and an index out of range means no action, as 0 does.
    EXPECT_EQ(ActionToModalResult(5), mrNone);
}

TEST(RunInterfaces, SecondaryStatusUsesTheFirstLineUntilThePrimarySpeaks)
{
    TScriptedRunUi ui;
    ui.ShowProgress("Task", "Destination", "/dst", {poBackup}, 0, false, false);
    // The primary has not written yet, so the secondary's text goes to the first line; once the
    // primary writes, it takes that line and the secondary moves to the second.
    ui.WriteStatus(2, "scanning");
    EXPECT_EQ(ui.Snapshot().Status1, "scanning");
    ui.WriteStatus(1, "primary");
    ui.WriteStatus(2, "secondary");
    EXPECT_EQ(ui.Snapshot().Status1, "primary");
    EXPECT_EQ(ui.Snapshot().Status2, "secondary");

    // Swapped: index 2 is the primary line.
    TScriptedRunUi swapped;
    swapped.ShowProgress("Task", "Destination", "/dst", {poBackup}, 0, false, true);
    swapped.WriteStatus(2, "primary");
    swapped.WriteStatus(1, "other");
    EXPECT_EQ(swapped.Snapshot().Status1, "primary");
    EXPECT_EQ(swapped.Snapshot().Status2, "other");
}

TEST(RunInterfaces, TotalShowsAtMost99UntilTheEndDisplay)
{
    TScriptedRunUi ui;
    // The 2 preselects the end action, which ShowStatus reports below as mrLogOff.
    ui.ShowProgress("Task", "Destination", "/dst", {poBackup, poAction}, 2, false, false);
    ui.SetTotalProgress(100);
    EXPECT_EQ(ui.Snapshot().TotalProgress, 99);
    ui.SetTotalProgress(40);
    // The temporary part is added to the total: 40 + 70 = 110, limited to 99.
    ui.SetTempTotalProgress(70);
    EXPECT_EQ(ui.Snapshot().TotalProgress, 99);
    // Replaces the temporary 70 and does not add to it: 40 + 10 = 50.
    ui.SetTempTotalProgress(10);
    EXPECT_EQ(ui.Snapshot().TotalProgress, 50);
    // The temporary 10 is gone and the 5 counts from 40, which gives 45 and not 55.
    ui.UpdateTotalProgress(5);
    EXPECT_EQ(ui.Snapshot().TotalProgress, 45);

    // OK shows 100 and reports the preselected action; a cancel keeps the bar and reports the cancel.
    EXPECT_EQ(ui.ShowStatus(psOK, "", "Done", "", 0, -1).Result, mrLogOff);
    EXPECT_EQ(ui.Snapshot().TotalProgress, 100);
    ui.ShowProgress("Task", "Destination", "/dst", {poBackup}, 0, false, false);
    // Shows as 30, so the new ShowProgress has left the 100 of the finished run behind.
    ui.SetTotalProgress(30);
    EXPECT_EQ(ui.ShowStatus(psCancel, "", "Canceled", "", 0, -1).Result, mrRunCanceled);
    EXPECT_EQ(ui.Snapshot().TotalProgress, 30);
}

TEST(RunInterfaces, ScriptedDisplayCancelsAtTheChosenItemAndCountsQuestions)
{
    TRunControl control;
    TScriptedRunUi ui;
    // Armed before the first prompt, because the display compares the number of items recorded so
    // far with the chosen one.
    ui.CancelAtItem(&control, 2, true);
    ui.ShowProgress("Task", "Destination", "/dst", {poBackup}, 0, true, false);
    ui.UpdatePrompt(ssFile, "", "/src/a", 10);
    EXPECT_FALSE(control.Stopped());
    // The second item cancels from inside this call, so the control can be checked right after it
    // without waiting.
    ui.UpdatePrompt(ssFile, "", "/src/b", 10);
    EXPECT_EQ(control.CancelStatus(), bsCancelAll);
    EXPECT_EQ(ui.Items(), (QStringList{"/src/a", "/src/b"}));
    EXPECT_EQ(ui.QuestionCount(), 0);

    ui.ConfirmAnswers = {true};
    EXPECT_TRUE(ui.Confirm("Continue?"));
    EXPECT_FALSE(ui.Confirm("Again?")); // script exhausted: No
    QString pwd;
    EXPECT_FALSE(ui.InputPassword("File encryption", "Password", true, 4, pwd));
    // Two Confirm calls and one password: questions count whether or not the script had an answer.
    EXPECT_EQ(ui.QuestionCount(), 3);
    // Progress goes to Items and StatusLines, so the first logged call is the question although
    // prompts came before it.
    EXPECT_EQ(ui.Calls().first(), "Confirm: Continue?");
}

TEST(RunInterfaces, ConsoleWithoutTerminalWritesPlainLinesAndNeverAsks)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // A second handle on the same file: the display writes through this one, and the test reads
    // through the QTemporaryFile after fclose has flushed it.
    std::FILE *out = std::fopen(file.fileName().toLocal8Bit().constData(), "w");
    ASSERT_NE(out, nullptr);
    {
        TConsoleRunUi ui(iaPrompt, out);
        ui.ShowProgress("Task", "Destination", "/dst", {poBackup}, 0, false, false);
        ui.WriteStatus(1, "3 files selected");
        ui.UpdatePrompt(ssFile, "", "/src/a.txt", 100);
        ui.SetAction(acCopy);
        ui.WriteStatus(1, "3 files selected"); // unchanged: not repeated
        EXPECT_FALSE(ui.Confirm("Overwrite?"));  // no terminal on stdin in tests: default No
        EXPECT_EQ(ui.SelectOption("Volume", "Insert medium", miQuestion, {"Skip", "Retry"}), -1);
        ui.ShowStatus(psOK, "", "Backup completed", "3 files copied", 0, -1);
        // A run passes a blank second line when it has nothing to add.
        ui.ShowStatus(psOK, "Backup completed", "5 of 5 files copied", " ", 0, -1);
    }
    std::fclose(out);
    const QString text = QString::fromLocal8Bit(file.readAll());
    EXPECT_EQ(text.count("3 files selected"), 1) << text.toStdString();
    EXPECT_TRUE(text.contains("Overwrite? -> No"));
    // Without a hint the two status texts are joined by a dash; with one, the hint leads and a
    // colon follows.
    EXPECT_TRUE(text.contains("Backup completed - 3 files copied\n"));
    EXPECT_TRUE(text.contains("Backup completed: 5 of 5 files copied\n")) << text.toStdString();
    // A carriage return would mean that the live line of a terminal had been drawn into the file.
    EXPECT_FALSE(text.contains('\r'));
}

TEST(RunInterfaces, ConsoleWithoutTerminalPacesStatusLinesAndKeepsTheLast)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    std::FILE *out = std::fopen(file.fileName().toLocal8Bit().constData(), "w");
    ASSERT_NE(out, nullptr);
    // Time moves only where the test advances it, so the pacing does not depend on how fast the
    // test runs. Declared before the display, whose clock refers to it.
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    {
        TConsoleRunUi ui(iaQuiet, out);
        ui.SetClock([&] { return now; });
        ui.ShowProgress("Task", "Destination", "/dst", {poBackup}, 0, false, false);
        // All at one instant: the first line is written, each later one replaces the line being
        // held, and Confirm then brings out number 1000.
        for (int i = 1; i <= 1000; ++i)
            ui.WriteStatus(1, QStringLiteral("%1 files copied").arg(i));
        // Another line shows the count reached so far first.
        EXPECT_FALSE(ui.Confirm("Overwrite?"));
        // Held because no time has passed since the last status line, then replaced by 1002 before
        // it could be written.
        ui.WriteStatus(1, "1001 files copied");
        now += TConsoleRunUi::PlainStatusInterval;
        ui.WriteStatus(1, "1002 files copied");  // the pause is over: written at once
        ui.WriteStatus(1, "1003 files copied");
        ui.ShowStatus(psOK, "", "Backup completed", "1003 files copied", 0, -1);
        ui.WriteStatus(1, "1004 files copied");  // left when the display ends
    }
    std::fclose(out);
    const QString text = QString::fromLocal8Bit(file.readAll());
    // The whole text is compared, so a skipped count such as 2 or 1001 would fail the test, as
    // would a wrong order.
    EXPECT_EQ(text,
              "1 files copied\n1000 files copied\nOverwrite? -> No\n1002 files copied\n1003 files copied\n"
              "Backup completed - 1003 files copied\n1004 files copied\n")
        << text.toStdString();
}

TEST(RunInterfaces, ConsoleOnATerminalKeepsCountersOnTheLiveLine)
{
    // A pseudo-terminal makes the display believe in a real one: it writes to the slave side and
    // the test reads from the master. O_NOCTTY keeps it from becoming the controlling terminal of
    // the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The slave can be opened only after grantpt and unlockpt.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Raw mode turns off output processing, which would otherwise turn each "\n" into "\r\n" and
    // break the comparisons below.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    // A new pseudo-terminal has no size, so a width is set that holds the status texts on one row.
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    ::ioctl(slave, TIOCSWINSZ, &size);
    // The stream takes over the slave descriptor, so fclose closes it and only the master is
    // closed separately.
    std::FILE *out = ::fdopen(slave, "w");
    ASSERT_NE(out, nullptr);
    {
        TConsoleRunUi ui(iaQuiet, out);
        ui.ShowProgress("Task", "Destination", "/dst", {poBackup}, 0, true, false);
        for (int i = 1; i <= 50; ++i)
            ui.WriteStatus(1, QStringLiteral("%1 files copied").arg(i));
        // A cancelled run's end: the live line ends before the message, and a blank second
        // status adds nothing.
        ui.ShowStatus(psCancel, "", "Canceled by user", " ", 0, -1);
    }
    std::fclose(out);
    QByteArray text;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    // The master is non-blocking, so once the output is drained read returns an error instead of
    // waiting, and the loop ends.
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
        text.append(buffer, got);
    ::close(master);
    // One line feed ends the live line and one ends the message; the fifty counters add none.
    EXPECT_EQ(text.count('\n'), 2) << text.toStdString();
    EXPECT_TRUE(text.contains("\r50 files copied\nCanceled by user\n")) << text.toStdString();
    // Also matches 11, 21, 31 and 41, so none of these counters may have been given a line of its
    // own.
    EXPECT_FALSE(text.contains("1 files copied\n")) << text.toStdString();
}

TEST(RunInterfaces, ProgressLineFitsTheTerminalWidth)
{
    TProgressSnapshot s;
    s.TotalProgress = 42;
    s.Action = acCopy;
    s.Speed = "12.5 MB/s";
    s.Prompt = "/home/user/Documents/a/very/long/path/to/some/file/with/a/long/name.txt";
    const QString line = TConsoleRunUi::ProgressLine(s, 60);
    // One column stays free at a width of 60. The part before the path takes 34 characters, which
    // leaves 25 for the dots and the end of the path.
    EXPECT_LE(line.size(), 59);
    EXPECT_TRUE(line.startsWith("[ 42%] 12.5 MB/s is being copied: ...")) << line.toStdString();
    // The path is cut at its front, so the file name stays readable.
    EXPECT_TRUE(line.endsWith("name.txt"));
}
