#pragma once
// The codec for passwords (and optionally the before/after commands) kept in ini and task files.
// A value is stored as: a length prefix, the text, random padding up to a fixed length (so the
// stored text does not reveal the length), encrypted as an AES stream (AesLib) under the suite's
// built-in key, then written as Ascii85 or upper-case hexadecimal.
//
// Texts here are 8-bit strings in the ANSI code page (Windows-1252); callers convert their
// QString values before encoding and after decoding. Every program of the suite uses the same
// key material, since they read each other's settings.
#include <QByteArray>

#include <optional>

namespace kv {

// Longest text the stored length prefix can express.
constexpr int MaxPasswordTextLength = 8191;

// The built-in key material (48 hex digits). Pass it to DecodeHexKey right before encoding or
// decoding; keep the decoded key no longer than the call.
QByteArray SettingsKeyMaterial();

// Builds the codec key (at most 11 characters) from key material; empty text gives an empty key.
QByteArray DecodeHexKey(const QByteArray &HexText);

// Encodes Password padded to PadLength bytes (prefix included): Ascii85 when Hex is false,
// hexadecimal otherwise. An empty password gives an empty text. A password that does not fit
// PadLength is stored whole, without padding; nullopt when it is longer than
// MaxPasswordTextLength (the stored form cannot hold it).
[[nodiscard]] std::optional<QByteArray> EncryptPassword(const QByteArray &Key, const QByteArray &Password,
                                                        int PadLength, bool Hex);
// As EncryptPassword with the text padded to at least 32 characters (for commands).
[[nodiscard]] std::optional<QByteArray> EncryptPasswordPad32(const QByteArray &Key,
                                                             const QByteArray &Password, bool Hex);

// Decodes a stored text in the form (Hex or Ascii85) its writer used. Returns an empty string for
// an empty text and for any text that does not decode: another key, another form, damaged.
QByteArray DecryptPassword(const QByteArray &Key, const QByteArray &Text, bool Hex);
QByteArray DecryptPasswordStr(const QByteArray &Key, const QByteArray &Text, bool Hex);

// The stored form of a password in a settings or task file: EncryptPassword with the suite's
// settings key, padded to 64 characters, as Ascii85; an empty password (or one too long for the
// stored form) gives an empty text. DecodeSettingsPassword reverses it (empty for an empty or
// undecodable text).
[[nodiscard]] QByteArray EncodeSettingsPassword(const QByteArray &Password);
[[nodiscard]] QByteArray DecodeSettingsPassword(const QByteArray &Text);

// The steps behind them. EncodePasswordText writes the prefix of Len (none when Len <= 0) and
// Text, encrypts when Key is not empty and renders; nullopt when Len exceeds
// MaxPasswordTextLength. DecodePasswordText is the reverse.
[[nodiscard]] std::optional<QByteArray> EncodePasswordText(const QByteArray &Key, const QByteArray &Text,
                                                           int Len, bool Hex);
QByteArray DecodePasswordText(const QByteArray &Key, const QByteArray &Text, bool Hex);

// One Ascii85 group: Count (1..4) bytes become "z" (four zero bytes) or Count + 1 characters
// of "!".."u", most significant digit first.
QByteArray EncodeAscii85Group(const unsigned char *Data, int Count);
// Count (2..5) characters, completed with "u", give Count - 1 bytes in Out; returns that number,
// or -1 when a character lies outside "!".."u" or the group exceeds 32 bits.
int DecodeAscii85Group(const char *Text, int Count, unsigned char Out[4]);
// Key character Index from the key-material bytes B0 = byte 2i and B1 = byte 2i+1.
unsigned char RecombineNibbles(unsigned char B0, unsigned char B1, int Index);

} // namespace kv
