// A resident kelvex in automatic mode runs a "daily at selected time" slot at its time and ends
// cleanly on a stop request. Takes over a minute: the slot is due 70 seconds after the start.
#include "foundation/ini/IniFileUtils.h"
#include "shell/tests/KelvexTestSupport.h"

#include <QDate>

#include <csignal>

namespace {

using namespace kvtest;

class KelvexAutoTimer : public KelvexHome
{
};

// Text without a ";" is taken whole, and text that is no number gives 0, which the wait below
// reads as "has not run yet".
qint64 firstField(const QString &AValue)
{
    return AValue.section(u';', 0, 0).trimmed().toLongLong();
}

TEST_F(KelvexAutoTimer, ADailyAtSlotRunsAtItsMinuteWhileResident)
{
    sourceTree(path("src"));
    const QString task = backupTask("timed.buj", {path("src")}, path("dest"));
    // The date is taken from the due moment and not from today, so a start at 23:59:30 expects the
    // run at 00:00:40 of the next day.
    const QDateTime due = QDateTime::currentDateTime().addSecs(70);
    const qint64 dueMs = due.time().msecsSinceStartOfDay();
    // Days are counted with 1 January of year 1 as day 1: for that date the difference is 0 and
    // the added 1 gives 1.
    const qint64 dueDay = due.date().toJulianDay() - QDate(1, 1, 1).toJulianDay() + 1;
    {
        auto ini = kv::TUnicodeIniFile::CreateForWrite(path("kv/Kelvex.ini"));
        ini->WriteInteger("Config", "TaskCount", 16);
        ini->WriteString("AutoTask6", "Name", task);
        ini->WriteInteger("AutoTask6", "Mode", kv::asDailyAt);
        ini->WriteInteger("AutoTask6", "AutoEnd", kv::iaQuiet);
        // The low seven bits are the weekdays, so 127 lets the slot run even when the due time
        // falls on the next day.
        ini->WriteInteger("AutoTask6", "WeekDay", 127 | 0x200);
        ini->WriteString("AutoTask6", "BackupDate", QString::number(dueDay));
        ini->WriteString("AutoTask6", "BackupTime", QString::number(dueMs));
        ASSERT_EQ(ini->Close().code, 0);
    }
    QProcess kelvex;
    kelvex.setProcessEnvironment(m_env);
    // Files, not pipes: nobody reads them while the program waits.
    kelvex.setStandardOutputFile(path("out.txt"));
    kelvex.setStandardErrorFile(path("err.txt"));
    kelvex.start(KV_KELVEX_PATH, iniArgs() + QStringList{"-auto", "-prompt:quiet"});
    ASSERT_TRUE(kelvex.waitForStarted());
    const auto output = [&] { return text(path("out.txt")) + text(path("err.txt")); };
    // The wait also ends when the program does, so an early exit does not use up the 30 seconds.
    // The state check that follows tells the two endings apart.
    EXPECT_TRUE(waitUntil([&] { return output().contains("remain active") || kvtest::waitForEnd(kelvex, 10); }, 30000));
    ASSERT_EQ(kelvex.state(), QProcess::Running) << qPrintable(output());
    EXPECT_FALSE(QFileInfo::exists(path("dest/a.txt"))) << "nothing runs before its time";

    // The file is opened anew for each call to see what the running program wrote. A missing key
    // reads as "0".
    auto lastRun = [&] {
        auto ini = kv::TUnicodeIniFile::CreateForRead(path("kv/Kelvex.ini"));
        return std::pair{firstField(ini->ReadString("AutoTask6", "LastDate", "0")),
                         firstField(ini->ReadString("AutoTask6", "LastTime", "0"))};
    };
    EXPECT_TRUE(waitUntil([&] { return lastRun().first != 0; }, 150000)) << qPrintable(output());
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "");
    const auto [day, ms] = lastRun();
    EXPECT_EQ(day, dueDay);
    EXPECT_GE(ms, dueMs) << "not before its time";
    EXPECT_LT(ms, dueMs + 60000) << "within its minute";

    (void)kvtest::signalProgram(kelvex, SIGTERM);
    ASSERT_TRUE(kvtest::waitForEnd(kelvex, 30000));
    // A process killed by the signal would be reported as a crash, so a normal exit shows that
    // kelvex handled SIGTERM itself.
    EXPECT_EQ(kelvex.exitStatus(), QProcess::NormalExit);
}

} // namespace
