#pragma once
// Plain routines on stored copies and whole archives, without a worker: extension tests, the
// OEM (code page 437) <-> ANSI (Windows-1252) name tables of zip entries, the first local header
// and the end record of a zip file, segment names of split archives and deleting, copying and
// renaming an archive with all its segments.
#include <QByteArray>
#include <QString>

class QIODevice;

namespace kv {

struct TZipFileInfo {
    QString Filename;   // folders separated by "/"
    quint16 Flag = 0;
    quint16 Method = 0;
    quint32 TimeStamp = 0; // DOS time low word, date high word
    quint32 Crc = 0;
    qint64 CSize = 0;
    qint64 USize = 0;
    int KeyMode = 0;    // AES strength of the entry's AES block, 0 without one
};

// Comparisons of the lower-cased extension with ".gz", ".gze", ".enc", ".zip".
[[nodiscard]] bool IsGzFile(const QString &FileName);
[[nodiscard]] bool IsGzeFile(const QString &FileName);
[[nodiscard]] bool IsEncFile(const QString &FileName);
[[nodiscard]] bool IsZipFile(const QString &FileName);

// The two 128-entry tables for the bytes 128..255.
[[nodiscard]] const quint8 *AnsiToOemTable();
[[nodiscard]] const quint8 *OemToAnsiTable();

// Every character below U+0100.
[[nodiscard]] bool IsAnsiName(const QString &Name);
// Every character below U+0100, and each from U+0080 on has an OEM code above 32.
[[nodiscard]] bool IsOemName(const QString &Name);
// Bytes of 128 and more replaced through the tables; OemToAnsiName also turns 20 into 182 (¶)
// and 21 into 167 (§).
[[nodiscard]] QByteArray AnsiToOemName(const QByteArray &Name);
[[nodiscard]] QByteArray OemToAnsiName(const QByteArray &Name);
// Windows-1252 bytes <-> text (the suite's "ANSI" code page). Characters without a code become '?'.
[[nodiscard]] QByteArray ToAnsi(const QString &Text);
[[nodiscard]] QString FromAnsi(const QByteArray &Bytes);

// Reads the local header at the device's position; on success the device stands at the first
// byte of the entry's data. False for anything that is not a complete local header, also for a
// zip64 size of 2^63 or more.
[[nodiscard]] bool ReadZipLocalHeader(QIODevice *Stream, TZipFileInfo &Info);
// Entries as the end record (or the zip64 end record) counts them; -1 when there is none (also
// for archives with a comment). On success the position is 0.
[[nodiscard]] qint64 GetZipEntryCount(QIODevice *Stream);
// The AES key mode of the first entry (-1 when it cannot be read) and whether entry names are
// encrypted. Throws EZipError when the file exists but cannot be opened.
[[nodiscard]] bool GetZipCryptInfo(const QString &FileName, int &KeyMode);
// Segment files before the last part (at most 65535); 0 for an archive in one file, a missing
// file or no zip at all. Throws EZipError when the file exists but cannot be opened.
[[nodiscard]] int GetZipSegmentCount(const QString &FileName);
// Size of all parts; 0 when the file does not exist. Throws like GetZipSegmentCount.
[[nodiscard]] qint64 GetZipArchiveSize(const QString &FileName);
// Name of segment Index (0-based): the extension becomes "z" + (Index + 1) with at least two
// digits (x.zip -> x.z01, index 99 -> x.z100).
[[nodiscard]] QString ZipSegmentName(const QString &FileName, int Index);

// Whole archives; Windows error codes, 0 = success. They stop at the first failing part. A last
// part that exists but cannot be read (so its segments cannot be counted) gives the code of the
// open failure before anything is touched. Copies go through temporary files, so a failure
// leaves an existing destination part as it was. SegCount < 0 reads the count from the archive.
[[nodiscard]] int DeleteZipArchive(const QString &FileName, int SegCount = -1);
[[nodiscard]] int CopyZipArchive(const QString &FileName, const QString &NewName);
// RetrySecs > 0 retries a failed rename every RetrySecs*1000/25 ms; all parts share one budget
// of 26 attempts.
[[nodiscard]] int RenameZipArchive(const QString &FileName, const QString &NewName, int RetrySecs = 0);

} // namespace kv
