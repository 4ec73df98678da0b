#pragma once
// The program-wide settings as one immutable snapshot: the dated-file-name format, the format
// settings and display formats of the user-interface language, the system's version facts, the
// program settings record and the program's folders.
//
// The program start publishes a snapshot; later changes (a new language, a changed settings
// record) publish a new one and never alter a published one. A run takes the snapshot in effect
// when it starts and passes it down, so a change made while it runs only reaches the next run.
// The run thread also installs its snapshot with TProgramEnvironmentScope: the product-text
// routines whose signatures carry no settings (SizeToStr, the log names, ...) read
// ProgramEnvironment() and so see the run's values too.
//
// Publishing and reading are safe from any thread.
#include "foundation/program/BuConsts.h"

#include <QLocale>
#include <QString>

#include <functional>
#include <memory>

namespace kv {

struct TProgramEnvironment
{
    // Format of dated file names in effect (a row of FileDateFormats; SetFileDateFormat).
    TFileDateFormat CurrentFileDateFormat = FileDateFormats[0];
    // The user-interface language's locale and the display and picker formats
    // (SetLocaleFormats, SetLocaleDateTimeFormats).
    QLocale ProgramFormatSettings;
    QString DateDisplayFormat = QStringLiteral("yyyy-mm-dd");
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
    QString ShortTimeFormat = QStringLiteral("hh:nn");
    QString DatePickerFormat = QStringLiteral("yyyy-MM-dd");
    QString TimePickerFormat = QStringLiteral("HH:mm");
    // Version facts. Linux stands in for a current Windows, so callers take their present-day
    // paths; IsWin64 when the processor is not x86, Is64BitProgram for a 64-bit build.
    bool IsWin64 = true;
    bool Is64BitProgram = true;
    bool IsWin2000 = true;
    bool IsVista = true;
    bool IsWin7 = true;
    bool IsWin8 = true;
    bool IsWin10 = true;
    // The program settings in effect and the folders and user the program shell determined.
    TKvSettings ProgramSettings;
    QString IniName;        // the program ini file (full name)
    QString IniDir;         // folder of the program ini file, with trailing delimiter
    QString TaskDir;        // task folder, with trailing delimiter
    QString TempDir;        // the program's temporary folder
    QString DefaultLogName; // full name of the program's default log file
    QString UserName;       // the logged-on user

    // The values at program start: the version facts of this system, the user's locale.
    static TProgramEnvironment Initial();
};

using TProgramEnvironmentPtr = std::shared_ptr<const TProgramEnvironment>;

// The snapshot in effect for the calling thread: the one its run installed, else the published
// one. Never null.
[[nodiscard]] TProgramEnvironmentPtr ProgramEnvironment();
// The published snapshot, whatever the calling thread installed.
[[nodiscard]] TProgramEnvironmentPtr PublishedProgramEnvironment();
// Replaces the published snapshot.
void PublishProgramEnvironment(TProgramEnvironment Environment);
// Publishes a copy of the published snapshot with Change applied. Changes are serialised: two
// threads changing different fields never lose one another's change.
void ChangeProgramEnvironment(const std::function<void(TProgramEnvironment &)> &Change);

// Makes Environment the calling thread's snapshot while the scope lives (a run on its thread);
// null installs the snapshot published now. Scopes nest; each must end on the thread that
// began it.
class TProgramEnvironmentScope
{
public:
    explicit TProgramEnvironmentScope(TProgramEnvironmentPtr Environment);
    ~TProgramEnvironmentScope();
    TProgramEnvironmentScope(const TProgramEnvironmentScope &) = delete;
    TProgramEnvironmentScope &operator=(const TProgramEnvironmentScope &) = delete;

private:
    TProgramEnvironmentPtr m_saved; // the thread's snapshot before the scope
};

} // namespace kv
