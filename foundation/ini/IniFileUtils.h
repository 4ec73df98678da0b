#pragma once
// The suite's ini files: a memory ini file that is loaded whole, edited in memory and saved back in
// one piece, and TUnicodeIniFile, through which every settings and task file is read and written
// (UTF-16LE with byte-order mark, marked by the section "Unicode").
#include "foundation/files/FileIo.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <vector>

namespace kv {

// The most permission bits a saved ini file keeps. Every settings and task file may hold
// passwords (FTP, mail and share accounts in the settings codec), so only the owner reads them.
inline constexpr quint32 IniFilePermissions = 0600;

// Text encoding of an ini file on disk. Ansi is Windows-1252 (a file without byte-order mark).
enum class IniEncoding {
    Ansi,
    Utf8,
    Utf16LE,
    Utf16BE,
};

// Outcome of saving an ini file. code is ERROR_SUCCESS or the Windows error of the failed step;
// message is "Error writing to "<file name>"" on failure. True when the save failed.
struct IniWriteError {
    int code = 0;
    QString message;

    [[nodiscard]] bool failed() const { return code != 0; }
    explicit operator bool() const { return failed(); }
};

// Memory ini file. Section and key names compare case-insensitively; sections keep the order in
// which they were first met or added, keys their order within the section. Lines that are not
// understood (keys without "=", repeated keys) are kept and written back.
class TMemIniFile
{
public:
    // Loads fileName at once. A file that does not exist gives an empty ini file; a file that
    // exists but cannot be read gives an empty ini file with LoadError() set, and such an object
    // refuses to save (it would replace content it never saw).
    // io is the file system to use (tests pass one that fails on purpose).
    explicit TMemIniFile(const QString &fileName, FileIo &io = defaultFileIo());
    virtual ~TMemIniFile();
    TMemIniFile(const TMemIniFile &) = delete;
    TMemIniFile &operator=(const TMemIniFile &) = delete;

    [[nodiscard]] const QString &FileName() const { return m_fileName; }
    // Windows error of reading an existing file, ERROR_SUCCESS when it was read or did not exist.
    [[nodiscard]] int LoadError() const { return m_loadError; }

    // Lines of the loaded file that the model does not keep (comments, text before the first
    // section): saving the file would lose them.
    [[nodiscard]] int DroppedLines() const { return m_droppedLines; }

    // The encoding the file was loaded in; saving uses it unless it is changed.
    [[nodiscard]] IniEncoding Encoding() const { return m_encoding; }
    void SetEncoding(IniEncoding encoding) { m_encoding = encoding; }

    [[nodiscard]] QString ReadString(const QString &section, const QString &ident,
                                     const QString &defaultValue) const;
    // Writes value under ident. A value with blanks at its ends is stored between double quotes
    // and reads back whole. What a line cannot hold throws EInOutError (ERROR_INVALID_PARAMETER)
    // and changes nothing: a line break anywhere; an empty section or key, or one with blanks at
    // its ends; a key holding "=" or beginning with ";" or "[".
    void WriteString(const QString &section, const QString &ident, const QString &value);
    // "0x"/"$" prefix: hexadecimal; otherwise decimal; anything else (or out of range) -> default.
    [[nodiscard]] int ReadInteger(const QString &section, const QString &ident, int defaultValue) const;
    void WriteInteger(const QString &section, const QString &ident, int value);
    // The count of numbered entries stored beside it in the same section: 0 when negative, and
    // never more than the section's lines, so a damaged count cannot make a reader loop for
    // billions of entries that are not there.
    [[nodiscard]] int ReadCount(const QString &section, const QString &ident) const;
    // The same for a count of numbered sections: never more than the file's sections.
    [[nodiscard]] int ReadSectionCount(const QString &section, const QString &ident) const;
    // Read as an integer, non-zero meaning true; written as "1" or "0".
    [[nodiscard]] bool ReadBool(const QString &section, const QString &ident, bool defaultValue) const;
    void WriteBool(const QString &section, const QString &ident, bool value);

    // Names of the keys of section, in order (empty when the section is missing).
    [[nodiscard]] QStringList ReadSection(const QString &section) const;
    // Names of all sections, in order.
    [[nodiscard]] QStringList ReadSections() const;
    // The section's lines as "key=value" (lines without value as they are).
    [[nodiscard]] QStringList ReadSectionValues(const QString &section) const;
    [[nodiscard]] bool SectionExists(const QString &section) const;
    [[nodiscard]] bool ValueExists(const QString &section, const QString &ident) const;

    void EraseSection(const QString &section);
    void DeleteKey(const QString &section, const QString &ident);
    // Removes every section.
    void Clear();

    // Saves the whole file now through a unique temporary file in the same folder that is flushed
    // and renamed over the file (ReplacingFile): the old file stays whole until the new one is on
    // disk, and a failure leaves no temporary file behind. An Ansi file whose text Windows-1252 cannot hold is saved as UTF-16LE
    // instead, so no character is lost. The saved file has at most IniFilePermissions: created
    // so, and an existing file's wider mode is narrowed. Returns the write error on failure, also
    // when the existing file could not be read at load.
    [[nodiscard]] IniWriteError UpdateFile();

    // The file's bytes as they would be saved.
    [[nodiscard]] QByteArray SaveToData() const;
    // Replaces the content with the parsed data (byte-order mark selects the encoding).
    void LoadFromData(const QByteArray &data);

private:
    struct Line {
        QString key;   // the whole line when hasValue is false
        QString value;
        bool hasValue = true;
    };
    struct Section {
        QString name;
        std::vector<Line> lines;
        // Folded key -> index of its first line; built on demand for larger sections.
        mutable QHash<QString, int> index;
        mutable bool indexValid = false;

        int find(const QString &key) const;
        void append(Line line);
        void removeAt(int position);
    };

    Section *findSection(const QString &name) const;
    Section &sectionForWrite(const QString &name);

    QString m_fileName;
    FileIo *m_io;
    int m_loadError = 0;
    int m_droppedLines = 0;
    IniEncoding m_encoding = IniEncoding::Utf16LE;
    std::vector<std::unique_ptr<Section>> m_sections;
    QHash<QString, Section *> m_sectionIndex; // folded name -> section

    friend class TUnicodeIniFile;
};

// Windows-1252 ("ANSI") bytes as text and back: the 8-bit form of passwords and of ini files
// without byte-order mark. A character that Windows-1252 cannot hold becomes "?".
[[nodiscard]] QString AnsiToString(QByteArrayView bytes);
[[nodiscard]] QByteArray StringToAnsi(const QString &text);

enum class ClearEntries : bool { No, Yes };

// The ini file of every settings and task file. Opened for writing it is saved on release as
// UTF-16LE with byte-order mark and holds the section "Unicode" with "Encoding" = "UTF-16LE".
//
// Release: call Close() to save and learn whether it worked; the object is closed afterwards
// (the destructor saves nothing more). An object destroyed without Close() saves in its
// destructor (a failure there can only be logged), except while an exception unwinds: a file
// whose filling code failed part-way never replaces the complete one on disk.
class TUnicodeIniFile : public TMemIniFile
{
public:
    enum class Access { Read, Write };

    TUnicodeIniFile(const QString &fileName, Access access, ClearEntries clear = ClearEntries::No,
                    FileIo &io = defaultFileIo());
    ~TUnicodeIniFile() override;

    // Loads fileName read-only: releasing never writes.
    [[nodiscard]] static std::unique_ptr<TUnicodeIniFile> CreateForRead(const QString &fileName);
    // Loads fileName for writing (all sections dropped with ClearEntries::Yes), sets UTF-16LE and
    // adds "Encoding" = "UTF-16LE" to section "Unicode" when missing (an existing value stays).
    [[nodiscard]] static std::unique_ptr<TUnicodeIniFile> CreateForWrite(const QString &fileName,
                                                                       ClearEntries clear = ClearEntries::No);

    [[nodiscard]] bool ReadOnly() const { return m_readOnly; }

    // Saves a writable file and closes the object. Returns the write error (message
    // "Error writing to "<file>"") on failure; a read-only or closed object returns success.
    [[nodiscard]] IniWriteError Close();

    // Writes value under ident into section "Unicode" (callers write "Program" and "Version").
    void WriteProgramInfo(const QString &ident, const QString &value);
    // "0x" (any case) with at least one digit, or "$": hexadecimal; else decimal; else default.
    [[nodiscard]] qint64 ReadInt64(const QString &section, const QString &ident, qint64 defaultValue) const;
    void WriteInt64(const QString &section, const QString &ident, qint64 value);
    // Deletes every key of section; the section itself stays.
    void EraseSectionValues(const QString &section);

private:
    bool m_readOnly;
    bool m_closed = false;
    int m_uncaughtAtCreation = std::uncaught_exceptions();
};

// One-shot routines: each opens fileName as a plain memory ini file, does one thing, saves when it
// wrote. A saved file keeps the encoding it was loaded in; a new file is written as UTF-16LE with
// byte-order mark, so that no character is lost.
[[nodiscard]] QString ReadIniString(const QString &fileName, const QString &section, const QString &ident,
                                    const QString &defaultValue);
[[nodiscard]] int ReadIniInteger(const QString &fileName, const QString &section, const QString &ident,
                                 int defaultValue);
[[nodiscard]] bool ReadIniBool(const QString &fileName, const QString &section, const QString &ident,
                               bool defaultValue);
[[nodiscard]] IniWriteError WriteIniString(const QString &fileName, const QString &section,
                                           const QString &ident, const QString &value);
[[nodiscard]] IniWriteError WriteIniInteger(const QString &fileName, const QString &section,
                                            const QString &ident, int value);
[[nodiscard]] IniWriteError WriteIniBool(const QString &fileName, const QString &section,
                                         const QString &ident, bool value);
[[nodiscard]] IniWriteError DeleteIniKey(const QString &fileName, const QString &section,
                                         const QString &ident);

} // namespace kv
