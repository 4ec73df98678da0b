/*
 * Turns integers and floating point numbers into text and back, and builds line edits and an
 * up/down button on those rules. The edits keep the last number in m_value beside the text. A key
 * press is filtered by character, a key release reads the text into m_value, and loss of focus
 * reads it again and writes it back formatted; the range and float edits may instead report an
 * error and take the focus back. Format setters rewrite the text from m_value. The button steps
 * m_value through IncrementValue, so it relies on the key release having stored what was typed.
 */
#include "ui/controls/NumberEd.h"

#include "foundation/run/DialogService.h"
#include "foundation/text/StringUtils.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QStyleOption>
#include <QStylePainter>

#include <cmath>

namespace kv {

namespace {

QChar decimalSeparator()
{
    return QLocale().decimalPoint().at(0);
}

// Digits of value in base, upper case, at least digits long, a blank every groupLen digits
// counted from the right: the 64-bit form of the grouped formatters.
QString groupedDigits(quint64 value, int base, int digits, int groupLen)
{
    QString text = QString::number(value, base).toUpper().rightJustified(digits, u'0');
    if (groupLen <= 0)
        return text;
    // Stopping above 0 keeps a full leftmost group free of a leading blank: 0x12345 with 8 digits
    // in groups of 4 becomes "00012345", then "0001 2345".
    for (qsizetype at = text.size() - groupLen; at > 0; at -= groupLen)
        text.insert(at, u' ');
    return text;
}

// Value cut to bits (two's complement), as the grouped formatters show a negative number.
quint64 maskToBits(qint64 value, int bits)
{
    // A shift by 64 is undefined, hence the separate branch. With 40 bits, -1 becomes 2^40 - 1,
    // ten F digits in hex.
    return bits >= 64 ? quint64(value) : quint64(value) & ((quint64(1) << bits) - 1);
}

QString formatOne(qint64 value, TNumMode mode, int bits, int digits, int groupDigits, bool prefix)
{
    // Decimal text returns before the prefix is added: NumModePrefix gives a null character for
    // these modes, which would end up in the text.
    if (mode == nmDecimal || mode == nmZeroDec)
        return IntToDecGroup(value, digits, groupDigits, mode == nmZeroDec);
    QString text;
    if (bits <= 32) {
        const quint32 v = quint32(value);
        text = mode == nmHex ? IntToHexGroup(v, digits, groupDigits)
             : mode == nmOctal ? IntToOctGroup(v, digits, groupDigits)
                               : IntToBinGroup(v, digits, groupDigits);
    } else {
        text = groupedDigits(maskToBits(value, bits), NumModeBase(mode), digits, groupDigits);
    }
    return prefix ? NumModePrefix(mode) + text : text;
}

// The other bases signal bad input by EConvertError, decimal by the flag of toInt; both become ok
// = false with a result of 0, so the caller can go on with the next group. A decimal group has to
// fit an int.
qint64 readGroup(const QString &group, TNumMode mode, bool &ok)
{
    ok = true;
    try {
        switch (mode) {
        case nmHex:
            return HexStrToInt(group);
        case nmOctal:
            return OctStrToInt(group);
        case nmBin:
            return BinStrToInt(group);
        default:
            break;
        }
    } catch (const EConvertError &) {
        ok = false;
        return 0;
    }
    const int v = RemoveSpaces(group).toInt(&ok);
    return ok ? qint64(v) : 0;
}

// ffGeneral: the shorter of fixed and scientific notation, trailing zeros removed; the exponent
// has at least expDigits digits.
QString generalText(double value, int precision, int expDigits, QChar sep)
{
    if (value == 0)
        return QStringLiteral("0");
    precision = std::clamp(precision, 1, 18);
    const QString sci = QString::number(value, 'e', precision - 1);
    const qsizetype ePos = sci.indexOf(u'e');
    // The exponent is taken after rounding, so a carry into the next power of ten counts: 9.996
    // with precision 3 gives "1.00e+01", exponent 1, then one decimal, "10.0", and finally "10".
    const int exponent = sci.mid(ePos + 1).toInt();
    auto stripZeros = [](QString text) {
        if (!text.contains(u'.'))
            return text;
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
        return text;
    };
    QString text;
    // With precision 4 and expDigits 1, 1234567 has exponent 6 and becomes "1.235E6"; 0.00001 has
    // exponent -5 and stays fixed.
    if (exponent >= precision || exponent < -5) {
        text = stripZeros(sci.left(ePos)) + u'E' + (exponent < 0 ? QStringLiteral("-") : QString())
             + QString::number(std::abs(exponent)).rightJustified(expDigits, u'0');
    } else {
        text = stripZeros(QString::number(value, 'f', std::max(0, precision - 1 - exponent)));
    }
    return text.replace(u'.', sep);
}

} // namespace

// --- Rules

int NumModeBase(TNumMode mode)
{
    switch (mode) {
    case nmHex:
        return 16;
    case nmOctal:
        return 8;
    case nmBin:
        return 2;
    default:
        return 10;
    }
}

int NumModeByteDigits(TNumMode mode)
{
    switch (mode) {
    case nmHex:
        return 2;
    case nmBin:
        return 8;
    default:
        return 3;
    }
}

QChar NumModePrefix(TNumMode mode)
{
    switch (mode) {
    case nmHex:
        return u'$';
    case nmOctal:
        return u'%';
    case nmBin:
        return u'!';
    default:
        return QChar();
    }
}

TNumMode NumModeOfPrefix(QChar first)
{
    if (first == u'$')
        return nmHex;
    if (first == u'%')
        return nmOctal;
    if (first == u'!')
        return nmBin;
    return nmDecimal;
}

// A given digit count wins, and plain decimal keeps 0. Otherwise the logarithms give the digits
// that bits need: 32 bits in octal are 10.67, plus 0.5 is 11.17, rounded to 11.
int NumberDigits(TNumMode mode, int bits, int digits)
{
    if (digits != 0 || mode == nmDecimal)
        return digits;
    if (bits == 0)
        bits = 32;
    return int(std::nearbyint(bits * std::log(2.0) / std::log(double(NumModeBase(mode))) + 0.5));
}

QString FormatNumberText(qint64 value, const TNumberFormat &format)
{
    const int bits = format.Bits == 0 ? 32 : format.Bits;
    if (!format.Bytes)
        return formatOne(value, format.NumMode, bits, NumberDigits(format.NumMode, bits, format.Digits),
                         format.GroupDigits, format.Prefix);
    QStringList groups;
    qint64 rest = value;
    // The count rounds up to whole bytes, so 9 to 16 bits give two groups. The low byte is cut off
    // first and later ones go in front: 258 yields 2, then 1, and reads 1 before 2, the order
    // ParseNumberText expects.
    for (int i = 0; i < (bits - 1) / 8 + 1; ++i) {
        groups.prepend(formatOne(rest & 255, format.NumMode, 8, NumModeByteDigits(format.NumMode),
                                 format.GroupDigits, format.Prefix));
        rest /= 256;
    }
    return groups.join(u'_');
}

TNumberRead ParseNumberText(const QString &text, TNumMode inputMode, bool prefix)
{
    TNumberRead read;
    QString rest = text.trimmed();
    if (rest == u"+" || rest == u"-" || rest.isEmpty())
        return read;
    // The first character sets the base for all groups. With prefix on, inputMode is ignored: "1F"
    // without "$" is read as decimal and fails.
    const TNumMode mode = prefix ? NumModeOfPrefix(rest.at(0)) : inputMode;
    quint64 value = 0;
    while (!rest.isEmpty()) {
        bool ok = false;
        const qint64 group = readGroup(ExtractGroup(rest, u'_'), mode, ok);
        if (!ok)
            read.ConvertError = true;
        // A failed group counts as 0 and reading goes on, so a value comes back along with
        // ConvertError. "1_2" gives 1 * 256 + 2 = 258. Unsigned arithmetic lets an overflow wrap
        // instead of being undefined.
        value = value * 256 + quint64(group);
    }
    read.Value = qint64(value);
    return read;
}

bool AcceptsNumberChar(TNumMode mode, QChar ch)
{
    // Control characters such as Backspace and Return also arrive as key text and have to reach
    // the line edit.
    if (ch.unicode() <= 32)
        return true;
    const char16_t c = ch.unicode();
    switch (mode) {
    case nmHex:
        return c == u'$' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    case nmOctal:
        return c == u'%' || (c >= u'0' && c <= u'7');
    case nmBin:
        return c == u'!' || c == u'0' || c == u'1';
    default:
        return c == u'+' || c == u'-' || (c >= u'0' && c <= u'9');
    }
}

TNumMode TypingNumMode(const QString &text, int selectionStart, int selectionLength, QChar typed, TNumMode inputMode,
                       bool prefix)
{
    if (!prefix)
        return inputMode;
    QString outside = text;
    // The typed character will replace the selection, so selected text must not decide the base:
    // with "$1F" fully selected, "7" is judged as decimal and "%" as octal.
    if (selectionLength > 0)
        outside.remove(selectionStart, selectionLength);
    outside = outside.trimmed();
    return NumModeOfPrefix(outside.isEmpty() ? typed : outside.at(0));
}

bool AcceptsFloatChar(QChar ch, QChar decimalSeparator)
{
    const char16_t c = ch.unicode();
    return c <= 32 || c == u'+' || c == u'-' || (c >= u'0' && c <= u'9') || c == u'E' || c == u'e'
        || ch == decimalSeparator;
}

qint64 ClampToRange(qint64 value, qint64 minValue, qint64 maxValue)
{
    // Equal bounds mean no limit: with 0 and 0 a value of 5 stays 5. IsOutOfRange uses the same
    // rule, and the two have to agree.
    if (minValue == maxValue)
        return value;
    return value < minValue ? minValue : value > maxValue ? maxValue : value;
}

bool IsOutOfRange(qint64 value, qint64 minValue, qint64 maxValue)
{
    return minValue != maxValue && (value < minValue || value > maxValue);
}

QString RangeErrorText(int minValue, int maxValue, TNumMode mode)
{
    QString range;
    switch (mode) {
    case nmHex:
    case nmOctal:
    case nmBin: {
        const int base = NumModeBase(mode);
        const QChar p = NumModePrefix(mode);
        // The cast shows a negative bound in two's complement: -1 in hex is "$FFFFFFFF".
        range = p + QString::number(quint32(minValue), base).toUpper() + QStringLiteral(" .. ") + p
              + QString::number(quint32(maxValue), base).toUpper();
        break;
    }
    default:
        range = QStringLiteral("%1 .. %2").arg(minValue).arg(maxValue);
    }
    return QStringLiteral("Range check error (%1)").arg(range);
}

QString FloatToNumStr(double value, TNumFloatFormat format, int precision, int digits)
{
    const QChar sep = decimalSeparator();
    // Infinity and NaN have no exponent part to split off, so they must leave before the formats
    // below.
    if (!std::isfinite(value))
        return QString::number(value);
    switch (format) {
    case ffNormalized:
        return FloatToExpStr(value, precision, sep);
    case ffPrefix:
        return FloatToPrefixStr(value, precision, QStringLiteral(" "), sep);
    case ffGeneral:
        return generalText(value, precision, digits, sep);
    case ffExponent: {
        const QString sci = QString::number(value, 'E', std::clamp(precision, 1, 18) - 1);
        const qsizetype ePos = sci.indexOf(u'E');
        const int exponent = sci.mid(ePos + 1).toInt();
        QString text = sci.left(ePos) + u'E' + (exponent < 0 ? u'-' : u'+')
                     + QString::number(std::abs(exponent)).rightJustified(std::clamp(digits, 0, 4), u'0');
        return text.replace(u'.', sep);
    }
    case ffFixed:
    case ffNumber:
    case ffCurrency: {
        // More integer digits than the precision: the general (scientific) form.
        if (std::abs(value) >= std::pow(10.0, std::clamp(precision, 1, 18)))
            return generalText(value, precision, 0, sep);
        const int decimals = std::clamp(digits, 0, 18);
        if (format == ffCurrency)
            return QLocale().toCurrencyString(value, QLocale().currencySymbol(), decimals);
        QString text = QString::number(value, 'f', decimals).replace(u'.', sep);
        if (format == ffNumber) {
            QString group = QLocale().groupSeparator();
            text = InsertThousandSeparators(text, group.isEmpty() ? QChar(u',') : group.at(0), false);
        }
        return text;
    }
    }
    return QString();
}

// Consumes S: "1_2_3" returns "1" and leaves "2_3". Without a separator S is handed over whole and
// emptied, which ends the loop in ParseNumberText.
QString ExtractGroup(QString &S, QChar Sep)
{
    const qsizetype at = S.indexOf(Sep);
    QString part;
    if (at < 0) {
        part = S;
        S.clear();
    } else {
        part = S.left(at);
        S.remove(0, at + 1);
    }
    return part;
}

bool TryReadFloatText(const QString &text, TNumFloatFormat format, double last, double &value)
{
    // An emptied field or a lone sign succeeds with last, so clearing the field raises no error on
    // leaving it.
    if (text.isEmpty() || text == u" " || text == u"+" || text == u"-") {
        value = last;
        return true;
    }
    if (format == ffPrefix)
        return TryPrefixStrToFloat(text, value, decimalSeparator());
    QLocale locale;
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = locale.toDouble(RemoveSpaces(text), &ok);
    if (ok)
        value = v;
    return ok;
}

QString FloatErrorText(const QString &text)
{
    return QStringLiteral("'%1' is not a valid floating point value").arg(text);
}

EUserRangeError::EUserRangeError(int Min, int Max, TNumMode NumMode)
    : std::range_error(RangeErrorText(Min, Max, NumMode).toStdString()),
      m_message(RangeErrorText(Min, Max, NumMode))
{
}

// --- TCustomNumEdit

TCustomNumEdit::TCustomNumEdit(QWidget *parent) : QLineEdit(parent)
{
}

void TCustomNumEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // A mouse click places the caret itself, so it is left out. The focus reason used by
    // reportInputError passes, so a rejected entry comes back selected when m_autoSelect is on.
    if (m_autoSelect && event->reason() != Qt::MouseFocusReason)
        selectAll();
}

void TCustomNumEdit::reportInputError(const QString &message)
{
    QApplication::beep();
    setFocus(Qt::OtherFocusReason);
    emit InputError(message);
    ErrorDialog(message);
}

// --- TNumberEdit

TNumberEdit::TNumberEdit(QWidget *parent) : TCustomNumEdit(parent)
{
    setText(QStringLiteral("0"));
}

// Reading has side effects: m_convertError follows this parse, and bad text beeps. Value() comes
// through here and so parses on each call.
qint64 TNumberEdit::readText()
{
    const TNumberRead read = ParseNumberText(text(), m_inputMode, m_format.Prefix);
    m_convertError = read.ConvertError;
    if (read.ConvertError)
        QApplication::beep();
    return read.Value;
}

qint64 TNumberEdit::Value()
{
    return readText();
}

void TNumberEdit::writeValue(qint64 value)
{
    // The comparison needs the old m_value, so it comes first. QLineEdit::setText clears the
    // modified flag, so setModified has to come after it.
    const bool changed = value != m_value;
    m_value = value;
    setText(FormatNumberText(value, m_format));
    end(false);
    if (changed)
        setModified(true);
}

void TNumberEdit::SetValue(qint64 value)
{
    writeValue(value);
}

void TNumberEdit::IncrementValue(int Delta)
{
    SetValue(m_value + Delta);
}

void TNumberEdit::reformat()
{
    writeValue(m_value);
}

void TNumberEdit::SetBits(int bits)
{
    m_format.Bits = bits == 0 ? 32 : bits;
    reformat();
}

void TNumberEdit::SetDigits(int digits)
{
    m_format.Digits = digits;
    reformat();
}

void TNumberEdit::SetGroupDigits(int digits)
{
    m_format.GroupDigits = digits;
    reformat();
}

void TNumberEdit::SetPrefix(bool prefix)
{
    m_format.Prefix = prefix;
    reformat();
}

void TNumberEdit::SetBytes(bool bytes)
{
    m_format.Bytes = bytes;
    reformat();
}

// Display and input base change together. The rewrite starts from m_value because the text is
// still in the old base.
void TNumberEdit::SetNumMode(TNumMode mode)
{
    m_format.NumMode = mode;
    m_inputMode = mode;
    reformat();
}

void TNumberEdit::keyPressEvent(QKeyEvent *event)
{
    const QString typed = event->text();
    // Keys without text, such as the arrows, and Ctrl or Alt shortcuts bypass the filter.
    // selectionStart() is -1 without a selection, hence the 0.
    if (typed.size() == 1 && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        const TNumMode mode = TypingNumMode(text(), selectionStart() < 0 ? 0 : selectionStart(),
                                            int(selectedText().size()), typed.at(0), m_inputMode, m_format.Prefix);
        if (!AcceptsNumberChar(mode, typed.at(0))) {
            QApplication::beep();
            return;
        }
    }
    TCustomNumEdit::keyPressEvent(event);
}

void TNumberEdit::keyReleaseEvent(QKeyEvent *event)
{
    // Parsed without readText, so a half-typed number causes no beep and leaves m_convertError
    // alone. The text is not rewritten, as that would move the caret to the end.
    m_value = ParseNumberText(text(), m_inputMode, m_format.Prefix).Value;
    TCustomNumEdit::keyReleaseEvent(event);
}

void TNumberEdit::focusOutEvent(QFocusEvent *event)
{
    // Comes before the base call, in which QLineEdit can emit editingFinished, so handlers of that
    // signal find the formatted text.
    SetValue(readText());
    TCustomNumEdit::focusOutEvent(event);
}

// --- TRangeEdit

TRangeEdit::TRangeEdit(QWidget *parent) : TNumberEdit(parent)
{
}

void TRangeEdit::SetValue(qint64 value)
{
    writeValue(ClampToRange(value, m_minValue, m_maxValue));
}

// Clamps at once against the bounds as they stand, so set both bounds before the value: from
// bounds 0 and 0, SetMinValue(1) turns a value of 5 into 0.
void TRangeEdit::SetMinValue(qint64 value)
{
    m_minValue = value;
    SetValue(m_value);
}

void TRangeEdit::SetMaxValue(qint64 value)
{
    m_maxValue = value;
    SetValue(m_value);
}

// The number is stored before it is tested, so m_value and m_rangeError describe the rejected
// entry when the exception leaves.
void TRangeEdit::CheckRange()
{
    m_value = readText();
    m_rangeError = m_rangeCheck && IsOutOfRange(m_value, m_minValue, m_maxValue);
    if (m_rangeError)
        throw EUserRangeError(int(m_minValue), int(m_maxValue), NumMode());
}

void TRangeEdit::focusOutEvent(QFocusEvent *event)
{
    try {
        CheckRange();
    } catch (const EUserRangeError &error) {
        // Goes straight to QLineEdit, because TNumberEdit::focusOutEvent would rewrite the text
        // and the entry has to stay for correction.
        QLineEdit::focusOutEvent(event);
        reportInputError(error.message());
        return;
    }
    TNumberEdit::focusOutEvent(event);
}

// --- TFloatEdit

TFloatEdit::TFloatEdit(QWidget *parent) : TCustomNumEdit(parent)
{
    writeValue(0, true);
}

// Reads the text as it stands and throws EConvertError if it is no number; an empty field gives
// m_value.
double TFloatEdit::Value()
{
    double value = m_value;
    if (!TryReadFloatText(text(), m_floatFormat, m_value, value))
        throw EConvertError(FloatErrorText(text()));
    return value;
}

void TFloatEdit::writeValue(double value, bool force)
{
    const bool changed = value != m_value || std::isnan(value);
    m_value = value;
    // Format setters pass the unchanged m_value and need force to get new text.
    if (!changed && !force)
        return;
    QString text = FloatToNumStr(value, m_floatFormat, m_digits, m_decimal);
    if (!m_thSep.isNull())
        text = InsertThousandSeparators(text, m_thSep, false);
    setText(text);
    end(false);
    if (changed)
        setModified(true);
}

void TFloatEdit::SetValue(double value)
{
    writeValue(value, true);
}

void TFloatEdit::IncrementValue(int Delta)
{
    SetValue(m_value + m_mult * Delta);
}

void TFloatEdit::SetDigits(int digits)
{
    m_digits = digits;
    writeValue(m_value, true);
}

// m_decimal goes to FloatToNumStr as digits, and its meaning follows the format: decimals for
// ffFixed, ffNumber and ffCurrency, the least exponent length for ffGeneral and ffExponent, no
// effect for ffNormalized and ffPrefix. m_digits is the precision.
void TFloatEdit::SetDecimal(int decimals)
{
    m_decimal = decimals;
    writeValue(m_value, true);
}

void TFloatEdit::SetFloatFormat(TNumFloatFormat format)
{
    m_floatFormat = format;
    writeValue(m_value, true);
}

void TFloatEdit::SetThSeparator(QChar sep)
{
    m_thSep = sep;
    writeValue(m_value, true);
}

void TFloatEdit::keyPressEvent(QKeyEvent *event)
{
    const QString typed = event->text();
    if (typed.size() == 1 && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        && !AcceptsFloatChar(typed.at(0), decimalSeparator())) {
        QApplication::beep();
        return;
    }
    TCustomNumEdit::keyPressEvent(event);
}

void TFloatEdit::keyReleaseEvent(QKeyEvent *event)
{
    double value = m_value;
    // Unreadable text leaves m_value as it was, and so does an emptied field: deleting "12" key by
    // key passes "1", so leaving the empty field brings back 1.
    if (TryReadFloatText(text(), m_floatFormat, m_value, value))
        m_value = value;
    TCustomNumEdit::keyReleaseEvent(event);
}

void TFloatEdit::focusOutEvent(QFocusEvent *event)
{
    double value = m_value;
    if (!TryReadFloatText(text(), m_floatFormat, m_value, value)) {
        QLineEdit::focusOutEvent(event);
        reportInputError(FloatErrorText(text()));
        return;
    }
    SetValue(value);
    TCustomNumEdit::focusOutEvent(event);
}

// --- TNumUpDown

TNumUpDown::TNumUpDown(QWidget *parent) : QWidget(parent)
{
    resize(16, 21);
    // A click leaves the focus in the edit, so its focusOutEvent does not run between steps.
    setFocusPolicy(Qt::NoFocus);
}

TNumUpDown::~TNumUpDown() = default;

void TNumUpDown::SetAssociate(TCustomNumEdit *edit)
{
    // Tested before m_associate changes, so a throw leaves the old pairing in place.
    if (edit && parentWidget()) {
        for (const TNumUpDown *other : parentWidget()->findChildren<TNumUpDown *>(Qt::FindDirectChildrenOnly)) {
            if (other != this && other->m_associate == edit)
                throw EComponentError(QStringLiteral("%1 is already associated with %2")
                                          .arg(edit->objectName(), other->objectName())
                                          .toStdString());
        }
    }
    m_associate = nullptr;
    // The edit must share the parent, because placeBesideEdit takes its geometry, which is in
    // parent coordinates. Otherwise the button ends up with no edit.
    if (edit && edit->parentWidget() == parentWidget()) {
        m_associate = edit;
        placeBesideEdit();
    }
}

void TNumUpDown::SetAlignButton(TUDAlignButton align)
{
    m_alignButton = align;
    placeBesideEdit();
}

void TNumUpDown::placeBesideEdit()
{
    if (!m_associate)
        return;
    const QRect e = m_associate->geometry();
    // QRect::right() is the last column inside: for an edit at x 50 and 100 wide it is 149, so the
    // button starts at 150, or at 34 on the left side.
    const int x = m_alignButton == udRight ? e.right() + 1 : e.left() - 16;
    setGeometry(x, e.top(), 16, e.height());
}

// The halves share the row at height() / 2: at height 21 the upper one covers rows 0 to 10, the
// lower one 10 to 20. The mouse handlers count the shared row as up.
QRect TNumUpDown::upRect() const
{
    return QRect(0, 0, width(), height() / 2 + 1);
}

QRect TNumUpDown::downRect() const
{
    return QRect(0, height() / 2, width(), height() - height() / 2);
}

void TNumUpDown::fireUp()
{
    // The edit steps before the signal, so handlers of UpClick find the new value.
    if (m_associate)
        m_associate->IncrementValue(m_increment);
    emit UpClick();
}

void TNumUpDown::fireDown()
{
    if (m_associate)
        m_associate->IncrementValue(-m_increment);
    emit DownClick();
}

void TNumUpDown::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    const QPoint p = event->position().toPoint();
    if (p.y() <= height() / 2)
        m_upDown = true;
    else
        m_downDown = true;
    update();
}

void TNumUpDown::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Fires only the half that was pressed and is released over; a press released over the
    // other half keeps the pressed half drawn pressed.
    const QPoint p = event->position().toPoint();
    // Qt delivers the release here even when the pointer has left the widget. Above it y is
    // negative and passes the first test, so rect() has to be checked too.
    if (p.y() <= height() / 2 && rect().contains(p)) {
        if (m_upDown) {
            m_upDown = false;
            fireUp();
        }
    } else if (rect().contains(p)) {
        if (m_downDown) {
            m_downDown = false;
            fireDown();
        }
    }
    update();
}

void TNumUpDown::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Plus)
        fireUp();
    else if (event->key() == Qt::Key_Minus)
        fireDown();
    else
        QWidget::keyPressEvent(event);
}

void TNumUpDown::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void TNumUpDown::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void TNumUpDown::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    const auto drawHalf = [&](QRect r, bool pressed, QStyle::PrimitiveElement arrow) {
        QStyleOptionButton button;
        button.initFrom(this);
        // Grown by one pixel and clipped to the widget, so the two bevels overlap at the middle.
        button.rect = r.adjusted(-1, -1, 1, 1) & rect();
        button.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
        painter.drawPrimitive(QStyle::PE_PanelButtonBevel, button);
        QStyleOption option;
        option.initFrom(this);
        option.rect = r.adjusted(3, 2, -3, -2).translated(pressed ? QPoint(1, 1) : QPoint());
        painter.drawPrimitive(arrow, option);
    };
    drawHalf(upRect(), m_upDown, QStyle::PE_IndicatorArrowUp);
    drawHalf(downRect(), m_downDown, QStyle::PE_IndicatorArrowDown);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Mid));
    // Drawn after the halves, which would cover it. drawRect reaches one pixel past the given
    // size, hence the -1.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

} // namespace kv

#include "moc_NumberEd.cpp"
