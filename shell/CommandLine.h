#pragma once
// The command line of Kelvex: the options of one run, the "@" task-list files, the start delay
// and time-slot values, and the classification of the run (StartFlags) that decides before
// start-up whether the single-instance logic applies.
//
// Syntax on Linux: an option is written "-name" or "-name:value"; "--name" reads as "-name", as
// Linux users type options; "/name" is accepted too unless the text before the first ":" holds a
// second "/", so that "/home/me/task.buj" stays a task. Names are matched as any leading part of
// the keyword, without regard to case, and the first keyword of the table that matches takes the
// argument. An empty name ("-" or "/" alone) is an unknown option: unknown options are ignored,
// each reported to the context, since a misspelt option would otherwise change a run unseen.
// "-h", "-?", "-help" and "-version" ask for the usage text or the version.
//
// The classification and the parser share one keyword table, so they never disagree about what
// an abbreviation means.
#include "foundation/program/BuConsts.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

namespace kv {

// Bits of StartFlags.
enum : quint8 {
    sfBatch = 0x01,       // force, clean, restore, verify, showlog, directory:
    sfAuto = 0x02,        // auto
    sfOwnSettings = 0x04, // ini: with a value, portable
    sfStartHere = 0x08,   // a second instance whose user chose to run the task itself
    sfEnd = 0x10,         // end:
    sfEdit = 0x20,        // edit
    sfElevate = 0x40,     // elevate
};

// The values that the command line sets for one run, with their defaults.
struct TStartOptions {
    QString CmdTasks;      // task arguments, comma-separated, quoted when they hold " " or ","
    bool IsPortable = false;
    QString IniName;       // "ini:", "portable"; resolved by LocateProgramIni
    QString DirName;       // "taskdir:", "portable"
    QString LDir;          // "logdir:", "portable"
    QString TDir;          // "tempdir:"
    QString SDir;          // "directory:"
    QString SubDir;        // "backupdir:"
    QString AltZip;        // "zipname:"
    QString ReplSDrv;      // "repldrive:"
    QString User;          // "user:"
    QString Pwd;
    TDownMode LogOffMode = dmNone;
    bool LockDown = false;
    TSuspendMode SuspendMode = smNone;
    QThread::Priority BuThPr = QThread::NormalPriority; // "speed:" fast = higher, slow = lowest
    int StartDelay = 0;    // seconds
    TTimePeriod tp{tmOff}; // mode tmOff when absent
    TStatusStyle StatusStyle = ssDefault;
    int KvInstance = 0;
    int BuM = 0;           // 1 full, 2 differential, 3 incremental
    int Pm = -1;           // log mode
    bool AllowAction = true;
    quint32 NoActionOnError = 0;
    bool DoEdit = false;
    TInteraction InterActiveMode = iaNone;
    bool NoSplash = false;
    bool SoundOn = true;
    bool UpdateCheck = true;
    bool UseDarkMode = false;
    bool StayRun = false;
    bool NoAutoMenu = false;
    bool BuParallel = false;
    bool StartTask = false; // "auto"
    bool ProtTask = false;  // "showlog"
    bool ForceTask = false; // "force", "directory:"
    bool CleanTask = false;
    bool VerifyTask = false;
    bool RestTask = false;
    bool DelTemp = true;
    bool ResetForm = false;
    bool ShowUsage = false;   // "help", "?"
    bool ShowVersion = false; // "version"
    // Who started the run: 0 nobody named, 1 the scheduler, 2 KvMailSafe, 3 KvStarter,
    // 4 KvPlaner, 5 KvMon.
    int StartedBy = 0;
    // Seconds after which messages of the delayed interaction mode close; -1 until set.
    int MessageWaitTime = -1;
    // Derived after the whole command line was read (DeriveStartValues).
    bool DownTask = false;
};

// What parsing needs from the world.
struct CommandLineContext {
    // The folder in which relative "@" list files are looked up.
    QString SettingsDir;
    // The program's file name without extension ("Kelvex").
    QString ProgramName = QStringLiteral("Kelvex");
    // Today, for the default dates of time slots.
    QDate Today = QDate::currentDate();
    // A random whole number from 1 to n inclusive (n >= 1), for "delay:" with "R".
    std::function<int(int n)> Random;
    // Shows an error text; called when an "@" list file cannot be read.
    std::function<void(const QString &text)> ShowError;
    // Called with each option argument that names no option; the option is ignored.
    std::function<void(const QString &argument)> IgnoredOption;
};

// A number from 1 to n from the process's random generator.
int defaultRandom(int n);

// True when Argument is an option in the Linux syntax ("-x", "--x", or "/x" whose text before the
// first ":" holds no second "/"); Name receives the argument without its leading "-", "--" or "/".
bool IsOptionArgument(const QString &Argument, QString *Name = nullptr);

// Applies one argument: a task (appended to CmdTasks) or an option; an unknown option goes to
// Context.IgnoredOption.
void ParseCommandOption(const QString &Argument, TStartOptions &Options, const CommandLineContext &Context);

// The command-line loop: "@" arguments are list files whose entries are parsed one by one (a
// list file that cannot be read shows "File" CR LF the quoted name CR LF "not found!" and the
// loop goes on); every other argument goes to ParseCommandOption.
void ParseCommandLine(const QStringList &Arguments, TStartOptions &Options, const CommandLineContext &Context);

// After the loop: NoSplash is set when tasks were named or a verify, cleanup, restore or forced run
// was asked for and the run is no edit run; DownTask := an end action was given.
void DeriveStartValues(TStartOptions &Options);

// Reads a task-list file: one argument a line, text from the first ";" on is a comment, lines
// trimmed, empty lines dropped; UTF-16 or UTF-8 with byte-order mark, else Windows-1252. Entries
// receives them joined with "|". A name that does not exist as given and is not absolute is looked
// up in SettingsDir (when that is not empty). False when the file does not exist or cannot be read.
bool ReadTaskListFile(const QString &FileName, QString &Entries, const QString &SettingsDir = QString());

// Seconds of a start delay: digits only give that number; otherwise the number in front of the
// first non-digit, times 60 when the next two characters hold "M", and with "R" a random number
// from 1 to it.
int ParseStartDelay(const QString &Value, const std::function<int(int)> &Random = defaultRandom);

// Reads "yyyymmdd" from the front of Value into Date (days since 1899-12-30); the first eight
// characters leave Value whether or not the date is valid. False for an invalid date.
bool ReadDateValue(QString &Value, double &Date);

// The time slot of "timeslot:" and "gap:": "C"/"B" in front select the creation time or both;
// then a date span "yyyymmdd?yyyymmdd" (or one date), "+date" newer, "-date" older, "Dn" last n
// days, "On" previous days, "Tdate" today, "U" update, any other letter: ask (tmPrompt). A value
// that cannot be read gives tmError; an empty value tmOff.
TTimePeriod ParseTimeSlot(const QString &Value, const QDate &Today = QDate::currentDate());

// The start class of one argument (0 for a task or an unknown option).
quint8 ClassifyStartArgument(const QString &Argument);

// StartFlags of a command line: every argument classified, the entries of "@" list files in its
// place; a list file that cannot be read adds nothing. Relative list files are looked up in
// SettingsDir as the parser does, so that the start class and the run agree on the list read.
// RebuiltArguments (when given) receives every argument and list entry except "elevate", each
// preceded by one blank, for the restart with administrator rights.
quint8 PreScanCommandLine(const QStringList &Arguments, const QString &SettingsDir,
                          QString *RebuiltArguments = nullptr);

} // namespace kv
