#pragma once
// The lines of a text file without its text in memory: the file is mapped, one pass with memchr
// records where each line starts, and a line is decoded only when it is asked for. A 100 MB run
// log costs its line starts (8 bytes a line) and the pages of the lines on screen.
//
// Passes over the whole file (indexing, checking the encoding, searching, saving) map it piece by
// piece of whole lines and give each piece back, so their pages never add up in the process.
//
// Decoding follows DecodeTextBytes: ACodePage < 1 by byte-order mark, without one UTF-8 when the
// whole file is valid UTF-8, else ANSI; a chosen code page that cannot decode the file falls back
// to ANSI (Fallback). CR LF and LF both end a line; zero bytes (zero characters of UTF-16) are
// dropped unless RemoveZeros is off.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <vector>

namespace kv {

class TLineIndex
{
public:
    TLineIndex() = default;
    TLineIndex(const TLineIndex &) = delete;
    TLineIndex &operator=(const TLineIndex &) = delete;
    ~TLineIndex();

    // Maps and indexes a file; false with ErrorText when it cannot be read (the index is then empty).
    bool Open(const QString &name, int ACodePage);
    // Indexes bytes held in memory (a message shown in place of a file).
    void SetBytes(QByteArray bytes, int ACodePage);
    void Clear();

    // Lines as the text area counts its blocks: a final line break opens an empty last one, an
    // empty text has one empty block.
    [[nodiscard]] int BlockCount() const { return int(m_starts.size()); }
    // Lines as the user counts them: a final line break opens no line.
    [[nodiscard]] int LineCount() const;
    // Line i (0 <= i < BlockCount()) without its line break.
    [[nodiscard]] QString Line(int i) const;
    // Calls visit for the lines from `from` on, downward or upward, until it returns true; the
    // line where it did, or -1. The file is read in pieces (see above).
    int ScanLines(int from, bool upward, const std::function<bool(int line, const QString &text)> &visit) const;

    // Bytes of the longest line: the width the text area may need.
    [[nodiscard]] qint64 LongestLineBytes() const { return m_longest; }
    [[nodiscard]] qint64 Size() const { return m_size; }
    [[nodiscard]] int CodePage() const { return m_codePage; }
    [[nodiscard]] bool Fallback() const { return m_fallback; }
    [[nodiscard]] bool CrLf() const { return m_crlf; }
    [[nodiscard]] bool Wide() const { return m_unit == 2; }
    [[nodiscard]] QString ErrorText() const { return m_error; }
    // The file changed size since it was indexed: shorter means its mapped tail is gone.
    [[nodiscard]] bool Shrunk() const;

    bool RemoveZeros = true;

private:
    struct Piece;
    bool build(int ACodePage);
    bool indexLines();
    bool validInCodePage(int codePage) const;
    // Calls visit(piece) for pieces of whole lines [first, last] in order; stops when it returns true.
    bool forPieces(int first, int last, bool upward, const std::function<bool(const Piece &)> &visit) const;
    [[nodiscard]] QString decode(const char *p, qint64 n) const;
    [[nodiscard]] qint64 lineEnd(int i) const;
    // The length of line i's text (line starting at `line`): without its line break and a CR before it.
    [[nodiscard]] qint64 textLength(int i, const char *line) const;

    QFile m_file;
    QByteArray m_bytes;          // the text when it is held in memory
    bool m_fromFile = false;
    uchar *m_map = nullptr;      // the whole file mapped
    const char *m_data = nullptr;  // m_map or m_bytes
    qint64 m_size = 0;
    qint64 m_bom = 0;
    int m_unit = 1;              // bytes per code unit: 2 for UTF-16
    bool m_bigEndian = false;
    int m_codePage = 0;
    bool m_fallback = false;
    bool m_crlf = false;
    qint64 m_longest = 0;
    std::vector<qint64> m_starts;  // byte offset where each line starts
    QString m_error;
};

} // namespace kv
