#pragma once
// Code pages of text files: the choices offered to the user and decoding by number.
//
// Linux meaning: the code pages are the Windows numbers the suite stores, each backed by the
// iconv converter of the same character set; a code page is offered only when iconv can open it.
// The ANSI code page is Windows-1252. A text without a byte-order mark is read as UTF-8 when it
// is valid UTF-8 (what Linux programs write), else as ANSI.
#include <QByteArray>
#include <QList>
#include <QString>

namespace kv {

inline constexpr int AnsiCodePage = 1252;
inline constexpr int Utf8CodePage = 65001;
inline constexpr int Utf16LeCodePage = 1200;
inline constexpr int Utf16BeCodePage = 1201;

struct TCodePageItem {
    QString Text;  // "%s - (%u)" with name and number; " " + FirstEntry for the first entry
    int CodePage = 0;
};

// The code pages iconv can decode, sorted by their texts; when FirstEntry is not empty a first
// item " " + FirstEntry with code page 0. False when iconv offers none.
bool GetCodePageList(QList<TCodePageItem> &List, const QString &FirstEntry);
// The iconv name of a code page; empty for an unknown number.
[[nodiscard]] QString CodePageCharset(int codePage);

// The code page of a byte-order mark at the start of bytes (UTF-8, UTF-16 LE, UTF-16 BE) and its
// length; 0 without one.
[[nodiscard]] int CodePageOfBom(const QByteArray &bytes, int *bomLength = nullptr);

// Decodes bytes in codePage; false for bytes the code page cannot hold or an unknown number.
[[nodiscard]] bool DecodeCodePage(const QByteArray &bytes, int codePage, QString &text);

} // namespace kv
