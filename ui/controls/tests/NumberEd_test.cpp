/*
 * Pins down number formatting, reading, key filtering and range rules with tables of inputs and
 * expected results, then drives the edits and the up/down control through key, mouse and focus
 * events. The widget cases follow one path: text is typed or set, leaving the field reads it, and
 * the edit either rewrites it in its own format or reports an error. Errors go through the global
 * dialog service, so the cases that expect them install a local one and unset it at the end. Float
 * cases set the default locale, which is shared by the whole process, before they format or read.
 */
#include "ui/controls/NumberEd.h"

#include "foundation/run/ScriptedDialogService.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLocale>
#include <QTest>
#include <gtest/gtest.h>

using namespace kv;

TEST(NumberEdRules, FormatsByModeBitsAndBytes)
{
    // The inner braces fill TNumberFormat by position: mode, bits, digits, group digits, prefix,
    // bytes. Reordering its fields would silently change the meaning of these rows. In byte mode
    // the value is cut into Bits / 8 bytes, each padded to its own width: 0x0102 in 16 bits is 1
    // and 2, shown in decimal as two groups three characters wide. In the non-decimal formats the
    // prefix is repeated for each byte.
    const struct {
        const char *name;
        qint64 value;
        TNumberFormat format;
        const char *text;
    } rows[] = {
        {"hex bytes", 0x1234, {nmHex, 16, 0, 0, true, true}, "$12_$34"},
        {"hex 32 auto digits", 255, {nmHex, 32, 0, 0, true, false}, "$000000FF"},
        {"hex without prefix", 255, {nmHex, 16, 0, 0, false, false}, "00FF"},
        {"bits 0 counts as 32", 255, {nmHex, 0, 0, 0, true, false}, "$000000FF"},
        {"octal 32", 8, {nmOctal, 32, 0, 0, true, false}, "%00000000010"},
        {"octal 16", 8, {nmOctal, 16, 0, 0, true, false}, "%000010"},
        {"binary 16 grouped", 5, {nmBin, 16, 0, 4, true, false}, "!0000 0000 0000 0101"},
        {"zero decimal 32", 42, {nmZeroDec, 32, 0, 0, true, false}, "0000000042"},
        {"zero decimal 16", 42, {nmZeroDec, 16, 0, 0, true, false}, "00042"},
        {"decimal never prefixed", 1234567, {nmDecimal, 32, 0, 3, true, false}, "1 234 567"},
        {"negative decimal", -12, {nmDecimal, 32, 0, 0, true, false}, "-12"},
        {"negative hex is two's complement", -1, {nmHex, 32, 0, 0, true, false}, "$FFFFFFFF"},
        {"decimal bytes", 0x0102, {nmDecimal, 16, 0, 0, true, true}, "  1_  2"},
        {"zero decimal bytes", 0x0102, {nmZeroDec, 16, 0, 0, true, true}, "001_002"},
        {"binary bytes", 0x0102, {nmBin, 16, 0, 0, true, true}, "!00000001_!00000010"},
        {"hex 64", qint64(0x123456789A), {nmHex, 64, 0, 0, true, false}, "$000000123456789A"},
        {"octal 64 digits", 1, {nmOctal, 64, 0, 0, false, false}, "0000000000000000000001"},
        {"negative hex 64", -2, {nmHex, 64, 0, 0, true, false}, "$FFFFFFFFFFFFFFFE"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FormatNumberText(row.value, row.format), QString::fromUtf8(row.text));
    }
}

TEST(NumberEdRules, AutomaticDigitCounts)
{
    // The expected counts follow Bits x ln 2 / ln(base) + 0.5, rounded half to even. Octal 32
    // gives 10.67 + 0.5 = 11.17, so 11. Hex 32 gives exactly 8.5, which must become 8; rounding
    // halves up would add a ninth digit, and the binary rows depend on the same rule. Plain
    // decimal has no automatic count.
    const struct {
        TNumMode mode;
        int bits, digits;
    } rows[] = {
        {nmHex, 32, 8},   {nmOctal, 32, 11}, {nmBin, 32, 32}, {nmZeroDec, 32, 10}, {nmHex, 16, 4},
        {nmOctal, 16, 6}, {nmBin, 16, 16},   {nmZeroDec, 16, 5}, {nmHex, 64, 16},  {nmOctal, 64, 22},
        {nmBin, 64, 64},  {nmZeroDec, 64, 20}, {nmDecimal, 32, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.bits);
        EXPECT_EQ(NumberDigits(row.mode, row.bits, 0), row.digits) << row.mode;
    }
    // An explicit digit count is taken as it is, even when it is smaller than the automatic 8.
    EXPECT_EQ(NumberDigits(nmHex, 32, 3), 3);
}

TEST(NumberEdRules, ReadsGroupsPrefixesAndSigns)
{
    // Each group is added after multiplying the value so far by 256: "001_002" gives 1 x 256 + 2 =
    // 0x0102. "FF" appears twice on purpose: without prefixes the hex input mode reads it as 255,
    // while with prefixes its first character is none of "$", "%" and "!", so it is tried as
    // decimal and fails. A lone sign or an empty text counts as 0 without an error.
    const struct {
        const char *text;
        TNumMode inputMode;
        bool prefix;
        qint64 value;
        bool error;
    } rows[] = {
        {"$12_$34", nmHex, true, 0x1234, false},
        {"$000000FF", nmDecimal, true, 255, false},  // the prefix wins over the input mode
        {"%17", nmDecimal, true, 15, false},
        {"!101", nmDecimal, true, 5, false},
        {"FF", nmHex, false, 255, false},
        {"1 234", nmDecimal, true, 1234, false},
        {"-42", nmDecimal, true, -42, false},
        {"  +  ", nmDecimal, true, 0, false},
        {"-", nmDecimal, true, 0, false},
        {"", nmHex, true, 0, false},
        {"001_002", nmDecimal, true, 0x0102, false},
        {"4294967296", nmDecimal, true, 0, true},  // above the 32-bit range
        {"2147483647", nmDecimal, true, 2147483647, false},
        {"-2147483648", nmDecimal, true, -2147483648LL, false},
        {"$1G", nmHex, true, 0, true},
        {"1_x_3", nmDecimal, true, 256 * 256 + 3, true},  // the bad group counts 0
        {"FF", nmDecimal, true, 0, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        // The value and the flag are checked together because a failed group still yields a
        // number.
        const TNumberRead read = ParseNumberText(QString::fromUtf8(row.text), row.inputMode, row.prefix);
        EXPECT_EQ(read.Value, row.value);
        EXPECT_EQ(read.ConvertError, row.error);
    }
}

TEST(NumberEdRules, KeyboardFilter)
{
    // The underscore is refused in all four modes listed with it, although byte mode writes it
    // between groups. The minus sign passes in decimal but not in hex, where negative values
    // appear as two's complement digits.
    const struct {
        TNumMode mode;
        char ch;
        bool accepted;
    } rows[] = {
        {nmHex, '$', true},   {nmHex, 'f', true},  {nmHex, 'G', false},     {nmHex, '-', false},
        {nmOctal, '7', true}, {nmOctal, '8', false}, {nmOctal, '%', true},  {nmBin, '2', false},
        {nmBin, '!', true},   {nmDecimal, '-', true}, {nmDecimal, '+', true}, {nmDecimal, 'A', false},
        {nmZeroDec, ' ', true}, {nmDecimal, '\b', true}, {nmDecimal, '_', false}, {nmHex, '_', false},
        {nmOctal, '_', false}, {nmBin, '_', false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.ch);
        EXPECT_EQ(AcceptsNumberChar(row.mode, QChar(row.ch)), row.accepted) << row.mode;
    }
    // With a prefix the first character outside the selection decides; an emptied field takes
    // the typed character's mode.
    EXPECT_EQ(TypingNumMode("$00FF", 5, 0, u'A', nmDecimal, true), nmHex);
    EXPECT_EQ(TypingNumMode("$00FF", 0, 5, u'$', nmDecimal, true), nmHex);
    // Here "A" would replace the whole text and is no prefix, so the mode is decimal even though
    // the input mode is hex; the decimal filter above then refuses the letter.
    EXPECT_EQ(TypingNumMode("$00FF", 0, 5, u'A', nmHex, true), nmDecimal);
    // Leading blanks are trimmed before the first character is looked at.
    EXPECT_EQ(TypingNumMode("  !1", 4, 0, u'1', nmDecimal, true), nmBin);
    EXPECT_EQ(TypingNumMode("12", 2, 0, u'A', nmHex, false), nmHex);

    // The separator is an argument, so the comma below is refused only because the point was
    // passed in.
    const QChar dot(u'.');
    for (const char ch : {'+', '-', '0', '9', 'E', 'e', '.'})
        EXPECT_TRUE(AcceptsFloatChar(QChar(ch), dot)) << ch;
    for (const char ch : {',', 'x', '_'})
        EXPECT_FALSE(AcceptsFloatChar(QChar(ch), dot)) << ch;
}

TEST(NumberEdRules, RangesAndTheirMessages)
{
    // The clamp returns the nearer bound and leaves values inside alone; both bounds belong to the
    // range, as the check of 999 below shows.
    EXPECT_EQ(ClampToRange(0, 1, 999), 1);
    EXPECT_EQ(ClampToRange(1000, 1, 999), 999);
    EXPECT_EQ(ClampToRange(-5, -10, 10), -5);
    EXPECT_EQ(ClampToRange(12345, 7, 7), 12345);  // equal bounds disable the clamp
    EXPECT_TRUE(IsOutOfRange(0, 1, 999));
    EXPECT_FALSE(IsOutOfRange(0, 7, 7));
    EXPECT_FALSE(IsOutOfRange(999, 1, 999));
    EXPECT_EQ(RangeErrorText(1, 999, nmDecimal), "Range check error (1 .. 999)");
    EXPECT_EQ(RangeErrorText(-5, 5, nmZeroDec), "Range check error (-5 .. 5)");
    // Bounds are written with the mode's prefix but without padding, so 255 is "$FF" and not
    // "$000000FF".
    EXPECT_EQ(RangeErrorText(1, 255, nmHex), "Range check error ($1 .. $FF)");
    EXPECT_EQ(RangeErrorText(8, 15, nmOctal), "Range check error (%10 .. %17)");
    EXPECT_EQ(RangeErrorText(1, 5, nmBin), "Range check error (!1 .. !101)");
    EXPECT_EQ(EUserRangeError(1, 999, nmDecimal).message(), "Range check error (1 .. 999)");
}

TEST(NumberEdRules, ExtractGroup)
{
    // The trailing separator shows how a caller's loop ends: the second call takes "$34" and
    // leaves an empty string, so no empty group remains to be read. A further call just returns an
    // empty text.
    QString s = QStringLiteral("$12_$34_");
    EXPECT_EQ(ExtractGroup(s, u'_'), "$12");
    EXPECT_EQ(s, "$34_");
    EXPECT_EQ(ExtractGroup(s, u'_'), "$34");
    EXPECT_EQ(s, "");
    EXPECT_EQ(ExtractGroup(s, u'_'), "");
    s = QStringLiteral("abc");
    EXPECT_EQ(ExtractGroup(s, u'_'), "abc");
    EXPECT_TRUE(s.isEmpty());
}

TEST(NumberEdRules, TheSevenFloatFormats)
{
    // The C locale fixes the point as decimal separator and the comma as group separator that the
    // expected texts contain.
    QLocale::setDefault(QLocale::c());
    // The two integers mean different things by format. In ffFixed and ffNumber, digits is the
    // number of decimals; in ffExponent it is the minimum width of the exponent, so 3 gives
    // "E+003". Precision counts significant digits: 4700 with 3 becomes "4.70". A fixed value with
    // more integer digits than the precision, such as 1e12 with 5, changes to exponent form.
    const struct {
        const char *name;
        double value;
        TNumFloatFormat format;
        int precision, digits;
        const char *text;
    } rows[] = {
        {"general", 1234.5, ffGeneral, 15, 0, "1234.5"},
        {"general small", 0.00012, ffGeneral, 15, 0, "0.00012"},
        {"general large", 1.5e20, ffGeneral, 15, 0, "1.5E20"},
        {"general tiny", 1.5e-7, ffGeneral, 15, 2, "1.5E-07"},
        {"exponent", 1234.5, ffExponent, 5, 3, "1.2345E+003"},
        {"exponent negative", -0.015, ffExponent, 3, 2, "-1.50E-02"},
        {"fixed", 3.14159, ffFixed, 10, 2, "3.14"},
        {"fixed negative", -2.5, ffFixed, 10, 0, "-3"},  // halves away from zero
        {"fixed beyond precision", 1.0e12, ffFixed, 5, 2, "1E12"},
        {"number", 1234567.891, ffNumber, 15, 2, "1,234,567.89"},
        {"normalized", 4700.0, ffNormalized, 3, 0, "4.70E3"},
        {"prefix", 4700.0, ffPrefix, 3, 0, "4.70 k"},
        {"prefix milli", 0.0025, ffPrefix, 2, 0, "2.5 m"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FloatToNumStr(row.value, row.format, row.precision, row.digits), QString::fromUtf8(row.text));
    }
    // The currency symbol and its place depend on the locale, so only the amount is compared.
    EXPECT_FALSE(FloatToNumStr(12.5, ffCurrency, 10, 2).isEmpty());
    EXPECT_TRUE(FloatToNumStr(12.5, ffCurrency, 10, 2).contains("12.50"));
}

TEST(NumberEdRules, ReadsFloatTexts)
{
    QLocale::setDefault(QLocale::c());
    double v = 0;
    // The third argument is the value to fall back on: it is not used here, but the lone sign and
    // the empty text below return it.
    EXPECT_TRUE(TryReadFloatText("1 234.5", ffFixed, 7, v));
    EXPECT_DOUBLE_EQ(v, 1234.5);
    EXPECT_TRUE(TryReadFloatText("-", ffFixed, 7, v));
    EXPECT_DOUBLE_EQ(v, 7);
    EXPECT_TRUE(TryReadFloatText("", ffFixed, 8, v));
    EXPECT_DOUBLE_EQ(v, 8);
    EXPECT_TRUE(TryReadFloatText("4.70 k", ffPrefix, 0, v));
    EXPECT_DOUBLE_EQ(v, 4700);
    // A separator other than the blank does not read back.
    EXPECT_FALSE(TryReadFloatText("1,234.5", ffNumber, 0, v));
    EXPECT_FALSE(TryReadFloatText("abc", ffFixed, 0, v));
    EXPECT_EQ(FloatErrorText("abc"), "'abc' is not a valid floating point value");
}

// --- Widgets

namespace {

void leave(QWidget *edit)
{
    // Sending the event directly runs the edit's focusOutEvent() before this returns, without a
    // visible window or a second widget to take the focus.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(edit, &out);
}

} // namespace

TEST(NumberEdWidgets, TypingAndLeavingNormalisesTheText)
{
    TNumberEdit edit;
    EXPECT_EQ(edit.text(), "0");
    // Sixteen bits with byte mode on mean two groups, so 0x1234 is written as the bytes 12 and 34.
    edit.SetBits(16);
    edit.SetBytes(true);
    edit.SetNumMode(nmHex);
    edit.SetValue(0x1234);
    EXPECT_EQ(edit.text(), "$12_$34");
    EXPECT_EQ(edit.Value(), 0x1234);
    EXPECT_FALSE(edit.CheckError());

    edit.clear();
    QTest::keyClicks(&edit, "A");  // no prefix yet: decimal rules refuse it
    EXPECT_EQ(edit.text(), "");
    QTest::keyClicks(&edit, "$ab_");  // "_" is refused although byte mode writes it
    EXPECT_EQ(edit.text(), "$ab");
    // Leaving reads "$ab" as 0xAB and writes it back over both bytes, so a zero high byte appears
    // and the letters become capitals.
    leave(&edit);
    EXPECT_EQ(edit.text(), "$00_$AB");
    EXPECT_EQ(edit.Value(), 0xAB);
}

TEST(NumberEdWidgets, BadGroupsCountZeroAndFlagTheEdit)
{
    TNumberEdit edit;
    // The number exceeds 32 bits, so its only group counts 0 and sets the flag.
    edit.setText("99999999999");
    EXPECT_EQ(edit.Value(), 0);
    EXPECT_TRUE(edit.CheckError());
    // The flag describes the latest read, so a good text clears it again.
    edit.setText("-17");
    EXPECT_EQ(edit.Value(), -17);
    EXPECT_FALSE(edit.CheckError());
}

TEST(NumberEdWidgets, RangeEditRaisesOnLeavingAndKeepsTheFocus)
{
    ScriptedDialogService dialogs;
    // The range error below shows its text through the dialog service, so one must be in place
    // before the focus moves.
    setDialogService(&dialogs);
    QWidget form;
    auto *edit = new TRangeEdit(&form);
    auto *other = new QLineEdit(&form);
    other->move(0, 40);
    // The initial value 0 lies below the new minimum, so setting it already rewrites the text as
    // "1".
    edit->SetMinValue(1);
    edit->SetMaxValue(999);
    EXPECT_EQ(edit->text(), "1");  // the bounds clamp the value written
    form.show();
    // Focus changes reach the widgets only in an active window, and this case moves the real focus
    // between two fields.
    QApplication::setActiveWindow(&form);
    edit->setFocus();
    QString error;
    QObject::connect(edit, &TCustomNumEdit::InputError, [&error](const QString &m) { error = m; });

    // setText() bypasses the clamp in SetValue(), which is how a value out of range gets into the
    // field.
    edit->setText("0");
    other->setFocus();
    EXPECT_EQ(error, "Range check error (1 .. 999)");
    EXPECT_TRUE(edit->RangeError());
    // The failed check returns the focus and leaves the text uncorrected, so the user can edit
    // what was typed.
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(edit->text(), "0");
    EXPECT_THROW(edit->CheckRange(), EUserRangeError);

    error.clear();
    // With the check off, leaving clamps instead of complaining: 0 becomes 1 and the focus moves
    // on.
    edit->SetRangeCheck(false);
    other->setFocus();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(edit->text(), "1");

    // Equal bounds: neither clamp nor check.
    edit->SetRangeCheck(true);
    edit->SetMaxValue(1);
    // The focus went to the other field in the step before, so it must come back or there would be
    // nothing to leave.
    edit->setFocus();
    edit->setText("5000");
    other->setFocus();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(edit->text(), "5000");
    // The service is a local object, so it is unset before it goes out of scope.
    setDialogService(nullptr);
}

TEST(NumberEdWidgets, FloatEditFormatsReadsAndRefusesItsSeparator)
{
    QLocale::setDefault(QLocale::c());
    ScriptedDialogService dialogs;
    setDialogService(&dialogs);
    TFloatEdit edit;
    EXPECT_EQ(edit.text(), "0.00");
    edit.SetValue(1234.5);
    EXPECT_EQ(edit.text(), "1234.50");
    // Changing the separator rewrites the text at once. Reading removes only blanks, so the edit
    // cannot read its own "1'234.50" back and Value() throws.
    edit.SetThSeparator(u'\'');
    EXPECT_EQ(edit.text(), "1'234.50");
    EXPECT_THROW((void)edit.Value(), EConvertError);
    QString error;
    QObject::connect(&edit, &TCustomNumEdit::InputError, [&error](const QString &m) { error = m; });
    // On leaving, the same failure arrives as a signal and not as an exception; the message puts
    // its own quotes around the text, apostrophe included.
    leave(&edit);
    EXPECT_EQ(error, "'1'234.50' is not a valid floating point value");

    edit.SetThSeparator(QChar());
    edit.clear();
    // What is left, "25e1", is 25 x 10, which the fixed format with two decimals writes as
    // "250.00" on leaving.
    QTest::keyClicks(&edit, "2,5e'1");  // "," and "'" are refused
    EXPECT_EQ(edit.text(), "25e1");
    leave(&edit);
    EXPECT_EQ(edit.text(), "250.00");
    edit.SetStepMultiplier(0.5);
    // The step is Delta times the multiplier: 250 + 3 x 0.5 = 251.5.
    edit.IncrementValue(3);
    EXPECT_DOUBLE_EQ(edit.Value(), 251.5);
    setDialogService(nullptr);
}

TEST(NumberEdWidgets, UpDownStepsItsEditOnePressAtATime)
{
    QWidget form;
    auto *edit = new TNumberEdit(&form);
    // The object names matter: the error text checked at the end is built from them.
    edit->setObjectName("edCount");
    edit->setGeometry(10, 10, 80, 24);
    auto *updown = new TNumUpDown(&form);
    updown->setObjectName("udCount");
    updown->SetIncrement(5);
    updown->SetAssociate(edit);
    // The control sits flush against the edit's right side, at 10 + 80 = 90, and takes its height.
    // On the left it starts at 10 - 16 = -6, outside the form.
    EXPECT_EQ(updown->geometry(), QRect(90, 10, 16, 24));
    updown->SetAlignButton(udLeft);
    EXPECT_EQ(updown->x(), -6);
    updown->SetAlignButton(udRight);

    int ups = 0;
    QObject::connect(updown, &TNumUpDown::UpClick, [&ups] { ++ups; });
    // The control is 24 high, so y = 3 hits the upper half and y = 20 the lower one. With an
    // increment of 5 the edit goes from 0 to 5 and back, and UpClick counts only the first click.
    QTest::mouseClick(updown, Qt::LeftButton, {}, QPoint(8, 3));
    EXPECT_EQ(edit->text(), "5");
    QTest::mouseClick(updown, Qt::LeftButton, {}, QPoint(8, 20));
    EXPECT_EQ(edit->text(), "0");
    EXPECT_EQ(ups, 1);

    // Pressed above, released below: nothing fires and the upper half stays pressed.
    QTest::mousePress(updown, Qt::LeftButton, {}, QPoint(8, 3));
    QTest::mouseRelease(updown, Qt::LeftButton, {}, QPoint(8, 20));
    EXPECT_EQ(edit->text(), "0");
    EXPECT_TRUE(updown->UpPressed());
    // No new press is needed: the upper half is still down from before, so a release over it
    // completes the click and steps the edit to 5.
    QTest::mouseRelease(updown, Qt::LeftButton, {}, QPoint(8, 3));
    EXPECT_EQ(edit->text(), "5");
    EXPECT_FALSE(updown->UpPressed());

    // A second up/down cannot take the same edit; a control of another parent is not bound.
    auto *second = new TNumUpDown(&form);
    second->setObjectName("udOther");
    // The exception is caught by hand because its text is compared too; the line after the call
    // fails the test if nothing is thrown.
    try {
        second->SetAssociate(edit);
        ADD_FAILURE() << "no error";
    } catch (const EComponentError &e) {
        EXPECT_STREQ(e.what(), "edCount is already associated with udCount");
    }
    // This edit has no parent, while the up/down belongs to the form, so the call returns without
    // an error and the association stays null.
    TNumberEdit stranger;
    second->SetAssociate(&stranger);
    EXPECT_EQ(second->Associate(), nullptr);
}
