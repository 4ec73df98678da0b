#pragma once
// Edit controls for numbers: TNumberEdit (a 64-bit integer in decimal, hexadecimal, octal or
// binary, optionally grouped and split into bytes), TRangeEdit (a TNumberEdit with bounds that
// are enforced when the user leaves the field), TFloatEdit (a floating-point number in one of
// seven formats) and TNumUpDown (two arrow halves that step a bound edit).
//
// Formatting, reading, the keyboard filter and the range rules are the plain functions below;
// the controls only copy their results into the line edit.
//
// Qt meaning: errors never leave an event handler as exceptions. Leaving a range edit with a
// value out of range or a float edit with a text that is not a number beeps, keeps the focus in
// the field, shows the error text through the dialog service and emits InputError();
// CheckRange() and TFloatEdit::Value() raise EUserRangeError and EConvertError for callers that
// check a form before taking its values. A float text being typed that does not read yet keeps
// the last value (no message per key).
#include "foundation/text/NumberUtils.h"

#include <QLineEdit>
#include <QWidget>

#include <stdexcept>

namespace kv {

enum TNumFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency, ffNormalized, ffPrefix };

// --- Rules (no widgets)

// Number base and digits of one byte in byte mode: 10/3, 16/2, 8/3, 2/8, 10/3.
[[nodiscard]] int NumModeBase(TNumMode mode);
[[nodiscard]] int NumModeByteDigits(TNumMode mode);
// "$", "%", "!" for hex, octal, binary; a null character for the decimal modes.
[[nodiscard]] QChar NumModePrefix(TNumMode mode);
// The mode a prefixed text is read in, from its first character; decimal for any other.
[[nodiscard]] TNumMode NumModeOfPrefix(QChar first);
// Digits when set; for the non-decimal modes without Digits ln(2^Bits) / ln(base) + 0.5 rounded
// half to even (Bits 0 counts as 32; computed as Bits x ln 2 so 64 bits work too).
[[nodiscard]] int NumberDigits(TNumMode mode, int bits, int digits);

struct TNumberFormat {
    TNumMode NumMode = nmDecimal;
    int Bits = 32;        // 0 = 32
    int Digits = 0;       // minimum digit count; 0 = automatic for the non-decimal modes
    int GroupDigits = 0;  // a blank every so many digits; 0 = none
    bool Prefix = true;
    bool Bytes = false;   // byte by byte, high byte first, groups joined by "_"
};
// The text a TNumberEdit shows for value.
[[nodiscard]] QString FormatNumberText(qint64 value, const TNumberFormat &format);

struct TNumberRead {
    qint64 Value = 0;
    bool ConvertError = false;  // a group did not read (it counted 0)
};
// Reads a TNumberEdit text: groups separated by "_" left to right, value = value x 256 + group.
// With prefix the first character decides the mode, else inputMode. Decimal groups are read as
// 32-bit numbers after removing blanks.
[[nodiscard]] TNumberRead ParseNumberText(const QString &text, TNumMode inputMode, bool prefix);

// Whether a typed character is accepted in mode (characters up to the blank always are).
[[nodiscard]] bool AcceptsNumberChar(TNumMode mode, QChar ch);
// The mode a typed character is tested in: with prefix from the first character of the trimmed
// text when some text stays outside the selection, else from the typed character itself;
// without prefix the input mode.
[[nodiscard]] TNumMode TypingNumMode(const QString &text, int selectionStart, int selectionLength, QChar typed,
                                     TNumMode inputMode, bool prefix);
// "+", "-", digits, "E", "e" and the decimal separator (and the characters up to the blank).
[[nodiscard]] bool AcceptsFloatChar(QChar ch, QChar decimalSeparator);

// Value clamped to min..max; unchanged when min equals max.
[[nodiscard]] qint64 ClampToRange(qint64 value, qint64 minValue, qint64 maxValue);
// Value outside min..max, never when min equals max.
[[nodiscard]] bool IsOutOfRange(qint64 value, qint64 minValue, qint64 maxValue);
// "Range check error (1 .. 999)", "($1 .. $FF)", "(%1 .. %17)", "(!1 .. !101)".
[[nodiscard]] QString RangeErrorText(int minValue, int maxValue, TNumMode mode);

// ffNormalized: FloatToExpStr; ffPrefix: FloatToPrefixStr with a blank; the other five the
// standard float formats with precision and digits, in the locale's separators.
[[nodiscard]] QString FloatToNumStr(double value, TNumFloatFormat format, int precision, int digits);
// The part of S before the first Sep (all of S without one); S loses it and the separator.
[[nodiscard]] QString ExtractGroup(QString &S, QChar Sep);
// Reads a TFloatEdit text: one blank, "+", "-" or an empty text give last; ffPrefix texts as
// prefixed numbers, others with blanks removed in the locale's form. False for any other text.
[[nodiscard]] bool TryReadFloatText(const QString &text, TNumFloatFormat format, double last, double &value);
// "'%s' is not a valid floating point value".
[[nodiscard]] QString FloatErrorText(const QString &text);

class EUserRangeError : public std::range_error
{
public:
    EUserRangeError(int Min, int Max, TNumMode NumMode);
    [[nodiscard]] QString message() const { return m_message; }

private:
    QString m_message;
};

// --- Controls

class TCustomNumEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit TCustomNumEdit(QWidget *parent = nullptr);

    // Steps the value; the base does nothing.
    virtual void IncrementValue(int Delta) { Q_UNUSED(Delta); }
    [[nodiscard]] bool AutoSelect() const { return m_autoSelect; }
    void SetAutoSelect(bool on) { m_autoSelect = on; }

signals:
    // Leaving the field met an error (out of range, not a number); the focus stays.
    void InputError(const QString &message);

protected:
    void focusInEvent(QFocusEvent *event) override;
    // Beeps, shows message, keeps the focus in the field.
    void reportInputError(const QString &message);

private:
    bool m_autoSelect = true;
};

class TNumberEdit : public TCustomNumEdit
{
    Q_OBJECT
public:
    explicit TNumberEdit(QWidget *parent = nullptr);

    // Reads the current text (a bad group beeps and sets CheckError).
    [[nodiscard]] qint64 Value();
    virtual void SetValue(qint64 value);
    void IncrementValue(int Delta) override;
    [[nodiscard]] bool CheckError() const { return m_convertError; }

    [[nodiscard]] int Bits() const { return m_format.Bits; }
    void SetBits(int bits);
    [[nodiscard]] int Digits() const { return m_format.Digits; }
    void SetDigits(int digits);
    [[nodiscard]] int GroupDigits() const { return m_format.GroupDigits; }
    void SetGroupDigits(int digits);
    [[nodiscard]] bool Prefix() const { return m_format.Prefix; }
    void SetPrefix(bool prefix);
    [[nodiscard]] bool Bytes() const { return m_format.Bytes; }
    void SetBytes(bool bytes);
    [[nodiscard]] TNumMode NumMode() const { return m_format.NumMode; }
    void SetNumMode(TNumMode mode);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    // Writes value as text; the edit is marked modified when the value changed.
    void writeValue(qint64 value);
    [[nodiscard]] qint64 readText();

    qint64 m_value = 0;

private:
    void reformat();

    TNumberFormat m_format;
    TNumMode m_inputMode = nmDecimal;
    bool m_convertError = false;
};

class TRangeEdit : public TNumberEdit
{
    Q_OBJECT
public:
    explicit TRangeEdit(QWidget *parent = nullptr);

    // Clamped to MinValue..MaxValue unless the two are equal.
    void SetValue(qint64 value) override;
    [[nodiscard]] qint64 MinValue() const { return m_minValue; }
    void SetMinValue(qint64 value);
    [[nodiscard]] qint64 MaxValue() const { return m_maxValue; }
    void SetMaxValue(qint64 value);
    [[nodiscard]] bool RangeCheck() const { return m_rangeCheck; }
    void SetRangeCheck(bool on) { m_rangeCheck = on; }
    [[nodiscard]] bool RangeError() const { return m_rangeError; }
    // Raises EUserRangeError when RangeCheck is on and the text lies outside the range.
    void CheckRange();

protected:
    void focusOutEvent(QFocusEvent *event) override;

private:
    qint64 m_minValue = 0;
    qint64 m_maxValue = 100;
    bool m_rangeError = false;
    bool m_rangeCheck = true;
};

class TFloatEdit : public TCustomNumEdit
{
    Q_OBJECT
public:
    explicit TFloatEdit(QWidget *parent = nullptr);

    // Reads the current text; raises EConvertError for a text that is not a number.
    [[nodiscard]] double Value();
    void SetValue(double value);
    void IncrementValue(int Delta) override;

    [[nodiscard]] int Digits() const { return m_digits; }
    void SetDigits(int digits);
    [[nodiscard]] int Decimal() const { return m_decimal; }
    void SetDecimal(int decimals);
    [[nodiscard]] double StepMultiplier() const { return m_mult; }
    void SetStepMultiplier(double mult) { m_mult = mult; }
    [[nodiscard]] TNumFloatFormat FloatFormat() const { return m_floatFormat; }
    void SetFloatFormat(TNumFloatFormat format);
    [[nodiscard]] QChar ThSeparator() const { return m_thSep; }
    void SetThSeparator(QChar sep);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void writeValue(double value, bool force);

    int m_digits = 10;
    int m_decimal = 2;
    double m_mult = 1.0;
    double m_value = 0;
    TNumFloatFormat m_floatFormat = ffFixed;
    QChar m_thSep;
};

class EComponentError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

enum TUDAlignButton { udLeft, udRight };

class TNumUpDown : public QWidget
{
    Q_OBJECT
public:
    explicit TNumUpDown(QWidget *parent = nullptr);
    ~TNumUpDown() override;

    [[nodiscard]] TCustomNumEdit *Associate() const { return m_associate; }
    // Binds edit (same parent, a numeric edit; anything else is silently not bound) and places
    // the up/down beside it. Raises EComponentError "%s is already associated with %s" when
    // another up/down of the parent holds edit.
    void SetAssociate(TCustomNumEdit *edit);
    [[nodiscard]] int Increment() const { return m_increment; }
    void SetIncrement(int increment) { m_increment = increment; }
    [[nodiscard]] TUDAlignButton AlignButton() const { return m_alignButton; }
    void SetAlignButton(TUDAlignButton align);
    [[nodiscard]] bool UpPressed() const { return m_upDown; }
    [[nodiscard]] bool DownPressed() const { return m_downDown; }

signals:
    void UpClick();
    void DownClick();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    [[nodiscard]] QRect upRect() const;
    [[nodiscard]] QRect downRect() const;
    void placeBesideEdit();
    void fireUp();
    void fireDown();

    TCustomNumEdit *m_associate = nullptr;
    int m_increment = 1;
    bool m_upDown = false;
    bool m_downDown = false;
    TUDAlignButton m_alignButton = udRight;
};

} // namespace kv
