// The automatic backups of the real kelvex in a private home: slots set up in "Kelvex.ini", run
// by number, by request and at the start in automatic mode, and written back after each run.
#include "backup/context/RunPlan.h"
#include "foundation/ini/IniFileUtils.h"
#include "shell/tests/KelvexTestSupport.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using namespace kvtest;

class KelvexAuto : public KelvexHome
{
protected:
    QString iniFile() const { return path("kv/Kelvex.ini"); }

    // The sections as Python's configparser reads the file after iconv made it UTF-8: for each
    // section its keys in file order and their values, and today's date.toordinal().
    QJsonObject sectionsByPython()
    {
        // The file is UTF-16LE, which the script does not decode itself. The byte order mark
        // survives the conversion as U+FEFF, and the script strips it because configparser would
        // take it for part of the first line.
        const ToolResult utf8 = runTool("iconv", {"-f", "UTF-16LE", "-t", "UTF-8", iniFile()});
        EXPECT_EQ(utf8.exitCode, 0) << utf8.err.constData();
        // Setting optionxform to str keeps the case of the keys, which configparser would
        // otherwise lower, and interpolation=None leaves "%" in values alone. "today" is stored
        // beside the sections at the top level of the object.
        const QByteArray script = "import configparser, json, sys, datetime\n"
                                  "cp = configparser.ConfigParser(interpolation=None)\n"
                                  "cp.optionxform = str\n"
                                  "cp.read_string(sys.stdin.read().lstrip('\\ufeff'))\n"
                                  "out = {s: {'keys': list(cp[s].keys()), 'values': dict(cp[s])} for s in cp.sections()}\n"
                                  "out['today'] = datetime.date.today().toordinal()\n"
                                  "print(json.dumps(out))\n";
        const ToolResult r = runTool("/usr/bin/python3", {"-c", QString::fromUtf8(script)}, utf8.out);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        // Output that is no JSON gives an empty object, so a failed tool shows up as failed
        // comparisons and not as a crash.
        return QJsonDocument::fromJson(r.out).object();
    }

    // A missing section or key gives an empty string, since every step of the chain falls back to
    // an empty object.
    static QString value(const QJsonObject &AAll, const char *ASection, const char *AKey)
    {
        return AAll.value(QLatin1String(ASection)).toObject().value("values").toObject().value(QLatin1String(AKey)).toString();
    }
    // The integer before the first ";".
    static qint64 firstField(const QString &AValue) { return AValue.section(u';', 0, 0).trimmed().toLongLong(); }

    // Looks at any depth below the root. A root that does not exist has no entries and gives
    // false.
    bool hasFolder(const QString &ARoot, const QString &AName) const
    {
        QDirIterator it(ARoot, {AName}, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        return it.hasNext();
    }

    // The order in which the logs are joined is not defined, so the result suits searches and
    // counts but not comparisons of order.
    QString allLogs() const
    {
        QString logs;
        QDirIterator it(m_home.path(), {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            logs += text(it.next());
        return logs;
    }
};

// The keys of a slot in the order in which kelvex writes them back. The comparison is exact, so an
// unknown key left in the section or a changed order fails the test.
const QStringList slotKeys{"Name",     "Caption",  "Mode",     "AutoEnd",  "Priority", "ErrorStatus",
                           "StepMode", "Cycles",   "ActCycle", "SchedMode", "LastCycle", "WeekDay",
                           "LastDate", "LastTime", "BackupDate", "BackupTime"};

TEST_F(KelvexAuto, SlotsRunByRequestAndAtStartAndAreWrittenBack)
{
    sourceTree(path("src3"));
    sourceTree(path("src5"), 2);
    setFileTimes(path("src5"));
    const QString three = backupTask("three.buj", {path("src3")}, path("dest3"));
    const QString five = backupTask("five.buj", {path("src5")}, path("dest5"));
    // Monday is bit 0 and Sunday bit 6: on a Wednesday dayOfWeek() is 3 and the value is 1 << 2 =
    // 4.
    const int todayBit = 1 << (QDate::currentDate().dayOfWeek() - 1);
    {
        auto ini = kv::TUnicodeIniFile::CreateForWrite(iniFile());
        ini->WriteInteger("Config", "TaskCount", 16);
        // Sections count from 0 and slots from 1, so "AutoTask2" is slot 3 and "AutoTask4" below
        // is slot 5.
        ini->WriteString("AutoTask2", "Name", three);
        ini->WriteInteger("AutoTask2", "Mode", kv::asByRequest);
        ini->WriteInteger("AutoTask2", "AutoEnd", kv::iaQuiet);
        ini->WriteInteger("AutoTask2", "WeekDay", todayBit | 0x200);
        // Slot 5 by hand, with garbage where it does not keep the slot from running.
        for (const auto &[key, v] : std::initializer_list<std::pair<const char *, const char *>>{
                 {"Junk", "1"}, {"Priority", "99"}, {"ErrorStatus", "abc"}, {"Mode", "1"}, {"AutoEnd", "2"},
                 {"WeekDay", "zz"}, {"StepMode", "1"}, {"Cycles", "3"}, {"ActCycle", "x"}, {"SchedMode", "1"},
                 {"LastDate", "yesterday"}, {"BackupDate", ""}, {"BackupTime", "-1"}})
            ini->WriteString("AutoTask4", QLatin1String(key), QLatin1String(v));
        // The name goes in last, while the expected order has it first, so the later key check
        // also proves that the section was written afresh.
        ini->WriteString("AutoTask4", "Name", five);
        ASSERT_EQ(ini->Close().code, 0);
    }

    // "#0" asks for the by-request slots. Slot 5 has another mode and must not start here, or its
    // cycle would already have moved on before the automatic run.
    Run r = run(iniArgs() + QStringList{"-force", "-prompt:quiet", "#0"});
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
    EXPECT_EQ(treeDifference(path("src3"), path("dest3")), "");
    EXPECT_FALSE(QFileInfo::exists(path("dest5"))) << "only the by-request slot of today runs";

    // The expected folder names come from the program's own naming function, fed with the schedule
    // of slot 5. The test therefore checks which cycle step ran, not how the name is spelled.
    kv::TSchedule sched{1, 1000, 1, 0, 3, 0, kv::smDiff};
    r = run(iniArgs() + QStringList{"-auto", "-prompt:quiet"});
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + allLogs());
    EXPECT_TRUE(hasFolder(path("dest5"), kv::AlternatingFolderName(sched, 1))) << qPrintable(files(path("dest5")).join('\n'));
    QJsonObject ini = sectionsByPython();
    const qint64 today = ini.value("today").toInteger();
    EXPECT_EQ(ini.value("AutoTask4").toObject().value("keys").toArray().toVariantList(), QVariant(slotKeys).toList());
    // Unusable values come back as usable ones: the priority 99 as 3, the status "abc" as 0 and
    // the weekdays "zz" as 127 + 512 = 639.
    EXPECT_EQ(value(ini, "AutoTask4", "Priority"), "3");
    EXPECT_EQ(value(ini, "AutoTask4", "ErrorStatus"), "0");
    EXPECT_EQ(value(ini, "AutoTask4", "WeekDay"), QString::number(127 + 0x200));
    // The unreadable "x" counted as step 1. After the run that step is the last cycle and 2 is the
    // next one.
    EXPECT_EQ(value(ini, "AutoTask4", "ActCycle"), "2");
    EXPECT_EQ(value(ini, "AutoTask4", "LastCycle"), "1");
    EXPECT_EQ(firstField(value(ini, "AutoTask4", "LastDate")), today);
    EXPECT_EQ(firstField(value(ini, "AutoTask4", "BackupDate")), today);
    EXPECT_EQ(firstField(value(ini, "AutoTask2", "LastDate")), today) << "the by-request run was written too";

    // The second start runs the cycle's differential step.
    writeFile(path("src5/a.txt"), "changed since the full backup\n");
    r = run(iniArgs() + QStringList{"-auto", "-prompt:quiet"});
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + allLogs());
    sched.AktZyk = 2;
    EXPECT_TRUE(hasFolder(path("dest5"), kv::AlternatingFolderName(sched, 2))) << qPrintable(files(path("dest5")).join('\n'));
    // The object read before is a snapshot, so the file has to be read again after the second run.
    ini = sectionsByPython();
    EXPECT_EQ(value(ini, "AutoTask4", "ActCycle"), "3");
    EXPECT_EQ(value(ini, "AutoTask4", "LastCycle"), "2");
    EXPECT_EQ(firstField(value(ini, "AutoTask4", "LastDate")), today);
    // A lower bound, because one run may name its task more than once in the logs.
    EXPECT_GE(allLogs().count("five"), 2) << qPrintable(allLogs());
}

// "#17" lies beyond the task count of 16, while "#2" is within it but its section "AutoTask1" was
// never written. Slot 1 is set up, and its missing destination at the end shows that neither call
// ran it instead.
TEST_F(KelvexAuto, ANumberWithoutASlotIsAnError)
{
    {
        auto ini = kv::TUnicodeIniFile::CreateForWrite(iniFile());
        ini->WriteInteger("Config", "TaskCount", 16);
        ini->WriteString("AutoTask0", "Name", backupTask("one.buj", {path("kv")}, path("dest")));
        ini->WriteInteger("AutoTask0", "Mode", kv::asLogon);
        ASSERT_EQ(ini->Close().code, 0);
    }
    for (const char *number : {"#17", "#2"}) {
        const Run r = run(iniArgs() + QStringList{"-force", "-prompt:quiet", QLatin1String(number)});
        EXPECT_EQ(r.exitCode, 1) << number;
        // Splitting empty text also gives one part, so this only limits the message to one line.
        // The next check makes sure that there is one.
        EXPECT_EQ(r.err.trimmed().split('\n').size(), 1) << qPrintable(r.err);
        // number + 1 skips the "#", so "#17" is looked for as "17" in the message.
        EXPECT_TRUE(r.err.contains(QStringLiteral("Automatic backup %1 is not set up.").arg(QLatin1String(number + 1))))
            << qPrintable(r.err);
    }
    EXPECT_FALSE(QFileInfo::exists(path("dest")));
}

} // namespace
