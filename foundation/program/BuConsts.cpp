#include "foundation/program/BuConsts.h"

#include "foundation/program/ProgramEnvironment.h"

#include <QDate>

namespace kv {

const std::array<TFileDateFormat, 3> FileDateFormats = {{
    {QStringLiteral("yyyy-mm-dd-hh-nn"), QStringLiteral(R"(????-??-??-??-??)")},
    {QStringLiteral("yyyy-mm-dd_hh-nn"), QStringLiteral(R"(????-??-??_??-??)")},
    {QStringLiteral("yyyymmdd_hhnn"), QStringLiteral(R"(????????_????)")},
}};

const std::array<QString, 10> CommandPlaceholders = {
    QStringLiteral("%taskname%"), QStringLiteral("%dest%"),     QStringLiteral("%zipname%"),
    QStringLiteral("%sysdir%"),   QStringLiteral("%taskdir%"),  QStringLiteral("%progpath%"),
    QStringLiteral("%username%"), QStringLiteral("%password%"), QStringLiteral("%logfile%"),
    QStringLiteral("%status%"),
};

const std::array<QString, 10> LogPlaceholders = {
    QStringLiteral("%date%"),     QStringLiteral("%time%"),         QStringLiteral("%yaw%"),
    QStringLiteral("%yam%"),      QStringLiteral("%year%"),         QStringLiteral("%username%"),
    QStringLiteral("%computername%"), QStringLiteral("%dest%"),     QStringLiteral("%drive%"),
    QStringLiteral("%volume%"),
};

const std::array<QString, 5> StartAppTags = {
    QString(), QStringLiteral("WS"), QStringLiteral("KM"), QStringLiteral("KS"), QStringLiteral("KP"),
};

QString StartAppTag(int startApp)
{
    if (startApp < 0 || startApp >= int(StartAppTags.size()))
        return {};
    return StartAppTags[std::size_t(startApp)];
}

const std::array<int, 14> WeekDayIndex = {2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7, 1};

const QString ProductYears = QStringLiteral("2002-%1 ").arg(QDate::currentDate().year());

QChar TSecSettings::GetBDateSeparator()
{
    static const QString tag = QStringLiteral("%bdate%");
    const qsizetype p = FileSuffix.indexOf(tag); // 0-based; the 1-based rule is P + 7 < length
    if (p >= 0 && p + tag.size() + 1 < FileSuffix.size())
        BDateSeparator = FileSuffix.at(p + tag.size());
    else
        BDateSeparator = QChar(0);
    return BDateSeparator;
}

void TKvSecCopySettings::SetFileDateFormat(int Index)
{
    if (Index < 0 || Index >= int(FileDateFormats.size()))
        return;
    FileDateFormat = Index;
    const TFileDateFormat &row = FileDateFormats[std::size_t(Index)];
    ChangeProgramEnvironment([&row](TProgramEnvironment &e) { e.CurrentFileDateFormat = row; });
}

TPrinterSettings TPrinterSettings::Init()
{
    TPrinterSettings s;
    s.Margins = {200, 150, 100, 150};
    s.FontName = QStringLiteral("Courier New");
    s.FontSize = 10;
    return s;
}

namespace {

// Windows locale identifiers of the languages the suite ships, and their locale names. An
// identifier whose sub-language is not listed falls back to the row of its primary language
// with sub-language 1.
struct LocaleIdRow {
    int id;
    const char *name;
};

constexpr LocaleIdRow localeIds[] = {
    {0x0401, "ar_SA"}, {0x0402, "bg_BG"}, {0x0403, "ca_ES"}, {0x0404, "zh_TW"}, {0x0405, "cs_CZ"},
    {0x0406, "da_DK"}, {0x0407, "de_DE"}, {0x0408, "el_GR"}, {0x0409, "en_US"}, {0x040B, "fi_FI"},
    {0x040C, "fr_FR"}, {0x040D, "he_IL"}, {0x040E, "hu_HU"}, {0x040F, "is_IS"}, {0x0410, "it_IT"},
    {0x0411, "ja_JP"}, {0x0412, "ko_KR"}, {0x0413, "nl_NL"}, {0x0414, "nb_NO"}, {0x0415, "pl_PL"},
    {0x0416, "pt_BR"}, {0x0418, "ro_RO"}, {0x0419, "ru_RU"}, {0x041A, "hr_HR"}, {0x041B, "sk_SK"},
    {0x041D, "sv_SE"}, {0x041E, "th_TH"}, {0x041F, "tr_TR"}, {0x0422, "uk_UA"}, {0x0424, "sl_SI"},
    {0x0425, "et_EE"}, {0x0426, "lv_LV"}, {0x0427, "lt_LT"}, {0x042A, "vi_VN"}, {0x0436, "af_ZA"},
    {0x0804, "zh_CN"}, {0x0807, "de_CH"}, {0x0809, "en_GB"}, {0x080A, "es_MX"}, {0x080C, "fr_BE"},
    {0x0813, "nl_BE"}, {0x0816, "pt_PT"}, {0x0C07, "de_AT"}, {0x0C09, "en_AU"}, {0x0C0A, "es_ES"},
    {0x0C0C, "fr_CA"}, {0x1009, "en_CA"}, {0x100C, "fr_CH"}, {0x1409, "en_NZ"}, {0x040A, "es_ES"},
};

constexpr int LOCALE_USER_DEFAULT = 0x0400;
constexpr int LOCALE_SYSTEM_DEFAULT = 0x0800;

const char *localeNameOf(int id)
{
    for (const LocaleIdRow &row : localeIds) {
        if (row.id == id)
            return row.name;
    }
    const int primary = id & 0x3FF;
    for (const LocaleIdRow &row : localeIds) {
        if (row.id == (0x0400 | primary))
            return row.name;
    }
    return nullptr;
}

} // namespace

bool localeFromWindowsId(int localeId, QLocale *locale)
{
    if (localeId == 0 || localeId == LOCALE_USER_DEFAULT || localeId == LOCALE_SYSTEM_DEFAULT) {
        *locale = QLocale();
        return true;
    }
    const char *name = localeNameOf(localeId & 0xFFFF);
    if (!name)
        return false;
    *locale = QLocale(QLatin1String(name));
    return true;
}

namespace {

// The display and picker formats of a locale; without one, what Windows answers for a locale it
// does not know: 24-hour clock, year-month-day.
void setDateTimeFormats(TProgramEnvironment &e, const QLocale *locale)
{
    const QString time = locale ? locale->timeFormat(QLocale::ShortFormat) : QString();
    const bool twelveHour = time.contains(QLatin1Char('a'), Qt::CaseInsensitive);
    e.ShortTimeFormat = twelveHour ? QStringLiteral("hh:nn am/pm") : QStringLiteral("hh:nn");
    e.LongTimeFormat = twelveHour ? QStringLiteral("hh:nn:ss am/pm") : QStringLiteral("hh:nn:ss");
    e.TimePickerFormat = QStringLiteral("HH:mm");

    // The order of day, month and year in the locale's short date.
    const QString date = locale ? locale->dateFormat(QLocale::ShortFormat) : QString();
    const qsizetype d = date.indexOf(QLatin1Char('d'));
    const qsizetype m = date.indexOf(QLatin1Char('M'));
    const qsizetype y = date.indexOf(QLatin1Char('y'));
    if (d >= 0 && m >= 0 && y >= 0 && m < d && d < y)
        e.DatePickerFormat = QStringLiteral("MM/dd/yyyy");
    else if (d >= 0 && m >= 0 && y >= 0 && d < m && m < y)
        e.DatePickerFormat = QStringLiteral("dd.MM.yyyy");
    else
        e.DatePickerFormat = QStringLiteral("yyyy-MM-dd");
    e.DateDisplayFormat = e.DatePickerFormat;
}

} // namespace

void SetLocaleDateTimeFormats(const QLocale &locale)
{
    ChangeProgramEnvironment([&locale](TProgramEnvironment &e) { setDateTimeFormats(e, &locale); });
}

void SetLocaleDateTimeFormats(int LocaleId)
{
    QLocale locale;
    const bool known = localeFromWindowsId(LocaleId, &locale);
    ChangeProgramEnvironment(
        [&](TProgramEnvironment &e) { setDateTimeFormats(e, known ? &locale : nullptr); });
}

void SetLocaleFormats(const QLocale &locale)
{
    ChangeProgramEnvironment([&locale](TProgramEnvironment &e) {
        e.ProgramFormatSettings = locale;
        setDateTimeFormats(e, &locale);
    });
}

void SetLocaleFormats(int LocaleId)
{
    QLocale locale;
    const bool known = localeFromWindowsId(LocaleId, &locale);
    ChangeProgramEnvironment([&](TProgramEnvironment &e) {
        if (known)
            e.ProgramFormatSettings = locale;
        setDateTimeFormats(e, known ? &locale : nullptr);
    });
}

namespace {

// Qt numbers days Monday = 1 .. Sunday = 7; WeekDayIndex gives the Sunday-first index.
int qtDayOf(int sundayFirstIndex)
{
    return sundayFirstIndex == 1 ? 7 : sundayFirstIndex - 1;
}

} // namespace

QString GetLongDayName(int DayNo)
{
    if (DayNo < 1 || DayNo > 7)
        return {};
    return QLocale().dayName(qtDayOf(WeekDayIndex[std::size_t(DayNo - 1)]), QLocale::LongFormat);
}

QString GetShortDayName(int DayNo)
{
    if (DayNo < 1 || DayNo > 7)
        return {};
    return QLocale().dayName(qtDayOf(WeekDayIndex[std::size_t(DayNo + 6)]), QLocale::ShortFormat);
}

} // namespace kv
