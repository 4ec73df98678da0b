/*
 * Turns command-line arguments and the lines of "@" list files into the values of one run.
 * ParseCommandLine and PreScanCommandLine both look arguments up through findOption in
 * optionTable; the parser then runs the row's effect on TStartOptions, while the pre-scan only
 * collects the row's start class and can rebuild the argument text. Effects write into the options
 * in argument order, so that order matters. DeriveStartValues belongs after the last argument,
 * because it reads the finished options. The delay and time-slot parsers turn single option values
 * into numbers and periods.
 */
#include "shell/CommandLine.h"

#include "copyengine/ArchiveFiles.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/system/WinExecute.h"
#include "foundation/text/StringUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>

namespace kv {

namespace {

using Effect = void (*)(TStartOptions &, const QString &value, const CommandLineContext &);

// One keyword of the command line. Rows are tested in order; the first that matches wins.
struct OptionRow {
    const char *keyword;
    // Selects the matching in findOption: a row without a value is tested with MatchOption and its
    // effect gets an empty text, a row with one goes through ReadOptionValue, which leaves the
    // value.
    bool takesValue;
    // The parser does not use this; only ClassifyStartArgument reads it. A row with 0 counts there
    // like a task argument.
    quint8 startClass; // StartFlags bit that the keyword stands for (0: none)
    // A plain function pointer, so the lambdas of the table cannot capture; whatever an effect
    // needs must come in through its three parameters.
    Effect apply;
};

// Index of the first keyword that Value is a leading part of (an empty value matches the first);
// -1 when none.
int matchKeyword(const QString &value, std::initializer_list<const char *> keywords)
{
    int index = 0;
    for (const char *keyword : keywords) {
        if (MatchOption(value, QLatin1String(keyword)))
            return index;
        ++index;
    }
    return -1;
}

// Used for the file and folder values. The values of "repldrive:" and "user:" are stored as typed.
QString expanded(const QString &value)
{
    return ExpandEnvVars(value);
}

int numberValue(const QString &value, int defaultValue)
{
    // ReadNextInt works on the text it is given, hence the copy of the constant value.
    QString rest = value;
    return int(ReadNextInt(rest, u' ', defaultValue));
}

// Assigns all six flags at once, which is what makes the last run kind win: "-clean -verify"
// leaves only VerifyTask set. The flags are positional, so a call must keep the order start,
// showlog, force, clean, verify, restore.
void setRunKind(TStartOptions &o, bool start, bool prot, bool force, bool clean, bool verify, bool rest)
{
    o.StartTask = start;
    o.ProtTask = prot;
    o.ForceTask = force;
    o.CleanTask = clean;
    o.VerifyTask = verify;
    o.RestTask = rest;
}

// The order of the rows decides what an abbreviation means. "-res" fits both "restore" and "reset"
// and starts a restore because that row comes first; "-rese" is the shortest form that reaches
// "reset". A new row placed above others can take over their short forms, for the parser and the
// start class alike.
const OptionRow optionTable[] = {
    {"portable", false, sfOwnSettings,
     [](TStartOptions &o, const QString &, const CommandLineContext &c) {
         o.IsPortable = true;
         // Only empty names are filled: an "ini:", "taskdir:" or "logdir:" given earlier keeps its
         // value, and one given later overwrites the default. The "%progpath%" texts are stored
         // unexpanded.
         if (o.IniName.isEmpty())
             o.IniName = QStringLiteral("%progpath%/") + c.ProgramName + QStringLiteral(".ini");
         if (o.DirName.isEmpty())
             o.DirName = QStringLiteral("%progpath%/tasks");
         if (o.LDir.isEmpty())
             o.LDir = QStringLiteral("%progpath%/logs");
     }},
    {"end", true, sfEnd,
     [](TStartOptions &o, const QString &v, const CommandLineContext &) {
         // The keyword order settles short values: "s" is shutdown rather than standby, "lo" is
         // lockdown while "log" is logoff, and "h" is hybrid rather than hibernate. An empty value
         // means shutdown. The case numbers are positions in this list, so both must change
         // together.
         switch (matchKeyword(v, {"shutdown", "lockdown", "logoff", "hybrid", "restart", "poweroff", "idleoff",
                                  "standby", "hibernate"})) {
         case 0: o.LogOffMode = dmShutdown; break;
         case 1: o.LogOffMode = dmShutdown; o.LockDown = true; break;
         case 2: o.LogOffMode = dmLogOff; break;
         case 3: o.LogOffMode = dmHybrid; break;
         case 4: o.LogOffMode = dmRestart; break;
         case 5: o.LogOffMode = dmPowerOff; break;
         case 6: o.LogOffMode = dmIdleOff; break;
         // The two suspend values set SuspendMode and leave LogOffMode alone, so by themselves
         // they do not make DeriveStartValues set DownTask.
         case 7: o.SuspendMode = smStandby; break;
         case 8: o.SuspendMode = smHibernate; break;
         default: break;
         }
     }},
    {"suspend", true, 0,
     [](TStartOptions &o, const QString &v, const CommandLineContext &) {
         // An unknown value changes nothing, and an empty one selects standby as the first
         // keyword.
         switch (matchKeyword(v, {"standby", "hibernate"})) {
         case 0: o.SuspendMode = smStandby; break;
         case 1: o.SuspendMode = smHibernate; break;
         default: break;
         }
     }},
    {"sched", false, 0, [](TStartOptions &o, const QString &, const CommandLineContext &) { o.StartedBy = 1; }},
    {"startapp", true, 0,
     [](TStartOptions &o, const QString &v, const CommandLineContext &) {
         // The position plus one is the StartedBy number, so "kvplaner" at index 3 gives 4.
         // "scheduler" gives 1, the same as the option "sched". Reordering the list would change
         // the numbers.
         const int i = matchKeyword(v, {"scheduler", "kvmailsafe", "kvstarter", "kvplaner", "kvmon"});
         if (i >= 0)
             o.StartedBy = i + 1;
     }},
    {"speed", true, 0,
     [](TStartOptions &o, const QString &v, const CommandLineContext &) {
         switch (matchKeyword(v, {"fast", "slow"})) {
         case 0: o.BuThPr = QThread::HighPriority; break;
         case 1: o.BuThPr = QThread::LowestPriority; break;
         default: break;
         }
     }},
    {"ini", true, sfOwnSettings,
     [](TStartOptions &o, const QString &v, const CommandLineContext &) { o.IniName = expanded(v); }},
    {"zipname", true, 0, [](TStartOptions &o, const QString &v, const CommandLineContext &) { o.AltZip = expanded(v); }},
    {"taskdir", true, 0, [](TStartOptions &o, const QString &v, const CommandLineContext &) { o.DirName = expanded(v); }},
    {"backupdir", true, 0,
     [](TStartOptions &o, const QString &v, const CommandLineContext &) { o.SubDir = expanded(v); }},
    {"directory", true, sfBatch,
     [](TStartOptions &o, const QString &v, const CommandLineContext &) {
         // Naming a folder implies a forced run. ForceTask is set directly and not through
         // setRunKind, so the other run kinds keep their values.
         o.SDir = expanded(v);
         o.ForceTask = true;
     }},
    {"tempdir", true, 0, [](TStartOptions &o, const QString &v, const CommandLineContext &) { o.TDir = expanded(v); }},
    {"delay", true, 0,
     [](TStartOptions &o, const QString &v, const CommandLineContext &c) {
         // An empty std::function must not be called, so without a generator in the context the
         // default argument of ParseStartDelay, defaultRandom, is used.
         o.StartDelay = c.Random ? ParseStartDelay(v, c.Random) : ParseStartDelay(v);
     }},
    {"timeslot", true, 0,
     [](TStartOptions &o, const QString &v, const CommandLineContext &c) { o.tp = ParseTimeSlot(v, c.Today); }},
    {"gap", true, 0,
     [](TStartOptions &o, const QString &v, const CommandLineContext &c) { o.tp = ParseTimeSlot(v, c.Today); }},
    {"status", true, 0,
     [](TStartOptions &o, const QString &v, const CommandLineContext &) {
         switch (matchKeyword(v, {"normal", "behind", "ontop"})) {
         case 0: o.StatusStyle = ssNormal; break;
         case 1: o.StatusStyle = ssBehind; break;
         case 2: o.StatusStyle = ssOnTop; break;
         default: break;
         }
     }},
    {"wait", true, 0,
     [](TStartOptions &o, const QString &v, const CommandLineContext &) { o.MessageWaitTime = numberValue(v, 5); }},
    {"xinst", true, 0,
     [](TStartOptions &o, const QString &v, const CommandLineContext &) { o.KvInstance = numberValue(v, 0); }},
    {"mode", true, 0,
     [](TStartOptions &o, const QString &v, const CommandLineContext &) {
         // The position plus one is the BuM number: "inc" matches index 2 and gives 3. An unknown
         // value keeps the earlier mode.
         const int i = matchKeyword(v, {"full", "differential", "incremental"});
         if (i >= 0)
             o.BuM = i + 1;
     }},
    // Read by the translation start-up.
    {"lang", true, 0, [](TStartOptions &, const QString &, const CommandLineContext &) {}},
    {"logmode", true, 0, [](TStartOptions &o, const QString &v, const CommandLineContext &) { o.Pm = numberValue(v, 0); }},
    {"logdir", true, 0, [](TStartOptions &o, const QString &v, const CommandLineContext &) { o.LDir = expanded(v); }},
    {"noaction", false, 0, [](TStartOptions &o, const QString &, const CommandLineContext &) { o.AllowAction = false; }},
    {"erractions", true, 0,
     [](TStartOptions &o, const QString &v, const CommandLineContext &) {
         o.NoActionOnError = quint32(numberValue(v, 0));
     }},
    {"edit", false, sfEdit, [](TStartOptions &o, const QString &, const CommandLineContext &) { o.DoEdit = true; }},
    {"prompt", true, 0,
     [](TStartOptions &o, const QString &v, const CommandLineContext &) {
         // Runs parallel to the keyword list below; an entry added to one needs its partner at the
         // same place in the other. A value that matches no keyword selects iaDelay, whereas an
         // empty one matches "wait" and selects iaPrompt.
         static constexpr TInteraction modes[] = {iaPrompt, iaQuiet, iaErrorPrompt, iaQuietError};
         const int i = matchKeyword(v, {"wait", "quiet", "error", "silent"});
         o.InterActiveMode = i >= 0 ? modes[i] : iaDelay;
     }},
    {"quiet", false, 0,
     [](TStartOptions &o, const QString &, const CommandLineContext &) { o.InterActiveMode = iaQuiet; }},
    // Before "hide", so that "-h" asks for help as Linux users expect.
    {"help", false, 0, [](TStartOptions &o, const QString &, const CommandLineContext &) { o.ShowUsage = true; }},
    {"?", false, 0, [](TStartOptions &o, const QString &, const CommandLineContext &) { o.ShowUsage = true; }},
    {"hide", false, 0, [](TStartOptions &o, const QString &, const CommandLineContext &) { o.NoSplash = true; }},
    {"nosound", false, 0, [](TStartOptions &o, const QString &, const CommandLineContext &) { o.SoundOn = false; }},
    {"noupdate", false, 0, [](TStartOptions &o, const QString &, const CommandLineContext &) { o.UpdateCheck = false; }},
    {"dark", false, 0, [](TStartOptions &o, const QString &, const CommandLineContext &) { o.UseDarkMode = true; }},
    {"stay", false, 0, [](TStartOptions &o, const QString &, const CommandLineContext &) { o.StayRun = true; }},
    {"disable", false, 0, [](TStartOptions &o, const QString &, const CommandLineContext &) { o.NoAutoMenu = true; }},
    {"parallel", false, 0, [](TStartOptions &o, const QString &, const CommandLineContext &) { o.BuParallel = true; }},
    {"user", true, 0,
     [](TStartOptions &o, const QString &v, const CommandLineContext &) {
         // Only the first colon separates, so a password may hold colons itself: "me:a:b" gives
         // the user "me" and the password "a:b". Without a colon the password is emptied, even if
         // an earlier "user:" had set one.
         const qsizetype colon = v.indexOf(u':');
         o.User = colon < 0 ? v : v.left(colon);
         o.Pwd = colon < 0 ? QString() : v.mid(colon + 1);
     }},
    // One run kind at a time: a later one of these six clears the kind of an earlier one.
    {"auto", false, sfAuto,
     [](TStartOptions &o, const QString &, const CommandLineContext &) {
         setRunKind(o, true, false, false, false, false, false);
     }},
    {"showlog", false, sfBatch,
     [](TStartOptions &o, const QString &, const CommandLineContext &) {
         setRunKind(o, false, true, false, false, false, false);
     }},
    {"force", false, sfBatch,
     [](TStartOptions &o, const QString &, const CommandLineContext &) {
         setRunKind(o, false, false, true, false, false, false);
     }},
    {"clean", false, sfBatch,
     [](TStartOptions &o, const QString &, const CommandLineContext &) {
         setRunKind(o, false, false, false, true, false, false);
     }},
    {"verify", false, sfBatch,
     [](TStartOptions &o, const QString &, const CommandLineContext &) {
         setRunKind(o, false, false, false, false, true, false);
     }},
    {"restore", false, sfBatch,
     [](TStartOptions &o, const QString &, const CommandLineContext &) {
         setRunKind(o, false, false, false, false, false, true);
     }},
    {"repldrive", true, 0, [](TStartOptions &o, const QString &v, const CommandLineContext &) { o.ReplSDrv = v; }},
    {"retain", false, 0, [](TStartOptions &o, const QString &, const CommandLineContext &) { o.DelTemp = false; }},
    {"reset", false, 0, [](TStartOptions &o, const QString &, const CommandLineContext &) { o.ResetForm = true; }},
    // Only the start-up acts on it (restart with administrator rights).
    {"elevate", false, sfElevate, [](TStartOptions &, const QString &, const CommandLineContext &) {}},
    // After "verify", which keeps "-v", "-ve" and "-ver".
    {"version", false, 0, [](TStartOptions &o, const QString &, const CommandLineContext &) { o.ShowVersion = true; }},
};

// The row that takes an option (its text without the leading "-" or "/"), with the option's
// value; nullptr for an unknown option, including one whose name is empty.
const OptionRow *findOption(const QString &option, QString *value)
{
    // An empty name has to be turned away before the loop, because an empty text is a leading part
    // of every keyword: a lone "-" would otherwise switch on "portable", the first row.
    const qsizetype colon = option.indexOf(u':');
    if (option.isEmpty() || colon == 0)
        return nullptr;
    for (const OptionRow &row : optionTable) {
        const QLatin1String keyword(row.keyword);
        if (!row.takesValue) {
            if (MatchOption(option, keyword))
                return &row;
            continue;
        }
        // A fresh copy for each row, since ReadOptionValue changes the text it is given into the
        // option's value.
        QString param = option;
        if (ReadOptionValue(param, keyword)) {
            *value = param;
            return &row;
        }
    }
    return nullptr;
}

QString decodeListFile(const QByteArray &data)
{
    // UTF-8 is recognised by its byte-order mark alone; data without a mark goes through FromAnsi,
    // whatever it was written in.
    const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(data);
    if (!bom)
        return FromAnsi(data);
    QStringDecoder decoder(*bom); // drops the byte-order mark
    return decoder.decode(data);
}

} // namespace

// bounded(n) yields 0 to n - 1, so adding 1 gives 1 to n; for n = 10 that is 1 to 10. The test in
// front keeps a bound below 1 from the generator and returns 0 instead.
int defaultRandom(int n)
{
    return n < 1 ? 0 : int(QRandomGenerator::global()->bounded(n)) + 1;
}

bool IsOptionArgument(const QString &Argument, QString *Name)
{
    if (Argument.isEmpty())
        return false;
    if (Argument[0] == u'/') {
        // "/home/me/task.buj" is a file, "/ini:/home/me/" an option.
        const qsizetype colon = Argument.indexOf(u':');
        // Only the part before the colon is searched, so slashes in a value do not count. A path
        // with a single slash, such as "/task.buj", therefore reads as an option.
        const QStringView head = QStringView(Argument).left(colon < 0 ? Argument.size() : colon);
        if (head.indexOf(u'/', 1) >= 0)
            return false;
    } else if (Argument[0] != u'-') {
        return false;
    }
    // "-", "--" and "/" alone yield an empty name and still count as options; findOption then
    // rejects them, and they do not end up among the tasks.
    if (Name)
        *Name = Argument.mid(Argument.startsWith(QLatin1String("--")) ? 2 : 1);
    return true;
}

void ParseCommandOption(const QString &Argument, TStartOptions &Options, const CommandLineContext &Context)
{
    if (Argument.isEmpty())
        return;
    QString option;
    if (!IsOptionArgument(Argument, &option)) {
        if (!Options.CmdTasks.isEmpty())
            Options.CmdTasks += u',';
        // Quoting a name with a blank or comma keeps it one field when the comma list is taken
        // apart later.
        Options.CmdTasks += QuoteIfContains(Argument, QStringLiteral(" ,"));
        return;
    }
    QString value;
    // The handler receives the argument as typed, with its leading sign, and may be unset.
    if (const OptionRow *row = findOption(option, &value))
        row->apply(Options, value, Context);
    else if (Context.IgnoredOption)
        Context.IgnoredOption(Argument);
}

void ParseCommandLine(const QStringList &Arguments, TStartOptions &Options, const CommandLineContext &Context)
{
    // Entries of a list file take effect at the place of the "@" argument, so options before and
    // after it keep their order relative to them.
    for (const QString &argument : Arguments) {
        if (!argument.startsWith(u'@')) {
            ParseCommandOption(argument, Options, Context);
            continue;
        }
        const QString listName = argument.mid(1);
        QString entries;
        if (!ReadTaskListFile(listName, entries, Context.SettingsDir)) {
            // A list that cannot be read does not stop the run; the remaining arguments are still
            // applied.
            if (Context.ShowError)
                Context.ShowError(QStringLiteral("File\r\n\"%1\"\r\nnot found!").arg(listName));
            continue;
        }
        // ReadNextField takes the first field off the text, which ends the loop. Entries go
        // straight to ParseCommandOption, so an "@" name inside a list is not opened but added as
        // a task.
        while (!entries.isEmpty())
            ParseCommandOption(ReadNextField(entries, u'|'), Options, Context);
    }
}

void DeriveStartValues(TStartOptions &Options)
{
    // "auto" and "showlog" do not count here by themselves. DoEdit may be set by any argument,
    // which is why this cannot be decided while arguments are still being read.
    const bool unattendedRun = !Options.CmdTasks.isEmpty() || Options.VerifyTask || Options.CleanTask
                               || Options.RestTask || Options.ForceTask;
    if (unattendedRun && !Options.DoEdit)
        Options.NoSplash = true;
    Options.DownTask = Options.LogOffMode != dmNone;
}

bool ReadTaskListFile(const QString &FileName, QString &Entries, const QString &SettingsDir)
{
    QString name = FileName;
    // A relative name that exists from the current folder wins over one of the same name in
    // SettingsDir.
    if (!QFileInfo::exists(name) && !IsAbsolutePath(name) && !SettingsDir.isEmpty())
        name = JoinPath(SettingsDir, name);
    QFile file(name);
    // A folder with that name is turned down as well. On failure Entries keeps its content.
    if (!QFileInfo(name).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const QString text = decodeListFile(file.readAll());
    QStringList lines;
    // Splitting at the line feed leaves the carriage return of CR LF files on the line; trimming
    // removes it. The ";" is cut wherever it stands, so no entry can contain one: "-mode:full ;
    // weekly" becomes "-mode:full".
    for (QString line : text.split(u'\n')) {
        const qsizetype comment = line.indexOf(u';');
        if (comment >= 0)
            line.truncate(comment);
        line = line.trimmed();
        if (!line.isEmpty())
            lines += line;
    }
    // The "|" is the separator both callers split at. A file with nothing but comments gives an
    // empty text and still counts as read.
    Entries = lines.join(u'|');
    return true;
}

int ParseStartDelay(const QString &Value, const std::function<int(int)> &Random)
{
    // Positions count from 1 here, and 0 means that no non-digit was found. An empty or
    // overflowing number then fails in toInt and gives no delay.
    const qsizetype nonDigit = FindNonDigit(Value, 1);
    if (nonDigit == 0) {
        bool ok = false;
        const int n = Value.toInt(&ok);
        return ok ? n : 0;
    }
    // Worked example: for "10MR" the first non-digit is at 3, so n is 10 and the suffix "MR"; the
    // minutes make it 600, and the result is a random number from 1 to 600. A text that starts
    // with a non-digit gives 0.
    qint64 n = Value.left(nonDigit - 1).toInt();
    const QString suffix = Value.mid(nonDigit - 1, 2).toUpper();
    // The product is formed in 64 bits and capped at the largest int: "40000000M" would be
    // 2400000000 seconds and becomes 2147483647.
    if (suffix.contains(u'M'))
        n = std::min<qint64>(n * 60, std::numeric_limits<int>::max());
    if (suffix.contains(u'R'))
        return n < 1 ? 0 : Random(int(n));
    return int(n);
}

bool ReadDateValue(QString &Value, double &Date)
{
    const QString text = Value.left(8);
    Value.remove(0, 8);
    // The digit test comes first because toInt alone would accept signs. QDate then rejects days
    // that do not exist, such as 20230229. Date is written only on success.
    if (text.size() < 8 || FindNonDigit(text, 1) != 0)
        return false;
    const QDate date(text.left(4).toInt(), text.mid(4, 2).toInt(), text.mid(6, 2).toInt());
    if (!date.isValid())
        return false;
    // Counted from 1899-12-30, so 20240101 gives 45292.
    Date = double(QDate(1899, 12, 30).daysTo(date));
    return true;
}

TTimePeriod ParseTimeSlot(const QString &Value, const QDate &Today)
{
    static const QDate dateBase(1899, 12, 30);
    TTimePeriod tp;
    tp.Mode = tmOff;
    tp.DayTime = 0.25; // 06:00
    // The defaults are yesterday to today. A one-sided slot replaces one end only: "+20240101"
    // sets Dat1 and leaves Dat2 at today.
    tp.Dat2 = double(dateBase.daysTo(Today));
    tp.Dat1 = tp.Dat2 - 1;
    QString s = Value;
    if (s.isEmpty())
        return tp;
    const QChar ref = s[0].toUpper();
    if (ref == u'C' || ref == u'B') {
        tp.TmRef = ref == u'C' ? trCreate : trBoth;
        // A lone "C" or "B" selects no period. Returning here also guarantees that s[0] exists
        // after the letter is removed.
        if (s.size() < 2) {
            tp.Mode = tmError;
            return tp;
        }
        s.remove(0, 1);
    }
    // isDigit also accepts digits of other scripts; the range test limits dates to ASCII digits.
    if (s[0].isDigit() && s[0].unicode() < 0x80) {
        bool valid = ReadDateValue(s, tp.Dat1);
        if (s.isEmpty()) {
            // A single date is a span of one day, with both ends equal.
            tp.Dat2 = tp.Dat1;
        } else {
            // Exactly one separator is dropped, whatever character it is: "20240101-20240131"
            // works, while two dates run together lose the first digit of the second and give
            // tmError.
            s.remove(0, 1);
            // The second date is read before valid is tested, so it is taken off the text even
            // when the first one was wrong.
            valid = ReadDateValue(s, tp.Dat2) && valid;
        }
        tp.Mode = valid ? tmSpan : tmError;
        return tp;
    }
    const QChar kind = s[0].toUpper();
    s.remove(0, 1);
    // Days and mode are set together, and only for a whole number from 0 up: "D7" gives 7 days
    // with tmLastDays, while "D" alone or "D-1" gives tmError.
    const auto readDays = [&](TTimeMode mode) {
        bool ok = false;
        const int days = s.toInt(&ok);
        if (ok && days >= 0) {
            tp.Days = days;
            tp.Mode = mode;
        } else {
            tp.Mode = tmError;
        }
    };
    switch (kind.unicode()) {
    case u'+': tp.Mode = ReadDateValue(s, tp.Dat1) ? tmNewer : tmError; break;
    case u'-': tp.Mode = ReadDateValue(s, tp.Dat2) ? tmOlder : tmError; break;
    case u'D': readDays(tmLastDays); break;
    case u'O': readDays(tmPrevDays); break;
    case u'T': tp.Mode = ReadDateValue(s, tp.Dat1) ? tmToday : tmError; break;
    case u'U': tp.Mode = tmUpdate; break;
    default: tp.Mode = tmPrompt; break;
    }
    return tp;
}

quint8 ClassifyStartArgument(const QString &Argument)
{
    QString option;
    if (!IsOptionArgument(Argument, &option))
        return 0;
    QString value;
    // Using the parser's own lookup gives an abbreviation the same meaning here as in the run
    // itself.
    const OptionRow *row = findOption(option, &value);
    if (!row)
        return 0;
    // An empty "ini:" names no settings file: the run uses the default one.
    if (row->startClass == sfOwnSettings && row->takesValue && value.isEmpty())
        return 0;
    return row->startClass;
}

quint8 PreScanCommandLine(const QStringList &Arguments, const QString &SettingsDir, QString *RebuiltArguments)
{
    quint8 flags = 0;
    const auto take = [&](const QString &argument) {
        const quint8 startClass = ClassifyStartArgument(argument);
        // Each row holds at most one class bit, so OR collects the classes of the whole line and
        // repeated options change nothing.
        flags |= startClass;
        // Quoted, because the elevated restart splits the text into arguments again.
        if (RebuiltArguments && startClass != sfElevate)
            *RebuiltArguments += u' ' + QuoteCommandArgument(argument);
    };
    for (const QString &argument : Arguments) {
        if (!argument.startsWith(u'@')) {
            take(argument);
            continue;
        }
        QString entries;
        // An unreadable list is passed over without a message; ParseCommandLine is the one that
        // reports it.
        if (!ReadTaskListFile(argument.mid(1), entries, SettingsDir))
            continue;
        while (!entries.isEmpty())
            take(ReadNextField(entries, u'|'));
    }
    return flags;
}

} // namespace kv
