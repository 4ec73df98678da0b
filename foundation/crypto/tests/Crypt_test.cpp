/*
 * Fixed fixtures, round trips and deliberate damage pin down the stored form of passwords and
 * command lines. A text gets a length prefix and random fill, is encrypted (or left bare when the
 * key is empty) and is written as Ascii85 or hex; decoding runs that path backwards. The tests
 * also look at single steps: keyless records show the prefix, Python's codec checks the Ascii85,
 * and a direct TEncryption run shows the fill. The helpers supply the key and predictable input,
 * so the tests share no changing state and need no order.
 */
#include "foundation/crypto/Crypt.h"

#include "foundation/crypto/AesLib.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <gtest/gtest.h>

using namespace kv;

namespace {

QByteArray suiteKey() { return DecodeHexKey(SettingsKeyMaterial()); }

// Written by an earlier build with the suite key.
const QByteArray FixtureA85 =
    R"k(*e$R5^2RPR2EAOTY^?28lGZl)n8ZVFP,B(5bu.W\aR*/L5`cstO\5$cdGJ%(W:)1Q)RQfDMcFp?d$M9a]5h(T'oBq#M-uaFZ5\VE[PZnH)k";
const QByteArray FixtureHex =
    "A41EF6667BBCFD82CA9D1A78BC6BEAE1313577E7DFEDD33ACA0FB92272113CC8BCEF5858BFE276C6430E07B6A374953BE5BB073DD2";

// Runs through a to z and starts again, so 28 characters end in "zab". Neighbours always differ,
// which makes a lost or swapped character show up in a comparison.
QByteArray repeated(int n)
{
    QByteArray s;
    for (int i = 0; i < n; ++i)
        s.append(char('a' + i % 26));
    return s;
}

// Ascii85 through Python's base64 module (same alphabet, "z" for zero groups, short last group).
QByteArray pythonA85(const char *function, const QByteArray &input)
{
    // The script uses the binary buffers of stdin and stdout, because the data holds arbitrary
    // bytes and a text stream would decode them or alter line ends.
    const auto r = kvtest::runTool("/usr/bin/python3",
                                   {"-c", QString("import base64,sys;sys.stdout.buffer.write(base64.%1("
                                                  "sys.stdin.buffer.read()))")
                                              .arg(function)},
                                   input.isEmpty() ? QByteArray() : input);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns one.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

} // namespace

TEST(Crypt, SuiteKeyIsStable)
{
    // Every program reads the others' settings: the built-in key must never change.
    EXPECT_EQ(suiteKey(), QByteArray("Kv6&pQ!xZ3m"));
    EXPECT_TRUE(DecodeHexKey("").isEmpty());
    // Stored by an earlier build; must keep decoding.
    EXPECT_EQ(DecryptPassword(suiteKey(), FixtureA85, false), QByteArray("Fixture-P\xe4ssword"));
    EXPECT_EQ(DecryptPasswordStr(suiteKey(), FixtureHex, true), QByteArray("cmd /c backup.sh \"x y\""));
}

TEST(Crypt, PasswordsRoundTripAndHideTheirLength)
{
    // The lengths sit on both sides of the two steps in size: 63 characters plus the prefix byte
    // just fill the 64-byte record, and from 223 on the prefix takes two bytes. Example for 100: 1
    // + 100 bytes of record and 20 of AES framing are 121, which is 30 full groups (150
    // characters) and one byte left over (2 characters), so 152.
    struct Row {
        int length;
        int textLength;  // without "z" groups
    } rows[] = {{1, 105}, {62, 105}, {63, 105}, {64, 107}, {100, 152}, {222, 304}, {223, 307}, {300, 403}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.length);
        const QByteArray password = repeated(row.length);
        const auto text = EncryptPassword(suiteKey(), password, 64, false);
        ASSERT_TRUE(text);
        // An all-zero group is written as one "z" instead of five characters. The encrypted bytes
        // are different each time, so the count is brought back to five per group before it is
        // compared.
        EXPECT_EQ(text->size() + 4 * text->count('z'), row.textLength);
        EXPECT_EQ(DecryptPassword(suiteKey(), *text, false), password);  // whole, never cut
    }
}

// Because of the random parts, equal passwords cannot be recognised by comparing their stored
// texts; they have to be decoded first.
TEST(Crypt, EncodingsDifferEachTimeYetDecodeAlike)
{
    const QByteArray password = "s3cr\xe9t";
    const auto a = EncryptPassword(suiteKey(), password, 64, false);
    const auto b = EncryptPassword(suiteKey(), password, 64, false);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(DecryptPassword(suiteKey(), *a, false), password);
    EXPECT_EQ(DecryptPassword(suiteKey(), *b, false), password);
}

TEST(Crypt, EveryByteValueSurvives)
{
    // Zero is left out. The 255 remaining bytes are more than 222, so this also exercises the
    // two-byte length prefix.
    QByteArray password;
    for (int c = 1; c < 256; ++c)
        password.append(char(c));
    for (bool hex : {false, true}) {
        SCOPED_TRACE(hex);
        const auto text = EncryptPassword(suiteKey(), password, 64, hex);
        ASSERT_TRUE(text);
        EXPECT_EQ(DecryptPassword(suiteKey(), *text, hex), password);
    }
}

TEST(Crypt, EmptyStaysEmpty)
{
    // An empty password is a success with an empty text, unlike a text that is too long, which
    // gives no result at all. The comparison would fail for a missing result.
    EXPECT_EQ(EncryptPassword(suiteKey(), "", 64, false), QByteArray());
    EXPECT_EQ(EncryptPasswordPad32(suiteKey(), "", true), QByteArray());
    EXPECT_TRUE(DecryptPassword(suiteKey(), "", false).isEmpty());
    EXPECT_TRUE(DecryptPasswordStr(suiteKey(), "", true).isEmpty());
}

TEST(Crypt, CommandsUseTheHexFormPaddedTo32)
{
    const QByteArray command = "run-before.sh --all";
    const auto text = EncryptPasswordPad32(suiteKey(), command, true);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 106);  // 33-byte record + 20 bytes of AES framing, two digits each
    // Encoding writes upper-case digits, but decoding has to take either case, as the lower-case
    // copy below checks.
    EXPECT_EQ(*text, text->toUpper());
    EXPECT_EQ(DecryptPasswordStr(suiteKey(), *text, true), command);
    EXPECT_EQ(DecryptPasswordStr(suiteKey(), text->toLower(), true), command);

    // Far beyond the 32 characters of padding: the number is a minimum for the record and must
    // never cut the text.
    const QByteArray longCommand = repeated(300);
    const auto longText = EncryptPasswordPad32(suiteKey(), longCommand, true);
    ASSERT_TRUE(longText);
    EXPECT_EQ(DecryptPasswordStr(suiteKey(), *longText, true), longCommand);
}

TEST(Crypt, LengthPrefixFormsWithoutAKey)
{
    // Up to 222 characters the prefix is one byte, length + 33: 3 gives 0x24 and 222 gives 0xff.
    // Longer texts use two bytes, high byte first: 300 gives 01 2c. The high byte reaches 0x1f at
    // 8191, still below 33, so the first byte alone tells the two forms apart.
    struct Row {
        int length;
        QByteArray prefix;
    } rows[] = {{3, "\x24"}, {222, "\xff"}, {223, QByteArray("\x00\xdf", 2)}, {300, "\x01\x2c"},
                {8191, "\x1f\xff"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.length);
        const QByteArray text = repeated(row.length);
        const auto hex = EncryptPasswordPad32("", text, true);
        ASSERT_TRUE(hex);
        // With an empty key nothing is encrypted, so the hex digits are the record itself and its
        // prefix and text can be read directly.
        const QByteArray record = QByteArray::fromHex(*hex);
        EXPECT_EQ(record.left(row.prefix.size()).toHex(), row.prefix.toHex());
        EXPECT_EQ(record.mid(row.prefix.size(), row.length), text);
        EXPECT_EQ(DecryptPasswordStr("", *hex, true), text);
    }
    // The 4 is the size of the whole record, prefix included, so "abc" fills it and no random byte
    // follows: 0x24, then 61 62 63.
    EXPECT_EQ(EncryptPassword("", "abc", 4, true), QByteArray("24616263"));
}

TEST(Crypt, RefusesWhatTheLengthPrefixCannotHold)
{
    const QByteArray longest = repeated(MaxPasswordTextLength);
    const auto text = EncryptPassword(suiteKey(), longest, 64, false);
    ASSERT_TRUE(text);
    EXPECT_EQ(DecryptPassword(suiteKey(), *text, false), longest);

    // One character more has to be refused outright by each encoder. A shortened password would be
    // stored without a sign that it is wrong.
    const QByteArray tooLong = repeated(MaxPasswordTextLength + 1);
    EXPECT_FALSE(EncryptPassword(suiteKey(), tooLong, 64, false));
    EXPECT_FALSE(EncryptPasswordPad32(suiteKey(), tooLong, true));
    EXPECT_FALSE(EncodePasswordText(suiteKey(), tooLong, int(tooLong.size()), false));
}

// Decoding reports failure only as an empty password, so a caller cannot tell a damaged text from
// one that was stored empty.
TEST(Crypt, TextsThatDoNotDecodeGiveAnEmptyPassword)
{
    const QByteArray password = "hunter2";
    const auto a85 = EncryptPassword(suiteKey(), password, 64, false);
    const auto hex = EncryptPasswordPad32(suiteKey(), password, true);
    ASSERT_TRUE(a85 && hex);
    QByteArray altered = *a85;
    // Both candidates belong to the Ascii85 alphabet, and the second is used when the first is
    // already there. The text therefore really changes and is rejected for its contents, not for a
    // foreign character.
    altered[50] = altered[50] == '!' ? '"' : '!';
    QByteArray badHex = *hex;
    // Not a hex digit: that byte becomes 0, so the pair must not hold 0 already (the padding is
    // random).
    qsizetype pair = 60;
    // Moving on by two keeps the position on the first digit of a byte.
    while (badHex.mid(pair, 2) == "00")
        pair += 2;
    badHex[pair] = 'G';
    // Each row spoils one thing: the encoding, the key or the text. The short one keeps 20
    // characters, which without a "z" are 16 bytes, less than the 20 bytes of framing alone.
    struct Row {
        const char *what;
        QByteArray key;
        QByteArray text;
        bool hex;
    } rows[] = {
        {"Ascii85 read as hex", suiteKey(), *a85, true},
        {"hex read as Ascii85", suiteKey(), *hex, false},
        {"another key", "Other-Key", *a85, false},
        {"altered character", suiteKey(), altered, false},
        {"character outside Ascii85", suiteKey(), QByteArray(*a85).replace(10, 1, "~"), false},
        {"non-hex pair", suiteKey(), badHex, true},
        {"cut short", suiteKey(), a85->left(20), false},
        {"garbage", suiteKey(), "hello world", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_TRUE(DecryptPassword(row.key, row.text, row.hex).isEmpty());
    }
}

TEST(Crypt, Ascii85MatchesPythonsEncoder)
{
    if (!QFile::exists("/usr/bin/python3"))
        KV_SKIP_WITHOUT_PEER("/usr/bin/python3 not installed");
    // Without a key the text is the bare record: prefix + text, rendered in Ascii85.
    const QByteArray texts[] = {
        "a", "ab", "abc", QByteArray("\0\0\0\0xyz", 7), QByteArray("\0\0\0\0\0\0\0", 7),
        QByteArray("\xff\xff\xff\xff\xff\xff", 6), "Man is distinguished",
    };
    for (const QByteArray &text : texts) {
        SCOPED_TRACE(text.toHex().toStdString());
        const auto ours = EncodePasswordText("", text, int(text.size()), false);
        ASSERT_TRUE(ours);
        // These texts are short, so the one-byte prefix applies. It also shifts the groups: seven
        // zero bytes become 28 00 00 00 and 00 00 00 00, and only the second group is written as
        // "z".
        const QByteArray record = char(text.size() + 33) + text;
        EXPECT_EQ(*ours, pythonA85("a85encode", record));
        EXPECT_EQ(DecodePasswordText("", pythonA85("a85encode", record), false), text);
    }

    // With the key, Python's decoder recovers the AES stream, which our decryption accepts.
    const auto text = EncryptPassword(suiteKey(), "pw-under-test", 64, false);
    ASSERT_TRUE(text);
    const QByteArray stream = pythonA85("a85decode", *text);
    // 64 bytes of record and 20 of framing.
    ASSERT_EQ(stream.size(), 84);
    TEncryption e(suiteKey(), 0, 4096);
    EXPECT_EQ(e.KeyMode(), 1);
    // QBuffer works on the array it points to, so the streams get their own arrays, which have to
    // outlive them.
    QByteArray s = stream;
    QByteArray record;
    QBuffer src(&s);
    QBuffer dst(&record);
    src.open(QIODevice::ReadOnly);
    dst.open(QIODevice::WriteOnly);
    ASSERT_TRUE(e.DecryptStream(&src, &dst, stream.size(), false));
    ASSERT_EQ(record.size(), 64);
    // The record is the prefix 46, the 13 characters of the password and 50 bytes of fill. The
    // fill must stay within 33 to 96.
    EXPECT_EQ(quint8(record[0]), 13 + 33);
    EXPECT_EQ(record.mid(1, 13), "pw-under-test");
    for (char c : record.mid(14)) {
        EXPECT_GE(c, 33);
        EXPECT_LE(c, 96);
    }
}

TEST(Crypt, Ascii85Groups)
{
    const unsigned char man[] = {'M', 'a', 'n', ' '};
    EXPECT_EQ(EncodeAscii85Group(man, 4), "9jqo^");
    const unsigned char zeros[] = {0, 0, 0, 0};
    EXPECT_EQ(EncodeAscii85Group(zeros, 4), "z");
    // The "z" stands for four zero bytes only. A shorter last group of n bytes takes n + 1
    // characters, otherwise its length would be lost.
    EXPECT_EQ(EncodeAscii85Group(zeros, 2), "!!!");
    unsigned char out[4];
    EXPECT_EQ(DecodeAscii85Group("9jqo^", 5, out), 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), 4), "Man ");
    EXPECT_EQ(DecodeAscii85Group("9jq", 3, out), 2);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), 2), "Ma");
    // Five times "u" is 85^5 - 1 = 4437053124, more than the largest 32-bit value, 4294967295.
    EXPECT_EQ(DecodeAscii85Group("uuuuu", 5, out), -1) << "beyond 32 bits";
    // The alphabet ends at "u", so "v" is the first character past it.
    EXPECT_EQ(DecodeAscii85Group("9jqv^", 5, out), -1) << "outside the alphabet";
}

TEST(Crypt, SettingsPasswordsOfSettingsAndTaskFiles)
{
    // The two high bytes do not form valid UTF-8 here, so the password survives only if it is
    // handled as bytes and never converted to text and back.
    const QByteArray password("pa\xDF w\x80rd");
    const QByteArray stored = EncodeSettingsPassword(password);
    EXPECT_FALSE(stored.contains(password));
    EXPECT_GE(stored.size(), 64);
    EXPECT_EQ(DecodeSettingsPassword(stored), password);
    EXPECT_TRUE(EncodeSettingsPassword(QByteArray()).isEmpty());
    EXPECT_TRUE(DecodeSettingsPassword(QByteArray()).isEmpty());
    EXPECT_TRUE(DecodeSettingsPassword(QByteArray("not an encoded text")).isEmpty());
}
