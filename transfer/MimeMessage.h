#pragma once
// Building an Internet message (RFC 5322 with MIME, RFC 2045-2049): text parts, attachments read
// from disk, and the encodings they need: base64, quoted-printable, RFC 2047 encoded words in
// headers and RFC 2231 file names.
//
// Every line the builder writes ends in CR LF and stays within 998 octets, and nothing 8-bit
// leaves it unencoded, so that any SMTP server takes the message: text whose lines are short
// and 7-bit goes as it is, other text as quoted-printable, attachments that are not such text
// as base64 (so that they arrive byte for byte).
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

namespace kv::mime {

// base64 in lines of 76 characters, each ended by CR LF.
QByteArray base64Lines(const QByteArray &data);
// Quoted-printable (RFC 2045 6.7) of text whose line breaks are CR LF; other CR and LF bytes are
// encoded. Lines end in CR LF and are at most 76 characters long.
QByteArray quotedPrintable(const QByteArray &text);
// A header value: unchanged when it is printable ASCII, else RFC 2047 encoded words (UTF-8,
// base64) of at most 75 characters, separated by CR LF and a blank (folding).
QByteArray headerText(const QString &text);
// "name <address>" with the name quoted or encoded as needed; the bare address without a name.
QByteArray addressText(const QString &name, const QString &address);
// True when data is text that may go unencoded: 7-bit, no NUL, every line break CR LF, no line
// longer than 998 octets.
bool isSevenBitText(const QByteArray &data);
// The type of a file by its extension (lower case, from a fixed table); "application/octet-
// stream" when unknown.
QString typeForFileName(const QString &fileName);

// One part of the message: a text or a file.
struct Part {
    QByteArray contentType;   // "text/plain; charset=utf-8", "application/zip", ...
    QByteArray text;          // text parts: the content in its charset, lines ended by CR LF
    QString fileName;         // attachments: the file read from disk
};

struct Message {
    QList<QByteArray> headers;   // complete header lines without line end, in order
    QList<Part> bodyParts;       // one, or the alternatives (plain, then HTML)
    QList<Part> attachments;
};

// Writes message to device. False with *error when an attachment cannot be read or the device
// fails.
bool writeMessage(const Message &message, QIODevice &device, QString *error);

} // namespace kv::mime
