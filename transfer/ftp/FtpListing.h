#pragma once
// Parsers of the directory listings FTP servers send: MLSD lines with their facts (RFC 3659),
// and LIST lines in the Unix "ls -l" form and the DOS/IIS form. A line that is none of them
// (a "total" line, a blank, a server's comment) gives no entry.
//
// Times: MLSD's "modify" fact is UTC; LIST times are the server's wall clock, taken as local
// time here (the listing does not say the zone). Both fields of an entry are filled either way.
#include "foundation/files/FileTimes.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kv {

enum class FtpEntryKind { File, Directory, Link, Other, CurrentDir, ParentDir };

struct FtpListEntry {
    QString name;           // as the server listed it
    FtpEntryKind kind = FtpEntryKind::File;
    qint64 size = 0;
    TDateTime modified = 0;     // local; 0 when the listing has no time
    TDateTime modifiedUtc = 0;  // UTC; 0 when the listing has no time

    // Directories in the sense of the listing users: "." and ".." included.
    [[nodiscard]] bool isDirectory() const
    {
        return kind == FtpEntryKind::Directory || kind == FtpEntryKind::CurrentDir || kind == FtpEntryKind::ParentDir;
    }
    bool operator==(const FtpListEntry &) const = default;
};

// "type=file;size=12;modify=20240115103000; name"
[[nodiscard]] std::optional<FtpListEntry> parseMlsdLine(const QString &line);
// "-rw-r--r--   1 owner group   1234 Jan 15 10:30 name" (a date without a year lies in the
// twelve months up to Today), also with the year in place of the time and in the ISO form
// "2024-01-15 10:30"; a link "name -> target" gives the name.
[[nodiscard]] std::optional<FtpListEntry> parseUnixListLine(const QString &line, const QDate &today);
// "01-15-24  10:30AM       <DIR>          name", "01-15-2024  22:30   1234 name"
[[nodiscard]] std::optional<FtpListEntry> parseDosListLine(const QString &line);
// Every line of a listing, MLSD lines when Mlsd, else each line in the Unix or the DOS form.
[[nodiscard]] std::vector<FtpListEntry> parseListing(const QStringList &lines, bool mlsd, const QDate &today);

// A listing is the server's word, and its names go into delete and change-folder commands and
// into local paths: only a name that is one path component is used. Not one: empty, "." or
// "..", or holding "/", NUL, CR or LF.
[[nodiscard]] bool isSingleEntryName(const QString &name);
// Drops the folder's own entries (MLSD cdir and pdir, the folders "." and "..") and every entry
// whose name is not a single name; returns the names of the latter, in listing order.
QStringList dropUnusableEntries(std::vector<FtpListEntry> &entries);
// Name as a log line can show it: CR, LF and NUL written as \r, \n and \0, and a name of more
// than 160 characters cut to its first 80 and an ellipsis.
[[nodiscard]] QString printableEntryName(const QString &name);

// "YYYYMMDDHHMMSS" with an optional fraction after "." (MDTM replies, MLSD facts); nullopt
// when the text is not such a time.
[[nodiscard]] std::optional<TDateTime> parseFtpTimeVal(const QString &text);
// The form MFMT and the MDTM setting command take: "YYYYMMDDHHMMSS".
[[nodiscard]] QString formatFtpTimeVal(TDateTime dt);
// UTC to local and back, the zone rules of that date applying.
[[nodiscard]] TDateTime utcToLocalDateTime(TDateTime utc);
[[nodiscard]] TDateTime localToUtcDateTime(TDateTime local);

} // namespace kv
