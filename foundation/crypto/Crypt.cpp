/*
 * Turns a password into printable text and back through two mirrored routines, EncodePasswordText
 * and DecodePasswordText. On the way out encryptPadded adds random padding, the encoder puts the
 * true length in front, encrypts in memory and hands the bytes to render. The way back undoes
 * these steps in reverse order and uses the length to cut the padding off. The settings functions
 * rebuild the key from its hex material when they need it and wipe it after the call. No mutable
 * state outlives a call.
 */
#include "foundation/crypto/Crypt.h"

#include "foundation/crypto/AesLib.h"
#include "foundation/crypto/CryptoLib.h"
#include "foundation/text/StringUtils.h"

#include <QBuffer>

#include <algorithm>

namespace kv {

namespace {

// Shared by every program of the suite: changing either value makes all stored passwords
// unreadable.
constexpr char KeyMaterialText[] = "FC67E318810090C3E1F5DCA346B289B93FB0F20D04A4C870";
constexpr unsigned char KeyMaterialXor = 0xA7;

constexpr int CodecBufferSize = 4096;
// 222 + 33 = 255, the largest byte; from 223 on EncodePasswordText switches to the two-byte
// prefix.
constexpr int OneBytePrefixMax = 222;  // Len + 33 must fit a byte
constexpr int FirstAscii85 = '!';
constexpr int LastAscii85 = 'u';

int hexDigit(char c)
{
    return hexDigitValue(QLatin1Char(c));
}

// Two hex digits as a byte; a pair that is not a hexadecimal number gives 0.
unsigned char hexPair(char high, char low)
{
    const int h = hexDigit(high);
    const int l = hexDigit(low);
    return (h < 0 || l < 0) ? 0 : static_cast<unsigned char>(h * 16 + l);
}

// Never fails: a bad pair becomes a zero byte, and an odd last digit becomes a byte of its own, so
// "ABC" gives 0xAB 0x0C. Damage can only show later, in decryption or in the length check.
QByteArray decodeHex(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() / 2 + 1);
    qsizetype i = 0;
    for (; i + 1 < text.size(); i += 2)
        out.append(char(hexPair(text[i], text[i + 1])));
    if (i < text.size())
        out.append(char(std::max(hexDigit(text[i]), 0)));
    return out;
}

std::optional<QByteArray> decodeAscii85(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() * 4 / 5 + 4);
    qsizetype i = 0;
    while (i < text.size()) {
        // "z" stands for four zero bytes only where a group would start; inside a group it lies
        // above "u" and DecodeAscii85Group rejects it.
        if (text[i] == 'z') {
            out.append(4, '\0');
            ++i;
            continue;
        }
        const int m = int(std::min<qsizetype>(5, text.size() - i));
        if (m == 1)
            break;  // a single last character carries no byte
        unsigned char group[4];
        const int n = DecodeAscii85Group(text.constData() + i, m, group);
        if (n < 0)
            return std::nullopt;
        out.append(reinterpret_cast<const char *>(group), n);
        i += m;
    }
    return out;
}

QByteArray render(const QByteArray &data, bool hex)
{
    if (hex)
        return data.toHex().toUpper();
    QByteArray out;
    out.reserve(data.size() / 4 * 5 + 5);
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData());
    for (qsizetype i = 0; i < data.size(); i += 4)
        out.append(EncodeAscii85Group(p + i, int(std::min<qsizetype>(4, data.size() - i))));
    return out;
}

// Best effort: only bytes this array alone holds are overwritten.
void wipe(QByteArray &bytes)
{
    // data() on a shared array would first make a private copy and wipe that one, so shared bytes
    // are only let go.
    if (!bytes.isEmpty() && bytes.isDetached())
        SecureWipe(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// Appends count padding characters "!".."`" drawn from the system's CSPRNG.
bool appendPadding(QByteArray &text, int count)
{
    if (count <= 0)
        return true;
    QByteArray random(count, '\0');
    if (!CryptoRandomBytes(reinterpret_cast<unsigned char *>(random.data()), count))
        return false;
    for (char &c : random)
        c = char(33 + (static_cast<unsigned char>(c) & 63));  // 256 is a multiple of 64: unbiased
    text.append(random);
    return true;
}

// The true length travels beside the padded text, since the padding cannot be told from password
// characters afterwards. If the random source fails the result stays nullopt; the password is not
// stored unpadded instead.
std::optional<QByteArray> encryptPadded(const QByteArray &Key, const QByteArray &Password, int padTo,
                                        bool Hex)
{
    if (Password.isEmpty())
        return QByteArray();
    if (Password.size() > MaxPasswordTextLength)
        return std::nullopt;
    const int len = int(Password.size());
    // Built from pointer and size to force a deep copy: padding and wiping must not touch the
    // caller's array.
    QByteArray text(Password.constData(), Password.size());
    std::optional<QByteArray> result;
    if (appendPadding(text, padTo - len))
        result = EncodePasswordText(Key, text, len, Hex);
    wipe(text);
    return result;
}

} // namespace

QByteArray SettingsKeyMaterial()
{
    return QByteArray(KeyMaterialText);
}

unsigned char RecombineNibbles(unsigned char B0, unsigned char B1, int Index)
{
    // The two cases pick different nibbles: for B0 = 0x12 and B1 = 0x34 an even Index gives 0x42
    // (both low nibbles, B1's on top), an odd one 0x13 (both high nibbles).
    if (Index % 2 == 0)
        return static_cast<unsigned char>((B0 & 0x0F) + 16 * (B1 & 0x0F));
    return static_cast<unsigned char>((B0 & 0xF0) + (B1 >> 4));
}

// Two hex digits make a byte and two bytes make a character, so 48 digits yield 12 characters.
// Character 0 is the key length, which leaves at most 11 for the key.
QByteArray DecodeHexKey(const QByteArray &HexText)
{
    if (HexText.isEmpty())
        return {};
    QByteArray bytes;
    for (qsizetype i = 0; i + 1 < HexText.size(); i += 2)
        bytes.append(char(hexPair(HexText[i], HexText[i + 1]) ^ KeyMaterialXor));
    const int chars = int(bytes.size() / 2);
    if (chars == 0)
        return {};
    auto charAt = [&](int i) {
        return RecombineNibbles(static_cast<unsigned char>(bytes[2 * i]),
                                static_cast<unsigned char>(bytes[2 * i + 1]), i);
    };
    // The stored length is capped at the characters present, so wrong material cannot make charAt
    // read past the end of bytes.
    const int n = std::min<int>(charAt(0), chars - 1);
    QByteArray key;
    for (int i = 1; i <= n; ++i) {
        const unsigned char c = charAt(i);
        // Code c is the Unicode character U+00cc in Windows-1252: the same byte, except the C1
        // controls, which that code page cannot hold.
        key.append((c >= 0x80 && c < 0xA0) ? '?' : char(c));
    }
    wipe(bytes);
    return key;
}

QByteArray EncodeAscii85Group(const unsigned char *Data, int Count)
{
    Q_ASSERT(Count >= 1 && Count <= 4);
    quint32 value = 0;
    // Missing bytes count as zero. The single byte 0x41 becomes 0x41000000, whose first two
    // base-85 digits are 20 and 75, written as "5l".
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | (i < Count ? Data[i] : 0u);
    // Only a full group may shrink to "z", which always decodes to four bytes; a single zero byte
    // is written as "!!".
    if (Count == 4 && value == 0)
        return QByteArrayLiteral("z");
    char digits[5];
    for (int i = 4; i >= 0; --i) {
        digits[i] = char(FirstAscii85 + value % 85);
        value /= 85;
    }
    return QByteArray(digits, Count + 1);
}

int DecodeAscii85Group(const char *Text, int Count, unsigned char Out[4])
{
    if (Count < 2 || Count > 5)
        return -1;
    // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold, so the sum needs 64 bits
    // for the overflow check below to work.
    quint64 value = 0;
    for (int i = 0; i < 5; ++i) {
        // Filling up with the highest digit makes up for the digits the encoder dropped: "5l" is
        // read as "5luuu", whose top byte is 0x41 again. Filling with "!" could leave that byte
        // one too low.
        const int c = i < Count ? static_cast<unsigned char>(Text[i]) : LastAscii85;
        if (c < FirstAscii85 || c > LastAscii85)
            return -1;
        value = value * 85 + quint64(c - FirstAscii85);
    }
    if (value > 0xFFFFFFFFull)
        return -1;
    // All four bytes of Out are written even for a short group, so the buffer must hold four; only
    // the first Count - 1 carry data.
    for (int i = 0; i < 4; ++i)
        Out[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    return Count - 1;
}

std::optional<QByteArray> EncodePasswordText(const QByteArray &Key, const QByteArray &Text, int Len,
                                             bool Hex)
{
    if (Text.isEmpty())
        return QByteArray();
    if (Len > MaxPasswordTextLength)
        return std::nullopt;
    QByteArray record;
    // Room for the longest prefix and the text is taken at once, so the appends need not
    // reallocate and leave an unwiped copy of the plain bytes behind.
    record.reserve(Text.size() + 2);
    if (Len > 0 && Len <= OneBytePrefixMax) {
        record.append(char(Len + 33));
    } else if (Len > OneBytePrefixMax) {
        // Len = 300 is written as the bytes 1 and 44, read back as 1 * 256 + 44.
        // MaxPasswordTextLength keeps the high byte at 31 or less, so it cannot be mistaken for a
        // one-byte prefix, which starts at 34.
        record.append(char((Len >> 8) & 0x1F));  // below 33: announces the two-byte form
        record.append(char(Len & 0xFF));
    }
    record.append(Text);
    if (Key.isEmpty()) {
        QByteArray out = render(record, Hex);
        wipe(record);
        return out;
    }
    QByteArray stream;
    bool ok = false;
    {
        // The inner block ends the life of the buffers, which point at record and stream, before
        // record is wiped and stream is rendered.
        TEncryption encryption(Key, 0, CodecBufferSize);
        QBuffer source(&record);
        QBuffer dest(&stream);
        ok = source.open(QIODevice::ReadOnly) && dest.open(QIODevice::WriteOnly)
            && encryption.EncryptStream(&source, &dest, false);
    }
    wipe(record);
    if (!ok)
        return std::nullopt;
    return render(stream, Hex);
}

QByteArray DecodePasswordText(const QByteArray &Key, const QByteArray &Text, bool Hex)
{
    if (Text.isEmpty())
        return {};
    QByteArray plain;
    if (Hex) {
        plain = decodeHex(Text);
    } else {
        std::optional<QByteArray> bytes = decodeAscii85(Text);
        if (!bytes)
            return {};
        plain = std::move(*bytes);
    }
    if (!Key.isEmpty()) {
        QByteArray decrypted;
        bool ok = false;
        {
            TEncryption encryption(Key, 0, CodecBufferSize);
            QBuffer source(&plain);
            QBuffer dest(&decrypted);
            ok = source.open(QIODevice::ReadOnly) && dest.open(QIODevice::WriteOnly)
                && encryption.DecryptStream(&source, &dest, plain.size(), false);
        }
        // Moved before the result is checked, so that whatever a failed decryption has already
        // written is wiped too.
        plain = std::move(decrypted);
        if (!ok) {
            wipe(plain);
            return {};
        }
    }
    if (plain.isEmpty())
        return {};
    const auto first = static_cast<unsigned char>(plain[0]);
    // A first byte of 33 or more is the whole prefix: 43 means 10 characters starting at byte 1. A
    // smaller one is the high byte of a two-byte length.
    qsizetype start = 1;
    int len = first - 33;
    if (first < 33) {
        if (plain.size() < 2) {
            wipe(plain);
            return {};
        }
        len = first * 256 + static_cast<unsigned char>(plain[1]);
        start = 2;
    }
    // A record shorter than its prefix says is damaged: a half password is no password.
    if (plain.size() - start < len) {
        wipe(plain);
        return {};
    }
    // Whatever follows the first len bytes is padding and is dropped. start is at least 1, so mid
    // copies, and wiping plain leaves the result intact.
    QByteArray result = plain.mid(start, len);
    wipe(plain);
    return result;
}

std::optional<QByteArray> EncryptPassword(const QByteArray &Key, const QByteArray &Password,
                                          int PadLength, bool Hex)
{
    // Prefix and text fill PadLength bytes; a longer password is kept whole rather than cut.
    const int prefix = 1;
    // With PadLength 64 a password of 10 characters gets 53 of padding: 1 + 10 + 53 = 64.
    return encryptPadded(Key, Password, PadLength - prefix, Hex);
}

std::optional<QByteArray> EncryptPasswordPad32(const QByteArray &Key, const QByteArray &Password,
                                               bool Hex)
{
    // The prefix is not counted here, so a short text makes a record of 33 bytes.
    return encryptPadded(Key, Password, 32, Hex);
}

QByteArray DecryptPassword(const QByteArray &Key, const QByteArray &Text, bool Hex)
{
    return DecodePasswordText(Key, Text, Hex);
}

QByteArray DecryptPasswordStr(const QByteArray &Key, const QByteArray &Text, bool Hex)
{
    return DecodePasswordText(Key, Text, Hex);
}

QByteArray EncodeSettingsPassword(const QByteArray &Password)
{
    if (Password.isEmpty())
        return {};
    QByteArray key = DecodeHexKey(SettingsKeyMaterial());
    // A failed encoding ends as the same empty text as an empty password; callers cannot tell the
    // two apart.
    QByteArray text = EncryptPassword(key, Password, 64, false).value_or(QByteArray());
    wipe(key);
    return text;
}

QByteArray DecodeSettingsPassword(const QByteArray &Text)
{
    if (Text.isEmpty())
        return {};
    QByteArray key = DecodeHexKey(SettingsKeyMaterial());
    // Must ask for Ascii85, the form EncodeSettingsPassword writes.
    QByteArray password = DecryptPassword(key, Text, false);
    wipe(key);
    return password;
}

} // namespace kv
