#include "foundation/ini/IniFileUtils.h"

#include "foundation/files/FileUtils.h"
#include "foundation/text/StringUtils.h"
#include "platform/WinErrors.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QtDebug>

#include <exception>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>

namespace kv {

namespace {

const QString unicodeSection = QStringLiteral("Unicode");
const QString encodingKey = QStringLiteral("Encoding");
const QString utf16Value = QStringLiteral("UTF-16LE");

// Windows-1252 at 0x80..0x9F; the five unassigned bytes map to the C1 control of the same value,
// as Windows does, so that they survive a round trip.
constexpr char16_t cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString decodeAnsi(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = (b >= 0x80 && b < 0xA0) ? QChar(cp1252High[b - 0x80]) : QChar(b);
    }
    return text;
}

// Windows-1252 bytes of text, or nothing when a character has no place in it.
std::optional<QByteArray> encodeAnsi(const QString &text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *out = bytes.data();
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            *out++ = char(u);
            continue;
        }
        int found = -1;
        for (int i = 0; i < 32; ++i) {
            if (cp1252High[i] == u) {
                found = i;
                break;
            }
        }
        if (found < 0)
            return std::nullopt;
        *out++ = char(0x80 + found);
    }
    return bytes;
}

QString decodeWith(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QByteArray encodeWith(QStringConverter::Encoding encoding, const QString &text)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

bool isBlank(QChar c)
{
    return c.unicode() <= 0x20;
}

QStringView trimmed(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s[begin]))
        ++begin;
    while (end > begin && isBlank(s[end - 1]))
        --end;
    return s.sliced(begin, end - begin);
}

bool hasLineBreak(const QString &s)
{
    return s.contains(u'\r') || s.contains(u'\n');
}

bool hasOuterBlank(QStringView s)
{
    return !s.isEmpty() && (isBlank(s.front()) || isBlank(s.back()));
}

// Loading trims every line, so a value with blanks at its ends (a Linux path may have them) is
// stored between double quotes; so is a value that would itself read as such a quoted value.
// Any other value is stored as it is, so files written before read the same.
bool valueNeedsQuotes(QStringView v)
{
    while (true) {
        if (hasOuterBlank(v))
            return true;
        if (v.size() < 2 || v.front() != u'"' || v.back() != u'"')
            return false;
        v = v.sliced(1, v.size() - 2);
    }
}

QString storedValue(const QString &value)
{
    return valueNeedsQuotes(value) ? u'"' + value + u'"' : value;
}

QString loadedValue(QStringView stored)
{
    if (stored.size() >= 2 && stored.front() == u'"' && stored.back() == u'"'
        && valueNeedsQuotes(stored.sliced(1, stored.size() - 2)))
        return stored.sliced(1, stored.size() - 2).toString();
    return stored.toString();
}

// What a line of the file cannot hold is refused rather than changed: a line break would end the
// line (and start one of someone else's choosing), blanks at the ends of a name are trimmed on
// loading, a "=" in a key would split it, and a key beginning with ";" or "[" would read as a
// comment or a section.
void checkStorable(const QString &fileName, const QString &section, const QString &key, const QString &value)
{
    auto refuse = [&](const QString &what) {
        throw EInOutError(QStringLiteral("The ini file \"%1\" cannot hold %2").arg(fileName, what),
                          ERROR_INVALID_PARAMETER);
    };
    if (section.isEmpty() || hasLineBreak(section) || hasOuterBlank(section))
        refuse(QStringLiteral("the section name \"%1\"").arg(section));
    if (key.isEmpty() || hasLineBreak(key) || hasOuterBlank(key) || key.contains(u'=') || key.startsWith(u';')
        || key.startsWith(u'['))
        refuse(QStringLiteral("the key \"%1\" in section \"%2\"").arg(key, section));
    if (hasLineBreak(value))
        refuse(QStringLiteral("a line break in the value of \"%1\" in section \"%2\"").arg(key, section));
}

QString folded(QStringView s)
{
    return s.toString().toCaseFolded();
}

// Integer text as the ini files store it: optional sign, then "0x"/"$" and hexadecimal digits
// (which may fill all bits: "$FFFFFFFF" is -1 for 32 bits) or decimal digits. bits is 32 or 64.
std::optional<qint64> parseInteger(QStringView text, int bits)
{
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+')) {
        negative = text[0] == u'-';
        text = text.sliced(1);
    }
    const quint64 unsignedMax = bits == 64 ? std::numeric_limits<quint64>::max() : 0xFFFFFFFFull;
    int base = 10;
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text = text.sliced(2);
    } else if (text.size() > 1 && text[0] == u'$') {
        base = 16;
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : text) {
        const int digit = base == 16 ? hexDigitValue(c) : (c >= u'0' && c <= u'9' ? c.unicode() - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        if (value > (unsignedMax - quint64(digit)) / quint64(base))
            return std::nullopt;
        value = value * quint64(base) + quint64(digit);
    }
    if (base == 16) {
        // Hexadecimal is a bit pattern of the given width.
        const quint64 pattern = negative ? 0 - value : value;
        return bits == 64 ? qint64(pattern) : qint64(qint32(quint32(pattern)));
    }
    {
        const quint64 limit = (bits == 64 ? quint64(std::numeric_limits<qint64>::max())
                                          : quint64(std::numeric_limits<qint32>::max()))
                              + (negative ? 1 : 0);
        if (value > limit)
            return std::nullopt;
        if (negative)
            return qint64(0 - value);
        return qint64(value);
    }
}

// Reads the whole file, on until its end (its size is only a hint). 0 or the Windows error code.
// Opened as a read-only stream opens it, but without the stream's exception: a missing file is
// the common case (settings not written yet), and a throw makes every run fault in the unwind
// tables of the program and its libraries, a few hundred KiB of resident memory.
int readWholeFile(const QString &path, FileIo &io, QByteArray &data)
{
    data.clear();
    // Only a regular file is read: a pipe or device named as a settings file would block the
    // open or never end (O_NONBLOCK lets the open return; a regular file's reads ignore it).
    int fd = -1;
    if (const int err = io.open(path, O_RDONLY | O_NONBLOCK, 0666, fd))
        return err;
    struct stat st {};
    const int statErr = ::fstat(fd, &st) < 0 ? lastWinError() : 0;
    if (statErr || !S_ISREG(st.st_mode)) {
        io.close(fd);
        return statErr ? statErr : S_ISDIR(st.st_mode) ? int(ERROR_ACCESS_DENIED) : int(ERROR_NOT_SUPPORTED);
    }
    qint64 chunk = qMax<qint64>(qint64(st.st_size) + 1, 4096);
    int result = ERROR_SUCCESS;
    for (;;) {
        const qsizetype used = data.size();
        data.resize(used + qsizetype(chunk));
        qint64 got = 0;
        if (const int err = readFully(io, fd, data.data() + used, chunk, got)) {
            data.clear();
            result = err;
            break;
        }
        data.truncate(used + qsizetype(got));
        if (got < chunk)
            break;
        chunk = qMax<qint64>(chunk, data.size());
    }
    io.close(fd);
    return result;
}

// Replaces path with data through a temporary file in its folder. 0 or the Windows error code.
// Settings and task files may hold passwords: the file is created for its owner only, and a
// file that others could read is tightened when it is replaced.
int writeWholeFile(const QString &path, FileIo &io, const QByteArray &data)
{
    ReplacingFile file(path, io);
    file.limitPermissions(IniFilePermissions);
    if (const int err = file.open())
        return err;
    if (const int err = file.write(data.constData(), data.size()))
        return err;
    return file.commit();
}

IniWriteError writeError(const QString &fileName, int code)
{
    return IniWriteError{code, QStringLiteral("Error writing to \"%1\"").arg(fileName)};
}

} // namespace

QString AnsiToString(QByteArrayView bytes)
{
    return decodeAnsi(bytes);
}

QByteArray StringToAnsi(const QString &text)
{
    if (std::optional<QByteArray> bytes = encodeAnsi(text))
        return *bytes;
    QByteArray lossy;
    lossy.reserve(text.size());
    for (const QChar ch : text)
        lossy.append(encodeAnsi(QString(ch)).value_or(QByteArray(1, '?')));
    return lossy;
}

// ---- sections -------------------------------------------------------------------------------

int TMemIniFile::Section::find(const QString &key) const
{
    // Small sections are searched directly; larger ones through an index built on first use, so
    // that reading a file stays linear however many keys its sections hold.
    constexpr size_t directLimit = 8;
    if (lines.size() <= directLimit) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].hasValue && lines[i].key.compare(key, Qt::CaseInsensitive) == 0)
                return int(i);
        }
        return -1;
    }
    if (!indexValid) {
        index.clear();
        index.reserve(qsizetype(lines.size()));
        for (size_t i = lines.size(); i-- > 0;) {
            if (lines[i].hasValue)
                index.insert(folded(lines[i].key), int(i)); // the first line of a key wins
        }
        indexValid = true;
    }
    return index.value(folded(key), -1);
}

void TMemIniFile::Section::append(Line line)
{
    if (indexValid && line.hasValue) {
        const QString k = folded(line.key);
        if (!index.contains(k))
            index.insert(k, int(lines.size()));
    }
    lines.push_back(std::move(line));
}

void TMemIniFile::Section::removeAt(int position)
{
    lines.erase(lines.begin() + position);
    indexValid = false;
    index.clear();
}

// ---- TMemIniFile ----------------------------------------------------------------------------

TMemIniFile::TMemIniFile(const QString &fileName, FileIo &io)
    : m_fileName(fileName)
    , m_io(&io)
{
    QByteArray data;
    const int err = readWholeFile(fileName, io, data);
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
        return; // a new file
    if (err != ERROR_SUCCESS) {
        m_loadError = err;
        return;
    }
    LoadFromData(data);
}

TMemIniFile::~TMemIniFile() = default;

void TMemIniFile::LoadFromData(const QByteArray &data)
{
    Clear();
    m_droppedLines = 0;
    QString text;
    if (data.startsWith("\xEF\xBB\xBF")) {
        m_encoding = IniEncoding::Utf8;
        text = decodeWith(QStringConverter::Utf8, QByteArrayView(data).sliced(3));
    } else if (data.startsWith("\xFF\xFE")) {
        m_encoding = IniEncoding::Utf16LE;
        text = decodeWith(QStringConverter::Utf16LE, QByteArrayView(data).sliced(2));
    } else if (data.startsWith("\xFE\xFF")) {
        m_encoding = IniEncoding::Utf16BE;
        text = decodeWith(QStringConverter::Utf16BE, QByteArrayView(data).sliced(2));
    } else {
        m_encoding = IniEncoding::Ansi;
        text = decodeAnsi(data);
    }

    Section *current = nullptr;
    const QStringView all(text);
    qsizetype pos = 0;
    const qsizetype size = all.size();
    while (pos < size) {
        const qsizetype start = pos;
        while (pos < size && all[pos] != u'\r' && all[pos] != u'\n')
            ++pos;
        const QStringView line = trimmed(all.sliced(start, pos - start));
        if (pos < size)
            pos += (all[pos] == u'\r' && pos + 1 < size && all[pos + 1] == u'\n') ? 2 : 1;

        if (line.isEmpty())
            continue;
        if (line[0] == u';') {
            ++m_droppedLines;
            continue;
        }
        if (line[0] == u'[' && line.back() == u']' && line.size() >= 2) {
            current = &sectionForWrite(trimmed(line.sliced(1, line.size() - 2)).toString());
            continue;
        }
        if (!current) {
            ++m_droppedLines;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) {
            current->append(Line{line.toString(), QString(), false});
            continue;
        }
        current->append(Line{trimmed(line.first(eq)).toString(), loadedValue(trimmed(line.sliced(eq + 1))), true});
    }
}

QByteArray TMemIniFile::SaveToData() const
{
    QString text;
    for (const auto &section : m_sections) {
        text += u'[';
        text += section->name;
        text += QLatin1String("]\r\n");
        for (const Line &line : section->lines) {
            text += line.key;
            if (line.hasValue) {
                text += u'=';
                text += storedValue(line.value);
            }
            text += QLatin1String("\r\n");
        }
        text += QLatin1String("\r\n");
    }

    switch (m_encoding) {
    case IniEncoding::Ansi:
        if (auto bytes = encodeAnsi(text))
            return *bytes;
        break; // not representable: fall back to UTF-16LE below
    case IniEncoding::Utf8:
        return QByteArray("\xEF\xBB\xBF") + encodeWith(QStringConverter::Utf8, text);
    case IniEncoding::Utf16BE:
        return QByteArray("\xFE\xFF") + encodeWith(QStringConverter::Utf16BE, text);
    case IniEncoding::Utf16LE:
        break;
    }
    return QByteArray("\xFF\xFE") + encodeWith(QStringConverter::Utf16LE, text);
}

IniWriteError TMemIniFile::UpdateFile()
{
    if (m_loadError != ERROR_SUCCESS)
        return writeError(m_fileName, m_loadError);
    const int err = writeWholeFile(m_fileName, *m_io, SaveToData());
    if (err != ERROR_SUCCESS)
        return writeError(m_fileName, err);
    return {};
}

TMemIniFile::Section *TMemIniFile::findSection(const QString &name) const
{
    return m_sectionIndex.value(folded(name), nullptr);
}

TMemIniFile::Section &TMemIniFile::sectionForWrite(const QString &name)
{
    const QString key = folded(name);
    if (Section *existing = m_sectionIndex.value(key, nullptr))
        return *existing;
    auto section = std::make_unique<Section>();
    section->name = name;
    Section *raw = section.get();
    m_sections.push_back(std::move(section));
    m_sectionIndex.insert(key, raw);
    return *raw;
}

QString TMemIniFile::ReadString(const QString &section, const QString &ident, const QString &defaultValue) const
{
    const Section *s = findSection(section);
    if (!s)
        return defaultValue;
    const int i = s->find(ident);
    return i < 0 ? defaultValue : s->lines[size_t(i)].value;
}

void TMemIniFile::WriteString(const QString &section, const QString &ident, const QString &value)
{
    checkStorable(m_fileName, section, ident, value);
    Section &s = sectionForWrite(section);
    const int i = s.find(ident);
    if (i >= 0) {
        s.lines[size_t(i)].value = value;
        return;
    }
    s.append(Line{ident, value, true});
}

int TMemIniFile::ReadInteger(const QString &section, const QString &ident, int defaultValue) const
{
    const Section *s = findSection(section);
    const int i = s ? s->find(ident) : -1;
    if (i < 0)
        return defaultValue;
    return int(parseInteger(s->lines[size_t(i)].value, 32).value_or(defaultValue));
}

int TMemIniFile::ReadCount(const QString &section, const QString &ident) const
{
    const Section *s = findSection(section);
    return s ? std::clamp(ReadInteger(section, ident, 0), 0, int(s->lines.size())) : 0;
}

int TMemIniFile::ReadSectionCount(const QString &section, const QString &ident) const
{
    return std::clamp(ReadInteger(section, ident, 0), 0, int(m_sections.size()));
}

void TMemIniFile::WriteInteger(const QString &section, const QString &ident, int value)
{
    WriteString(section, ident, QString::number(value));
}

bool TMemIniFile::ReadBool(const QString &section, const QString &ident, bool defaultValue) const
{
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(const QString &section, const QString &ident, bool value)
{
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QStringList TMemIniFile::ReadSection(const QString &section) const
{
    QStringList keys;
    if (const Section *s = findSection(section)) {
        for (const Line &line : s->lines) {
            if (line.hasValue)
                keys.append(line.key);
        }
    }
    return keys;
}

QStringList TMemIniFile::ReadSections() const
{
    QStringList names;
    names.reserve(qsizetype(m_sections.size()));
    for (const auto &s : m_sections)
        names.append(s->name);
    return names;
}

QStringList TMemIniFile::ReadSectionValues(const QString &section) const
{
    QStringList values;
    if (const Section *s = findSection(section)) {
        for (const Line &line : s->lines)
            values.append(line.hasValue ? line.key + u'=' + line.value : line.key);
    }
    return values;
}

bool TMemIniFile::SectionExists(const QString &section) const
{
    return findSection(section) != nullptr;
}

bool TMemIniFile::ValueExists(const QString &section, const QString &ident) const
{
    const Section *s = findSection(section);
    return s && s->find(ident) >= 0;
}

void TMemIniFile::EraseSection(const QString &section)
{
    Section *s = findSection(section);
    if (!s)
        return;
    m_sectionIndex.remove(folded(section));
    for (auto it = m_sections.begin(); it != m_sections.end(); ++it) {
        if (it->get() == s) {
            m_sections.erase(it);
            break;
        }
    }
}

void TMemIniFile::DeleteKey(const QString &section, const QString &ident)
{
    Section *s = findSection(section);
    if (!s)
        return;
    const int i = s->find(ident);
    if (i >= 0)
        s->removeAt(i);
}

void TMemIniFile::Clear()
{
    m_sections.clear();
    m_sectionIndex.clear();
}

// ---- TUnicodeIniFile ------------------------------------------------------------------------

TUnicodeIniFile::TUnicodeIniFile(const QString &fileName, Access access, ClearEntries clear, FileIo &io)
    : TMemIniFile(fileName, io)
    , m_readOnly(access == Access::Read)
{
    if (m_readOnly)
        return;
    if (clear == ClearEntries::Yes) {
        Clear();
        m_loadError = ERROR_SUCCESS; // the old content is dropped anyway
    }
    SetEncoding(IniEncoding::Utf16LE);
    if (!ValueExists(unicodeSection, encodingKey))
        WriteString(unicodeSection, encodingKey, utf16Value);
}

TUnicodeIniFile::~TUnicodeIniFile()
{
    if (m_readOnly || m_closed)
        return;
    // Released while an exception unwinds: the filling code failed part-way, and a half-filled
    // file must not replace the good one on disk.
    if (std::uncaught_exceptions() > m_uncaughtAtCreation) {
        qWarning().noquote() << "Not saved after a failure while it was filled:" << FileName();
        return;
    }
    const IniWriteError error = UpdateFile();
    if (error)
        qWarning().noquote() << error.message << winErrorText(error.code);
}

std::unique_ptr<TUnicodeIniFile> TUnicodeIniFile::CreateForRead(const QString &fileName)
{
    return std::make_unique<TUnicodeIniFile>(fileName, Access::Read);
}

std::unique_ptr<TUnicodeIniFile> TUnicodeIniFile::CreateForWrite(const QString &fileName, ClearEntries clear)
{
    return std::make_unique<TUnicodeIniFile>(fileName, Access::Write, clear);
}

IniWriteError TUnicodeIniFile::Close()
{
    if (m_readOnly || m_closed)
        return {};
    m_closed = true;
    return UpdateFile();
}

void TUnicodeIniFile::WriteProgramInfo(const QString &ident, const QString &value)
{
    WriteString(unicodeSection, ident, value);
}

qint64 TUnicodeIniFile::ReadInt64(const QString &section, const QString &ident, qint64 defaultValue) const
{
    const Section *s = findSection(section);
    const int i = s ? s->find(ident) : -1;
    if (i < 0)
        return defaultValue;
    return parseInteger(s->lines[size_t(i)].value, 64).value_or(defaultValue);
}

void TUnicodeIniFile::WriteInt64(const QString &section, const QString &ident, qint64 value)
{
    WriteString(section, ident, QString::number(value));
}

void TUnicodeIniFile::EraseSectionValues(const QString &section)
{
    if (Section *s = findSection(section)) {
        s->lines.clear();
        s->index.clear();
        s->indexValid = false;
    }
}

// ---- one-shot routines ----------------------------------------------------------------------

QString ReadIniString(const QString &fileName, const QString &section, const QString &ident,
                      const QString &defaultValue)
{
    return TMemIniFile(fileName).ReadString(section, ident, defaultValue);
}

int ReadIniInteger(const QString &fileName, const QString &section, const QString &ident, int defaultValue)
{
    return TMemIniFile(fileName).ReadInteger(section, ident, defaultValue);
}

bool ReadIniBool(const QString &fileName, const QString &section, const QString &ident, bool defaultValue)
{
    return TMemIniFile(fileName).ReadBool(section, ident, defaultValue);
}

IniWriteError WriteIniString(const QString &fileName, const QString &section, const QString &ident,
                             const QString &value)
{
    TMemIniFile ini(fileName);
    ini.WriteString(section, ident, value);
    return ini.UpdateFile();
}

IniWriteError WriteIniInteger(const QString &fileName, const QString &section, const QString &ident, int value)
{
    TMemIniFile ini(fileName);
    ini.WriteInteger(section, ident, value);
    return ini.UpdateFile();
}

IniWriteError WriteIniBool(const QString &fileName, const QString &section, const QString &ident, bool value)
{
    TMemIniFile ini(fileName);
    ini.WriteBool(section, ident, value);
    return ini.UpdateFile();
}

IniWriteError DeleteIniKey(const QString &fileName, const QString &section, const QString &ident)
{
    TMemIniFile ini(fileName);
    ini.DeleteKey(section, ident);
    return ini.UpdateFile();
}

} // namespace kv
