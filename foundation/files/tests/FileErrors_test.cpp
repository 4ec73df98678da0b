/*
 * Pins the numbers of the result codes and the texts made from them. A code is a sum of fields:
 * the low byte is the index of the error, the hexadecimal digit above it the category, and the
 * digit above that the operation. The tests build codes from the fields, take them apart again,
 * and follow them into the plain message, the copy message that picks one of two names, and the
 * translated message.
 */
#include "foundation/files/FileErrors.h"

#include "foundation/text/ExtSysUtils.h"

#include <type_traits>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

using namespace kv;

TEST(FileErrors, CodesKeepTheirNumbers)
{
    // The timeout constants already hold the error category: 273 is 256 + 17 and 285 is 256 + 29.
    // The plain indexes further down, such as 40 and 128, do not.
    EXPECT_EQ(feCopyTimeoutError, 273);
    EXPECT_EQ(feFtpTimeoutError, 285);
    EXPECT_EQ(feWarning | feAttributes, 0x206);
    EXPECT_EQ(foCopy | feWarning | feTimestamp, 0x120F);
    EXPECT_EQ(foZip | feWarning | feVerification, 0x420C);
    EXPECT_EQ(foCopy | feError | feWrite, 0x1105);
    EXPECT_EQ(feZipFormat, 40);
    EXPECT_EQ(feUserBreak, 128);
}

// Codes are built from named fields: an integer (a Windows error number, a worker's whole code)
// does not compile where an index belongs.
static_assert(ResultCode(ErrorCategory::Error, FileErrorIndex::Read) == 260);
static_assert(ResultCode(ErrorCategory::Warning, FileErrorIndex::Timestamp, ErrorOperation::Zip) == 0x420F);
// A user break stays without a category and keeps the bare index 128, while an ordinary failure
// gets the error category: 256 + 40 = 296 for the zip format.
static_assert(FailureCode(FileErrorIndex::UserBreak) == 128);
static_assert(FailureCode(FileErrorIndex::ZipFormat) == 296);
// A scoped enumeration takes no implicit conversion from int, so these hold only as long as the
// parameters stay enumerations.
static_assert(!std::is_invocable_v<decltype(&FailureCode), int>);
static_assert(!std::is_invocable_v<decltype(&ResultCode), ErrorCategory, int, ErrorOperation>);

TEST(FileErrors, IndexOfAWorkersCodeIsChecked)
{
    // The low byte decides, so 0x4080 gives 0x80 = 128, a user break, whatever its operation. A
    // low byte that is no known index falls back to Read: 87 lies above 40, and 39 is unused.
    const struct {
        int code;
        FileErrorIndex index;
    } rows[] = {
        {260, FileErrorIndex::Read},
        {0x4080, FileErrorIndex::UserBreak},
        {128, FileErrorIndex::UserBreak},
        {296, FileErrorIndex::ZipFormat},
        {87, FileErrorIndex::Read},    // a Windows error number is no index
        {256 + 39, FileErrorIndex::Read},
        {0x111, FileErrorIndex::CopyTimeout},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(FileErrorIndexOf(row.code), row.index);
    }
}

TEST(FileErrors, MessageTable)
{
    // The success text is fetched from the system messages, so the rows with index 0 do not depend
    // on its wording.
    const QString ok = SystemErrorMessage(0);
    // Each field adds its own part. 0x420C splits into operation 4 (Zip), category 2 (Warning) and
    // index 0x0C (Verification failed), with the file in quotes and the info in brackets between
    // text and operation. Fields without a text drop out: operation 8 leaves no arrow part, and
    // category 5 no prefix. Index 0 gives the success text without a prefix, even under the error
    // category.
    const struct {
        int code;
        QString file;
        QString info;
        QString expected;
    } rows[] = {
        {0x105, "", "", "Error - Could not write to file"},
        {0x111, "", "", "Error - Timeout error on copying file"},
        {0x11D, "", "", "Error - Timeout error on copying file via FTP"},
        {0x206, "f", "", "Warning - Attributes could not be set: \"f\""},
        {0x31C, "", "", "Error(2) - Could not open FTP data connection"},
        {0x128, "", "", "Error - Invalid zip format"},
        {0x180, "", "", "Error - Terminated by user"},
        {128, "a.txt", "", "Terminated by user: \"a.txt\""},
        {0x1105, "/data/a.txt", "", "Error - Could not write to file: \"/data/a.txt\" (-> Copy)"},
        {0x1205, "", "", "Warning - Could not write to file (-> Copy)"},
        {0x420C, "z.zip", "entry 3", "Warning - Verification failed: \"z.zip\" (entry 3) (-> Zip)"},
        {0x109, "x", "crc", "Error - Corrupt file: \"x\" (crc)"},
        {0x227, "f", "", "Warning - Unknown error code ($00000227): \"f\""},
        {0x5FF, "", "", "Unknown error code ($000005FF)"},
        {0x7181, "", "", "Error - Unknown error code ($00007181) (-> Unzip)"},
        {0x100, "", "", ok},
        {0x2100, "f", "", ok + ": \"f\" (-> gzip)"},
        {0x3101, "", "", "Error - Could not create file (-> gunzip)"},
        {0x5101, "", "", "Error - Could not create file (-> Encrypt)"},
        {0x6101, "", "", "Error - Could not create file (-> Decrypt)"},
        {0x8101, "", "", "Error - Could not create file"},
        // Percent signs in names and info are data, never a template.
        {0x104, "100%s %d.txt", "50%", "Error - Could not read from file: \"100%s %d.txt\" (50%)"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(GetFileErrorMessage(r.code, r.file, r.info), r.expected);
    }
}

TEST(FileErrors, EveryIndexHasAText)
{
    // The loop starts at 1 because index 0 means success and has no error prefix.
    for (int index = 1; index < 256; ++index) {
        SCOPED_TRACE(index);
        const QString text = GetFileErrorMessage(feError | index, QString());
        // The known indexes are 1 to 40 without 39, and 128. A new index needs a change here as
        // well as a text.
        const bool known = (index <= 40 && index != 39) || index == 128;
        EXPECT_EQ(text.contains(QStringLiteral("Unknown error code")), !known);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Error - ")));
    }
}

TEST(FileErrors, CopyMessageNamesTheSideThatFailed)
{
    // The index alone picks the side: 0x119 and 0x1219 both name the destination, although
    // category and operation differ. A failed read (0x104) names the source, a failed write
    // (0x105) the destination.
    const struct {
        int code;
        bool dest;
    } rows[] = {
        {0x105, true}, {0x104, false}, {128, false}, {0x101, true}, {0x106, true}, {0x10D, true},
        {0x10F, true}, {0x114, true}, {0x117, true}, {0x119, true}, {0x123, true}, {0x102, false},
        {0x10E, false}, {0x1118, false}, {0x1219, true}, {0x1225, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.code);
        const QString text = GetCopyErrorMessage("src", "dst", r.code);
        EXPECT_EQ(text, GetFileErrorMessage(r.code, r.dest ? "dst" : "src"));
    }
}

TEST(FileErrors, FileExistsMessages)
{
    // Both the words and the errno name must be there, since either one alone is refused. Text
    // around them does no harm, so a message may be wrapped in another one.
    const struct {
        QString text;
        bool exists;
    } rows[] = {
        {"Cannot copy: " + SystemErrorMessage(80), true},
        {"System error: File exists (EEXIST)", true},
        {"Cannot create file \"f\". File exists (EEXIST)", true},
        {SystemErrorMessage(183), true},           // the other "exists" number names the same errno
        {SystemErrorMessage(5), false},
        {SystemErrorMessage(145), false},          // "Directory not empty (ENOTEMPTY)"
        {"no code here", false},
        {"File exists", false},                    // no name of the errno: any text could say it
        {"(EEXIST)", false},
        {"(0x00000050)", false},                   // Windows codes are no longer any text's
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text.toStdString());
        EXPECT_EQ(IsFileExistsMessage(r.text), r.exists);
    }
}

namespace {

// Translates the texts of the error unit into a recognisable form.
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // The view compares the characters and not the pointers. The null string returned for
        // other contexts tells Qt that this translator has no text for them.
        if (QByteArrayView(context) != "kv::FileErrors")
            return {};
        return QStringLiteral("<") + QString::fromUtf8(sourceText) + QStringLiteral(">");
    }
    // A translator that has loaded no file counts as empty, and installTranslator returns false
    // for an empty one, which would end the test at its assertion.
    bool isEmpty() const override { return false; }
};

} // namespace

TEST(FileErrors, TextsAreTranslated)
{
    MarkingTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    // An installed translator acts on the whole application, so both texts are fetched first and
    // it is removed before they are compared.
    const QString known = GetFileErrorMessage(0x1105, "f");
    const QString unknown = GetFileErrorMessage(0x2227, QString());
    QCoreApplication::removeTranslator(&translator);
    // Prefix, error text and operation are looked up one by one; the file name, the quotes and the
    // arrow stay outside the marks.
    EXPECT_EQ(known, "<Error - ><Could not write to file>: \"f\" (-> <Copy>)");
    EXPECT_EQ(unknown, "<Warning - ><Unknown error code ($00002227)> (-> <gzip>)");
}

TEST(ResultCodeValue, fieldsByNameAndBack)
{
    // Each row is checked in both directions, from fields to number and back. Error2 counts as an
    // error (0x300 + 2 = 770), and a user break is neither error nor warning.
    const struct {
        TResultCode code;
        int number;
        bool error, warning;
        int index;
        ErrorOperation operation;
    } rows[] = {
        {TResultCode(), 0, false, false, 0, ErrorOperation::None},
        {TResultCode(ErrorCategory::Error, FileErrorIndex::Read), 260, true, false, feRead, ErrorOperation::None},
        {TResultCode(ErrorCategory::Error2, FileErrorIndex::Open), 770, true, false, feOpen, ErrorOperation::None},
        {TResultCode(ErrorCategory::Warning, FileErrorIndex::Timestamp, ErrorOperation::Gzip), 0x220F, false, true,
         feTimestamp, ErrorOperation::Gzip},
        {TResultCode::FromNumber(feUserBreak), 128, false, false, feUserBreak, ErrorOperation::None},
        {TResultCode::FromNumber(ecDiskFull | foZip), 0x4107, true, false, feLowDiskSpace, ErrorOperation::Zip},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(r.code.number(), r.number);
        EXPECT_EQ(r.code.isError(), r.error);
        EXPECT_EQ(r.code.isWarning(), r.warning);
        EXPECT_EQ(r.code.index(), r.index);
        EXPECT_EQ(r.code.operation(), r.operation);
        EXPECT_EQ(TResultCode::FromNumber(r.number), r.code);
    }
    const TResultCode full(ErrorCategory::Warning, FileErrorIndex::LowDiskSpace, ErrorOperation::Copy);
    EXPECT_TRUE(full.is(FileErrorIndex::LowDiskSpace));
    // Only the category changes: 0x1207 becomes 0x1107, with index and operation kept.
    EXPECT_EQ(full.withCategory(ErrorCategory::Error).number(), feError | feLowDiskSpace | foCopy);
}
