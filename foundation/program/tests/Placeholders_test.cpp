/*
 * Checks how placeholder names between percent signs become text in dates, counters and paths, how
 * a path is cut before its first placeholder, and which texts count as date-dependent. Most tests
 * run a table of rows under a trace, so a failure names its row. Clock, names, folders and
 * variables come from an environment object handed to the expansion, so the expected texts do not
 * depend on the machine or the day. Tests move the clock by setting a field of the fake before
 * each call. The last test reads the real system environment instead.
 */
#include "foundation/program/Placeholders.h"

#include <QDir>
#include <QMap>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// A fixed world: clock, names, folders and environment chosen by the test.
class FakeEnvironment : public PlaceholderEnvironment {
public:
    // The single-digit month, day and second make missing zero padding visible: 13:45:01 must
    // become "134501".
    QDateTime now{QDate(2024, 3, 5), QTime(13, 45, 1)};
    QString user = QStringLiteral("alice");
    QString computer = QStringLiteral("box");
    QMap<PlaceholderFolder, QString> folders;
    QMap<QString, QString> variables;

    QDateTime currentDateTime() const override { return now; }
    QString userName() const override { return user; }
    QString computerName() const override { return computer; }
    // QMap::value gives an empty string for a key that was not set, so a folder left out of the
    // map stands for one that does not exist.
    QString folder(PlaceholderFolder which) const override { return folders.value(which); }
    QString environmentVariable(const QString &name) const override { return variables.value(name); }
};

// A fixed locale keeps "Tue" and "March" independent of the language of the machine running the
// tests.
const QLocale english(QLocale::English, QLocale::UnitedStates);

} // namespace

// Names match in either case, and an unknown name or a lone percent sign stays as written, while
// %volume% and %mode% are removed. The day of the year is 31 + 29 + 5 = 65, padded to "065". The
// year began on a Monday, so the ISO week is (65 - 1) / 7 + 1 = 10.
TEST(Placeholders, DateValuesOnAFixedDay)
{
    FakeEnvironment env; // Tuesday 2024-03-05 13:45:01
    struct Row {
        const char *text;
        const char *expected;
    } rows[] = {
        {"%date%", "2024-03-05"},
        {"%DATE%", "2024-03-05"},
        {"a-%Date%-b-%date%", "a-2024-03-05-b-2024-03-05"},
        {"%yaw%", "2024-10"},
        {"%dow%", "Tue"},
        {"%ldow%", "Tuesday"},
        {"%dnw%", "2"},
        {"%day%", "065"},
        {"%week%", "10"},
        {"%dom%", "05"},
        {"%wom%", "1"},
        {"%month%", "03"},
        {"%lmonth%", "March"},
        {"%year%", "2024"},
        {"%user%@%computer%", "alice@box"},
        {"%time%", "134501"},
        {"%hour%h%minute%", "13h45"},
        {"%username%-%COMPUTERNAME%", "alice-box"},
        {"[%volume%][%mode%]", "[][]"},
        {"no placeholder", "no placeholder"},
        {"100%", "100%"},
        {"%unknown%", "%unknown%"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // The 0 is the run count, which only matters for counter tokens; this table has none.
        EXPECT_EQ(ExpandDatePlaceholders(QString::fromUtf8(row.text), english, 0, env), row.expected);
    }
}

// An ISO week belongs to the year that holds its Thursday. Monday 2025-12-29 has its Thursday on
// 2026-01-01 and so reads "2026-01", while Sunday 2027-01-03 looks back to Thursday 2026-12-31 and
// reads "2026-53".
TEST(Placeholders, IsoWeekYearAroundTheTurnOfTheYear)
{
    struct Row {
        QDate date;
        const char *yaw;
        const char *week;
    } rows[] = {
        {QDate(2021, 1, 1), "2020-53", "53"},  // Friday: last week of 2020
        {QDate(2022, 1, 1), "2021-52", "52"},  // Saturday
        {QDate(2023, 1, 1), "2022-52", "52"},  // Sunday
        {QDate(2020, 1, 1), "2020-01", "01"},  // Wednesday: week 1 of its own year
        {QDate(2024, 12, 30), "2025-01", "01"}, // Monday of week 1 of 2025
        {QDate(2019, 12, 31), "2020-01", "01"}, // Tuesday
        {QDate(2025, 12, 29), "2026-01", "01"},
        {QDate(2020, 12, 31), "2020-53", "53"}, // Thursday of week 53
        {QDate(2027, 1, 3), "2026-53", "53"},
    };
    FakeEnvironment env;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.date.toString(Qt::ISODate).toStdString());
        env.now = QDateTime(row.date, QTime(12, 0));
        EXPECT_EQ(ExpandDatePlaceholders(QStringLiteral("%yaw%"), english, 0, env), row.yaw);
        EXPECT_EQ(ExpandDatePlaceholders(QStringLiteral("%week%"), english, 0, env), row.week);
        // Pairing %year% with %week% would give 2021-53 for 2021-01-01; %yaw% carries the matching
        // year, 2020-53.
        EXPECT_EQ(ExpandDatePlaceholders(QStringLiteral("%year%"), english, 0, env),
                  QString::number(row.date.year())); // the calendar year stays
    }
}

// The expected number is (day of the Thursday - 1) / 7 + 1. For Sunday 2024-03-31 the Thursday is
// the 28th, giving 27 / 7 + 1 = 4, where counting from the 31st itself would give 5.
TEST(Placeholders, WeekOfMonthBelongsToTheMonthOfItsThursday)
{
    struct Row {
        QDate date;
        const char *wom;
    } rows[] = {
        {QDate(2024, 3, 1), "5"},  // Friday; its Thursday is 29 February, the 5th of February
        {QDate(2024, 3, 3), "5"},  // Sunday of the same week
        {QDate(2024, 3, 4), "1"},  // Monday; Thursday 7 March
        {QDate(2024, 3, 31), "4"}, // Sunday; Thursday 28 March
        {QDate(2024, 9, 30), "1"}, // Monday; Thursday 3 October: week 1 of October
        {QDate(2024, 8, 31), "5"}, // Saturday; Thursday 29 August
        {QDate(2015, 10, 31), "5"},
        {QDate(2026, 1, 1), "1"},  // Thursday itself
    };
    FakeEnvironment env;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.date.toString(Qt::ISODate).toStdString());
        env.now = QDateTime(row.date, QTime(0, 0));
        EXPECT_EQ(ExpandDatePlaceholders(QStringLiteral("%wom%"), english, 0, env), row.wom);
    }
}

// Locale data may abbreviate names with a dot, as in "Di."; the expanded text must not carry it.
TEST(Placeholders, NamesComeFromTheGivenLocaleWithoutDots)
{
    FakeEnvironment env;
    env.now = QDateTime(QDate(2024, 3, 5), QTime(8, 0)); // Tuesday
    const QLocale german(QLocale::German, QLocale::Germany);
    const QString text = ExpandDatePlaceholders(QStringLiteral("%dow%|%ldow%|%lmonth%"), german, 0, env);
    EXPECT_EQ(text, QStringLiteral("Di|Dienstag|März"));
    EXPECT_FALSE(text.contains(u'.'));

    const QLocale french(QLocale::French, QLocale::France);
    // Only the dot is checked here, so the test does not depend on the exact French abbreviation.
    EXPECT_FALSE(ExpandDatePlaceholders(QStringLiteral("%dow%"), french, 0, env).contains(u'.'));
}

// A counter runs from 1 to its length and starts again: (n - 1) % length + 1, padded with zeros.
// Day 10 with length 7 gives 9 % 7 + 1 = 3, and count 151 with length 150 gives "001". The day is
// that of the year, as the row with 366 shows. Weeks 53 and 1 are both odd, so %w#2% yields 1
// twice in a row at that turn of the year.
TEST(Placeholders, Counters)
{
    struct Row {
        QDate date;
        // After the first token of a kind is found, only exact repeats of it are replaced; the
        // same letter with another length stays in the text.
        const char *text;
        // The value %v# counts with. Zero or less also switches off the other numbered counters,
        // yet %v#?% is still emptied.
        int count;
        // An unusable length (text, zero, negative or too large for an int) gives an empty string,
        // while a token without its closing percent sign stays unchanged.
        const char *expected;
    } rows[] = {
        {QDate(2024, 1, 10), "%d#7%", 1, "3"},          // day 10 in a cycle of 7
        {QDate(2024, 1, 10), "%D#7%", 1, "3"},
        {QDate(2024, 1, 10), "%v#3%", 4, "1"},
        {QDate(2024, 1, 10), "%v#15%", 2, "02"},
        {QDate(2024, 1, 10), "%v#150%", 151, "001"},
        {QDate(2024, 1, 10), "%v#1000%", 999, "999"},
        {QDate(2024, 1, 10), "%d#7%-%v#3%", 0, "%d#7%-%v#3%"}, // Count 0: tokens stay
        {QDate(2024, 1, 10), "%v#3%", -2, "%v#3%"},
        {QDate(2024, 1, 10), "%d#x%", 1, ""},            // unreadable length
        {QDate(2024, 1, 10), "a%d#%b", 1, "ab"},          // no length at all
        {QDate(2024, 1, 10), "%d#0%", 1, ""},             // zero length: empty, no failure
        {QDate(2024, 1, 10), "%d#-3%", 1, ""},
        {QDate(2024, 1, 10), "%d#99999999999%", 1, ""},
        {QDate(2024, 1, 10), "%d#7", 1, "%d#7"},          // no closing percent sign
        {QDate(2024, 1, 10), "%v#3%/%v#3%", 4, "1/1"},    // every occurrence of the token
        {QDate(2024, 1, 10), "%v#3%/%v#5%", 4, "1/%v#5%"}, // only the first token of a kind
        {QDate(2024, 1, 10), "%d#?%", 1, ""},
        {QDate(2024, 1, 10), "x%v#?%y", 0, "xy"},         // literal names are always emptied
        {QDate(2021, 1, 1), "%w#2%", 1, "1"},             // ISO week 53
        {QDate(2021, 1, 4), "%w#2%", 1, "1"},             // ISO week 1
        {QDate(2021, 1, 11), "%w#2%", 1, "2"},
        {QDate(2024, 12, 1), "%m#4%", 1, "4"},
        {QDate(2021, 6, 1), "%y#2%", 1, "1"},
        {QDate(2022, 6, 1), "%y#2%", 1, "2"},
        {QDate(2024, 12, 31), "%d#366%", 1, "366"},
        {QDate(2024, 1, 10), "%date%_%d#7%", 1, "2024-01-10_3"},
    };
    FakeEnvironment env;
    for (const Row &row : rows) {
        // Several rows share a text and differ only in count or date, so the trace names all
        // three. The std::string in front makes the plus signs join text instead of adding to a
        // pointer.
        SCOPED_TRACE(std::string(row.text) + " count " + std::to_string(row.count) + " on " +
                     row.date.toString(Qt::ISODate).toStdString());
        env.now = QDateTime(row.date, QTime(10, 0));
        EXPECT_EQ(ExpandDatePlaceholders(QString::fromUtf8(row.text), english, row.count, env), row.expected);
    }
}

// Date and time must come from the same instant. With a second reading past midnight the text
// would join 2024-12-31 to 000000, a moment a whole day off.
TEST(Placeholders, OneReadingOfTheClockPerExpansion)
{
    class TickingEnvironment : public FakeEnvironment {
    public:
        // Mutable because the overridden method is const but has to count its calls.
        mutable int calls = 0;
        QDateTime currentDateTime() const override
        {
            ++calls;
            // The first call adds 0 seconds and the second adds 1, which already lands on
            // 2025-01-01 00:00:00.
            return QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)).addSecs(calls - 1);
        }
    } env;
    EXPECT_EQ(ExpandDatePlaceholders(QStringLiteral("%date%_%time%"), english, 0, env), "2024-12-31_235959");
    // Also catches an extra reading whose value never reaches the text.
    EXPECT_EQ(env.calls, 1);
}

// Path expansion has its own set of names: %user% and %computer% are emptied here, while
// %username% and %computername% are filled in. Date names are left standing. Removing a name does
// not tidy the delimiters around it, hence "/d//alice".
TEST(Placeholders, PathPlaceholders)
{
    FakeEnvironment env;
    // Favorites is left out on purpose of the row that expects its name to vanish.
    env.folders = {
        {PlaceholderFolder::Documents, "/home/alice/Documents"},
        {PlaceholderFolder::AppData, "/home/alice/.config"},
        {PlaceholderFolder::LocalAppData, "/home/alice/.local/share"},
        {PlaceholderFolder::Profile, "/home/alice"},
        {PlaceholderFolder::Desktop, "/home/alice/Desktop"},
        {PlaceholderFolder::ProgramFiles, "/opt"},
        {PlaceholderFolder::CommonProgramFiles, "/usr/share"},
        {PlaceholderFolder::AllUsersProfile, "/etc/xdg"},
        {PlaceholderFolder::Public, "/home/alice/Public"},
        {PlaceholderFolder::ProgramDir, "/opt/kelvane"},
    };
    // Differs from the Public folder above, so the result shows which source was used. The
    // trailing slash would give "/srv/public//p" if it were kept.
    env.variables = {{"PUBLIC", "/srv/public/"}};
    struct Row {
        const char *text;
        const char *expected;
    } rows[] = {
        {"", ""},
        {"%perspath%/backup", "/home/alice/Documents/backup"},
        {"%APPPATH%/x", "/home/alice/.config/x"},
        {"%profile%|%userprofile%", "/home/alice|/home/alice"},
        {"%desktop%", "/home/alice/Desktop"},
        {"%favorites%/f", "/f"}, // no such folder: the name is removed
        {"%progfiles%|%programfiles%|%programfiles(x86)%", "/opt|/opt|/opt"},
        {"%commonprogramfiles%|%commonprogramfiles(x86)%", "/usr/share|/usr/share"},
        {"%progpath%/tool", "/opt/kelvane/tool"},
        {"/d/%user%/%username%", "/d//alice"}, // %user% disappears in paths
        {"/d/%computer%%computername%", "/d/box"},
        {"%appdata%|%localappdata%", "/home/alice/.config|/home/alice/.local/share"},
        {"%allusersprofile%|%programdata%", "/etc/xdg|/etc/xdg"},
        {"%public%/p", "/srv/public/p"}, // the variable wins, without its trailing delimiter
        {"%date%", "%date%"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ExpandPathPlaceholders(QString::fromUtf8(row.text), env), row.expected);
    }
}

// The cut falls after the last slash before the first placeholder, so a partly fixed component
// such as "day-%date%" goes as a whole. With no slash in front, nothing is left.
TEST(Placeholders, StripPlaceholderPath)
{
    struct Row {
        const char *path;
        const char *expected;
    } rows[] = {
        {"/backup/%date%/x", "/backup/"},
        {"/backup/day-%date%/x", "/backup/"},
        {"/backup/plain", "/backup/plain"}, // nothing added
        {"/backup/plain/", "/backup/plain/"},
        {"%date%/x", ""},
        {"/%date%", "/"},
        {"//server/share/%username%", "//server/share/"},
        {"", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(StripPlaceholderPath(QString::fromUtf8(row.path)), row.expected);
    }
}

// The answer is wider than dates: computer name, user name, volume and mode count too. For the
// day, week, month and year counters the opening is enough, as "%m#" without a closing percent
// sign shows.
TEST(Placeholders, HasDatePlaceholders)
{
    struct Row {
        const char *text;
        bool expected;
    } rows[] = {
        {"/b/%d#7%", true},
        {"/b/%W#2%", true},
        {"/b/%m#", true},
        {"/b/%y#3%", true},
        {"/b/%DATE%", true},
        {"/b/%lmonth%", true},
        {"/b/%computer%", true},
        {"/b/%time%", true},
        {"/b/%v#?%", true},
        {"/b/%volume%", true},
        {"/b/%mode%", true},
        {"/b/%username%", true},
        {"/b/%v#3%", false}, // the version counter with a number is not date-dependent
        {"%perspath%/b", false},
        {"/b/plain", false},
        {"", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(HasDatePlaceholders(QString::fromUtf8(row.text)), row.expected);
    }
}

// The tables are read by position, so inserting or reordering an entry shifts the meaning of an
// index.
TEST(Placeholders, TablesInOrder)
{
    EXPECT_EQ(DatePlaceholders.size(), 14u);
    EXPECT_EQ(TimePlaceholders[3], "%d#?%");
    EXPECT_EQ(PathPlaceholders[9], "%user%");
    EXPECT_EQ(SystemPlaceholders[6], "%programfiles(x86)%");
    EXPECT_EQ(MailPlaceholders[7], "%computer%");
    EXPECT_EQ(PortablePlaceholders[0], "%device%");
    // The portable table starts with %device%, which moves the first twelve date names up by one
    // place.
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(PortablePlaceholders[i + 1], DatePlaceholders[i]) << i;
}

TEST(Placeholders, SystemEnvironment)
{
    const PlaceholderEnvironment &env = systemPlaceholderEnvironment();
    // The two clock readings happen one after the other, so a few seconds of difference are
    // allowed.
    EXPECT_LE(qAbs(env.currentDateTime().secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_FALSE(env.userName().isEmpty());
    EXPECT_FALSE(env.computerName().isEmpty());
    EXPECT_EQ(env.folder(PlaceholderFolder::Profile), QDir::homePath());
    EXPECT_EQ(env.folder(PlaceholderFolder::Favorites), "");
    // Path texts supply their own slash after the name, as in "%perspath%/backup", so a folder
    // must be absolute and come without a trailing one.
    for (PlaceholderFolder f : {PlaceholderFolder::AppData, PlaceholderFolder::Documents, PlaceholderFolder::ProgramDir}) {
        const QString dir = env.folder(f);
        EXPECT_TRUE(dir.startsWith(u'/')) << dir.toStdString();
        EXPECT_FALSE(dir.endsWith(u'/')) << dir.toStdString();
    }
    // The defaults read the same world.
    EXPECT_EQ(ExpandPathPlaceholders(QStringLiteral("%profile%")), QDir::homePath());
    // This form takes only the text and the count; locale and environment are left to the
    // defaults.
    EXPECT_EQ(ExpandDatePlaceholders(QStringLiteral("%username%"), 0), env.userName());
}
