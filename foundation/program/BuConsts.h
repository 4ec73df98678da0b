#pragma once
// The main program's shared vocabulary: run results and states, interaction levels, after-run
// actions, schedule modes; small records; the tables of dated file names and placeholders; the
// program settings record and the program-wide variables of the program shell.
//
// Enumerations keep their declaration order (stored files and the settings keep the ordinals)
// and are one byte each. Records only declare what is used so far; further fields are added by
// the units that read and write them.
#include <QLocale>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <initializer_list>

namespace kv {

// A set of the ordinals of a small enumeration (the suite's "set of" types).
template <typename E>
class EnumSet {
public:
    constexpr EnumSet() = default;
    constexpr EnumSet(std::initializer_list<E> values)
    {
        for (E v : values)
            include(v);
    }
    constexpr bool contains(E v) const { return (m_bits & bit(v)) != 0; }
    constexpr void include(E v) { m_bits |= bit(v); }
    constexpr void exclude(E v) { m_bits &= ~bit(v); }
    constexpr bool isEmpty() const { return m_bits == 0; }
    constexpr void clear() { m_bits = 0; }
    // The stored form: bit n stands for ordinal n.
    constexpr std::uint32_t toInt() const { return m_bits; }
    static constexpr EnumSet fromInt(std::uint32_t bits)
    {
        EnumSet s;
        s.m_bits = bits;
        return s;
    }
    constexpr bool operator==(const EnumSet &) const = default;

private:
    static constexpr std::uint32_t bit(E v) { return std::uint32_t(1) << unsigned(v); }
    std::uint32_t m_bits = 0;
};

// ---- Enumerations ------------------------------------------------------------------------------

// Where security copies of replaced files go.
enum TSecDirMode : std::uint8_t { sdNone, sdSubDir, sdSepDir, sdRootDir, sdRootDate, sdRootDrive };

// What a security-copy rule applies to.
enum TSecSelection : std::uint8_t { ssDirs, ssFiles };
using TSecSelections = EnumSet<TSecSelection>;

// The kind of non-backup task a shared dialog works for.
enum TAction : std::uint8_t { taRestore, taVerify, taCleanup };

// Action after the runs.
enum TDownMode : std::uint8_t { dmNone, dmPowerOff, dmShutdown, dmLogOff, dmRestart, dmIdleOff, dmHybrid };

// Suspend action after the runs.
enum TSuspendMode : std::uint8_t { smNone, smStandby, smHibernate };

// How much a run may ask the user (option "prompt": wait, quiet, error, silent, other = delay).
enum TInteraction : std::uint8_t { iaPrompt, iaDelay, iaQuiet, iaErrorPrompt, iaQuietError, iaNone };

// Placement of the progress and status windows.
enum TStatusStyle : std::uint8_t { ssDefault, ssNormal, ssOnTop, ssBehind };

// Whether a list of file types includes or excludes.
enum TIncludeMode : std::uint8_t { buInclude, buExclude };

// Which caption the task editor shows.
enum TACaptionType : std::uint8_t { ctNew, ctNewTask, ctBuTask };

// Edit state of a task in the editor.
enum TEditStatus : std::uint8_t { esNew, esChanged, esSaved };

// File-size filter of a source folder.
enum TSizeMode : std::uint8_t { szAll, szSmaller, szLarger, szBetween };

// Schedule kind of an automatic backup.
enum TAutoStart : std::uint8_t { asNone, asLogon, asDaily, asDailyAt, asLogoff, asWeekly, asWeekDay, asByRequest };

// State of a running task: normal, this task cancelled, all cancelled, destination full, broken off.
enum TBuStatus : std::uint8_t { bsOK, bsCanceled, bsCancelAll, bsFull, bsBroken };

// Result of a run as chosen in the end-of-run status window.
enum TBuResult : std::uint8_t { brOK, brShutdown, brLogOff, brStandby, brHibernate, brError, brWait, brRepeat };

// Time span of a folder selection or of a run given on the command line (see TTimePeriod).
enum TTimeMode : std::uint8_t {
    tmAll,
    tmNewer,    // "All since" Dat1
    tmOlder,    // "All before" Dat2
    tmSpan,     // Dat1 .. Dat2, Dat2 counted as a whole day
    tmToday,    // "Today from" DayTime
    tmLastDays, // "Not older than" Days
    tmPrevDays, // "Older than" Days
    tmUpdate,   // "Since last backup"
    tmOff,      // command line: no span given
    tmError,    // command line: the span given could not be read
    tmPrompt,   // command line: ask the user
};

// Which file time a time span tests.
enum TTimeRef : std::uint8_t { trModify, trCreate, trBoth };

// Replacement of characters in file names.
enum TCharRepl : std::uint8_t { cpNot, cpSimple };

// Where the location of the program ini file came from.
enum TIniLoc : std::uint8_t { ilNormal, ilRegistry, ilCommand };

// File system of a path (see GetFileSystem).
enum TFileSystem : std::uint8_t {
    fsNotAvail,
    fsNtfs,
    fsExtFat,
    fsLtfs,
    fsRemote,
    fsReFS,
    fsBTRFS,
    fsCryptomat,
    fsExt4,
    fsFat,
};

// Backup mode of an alternating schedule.
enum TSchedMode : std::uint8_t { smNormal, smDiff, smIncr, smDiff2, smIncr2 };

// Window behaviour options.
enum TWindowAction : std::uint8_t { waDefPos, waChangeSize, waToolTips };
using TWindowActions = EnumSet<TWindowAction>;

// Drawing engine of the SVG icons.
enum TSVGFactory : std::uint8_t { svgImage32, svgDirect2D };

// ---- Small records -----------------------------------------------------------------------------

// State of an alternating schedule.
struct TSchedule {
    int StepMode = 0; // recurrence: none, daily, weekly, once per week
    int LastZyk = 0;
    int AktZyk = 0;   // current step
    int WeekZyk = 0;
    int NumZyk = 0;   // steps per cycle
    int FullZyk = 0;
    TSchedMode SchedMode = smNormal;
};

// A time span; the date-times are local TDateTime values (days since 1899-12-30).
struct TTimePeriod {
    TTimeMode Mode = tmAll;
    TTimeRef TmRef = trModify;
    int Days = 1;
    double DayTime = 0.0; // time of day only
    double Dat1 = 0.0;
    double Dat2 = 0.0;
    bool operator==(const TTimePeriod &) const = default;
};

// A saved window placement (RestoreFormPos / SaveFormPos).
struct TFormPos {
    int xprim = 0; // left and top on a one-monitor desktop
    int yprim = 0;
    int xmult = 0; // left and top on a desktop with several monitors
    int ymult = 0;
    int w = 0;     // client width and height
    int h = 0;
    int wdiff = 0; // current minus saved client width after restoring
    int dpi = 0;   // pixels per inch of the monitor the size was saved on
};

// A date or age choice.
struct TDateSelection {
    int Mode = 0;
    int Count = 0;
    int Auto = 0;
    double Date = 0.0; // date and time as days since 1899-12-30
};

struct TProxyParams {
    bool UseProxy = false;
    QString Server;
    QString Username;
    QString Password;
    int Port = 0;
};

// A format of dated file names and the wildcard mask that matches any date written with it.
struct TFileDateFormat {
    QString Fmt;
    QString Mask; // one "?" per character of a formatted date
    bool operator==(const TFileDateFormat &) const = default;
};

// ---- Security copies and program settings -----------------------------------------------------

// How security copies of replaced or deleted files are named and kept (coded in task files by
// the task model).
struct TSecSettings {
    TSecDirMode DirMode = sdNone;
    QString DirPrefix;
    QString DirSuffix;
    QString FileSuffix;
    int MaxHist = 0;
    int MinHist = 0;
    int AgeInWeeks = 0;
    TSecSelections Selection;
    QChar BDateSeparator = QChar(0);

    // Sets BDateSeparator from FileSuffix and returns it: the character right after "%bdate%"
    // when at least one further character follows it, else #0.
    QChar GetBDateSeparator();
    bool operator==(const TSecSettings &) const = default;
};

// The types that are never compressed unless the user changes the list.
inline constexpr char DefaultNoCompress[] =
    "7z,ace,arc,arj,bz2,cab,docx,epub,gif,gz,gze,jpeg,jpg,lha,lzh,mp3,mp4,mpg,odg,odp,ods,odt,otp,"
    "ots,ott,pdf,png,pptx,rar,webm,webp,xlsm,xlsx,xpi,zip,zipx";

struct TKvCopySettings {
    QString NoCompress = QString::fromLatin1(DefaultNoCompress); // comma list of extensions without dot
    int CompMode = 0;                      // compression of new tasks: 0 none, 1 zip, 2 gzip
    int BufferSize = 4194304;              // copy buffer in bytes
    int FTPBufferSize = 262144;            // FTP transfer buffer in bytes
};

// Presets of the security copies of new tasks.
struct TKvSecCopySettings {
    QString BakPrefix = QStringLiteral("~");     // folder prefix during backups
    QString SyncPrefix = QStringLiteral("_");    // folder prefix during synchronisation
    QString BakSuffix = QStringLiteral("bak");   // file suffix during backups
    QString SyncSuffix = QStringLiteral("sync"); // file suffix during synchronisation
    int FileDateFormat = 0; // 0..2, changed only through SetFileDateFormat

    // Index 0..2: stores it and publishes that row of FileDateFormats as the
    // CurrentFileDateFormat of the program environment; other values change nothing.
    void SetFileDateFormat(int Index);
};

struct TKvViewSettings {
    TWindowActions WindowActions;  // change markers of the settings dialog; not stored
    bool SizeProgress = false;     // total progress by size instead of file count
    bool InstantShowTask = false;
    bool StatusOnTop = false;
    bool PlaySound = true;
    bool ShowNotifications = true;
    bool ShowToolTips = true;
    bool DarkMode = true;          // stored in the configuration file
    bool DarkStyle = false;        // the dark style whatever the desktop uses; configuration file
    int ViewStyle = 0;             // icon style; +16 when the command line fixed it
    int AutoWaitTime = 5;          // seconds
    quint32 ComBgCol = 0xA0FFFF;   // colours of comment lines (Windows RGB order: 0x00BBGGRR)
    quint32 ComFgCol = 0x0000FF;
    QString CustomCols;            // the colour dialog's custom colours as comma text
    TSVGFactory SvgFactory = svgImage32;
};

struct TKvStartSettings {
    bool NoSplashScreen = false;
    bool FailNotification = true;  // report the last failed automatic backup at the next start
    bool ScanOnStart = true;
    bool UpdateChg = false;        // not stored
    bool CheckUpdates = true;      // stored in the configuration file
    bool ForceUpdate = false;      // not stored
    TProxyParams ProxySettings = {false, {}, {}, {}, 80};
    int StartupDelay = 10;         // seconds before automatic backups run
};

struct TKvShutdownSettings {
    TDownMode DownMode = dmShutdown; // action after backups on logoff or shutdown
    bool LockComputer = false;
    int ShutdownDelay = 0;           // seconds
};
// Page and font settings of text printing; margins in tenths of a millimetre.
struct TPrinterSettings {
    enum TFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
    enum TOrientation : std::uint8_t { poPortrait, poLandscape };
    struct Rect {
        int Left = 0;
        int Top = 0;
        int Right = 0;
        int Bottom = 0;
    };

    QString PrtName;
    Rect Margins;
    int Feed = 0;
    QString FontName;
    int FontSize = 0;
    EnumSet<TFontStyle> FontStyle;
    TOrientation Orientation = poPortrait;

    static TPrinterSettings Init();
};

struct TKvLogSettings {
    int LogMode = 0x39;         // log level in bits 0-1, option bits $4, $40, $80 and action bits
    int LogSize = 1000;         // kilobytes
    bool DecimalSizes = false;  // kB, MB, GB (base 1000) instead of KiB, MiB, GiB
    QString MailLogPrefix = QStringLiteral("KV");
    // Deletion of old log files: Mode 1 days, 2 weeks, 3 months, 4 years; Auto 1 on demand,
    // 2 at start-up.
    TDateSelection LogDelSettings = {3, 6, 1, 0.0};
};

struct TKvOtherSettings {
    QString DefaultTask;            // backup task of folder runs without a task
    QString DefDriveId = QStringLiteral("Drv?"); // drive-folder pattern, "?" stands for the drive
    int MinPwdLength = 6;
    int MaxWaitTime = 2;            // seconds for which failed file operations are retried
    // Threads that copy files beside each other ("CopyWorkers"); 0: one per processor, one for a
    // removable or network destination, one per two processors (up to four) for a restore or
    // verify from a server.
    int CopyWorkers = 0;
    bool ContextMenu = false;       // not stored
    bool UseWizard = true;
    bool VssLog = false;
    // Snapshots of the source volume (platform/Snapshots): the provider ("auto", "none",
    // "btrfs", "lvm", "command"), the LVM snapshot size, the scripts of "command", and how long
    // a run waits for a snapshot (seconds) before it reads the live files.
    QString SnapshotProvider = QStringLiteral("auto");
    QString SnapshotSize;
    QString SnapshotCommand;
    QString SnapshotReleaseCommand;
    int SnapshotTimeout = 300;
    bool SMTPLog = false;
    bool SMTPUnverified = false;    // mail servers with an unverified certificate are accepted
};

struct TKvDirectories {
    QString TaskDir;               // chosen task folder with trailing delimiter; empty: default
    QString LogDir;                // empty: the default log folder
    QString TempDir;               // empty: the default temporary folder
    TIniLoc IniLoc = ilNormal;     // not stored
    bool UseTaskDir = true;        // false: the folder came from the command line (not stored)
    bool UseLogDir = true;
    bool UseTempDir = true;
};

struct TKvSettings {
    TKvCopySettings CopySettings;
    TKvSecCopySettings SecCopySettings;
    TKvViewSettings ViewSettings;
    TKvStartSettings StartSettings;
    TKvShutdownSettings ShutdownSettings;
    TPrinterSettings PrinterSettings = TPrinterSettings::Init();
    TKvLogSettings LogSettings;
    TKvOtherSettings OtherSettings;
    TKvDirectories Directories;
};

// ---- Constant tables ---------------------------------------------------------------------------

// The formats of dated file names that the program settings offer (key FileDateFormat).
extern const std::array<TFileDateFormat, 3> FileDateFormats;

// Placeholders of the programs run before and after a task.
extern const std::array<QString, 10> CommandPlaceholders;

// Placeholders of log file names; the index is what ExpandLogPlaceholders switches on.
extern const std::array<QString, 10> LogPlaceholders;

// Tag shown after " - " in a run's title for the StartApp values 0..4.
extern const std::array<QString, 5> StartAppTags;

// The tag for a StartApp value; empty for values outside the table (5, the watchdog, has none).
QString StartAppTag(int startApp);

// Monday-first day number 1..7 to the Sunday-first index 1..7 of day-name lists, stored twice.
extern const std::array<int, 14> WeekDayIndex;

// ---- Program-wide variables -------------------------------------------------------------------
//
// What runs read (the program settings record ProgramSettings, the folders IniDir, TaskDir,
// TempDir, DefaultLogName, the user name, the dated-file-name and display formats, the format
// settings and the version facts) lives in the published TProgramEnvironment snapshot
// (ProgramEnvironment.h), never in a variable that could change under a run.
//
// The variables below belong to the program shell's main thread: it sets them at start-up before
// any run or worker thread starts, and runs never read them.
inline QString IniName;
inline QString LocalIniName;
inline QString DefaultTempDir;
inline QString UserDocsDir;
extern const QString ProductYears; // "2002-" + current year + " ", fixed at start-up
inline int MessageDelay = -1;
inline int ErrorCount = 0;
inline int StartApp = 0;
inline bool ScreenReaderActive = false;
inline bool EventSourceRegistered = false; // set at start-up before runs; runs only read it
inline bool SchedulerReady = false;

// ---- Routines ----------------------------------------------------------------------------------

// Publishes ProgramFormatSettings and the display and picker formats (TProgramEnvironment) for a
// Windows locale identifier (0 or LOCALE_USER_DEFAULT: the user's regional settings).
void SetLocaleFormats(int LocaleId);
void SetLocaleFormats(const QLocale &locale);

// The display and picker formats alone. An identifier without a known locale gives the 24-hour
// clock and year-month-day order.
void SetLocaleDateTimeFormats(int LocaleId);
void SetLocaleDateTimeFormats(const QLocale &locale);

// The locale that a Windows locale identifier names; false when it is not known.
bool localeFromWindowsId(int localeId, QLocale *locale);

// Day names of the user's regional settings: DayNo 1 (Monday) .. 7 (Sunday). GetShortDayName
// of 0, and either routine out of range, give an empty text.
QString GetLongDayName(int DayNo);
QString GetShortDayName(int DayNo);

} // namespace kv
