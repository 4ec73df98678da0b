/*
 * Tests how the watchdog's settings are turned into control values, parsed from the command line,
 * saved and loaded again. The save tests fill a TMonTaskList and write it with
 * SaveWatchdogSettings; the file is then compared as a Python ini reader sees it, loaded into a
 * second list, or both. The last two tests run TPendingAutoSave, which watches such a list and
 * calls a save callback once it has changed. It works from the event loop, so these tests wait
 * with event handling running.
 */
#include "watchdog/WatchdogSettings.h"

#include "foundation/ini/IniFileUtils.h"
#include "watchdog/tests/WatchdogFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kv;

namespace {

TEST(WatchdogInterval, StoredIntervalsAppearInTheirUnits)
{
    // Units are 0 for seconds, 1 for minutes and 2 for hours; minutes start at 300 and hours at
    // 3600. The larger units round down, so 7300 shows as 2 hours and goes back as 7200, and 450
    // as 7 minutes or 420. Both -1 and 0 mean not periodic and come back as -1. 299 is kept as it
    // is although it lies above the maximum of 295.
    struct Row {
        int seconds;
        bool periodic;
        int unit, value, min, max, step;
        int shownSeconds;
    } rows[] = {
        {1800, true, 1, 30, 1, 360, 1, 1800}, {7300, true, 2, 2, 1, 12, 1, 7200}, {450, true, 1, 7, 1, 360, 1, 420},
        {90, true, 0, 90, 5, 295, 5, 90},     {-1, false, 1, 10, 1, 360, 1, -1},  {0, false, 1, 10, 1, 360, 1, -1},
        {3600, true, 2, 1, 1, 12, 1, 3600},   {300, true, 1, 5, 1, 360, 1, 300},  {299, true, 0, 299, 5, 295, 5, 299},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.seconds);
        const TIntervalControls c = IntervalControlsFor(r.seconds);
        EXPECT_EQ(c.Periodic, r.periodic);
        EXPECT_EQ(c.Unit, r.unit);
        EXPECT_EQ(c.Value, r.value);
        EXPECT_EQ(c.Min, r.min);
        EXPECT_EQ(c.Max, r.max);
        EXPECT_EQ(c.Step, r.step);
        EXPECT_EQ(IntervalSeconds(c), r.shownSeconds);
    }
    EXPECT_EQ(IntervalUnitDefaults(0).Value, 30);
    EXPECT_EQ(IntervalUnitDefaults(2).Value, 1);
    EXPECT_EQ(IntervalUnitText(1), QStringLiteral("minute(s)"));
}

TEST(WatchdogOptions, KeywordsMayBeAbbreviatedInAnyCase)
{
    // A keyword counts after -, -- or /, and its beginning is enough, down to one letter. A longer
    // word such as hidden does not match, nor does a bare word without a lead. A lead alone is
    // ignored, although an empty text begins every keyword.
    struct Row {
        QStringList args;
        bool hide, dark, force;
    } rows[] = {
        {{"-hide"}, true, false, false},         {{"/HIDE"}, true, false, false},
        {{"-h"}, true, false, false},            {{"/H", "-f"}, true, false, true},
        {{"-dark", "-force"}, false, true, true}, {{"hide", "force"}, false, false, false},
        {{"-hidden"}, false, false, false},      {{"-", "/"}, false, false, false},
        {{"-Da"}, false, true, false},           {{"--force", "--h"}, true, false, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args.join(' ').toStdString());
        const TWatchdogOptions o = ParseWatchdogOptions(r.args);
        EXPECT_EQ(o.Hide, r.hide);
        EXPECT_EQ(o.Dark, r.dark);
        EXPECT_EQ(o.Force, r.force);
    }
}

class WatchdogSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(path("src")));
        // Just a name so far: the settings file does not exist until a test writes it, which the
        // auto-save test relies on to show that nothing was written.
        ini = path("KvWatchdog.ini");
        task = kvtest::writeWatchTask(path("t.buj"), {path("src")}, path("dst"));
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The entries share one source folder, so a list of 27 does not need 27 folders on disk;
    // loading keeps such duplicates.
    void addFolders(TMonTaskList &list, int n, const QString &taskFile)
    {
        for (int i = 0; i < n; ++i)
            list.Tasks.push_back(std::make_unique<TMonTask>(taskFile, path("src")));
    }
    // The second path is the job folder that config gets when no settings can be read. Lines are
    // added to log and never cleared, so a count in a test covers all loads made so far.
    TSettingsLoad load(TMonTaskList &list, TWatchdogConfig &config)
    {
        return LoadWatchdogSettings(ini, QStringLiteral("/home/u/Documents/Kelvex/"), config, list,
                                    [this](const QString &line) { log << line; });
    }

    QTemporaryDir m_dir;
    QString ini, task;
    QStringList log;
};

TEST_F(WatchdogSettingsTest, WrittenSettingsReadBackByPythonAndByTheProgram)
{
    TMonTaskList list;
    addFolders(list, 2, task);
    list.Tasks[0]->RetainBak = 3;
    list.Tasks[1]->MonStatus = mtInvalid;
    for (const QString &n : {QStringLiteral("b.txt"), QStringLiteral("a b/ä.txt")})
        list.Tasks[0]->FileList.Add(n);
    // A file being copied is not done yet, so it is saved together with the waiting ones: Count is
    // 3, and after loading c.txt is back in FileList. A stop in the middle of a copy thus loses no
    // file. The names are stored sorted, not in the order added.
    list.Tasks[0]->Copying.Add(QStringLiteral("c.txt"));
    TWatchdogConfig config;
    config.Interval = -1;
    config.SysTray = true;
    config.JobDir = path("jobs") + '/';
    config.Top = 40;
    ASSERT_EQ(SaveWatchdogSettings(ini, config, list), QString());

    const QJsonObject s = QJsonDocument::fromJson(kvtest::iniSectionsByPython(ini)).object();
    EXPECT_EQ(s["Config"].toObject()["Interval"].toString(), "-1");
    EXPECT_EQ(s["Config"].toObject()["SysTray"].toString(), "1");
    EXPECT_EQ(s["Config"].toObject()["Count"].toString(), "2");
    const QJsonObject m0 = s["Monitor00"].toObject();
    EXPECT_EQ(m0["BackupTask"].toString(), task);
    EXPECT_EQ(m0["RetainBak"].toString(), "3");
    EXPECT_EQ(m0["Count"].toString(), "3");
    EXPECT_EQ(m0["File000"].toString() + '|' + m0["File001"].toString() + '|' + m0["File002"].toString(),
              QStringLiteral("a b/ä.txt|b.txt|c.txt"));
    EXPECT_EQ(s["Monitor01"].toObject()["Enabled"].toString(), "0") << "an invalid folder is saved disabled";

    TMonTaskList back;
    TWatchdogConfig read;
    EXPECT_EQ(load(back, read), TSettingsLoad::Read);
    EXPECT_EQ(read.Interval, -1);
    EXPECT_TRUE(read.SysTray);
    EXPECT_EQ(read.Top, 40);
    EXPECT_EQ(read.JobDir, config.JobDir);
    ASSERT_EQ(back.Tasks.size(), 2u);
    EXPECT_EQ(back.FileCount, 3);
    EXPECT_EQ(back.Tasks[0]->FileList.Strings(), (QStringList{"a b/ä.txt", "b.txt", "c.txt"}));
    // Enabled is written as 1 or 0, so the invalid state itself is lost and the folder comes back
    // as disabled.
    EXPECT_EQ(back.Tasks[1]->MonStatus, mtDisabled);
}

// A folder found invalid is saved switched off only where a user saw it so: a start nobody
// watches keeps it switched on, to be looked at again at the next start. A folder the user
// switched off stays off either way.
TEST_F(WatchdogSettingsTest, AnInvalidFolderIsSavedSwitchedOffOnlyForAUser)
{
    const struct Row {
        TInvalidSaved how;
        const char *invalid;
    } rows[] = {{TInvalidSaved::AsDisabled, "0"}, {TInvalidSaved::AsEnabled, "1"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.invalid);
        TMonTaskList list;
        addFolders(list, 3, task);
        list.Tasks[0]->MonStatus = mtEnabled;
        // The folders before and after this one are controls that must give the same value in both
        // rounds. A save without the fourth argument acts like AsDisabled, as the test above
        // shows.
        list.Tasks[1]->MonStatus = mtInvalid;
        list.Tasks[2]->MonStatus = mtDisabled;
        ASSERT_EQ(SaveWatchdogSettings(ini, TWatchdogConfig(), list, r.how), QString());
        const QJsonObject s = QJsonDocument::fromJson(kvtest::iniSectionsByPython(ini)).object();
        EXPECT_EQ(s["Monitor00"].toObject()["Enabled"].toString(), "1");
        EXPECT_EQ(s["Monitor01"].toObject()["Enabled"].toString(), r.invalid);
        EXPECT_EQ(s["Monitor02"].toObject()["Enabled"].toString(), "0");
    }
}

TEST_F(WatchdogSettingsTest, AtMostTwentyFiveFoldersAreReadAndWritten)
{
    TMonTaskList list;
    addFolders(list, 27, task);
    ASSERT_EQ(SaveWatchdogSettings(ini, TWatchdogConfig(), list), QString());
    const QJsonObject s = QJsonDocument::fromJson(kvtest::iniSectionsByPython(ini)).object();
    // Count keeps the full length of the list although the sections stop at Monitor24, so it must
    // not be taken for the number of sections.
    EXPECT_EQ(s["Config"].toObject()["Count"].toString(), "27");
    EXPECT_TRUE(s.contains("Monitor24"));
    EXPECT_FALSE(s.contains("Monitor25"));

    // Count 30 in the file: 25 folders.
    TMonTaskList back;
    TWatchdogConfig config;
    // Reading applies the limit of 25 by itself, so a larger Count in the file does not lengthen
    // the list.
    ASSERT_EQ(WriteIniInteger(ini, "Config", "Count", 30).code, 0);
    load(back, config);
    EXPECT_EQ(back.Tasks.size(), 25u);
}

// A task on a drive not mounted yet: the folder keeps its check mark and its files, so that
// monitoring waits for the task instead of dropping the folder for good.
TEST_F(WatchdogSettingsTest, MissingTaskKeepsItsCheckMarkAndFilesAndBadNamesAreDropped)
{
    TMonTaskList list;
    addFolders(list, 1, path("gone.buj"));
    addFolders(list, 1, task);
    list.Tasks[0]->FileList.Add(QStringLiteral("keep.txt"));
    ASSERT_EQ(SaveWatchdogSettings(ini, TWatchdogConfig(), list), QString());
    // Three of the four names lead out of the source folder and are dropped: an absolute path, one
    // that starts with .., and a/../../b, where the first .. cancels a and the second climbs above
    // the folder. sub/ok.txt is kept although it stands between them.
    for (const auto &[key, value] : {std::pair{"Count", "4"}, {"File000", "/etc/passwd"}, {"File001", "../up.txt"},
                                     {"File002", "sub/ok.txt"}, {"File003", "a/../../b"}})
        ASSERT_EQ(WriteIniString(ini, "Monitor01", key, value).code, 0);

    TMonTaskList back;
    TWatchdogConfig config;
    load(back, config);
    ASSERT_EQ(back.Tasks.size(), 2u);
    EXPECT_EQ(back.Tasks[0]->MonStatus, mtEnabled);
    EXPECT_EQ(back.Tasks[0]->FileList.Strings(), QStringList{"keep.txt"});
    EXPECT_EQ(back.Tasks[1]->FileList.Strings(), QStringList{"sub/ok.txt"});
    EXPECT_EQ(back.FileCount, 2);
    EXPECT_EQ(log.size(), 3) << qPrintable(log.join('\n'));
    ASSERT_EQ(SaveWatchdogSettings(ini, config, back), QString());
    const QJsonObject s = QJsonDocument::fromJson(kvtest::iniSectionsByPython(ini)).object();
    EXPECT_EQ(s["Monitor00"].toObject()["File000"].toString(), "keep.txt") << "written back with its file";
    EXPECT_EQ(s["Monitor00"].toObject()["Enabled"].toString(), "1") << "and with its check mark";
}

TEST_F(WatchdogSettingsTest, GarbledFileIsKeptAside)
{
    const QByteArray garbage = kvtest::randomBytes(3000, 7);
    kvtest::writeFile(ini, garbage);
    TMonTaskList list;
    TWatchdogConfig config;
    // The unreadable file is moved, not overwritten: its bytes survive under the added ending
    // .unreadable, and config holds the defaults. The second load therefore finds no file and
    // reports Missing.
    EXPECT_EQ(load(list, config), TSettingsLoad::KeptAside);
    EXPECT_FALSE(QFileInfo::exists(ini));
    EXPECT_EQ(kvtest::readFile(ini + ".unreadable"), garbage);
    EXPECT_EQ(config.Interval, 1800);
    EXPECT_EQ(config.JobDir, QStringLiteral("/home/u/Documents/Kelvex/"));
    EXPECT_EQ(log.size(), 1);
    EXPECT_EQ(load(list, config), TSettingsLoad::Missing);
}

TEST_F(WatchdogSettingsTest, MainProgramFilesGiveDefaultsWhenMissingOrUnreadableAndAreNeverWritten)
{
    TMainProgramSettings s = ReadMainProgramSettings(m_dir.path(), QStringLiteral("Drv-%d"));
    EXPECT_EQ(s.DriveId, QStringLiteral("Drv-%d"));
    EXPECT_EQ(s.NoCompress, BuiltInNoCompress());
    EXPECT_TRUE(s.ShowNotifications);
    EXPECT_EQ(s.DarkMode, 0);
    EXPECT_FALSE(s.DarkStyle);
    EXPECT_FALSE(QFileInfo::exists(path("Kelvex.ini")));
    EXPECT_FALSE(QFileInfo::exists(path("Kelvex.cfg")));

    ASSERT_EQ(WriteIniString(path("Kelvex.ini"), "Config", "NoCompress", "xyz,zip,aaa").code, 0);
    ASSERT_EQ(WriteIniString(path("Kelvex.ini"), "Config", "ShowNotifications", "0").code, 0);
    ASSERT_EQ(WriteIniString(path("Kelvex.ini"), "Config", "ProtDir", "/var/log/kv").code, 0);
    ASSERT_EQ(WriteIniString(path("Kelvex.cfg"), "Config", "DarkMode", "1").code, 0);
    // Kelvex's "Dark style" preference, as its settings write it.
    ASSERT_EQ(WriteIniString(path("Kelvex.cfg"), "Config", "DarkStyle", "1").code, 0);
    const QByteArray before = kvtest::readFile(path("Kelvex.ini"));
    s = ReadMainProgramSettings(m_dir.path(), QStringLiteral("Drv-%d"));
    // The user's types are merged with the built-in ones, sorted and freed of duplicates: from
    // xyz,zip,aaa the aaa lands behind 7z and xyz before zip. As zipx follows zip, the search
    // below with a comma on both sides can find it.
    EXPECT_TRUE(s.NoCompress.startsWith(QStringLiteral("7z,aaa,ace,"))) << qPrintable(s.NoCompress);
    EXPECT_TRUE(s.NoCompress.endsWith(QStringLiteral(",xyz,zip,zipx"))) << qPrintable(s.NoCompress);
    EXPECT_EQ(s.NoCompress.count(QStringLiteral(",zip,")), 1);
    EXPECT_FALSE(s.ShowNotifications);
    EXPECT_EQ(s.LogDir, QStringLiteral("/var/log/kv"));
    EXPECT_EQ(s.DarkMode, 1);
    EXPECT_TRUE(s.DarkStyle);
    EXPECT_EQ(kvtest::readFile(path("Kelvex.ini")), before);

    // A folder where the file should be cannot be read: the defaults.
    QFile::remove(path("Kelvex.cfg"));
    ASSERT_TRUE(QDir().mkpath(path("Kelvex.cfg")));
    EXPECT_EQ(ReadMainProgramSettings(m_dir.path(), QString()).DarkMode, 0);
}

TEST_F(WatchdogSettingsTest, NamesALineCannotHoldAreEscapedAndReadBackWhole)
{
    // Line breaks, tabs, blanks at either end and enclosing quotes cannot be relied on to survive
    // as a plain ini value. The last two names need no escaping: neither a percent sign alone nor
    // an umlaut calls for it.
    const QStringList names{QStringLiteral("line\nbreak.txt"), QStringLiteral("cr\rname"), QStringLiteral(" lead.txt"),
                            QStringLiteral("trail.txt "), QStringLiteral("\"quoted\""), QStringLiteral("tab\there/x%41.txt"),
                            QStringLiteral("plain 100%.txt"), QStringLiteral("sub/ä ö.txt")};
    TMonTaskList list;
    addFolders(list, 1, task);
    for (const QString &n : names)
        list.Tasks[0]->FileList.Add(n);
    ASSERT_EQ(SaveWatchdogSettings(ini, TWatchdogConfig(), list), QString());
    // Every stored value is one line a reader of the file takes as it is.
    const QJsonObject m0 = QJsonDocument::fromJson(kvtest::iniSectionsByPython(ini)).object()["Monitor00"].toObject();
    EXPECT_EQ(m0["Count"].toString(), QString::number(names.size()));
    QStringList stored;
    for (int j = 0; j < names.size(); ++j)
        stored << m0[QStringLiteral("File%1").arg(j, 3, 10, QLatin1Char('0'))].toString();
    // The lead /% marks an escaped value. A plain name is relative and does not begin with a
    // slash, so the two cannot be confused. The line break, byte 0A, becomes %0A.
    EXPECT_TRUE(stored.contains(QStringLiteral("/%line%0Abreak.txt"))) << qPrintable(stored.join('|'));
    EXPECT_TRUE(stored.contains(QStringLiteral("plain 100%.txt"))) << "a name a line holds stays readable";
    // In an escaped value the percent sign is escaped as well: %41 is stored as %2541, or it would
    // be read back as the letter A.
    EXPECT_TRUE(stored.contains(QStringLiteral("/%tab%09here/x%2541.txt")));

    TMonTaskList back;
    TWatchdogConfig config;
    EXPECT_EQ(load(back, config), TSettingsLoad::Read);
    ASSERT_EQ(back.Tasks.size(), 1u);
    QStringList expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(back.Tasks[0]->FileList.Strings(), expected);
    EXPECT_TRUE(log.isEmpty()) << qPrintable(log.join('\n'));

    // An escaped value that leads outside is dropped like a plain one.
    ASSERT_EQ(WriteIniString(ini, "Monitor00", "File000", "/%..%2Fup.txt").code, 0);
    TMonTaskList again;
    load(again, config);
    EXPECT_FALSE(again.Tasks[0]->FileList.Contains(QStringLiteral("../up.txt")));
    EXPECT_EQ(log.size(), 1);
}

TEST_F(WatchdogSettingsTest, ASaveThatFailsReturnsItsTextAndKeepsTheFile)
{
    TMonTaskList list;
    addFolders(list, 1, task);
    list.Tasks[0]->FileList.Add(QStringLiteral("kept.txt"));
    ASSERT_EQ(SaveWatchdogSettings(ini, TWatchdogConfig(), list), QString());
    const QByteArray before = kvtest::readFile(ini);
    // A task name the file cannot hold makes the writer refuse: text back, no exception, file as it was.
    list.Tasks[0]->BuTask = QStringLiteral("bad\ntask.buj");
    list.Tasks[0]->FileList.Add(QStringLiteral("new.txt"));
    QString error;
    EXPECT_NO_THROW(error = SaveWatchdogSettings(ini, TWatchdogConfig(), list));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(kvtest::readFile(ini), before);
}

TEST_F(WatchdogSettingsTest, AutoSaveWritesEveryChangeOfTheListsSoon)
{
    TMonTaskList list;
    addFolders(list, 1, task);
    TWatchdogConfig config;
    QStringList errors{QString()};
    // The callback takes list and config by reference. They are declared first and so outlive the
    // keeper.
    TPendingAutoSave keeper(list, [&] { return SaveWatchdogSettings(ini, config, list); }, 20);
    const auto savedFiles = [&] {
        TMonTaskList back;
        TWatchdogConfig read;
        LoadWatchdogSettings(ini, QString(), read, back, {});
        return back.Tasks.empty() ? QStringList() : back.Tasks[0]->SavedFileList();
    };
    // Nothing changed: nothing written.
    QCoreApplication::processEvents();
    // An empty result means no error, not that something was saved; Saves() tells the two apart.
    EXPECT_EQ(keeper.SaveIfChanged(), QString());
    EXPECT_EQ(keeper.Saves(), 0);
    EXPECT_FALSE(QFileInfo::exists(ini));

    list.Tasks[0]->FileList.Add(QStringLiteral("a.txt"));
    ASSERT_TRUE(kvtest::waitHandling([&] { return savedFiles() == QStringList{"a.txt"}; }, 5000));
    // Handed to a copy, then done: each state reaches the file.
    list.Tasks[0]->Copying.Add(QStringLiteral("a.txt"));
    // The name moves from the waiting list to the one being copied, so it must stay in the saved
    // file until it is taken out of Copying below.
    list.Tasks[0]->FileList.Remove(QStringLiteral("a.txt"));
    list.Tasks[0]->FileList.Add(QStringLiteral("b.txt"));
    ASSERT_TRUE(kvtest::waitHandling([&] { return savedFiles() == (QStringList{"a.txt", "b.txt"}); }, 5000));
    list.Tasks[0]->Copying.Remove(QStringLiteral("a.txt"));
    ASSERT_TRUE(kvtest::waitHandling([&] { return savedFiles() == QStringList{"b.txt"}; }, 5000));
    const int saves = keeper.Saves();
    EXPECT_EQ(keeper.SaveIfChanged(), QString());
    EXPECT_EQ(keeper.Saves(), saves);
    // The status of a folder counts as a change too.
    list.Tasks[0]->MonStatus = mtDisabled;
    // No events are handled between the change and this call, so the save counted here is its own
    // and not one made by the keeper's polling.
    EXPECT_EQ(keeper.SaveIfChanged(), QString());
    EXPECT_EQ(keeper.Saves(), saves + 1);
}

TEST_F(WatchdogSettingsTest, AutoSaveRestsWhenNothingChangesAndAPokeResumesIt)
{
    TMonTaskList list;
    addFolders(list, 1, task);
    TWatchdogConfig config;
    TPendingAutoSave keeper(list, [&] { return SaveWatchdogSettings(ini, config, list); }, 20);
    list.Tasks[0]->FileList.Add(QStringLiteral("a.txt"));
    ASSERT_TRUE(kvtest::waitHandling([&] { return keeper.Saves() == 1; }, 5000));
    // Nothing changed for a while: no more looks, so an idle program is not woken for them.
    ASSERT_TRUE(kvtest::waitHandling([&] { return !keeper.Polling(); }, 10 * TPendingAutoSave::IdleMs));
    list.Tasks[0]->FileList.Add(QStringLiteral("b.txt"));
    // While at rest the keeper does not look at the list, so code that changes it has to call Poke
    // for polling to pick the change up.
    keeper.Poke();
    EXPECT_TRUE(keeper.Polling());
    ASSERT_TRUE(kvtest::waitHandling([&] { return keeper.Saves() == 2; }, 5000));
}

} // namespace
