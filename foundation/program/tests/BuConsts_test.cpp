#include "foundation/program/BuConsts.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/tests/FoundationTestSupport.h"
#include "foundation/text/BuStrings.h"

#include <QDate>
#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

TEST(BuConsts, BDateSeparatorNeedsOneMoreCharacterBehindIt)
{
    struct Row {
        const char *suffix;
        QChar expected;
    } rows[] = {
        {"%bdate%_x", u'_'},
        {"pre%bdate%-1.bak", u'-'},
        {"%bdate%_", QChar(0)},  // separator with nothing behind it
        {"%bdate%", QChar(0)},
        {"bak", QChar(0)},
        {"", QChar(0)},
        {"%BDATE%_x", QChar(0)}, // the placeholder is looked up as written
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.suffix);
        TSecSettings s;
        s.FileSuffix = QString::fromUtf8(row.suffix);
        s.BDateSeparator = u'#';
        EXPECT_EQ(s.GetBDateSeparator(), row.expected);
        EXPECT_EQ(s.BDateSeparator, row.expected);
    }
}

TEST(BuConsts, SetFileDateFormatSelectsARowAndIgnoresOthers)
{
    TKvSecCopySettings s;
    s.SetFileDateFormat(2);
    EXPECT_EQ(s.FileDateFormat, 2);
    EXPECT_EQ(ProgramEnvironment()->CurrentFileDateFormat.Fmt, "yyyymmdd_hhnn");
    EXPECT_EQ(ProgramEnvironment()->CurrentFileDateFormat.Mask, R"(????????_????)");

    for (int bad : {3, -1, 100}) {
        SCOPED_TRACE(bad);
        s.SetFileDateFormat(bad);
        EXPECT_EQ(s.FileDateFormat, 2);
        EXPECT_EQ(ProgramEnvironment()->CurrentFileDateFormat, FileDateFormats[2]);
    }

    s.SetFileDateFormat(1);
    EXPECT_EQ(ProgramEnvironment()->CurrentFileDateFormat.Fmt, "yyyy-mm-dd_hh-nn");
    EXPECT_EQ(ProgramEnvironment()->CurrentFileDateFormat.Mask, R"(????-??-??_??-??)");
    s.SetFileDateFormat(0);
    EXPECT_EQ(s.FileDateFormat, 0);
    EXPECT_EQ(ProgramEnvironment()->CurrentFileDateFormat.Fmt, "yyyy-mm-dd-hh-nn");
    EXPECT_EQ(ProgramEnvironment()->CurrentFileDateFormat.Mask, R"(????-??-??-??-??)");
}

TEST(BuConsts, EveryFileDateMaskHasOneQuestionMarkPerDateCharacter)
{
    const QDateTime sample(QDate(2024, 12, 31), QTime(23, 59));
    const char *qtFormats[] = {"yyyy-MM-dd-HH-mm", "yyyy-MM-dd_HH-mm", "yyyyMMdd_HHmm"};
    for (std::size_t i = 0; i < FileDateFormats.size(); ++i) {
        SCOPED_TRACE(i);
        const QString written = sample.toString(QString::fromLatin1(qtFormats[i]));
        const QString &mask = FileDateFormats[i].Mask;
        ASSERT_EQ(written.size(), mask.size());
        for (qsizetype c = 0; c < mask.size(); ++c)
            EXPECT_TRUE(mask[c] == u'?' ? written[c].isDigit() : written[c] == mask[c]) << c;
    }
}

TEST(BuConsts, LocaleFormatsFollowClockAndDateOrder)
{
    struct Row {
        int localeId;
        const char *shortTime;
        const char *longTime;
        const char *datePicker;
    } rows[] = {
        {0x0409, "hh:nn am/pm", "hh:nn:ss am/pm", "MM/dd/yyyy"}, // en-US: 12 h, month-day-year
        {0x0407, "hh:nn", "hh:nn:ss", "dd.MM.yyyy"},             // de-DE: day-month-year
        {0x0809, "hh:nn", "hh:nn:ss", "dd.MM.yyyy"},             // en-GB
        {0x0411, "hh:nn", "hh:nn:ss", "yyyy-MM-dd"},             // ja-JP: year-month-day
        {0x041D, "hh:nn", "hh:nn:ss", "yyyy-MM-dd"},             // sv-SE
        {0x7C7F, "hh:nn", "hh:nn:ss", "yyyy-MM-dd"},             // unknown: the defaults
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.localeId);
        SetLocaleDateTimeFormats(row.localeId);
        EXPECT_EQ(ProgramEnvironment()->ShortTimeFormat, row.shortTime);
        EXPECT_EQ(ProgramEnvironment()->LongTimeFormat, row.longTime);
        EXPECT_EQ(ProgramEnvironment()->TimePickerFormat, "HH:mm");
        EXPECT_EQ(ProgramEnvironment()->DatePickerFormat, row.datePicker);
        EXPECT_EQ(ProgramEnvironment()->DateDisplayFormat, row.datePicker);
    }
}

TEST(BuConsts, SetLocaleFormatsAlsoSetsTheProgramLocale)
{
    SetLocaleFormats(0x0407);
    EXPECT_EQ(ProgramEnvironment()->ProgramFormatSettings.language(), QLocale::German);
    EXPECT_EQ(ProgramEnvironment()->DatePickerFormat, "dd.MM.yyyy");

    SetLocaleFormats(0x0C07); // de-AT
    EXPECT_EQ(ProgramEnvironment()->ProgramFormatSettings.language(), QLocale::German);
    EXPECT_EQ(ProgramEnvironment()->ProgramFormatSettings.territory(), QLocale::Austria);

    SetLocaleFormats(0x0401 | (0x3F << 10)); // Arabic, unlisted sub-language: primary language
    EXPECT_EQ(ProgramEnvironment()->ProgramFormatSettings.language(), QLocale::Arabic);

    {
        LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
        SetLocaleFormats(0x0400); // the user's regional settings
        EXPECT_EQ(ProgramEnvironment()->ProgramFormatSettings.language(), QLocale::English);
        EXPECT_EQ(ProgramEnvironment()->DatePickerFormat, "MM/dd/yyyy");
    }
}

TEST(BuConsts, DayNamesAreMondayFirst)
{
    LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(GetLongDayName(1), "Monday");
    EXPECT_EQ(GetLongDayName(7), "Sunday");
    EXPECT_EQ(GetShortDayName(3), "Wed");
    EXPECT_EQ(GetShortDayName(7), "Sun");
    EXPECT_EQ(GetShortDayName(0), "");
    EXPECT_EQ(GetLongDayName(0), "");
    EXPECT_EQ(GetLongDayName(8), "");
    EXPECT_EQ(GetShortDayName(-1), "");
}

TEST(BuConsts, TablesAndStartTags)
{
    EXPECT_EQ(CommandPlaceholders.front(), "%taskname%");
    EXPECT_EQ(CommandPlaceholders.back(), "%status%");
    EXPECT_EQ(LogPlaceholders[2], "%yaw%");
    EXPECT_EQ(LogPlaceholders[9], "%volume%");
    EXPECT_EQ(WeekDayIndex[6], 1);
    EXPECT_EQ(WeekDayIndex[13], 1);

    const char *tags[] = {"", "WS", "KM", "KS", "KP"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(StartAppTag(i), tags[i]) << i;
    EXPECT_EQ(StartAppTag(5), ""); // the watchdog has no tag
    EXPECT_EQ(StartAppTag(-1), "");
}

TEST(BuConsts, ProgramWideStartValues)
{
    EXPECT_EQ(ProductYears, QStringLiteral("2002-%1 ").arg(QDate::currentDate().year()));
    EXPECT_EQ(MessageDelay, -1);
    EXPECT_EQ(StartApp, 0);
    EXPECT_FALSE(SchedulerReady);
    const TProgramEnvironmentPtr program = ProgramEnvironment();
    EXPECT_EQ(program->Is64BitProgram, sizeof(void *) == 8);
    EXPECT_TRUE(program->IsWin10);

    EXPECT_EQ(program->ProgramSettings.PrinterSettings.FontName, "Courier New");
    EXPECT_EQ(program->ProgramSettings.PrinterSettings.Margins.Left, 200);
    EXPECT_EQ(program->ProgramSettings.PrinterSettings.Margins.Bottom, 150);
}

TEST(BuConsts, EnumSetKeepsOrdinalBits)
{
    TSecSelections s{ssFiles};
    EXPECT_TRUE(s.contains(ssFiles));
    EXPECT_FALSE(s.contains(ssDirs));
    s.include(ssDirs);
    EXPECT_EQ(s.toInt(), 3u);
    s.exclude(ssFiles);
    EXPECT_EQ(s, TSecSelections::fromInt(1));
    static_assert(sizeof(TBuResult) == 1 && brRepeat == 7 && fsFat == 9 && iaNone == 5);
}

namespace {
QString reversed(const char *source)
{
    QString s = QString::fromUtf8(source);
    std::reverse(s.begin(), s.end());
    return s;
}
} // namespace

TEST(BuStrings, TextsGoThroughTheInstalledTranslator)
{
    EXPECT_EQ(QString(BuStrings::rsHelpFileName), "kve-help.chm");
    setResStringTranslator(&reversed);
    EXPECT_EQ(BuStrings::rsVersion.text(), "noisreV");
    setResStringTranslator(nullptr);
    EXPECT_EQ(BuStrings::rsVersion.text(), "Version");
}

namespace {
QString catalogue(const char *source)
{
    // What a gettext catalogue answers for an empty message id: its header.
    return *source ? QString::fromUtf8(source).toUpper() : QStringLiteral("Content-Type: text/plain");
}
} // namespace

TEST(BuStrings, OwnerAndAddressesStayEmptyAndAreNeverLookedUp)
{
    setResStringTranslator(&catalogue);
    const ResString *empty[] = {&BuStrings::rsOwnerName, &BuStrings::rsOwnerAddress, &BuStrings::rsHomePage,
                                &BuStrings::rsDownloadPage, &BuStrings::rsDonationPage};
    for (const ResString *s : empty) {
        SCOPED_TRACE(s->source());
        EXPECT_EQ(s->text(), QString());
    }
    EXPECT_EQ(BuStrings::rsChangeLogName.text(), "CHANGELOG-E.TXT");
    setResStringTranslator(nullptr);
    EXPECT_EQ(QString(BuStrings::rsChangeLogName), "changelog-e.txt");
    EXPECT_EQ(QString(BuStrings::rsSystemDefault), "&System default");
}
