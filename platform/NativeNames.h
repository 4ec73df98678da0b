#pragma once
// File names between QString and the bytes the kernel takes, without loss.
//
// Linux names are byte strings; most are UTF-8, but any byte but "/" and NUL may appear. A name
// is decoded as UTF-8 where it is valid, and every byte that is not part of a valid sequence
// becomes the lone surrogate U+DC80..U+DCFF (U+DC00 + the byte), as Python's "surrogateescape"
// does; encoding turns such a surrogate back into its byte. So every name read from a folder
// comes back byte for byte when it is opened, renamed or deleted, and names never clash with
// texts: a real UTF-8 name never decodes to a lone surrogate.
//
// Qt's own file classes (QFile, QFileInfo, QDir) encode lone surrogates as "?": paths that may
// hold names of a listing go through these routines, never through QFile::encodeName.
#include <QByteArray>
#include <QString>

namespace kv {

// The bytes of a path or name for the system. A lone surrogate outside U+DC80..U+DCFF (which
// no decoded name holds) becomes U+FFFD.
[[nodiscard]] QByteArray encodeFileName(QStringView name);
// Whether native is encodeFileName(name), without building it where name is plain ASCII.
[[nodiscard]] bool isEncodedName(QByteArrayView native, QStringView name);
// The name of the bytes given; the reverse of encodeFileName for every byte string.
[[nodiscard]] QString decodeFileName(const char *bytes, qsizetype size);
[[nodiscard]] QString decodeFileName(const char *bytes);
[[nodiscard]] QString decodeFileName(const QByteArray &bytes);
// True when the name holds a byte that is not valid UTF-8 (an escaped byte).
[[nodiscard]] bool holdsEscapedBytes(QStringView name);

// Text for one line of a log or a mail: control characters (C0, DEL, C1, the Unicode line and
// paragraph separators) and escaped bytes are written as "\r", "\n", "\t", "\xNN" or "\uNNNN",
// so that a file name can never start a line of its own.
[[nodiscard]] QString printableText(const QString &text);

} // namespace kv
