/*
 * Turns a mapped file or a byte array into a table of line start offsets and decodes lines from it
 * on demand. Open and SetBytes both clear the old state, point m_data at the bytes and run build,
 * which settles the byte-order mark and the unit size, has indexLines fill m_starts, and last
 * tests the encoding. That order matters, because the encoding test walks whole lines through
 * forPieces and so needs the table. Afterwards Line reads from the whole-file mapping, while
 * ScanLines goes through forPieces, which maps the pieces of a file for itself.
 */
#include "ui/viewer/LineIndex.h"

#include "foundation/ini/IniFileUtils.h"
#include "ui/viewer/CodePages.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

// The size of the pieces a pass over the whole file maps at a time.
constexpr qint64 PieceBytes = qint64(8) << 20;

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool validUtf8(const unsigned char *s, qint64 n)
{
    const unsigned char *const end = s + n;
    while (s < end) {
        // Runs of ASCII eight bytes at a time: most of a run log.
        while (end - s >= 8) {
            // Copied out because s need not be aligned for a quint64. The mask picks the top bit
            // of each byte, so one non-ASCII byte ends the fast loop; the code below takes one
            // character before it is tried again.
            quint64 word;
            std::memcpy(&word, s, 8);
            if (word & 0x8080808080808080ULL)
                break;
            s += 8;
        }
        if (s == end)
            break;
        const unsigned char c = *s;
        if (c < 0x80) {
            ++s;
            continue;
        }
        // Only the first continuation byte has a range that depends on the lead byte; lo and hi
        // hold it. E0 needs A0 or more after it, which shuts out overlong forms, and ED needs 9F
        // or less, which shuts out surrogates.
        int more = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (end - s <= more || s[1] < lo || s[1] > hi)
            return false;
        for (int k = 2; k <= more; ++k)
            if ((s[k] & 0xC0) != 0x80)
                return false;
        s += more + 1;
    }
    return true;
}

} // namespace

// Whole lines [First, Last] of the file; Base points at the byte at Offset.
struct TLineIndex::Piece {
    // For a file, valid only while visit runs, since forPieces unmaps the piece right after; keep
    // no pointer into it.
    const char *Base;
    qint64 Offset;
    int First;
    int Last;
};

TLineIndex::~TLineIndex()
{
    Clear();
}

void TLineIndex::Clear()
{
    if (m_map != nullptr)
        m_file.unmap(m_map);
    m_map = nullptr;
    if (m_file.isOpen())
        m_file.close();
    m_bytes.clear();
    m_fromFile = false;
    m_data = nullptr;
    m_size = 0;
    m_bom = 0;
    m_unit = 1;
    m_bigEndian = false;
    m_codePage = 0;
    m_fallback = false;
    m_crlf = false;
    m_longest = 0;
    // One start at 0 gives the empty text its single empty block. LineCount reads m_starts.back(),
    // so the table must not be left empty.
    m_starts.assign(1, 0);
    m_error.clear();
}

bool TLineIndex::Open(const QString &name, int ACodePage)
{
    Clear();
    m_file.setFileName(name);
    if (!m_file.open(QIODevice::ReadOnly)) {
        m_error = m_file.errorString();
        return false;
    }
    m_fromFile = true;
    m_size = m_file.size();
    if (m_size > 0) {
        m_map = m_file.map(0, m_size);
        m_data = reinterpret_cast<const char *>(m_map);
        if (m_data == nullptr) {
            m_error = m_file.errorString();
            Clear();
            return false;
        }
    }
    if (!build(ACodePage)) {
        const QString error = m_error;
        Clear();
        m_error = error;
        return false;
    }
    return true;
}

void TLineIndex::SetBytes(QByteArray bytes, int ACodePage)
{
    Clear();
    m_bytes = std::move(bytes);
    // m_data points into m_bytes, so the array must stay unchanged until the next Clear.
    m_data = m_bytes.constData();
    m_size = m_bytes.size();
    (void)build(ACodePage);
}

bool TLineIndex::build(int ACodePage)
{
    int bomLength = 0;
    const int bomCodePage = CodePageOfBom(QByteArray::fromRawData(m_data, int(std::min<qint64>(m_size, 3))), &bomLength);
    int codePage = ACodePage;
    if (codePage < 1)
        codePage = bomCodePage;
    else if (bomCodePage != codePage)
        bomLength = 0;  // only the chosen code page's own mark is skipped
    m_bom = bomLength;
    m_unit = codePage == Utf16LeCodePage || codePage == Utf16BeCodePage ? 2 : 1;
    m_bigEndian = codePage == Utf16BeCodePage;
    // A UTF-16 text of odd length: its last byte belongs to no character.
    m_size = m_bom + (m_size - m_bom) / m_unit * m_unit;
    if (!indexLines())
        return false;
    if (codePage < 1) {
        m_codePage = validInCodePage(Utf8CodePage) ? Utf8CodePage : AnsiCodePage;
    } else if (validInCodePage(codePage)) {
        m_codePage = codePage;
    } else {
        m_codePage = AnsiCodePage;
        // A byte-order mark whose code page does not fit the bytes also ends in ANSI, but Fallback
        // is reported only for a code page the caller asked for.
        m_fallback = ACodePage >= 1;
    }
    return true;
}

bool TLineIndex::indexLines()
{
    m_starts.assign(1, m_bom);
    m_crlf = false;
    char tail[2] = {0, 0};  // the last two bytes of the previous piece
    // The lines are not known yet, so this pass cuts at fixed offsets and a CR LF can fall across
    // two pieces. PieceBytes is even and the first piece starts right after the mark, so a UTF-16
    // unit is never split.
    for (qint64 w0 = m_bom; w0 < m_size; w0 += PieceBytes) {
        const qint64 n = std::min(PieceBytes, m_size - w0);
        uchar *mapped = m_fromFile ? m_file.map(w0, n) : nullptr;
        const char *p = mapped ? reinterpret_cast<const char *>(mapped) : m_data + w0;
        if (m_fromFile && mapped == nullptr) {
            m_error = m_file.errorString();
            return false;
        }
        // Reads a byte of this piece or one of the two before it: w0 - 1 is tail[1] and w0 - 2 is
        // tail[0].
        const auto byteAt = [&](qint64 at) { return at >= w0 ? p[at - w0] : tail[at - w0 + 2]; };
        const char *s = p;
        const char *const e = p + n;
        while (s < e) {
            const char *q = static_cast<const char *>(std::memchr(s, '\n', size_t(e - s)));
            if (q == nullptr)
                break;
            s = q + 1;
            const qint64 at = w0 + (q - p);
            qint64 unitAt = at;  // where the line break's code unit begins
            if (m_unit == 2) {
                // In UTF-16 the byte 0A may be half of another character, such as U+0A41. A
                // big-endian line feed is 00 0A, so its 0A lies at an odd distance from the mark;
                // a little-endian one is 0A 00 and lies at an even distance. Parity is tested
                // first, which also keeps q[-1] inside the piece.
                const bool odd = (at - m_bom) & 1;
                if (m_bigEndian ? !odd || q[-1] != 0 : odd || q + 1 >= e || q[1] != 0)
                    continue;  // a '\n' byte inside another character
                unitAt = m_bigEndian ? at - 1 : at;
            }
            const qint64 before = unitAt - m_unit;
            if (before >= m_bom && byteAt(m_bigEndian ? before + 1 : before) == '\r'
                && (m_unit == 1 || byteAt(m_bigEndian ? before : before + 1) == 0))
                m_crlf = true;
            m_starts.push_back(unitAt + m_unit);
        }
        tail[0] = n >= 2 ? e[-2] : tail[1];
        tail[1] = e[-1];
        if (mapped)
            m_file.unmap(mapped);
    }
    m_longest = 0;
    for (size_t i = 0; i < m_starts.size(); ++i)
        m_longest = std::max(m_longest, (i + 1 < m_starts.size() ? m_starts[i + 1] : m_size) - m_starts[i]);
    return true;
}

bool TLineIndex::validInCodePage(int codePage) const
{
    if (codePage == AnsiCodePage || codePage == Utf16LeCodePage || codePage == Utf16BeCodePage)
        return true;  // every byte (every pair of bytes) stands for a character
    // visit returns true at the first piece that does not decode, so the result is turned round.
    // Pieces end at line breaks, so a multi-byte UTF-8 character is not cut in two.
    return !forPieces(0, BlockCount() - 1, false, [&](const Piece &piece) {
        const qint64 from = m_starts[size_t(piece.First)];
        const qint64 bytes = lineEnd(piece.Last) - from + (piece.Last + 1 < BlockCount() ? m_unit : 0);
        const char *p = piece.Base + (from - piece.Offset);
        if (codePage == Utf8CodePage)
            return !validUtf8(reinterpret_cast<const unsigned char *>(p), bytes);
        QString ignored;
        return !DecodeCodePage(QByteArray::fromRawData(p, int(bytes)), codePage, ignored);
    });
}

bool TLineIndex::forPieces(int first, int last, bool upward, const std::function<bool(const Piece &)> &visit) const
{
    auto *file = const_cast<QFile *>(&m_file);
    while (first <= last) {
        // Whole lines up to the piece size, at least one.
        int a = upward ? last : first;
        // The piece grows from its first line while it stays within PieceBytes. Downward, lines of
        // 5, 2 and 4 MB give one piece with the first two and one with the third; upward the last
        // two go together and the first follows. A longer line makes a piece by itself.
        int b = a;
        const auto span = [&](int x, int y) { return lineEnd(y) - m_starts[size_t(x)]; };
        if (upward) {
            while (a > first && span(a - 1, b) <= PieceBytes)
                --a;
        } else {
            while (b < last && span(a, b + 1) <= PieceBytes)
                ++b;
        }
        const qint64 from = m_starts[size_t(a)];
        // The line break after the piece's last line goes with it (a CR before it is looked at).
        const qint64 to = std::min(m_size, lineEnd(b) + m_unit);
        // A piece without bytes, such as the empty last block, cannot be mapped but is still
        // visited, so that its line is reported.
        if (to > from) {
            // Touching a mapping past the end of a shortened file faults, so the size is checked
            // before a piece is mapped. True means that visit stopped the walk; a shrunk file or a
            // failed map ends it with false.
            if (m_fromFile && Shrunk())
                return false;
            uchar *mapped = m_fromFile ? file->map(from, to - from) : nullptr;
            if (m_fromFile && mapped == nullptr)
                return false;
            const Piece piece{mapped ? reinterpret_cast<const char *>(mapped) : m_data + from, from, a, b};
            const bool stop = visit(piece);
            if (mapped)
                file->unmap(mapped);
            if (stop)
                return true;
        } else if (visit(Piece{m_data ? m_data + from : "", from, a, b})) {
            return true;
        }
        if (upward)
            last = a - 1;
        else
            first = b + 1;
    }
    return false;
}

qint64 TLineIndex::lineEnd(int i) const
{
    return size_t(i) + 1 < m_starts.size() ? m_starts[size_t(i) + 1] - m_unit : m_size;
}

qint64 TLineIndex::textLength(int i, const char *line) const
{
    qint64 n = lineEnd(i) - m_starts[size_t(i)];
    // "ab\r\n" has 3 bytes up to the LF and 2 of text. The last block has no line break, so a CR
    // at the very end of the text stays.
    if (i + 1 < BlockCount() && n >= m_unit) {
        // A CR before the line break goes with it.
        const char *last = line + n - m_unit;
        if (m_unit == 1 ? last[0] == '\r' : m_bigEndian ? last[0] == 0 && last[1] == '\r' : last[0] == '\r' && last[1] == 0)
            n -= m_unit;
    }
    return n;
}

int TLineIndex::LineCount() const
{
    const int blocks = BlockCount();
    // For "a\n" the starts are 0 and 2 and the size is 2, which makes one line; the empty text
    // counts as none.
    return m_starts.back() >= m_size ? blocks - 1 : blocks;
}

bool TLineIndex::Shrunk() const
{
    return m_file.isOpen() && const_cast<QFile &>(m_file).size() < m_size;
}

QString TLineIndex::decode(const char *p, qint64 n) const
{
    if (m_unit == 2) {
        QString text(n / 2, Qt::Uninitialized);
        auto *out = reinterpret_cast<char16_t *>(text.data());
        if (m_bigEndian)
            qFromBigEndian<quint16>(p, n / 2, out);
        else
            qFromLittleEndian<quint16>(p, n / 2, out);
        if (RemoveZeros)
            text.remove(QChar(0));
        return text;
    }
    QByteArray kept;
    // A line without zero bytes is decoded in place; otherwise p moves to the copy in kept, which
    // must live until the decoding below is done.
    if (RemoveZeros && std::memchr(p, 0, size_t(n)) != nullptr) {
        kept.reserve(n);
        for (qint64 k = 0; k < n; ++k)
            if (p[k] != 0)
                kept += p[k];
        p = kept.constData();
        n = kept.size();
    }
    if (m_codePage == Utf8CodePage)
        return QString::fromUtf8(p, n);
    QString text;
    if (m_codePage != AnsiCodePage && DecodeCodePage(QByteArray::fromRawData(p, int(n)), m_codePage, text))
        return text;
    return AnsiToString(QByteArrayView(p, n));
}

QString TLineIndex::Line(int i) const
{
    // Reading the lost tail of a shortened file through the mapping would crash the process, so a
    // shrunk file gives empty text for any line.
    if (i < 0 || i >= BlockCount() || m_data == nullptr || Shrunk())
        return QString();
    const qint64 from = m_starts[size_t(i)];
    return decode(m_data + from, textLength(i, m_data + from));
}

int TLineIndex::ScanLines(int from, bool upward, const std::function<bool(int, const QString &)> &visit) const
{
    if (from < 0 || from >= BlockCount())
        return -1;
    int found = -1;
    (void)forPieces(upward ? 0 : from, upward ? from : BlockCount() - 1, upward, [&](const Piece &piece) {
        for (int i = upward ? piece.Last : piece.First; upward ? i >= piece.First : i <= piece.Last; i += upward ? -1 : 1) {
            const char *p = piece.Base + (m_starts[size_t(i)] - piece.Offset);
            if (visit(i, decode(p, textLength(i, p)))) {
                found = i;
                return true;
            }
        }
        return false;
    });
    return found;
}

} // namespace kv
