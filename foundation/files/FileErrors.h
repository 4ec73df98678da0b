#pragma once
// The result codes of the copy, gzip, encryption, zip and FTP workers and their texts for logs
// and messages. A code is made of three fields:
//   bits 0-7   message index (FileErrorIndex); 0 = no message of this table
//   bits 8-11  category: error, warning, second-level error (an error of a follow-up step)
//   bits 12-15 operation: copy, gzip, gunzip, zip, encrypt, decrypt, unzip
// A code whose low 16 bits are 0 means success (ErrorCodeOk). A break by the user is the bare
// index feUserBreak (128) without category. Example: feError | feWrite | foCopy (0x1105).
// The numbers are fixed: they appear in logs and must never be renumbered.
#include <QString>

namespace kv {

// Field masks.
inline constexpr int FileErrorIndexMask = 0x00FF;
inline constexpr int FileErrorCategoryMask = 0x0F00;
inline constexpr int FileErrorOperationMask = 0xF000;

// Categories.
inline constexpr int feError = 0x0100;
inline constexpr int feWarning = 0x0200;
inline constexpr int feError2 = 0x0300;

// Operations.
inline constexpr int foCopy = 0x1000;
inline constexpr int foGzip = 0x2000;
inline constexpr int foGunzip = 0x3000;
inline constexpr int foZip = 0x4000;
inline constexpr int foEncrypt = 0x5000;
inline constexpr int foDecrypt = 0x6000;
inline constexpr int foUnzip = 0x7000;

// Message indexes (39 is unassigned).
inline constexpr int feCreate = 1;                 // "Could not create file"
inline constexpr int feOpen = 2;                   // "Could not open file"
inline constexpr int feClose = 3;                  // "Could not close file"
inline constexpr int feRead = 4;                   // "Could not read from file"
inline constexpr int feWrite = 5;                  // "Could not write to file"
inline constexpr int feAttributes = 6;             // "Attributes could not be set"
inline constexpr int feLowDiskSpace = 7;           // "Low disk space"
inline constexpr int feIllegalHeader = 8;          // "Illegal file header"
inline constexpr int feCorruptFile = 9;            // "Corrupt file"
inline constexpr int feEncryption = 10;            // "Encryption failed"
inline constexpr int feDecryption = 11;            // "Decryption failed"
inline constexpr int feVerification = 12;          // "Verification failed"
inline constexpr int fePathTooLong = 13;           // "Path too long"
inline constexpr int feFileNotFound = 14;          // "File not found"
inline constexpr int feTimestamp = 15;             // "Timestamp could not be set"
inline constexpr int feDocumentSummary = 16;       // "Error copying document summary"
inline constexpr int feCopyTimeout = 17;           // "Timeout error on copying file"
inline constexpr int feUndefinedStream = 18;       // "Undefined stream"
inline constexpr int fePermissions = 19;           // "Permissions could not be copied"
inline constexpr int feFileExists = 20;            // "File already exists"
inline constexpr int feSizeMismatch = 21;          // "Size mismatch"
inline constexpr int feVerifyOpen = 22;            // "Could not open destination file for verification"
inline constexpr int feCreateDirectory = 23;       // "Could not create directory"
inline constexpr int feFtpRead = 24;               // "Could not read from FTP"
inline constexpr int feFtpWrite = 25;              // "Could not write to FTP"
inline constexpr int feFtpConnect = 26;            // "Could not connect to FTP server"
inline constexpr int feFtpClosed = 27;             // "FTP connection was closed by server"
inline constexpr int feFtpDataConnection = 28;     // "Could not open FTP data connection"
inline constexpr int feFtpTimeout = 29;            // "Timeout error on copying file via FTP"
inline constexpr int feDifferentContent = 30;      // "Different content"
inline constexpr int feNewZipSegment = 31;         // "Error creating new zip segment"
inline constexpr int feZipSignature = 32;          // "Illegal zip signature"
inline constexpr int feExtract = 33;               // "Could not extract file"
inline constexpr int feUnsupportedFormat = 34;     // "Unsupported file format"
inline constexpr int feRenameTemporary = 35;       // "Could not rename temporary file"
inline constexpr int feNextZipSegment = 36;        // "Error reading next zip segment"
inline constexpr int feAltStreams = 37;            // "Error copying alternate data streams"
inline constexpr int feDelete = 38;                // "Error deleting file"
inline constexpr int feZipFormat = 40;             // "Invalid zip format"
inline constexpr int feUserBreak = 128;            // "Terminated by user"

// The fields as types, for building a code by name: a Windows error number or another stray
// integer cannot be added where a message index belongs, and no sum can carry into the next
// field (ResultCode(ErrorCategory::Error, FileErrorIndex::Read) is 260).
enum class ErrorCategory : int { None = 0, Error = feError, Warning = feWarning, Error2 = feError2 };
enum class ErrorOperation : int {
    None = 0,
    Copy = foCopy,
    Gzip = foGzip,
    Gunzip = foGunzip,
    Zip = foZip,
    Encrypt = foEncrypt,
    Decrypt = foDecrypt,
    Unzip = foUnzip,
};
enum class FileErrorIndex : int {
    Create = feCreate,
    Open = feOpen,
    Close = feClose,
    Read = feRead,
    Write = feWrite,
    Attributes = feAttributes,
    LowDiskSpace = feLowDiskSpace,
    IllegalHeader = feIllegalHeader,
    CorruptFile = feCorruptFile,
    Encryption = feEncryption,
    Decryption = feDecryption,
    Verification = feVerification,
    PathTooLong = fePathTooLong,
    FileNotFound = feFileNotFound,
    Timestamp = feTimestamp,
    DocumentSummary = feDocumentSummary,
    CopyTimeout = feCopyTimeout,
    UndefinedStream = feUndefinedStream,
    Permissions = fePermissions,
    FileExists = feFileExists,
    SizeMismatch = feSizeMismatch,
    VerifyOpen = feVerifyOpen,
    CreateDirectory = feCreateDirectory,
    FtpRead = feFtpRead,
    FtpWrite = feFtpWrite,
    FtpConnect = feFtpConnect,
    FtpClosed = feFtpClosed,
    FtpDataConnection = feFtpDataConnection,
    FtpTimeout = feFtpTimeout,
    DifferentContent = feDifferentContent,
    NewZipSegment = feNewZipSegment,
    ZipSignature = feZipSignature,
    Extract = feExtract,
    UnsupportedFormat = feUnsupportedFormat,
    RenameTemporary = feRenameTemporary,
    NextZipSegment = feNextZipSegment,
    AltStreams = feAltStreams,
    Delete = feDelete,
    ZipFormat = feZipFormat,
    UserBreak = feUserBreak,
};

[[nodiscard]] constexpr int ResultCode(ErrorCategory category, FileErrorIndex index,
                                       ErrorOperation operation = ErrorOperation::None)
{
    return int(category) | int(index) | int(operation);
}
// A result code of the file layer and the copy engine as a value: built from its fields by
// name, or taken from a worker or a file routine where the number arrives; asked for its
// category and index. The number itself is for the places that log or store it.
class [[nodiscard]] TResultCode
{
public:
    constexpr TResultCode() = default;
    constexpr TResultCode(ErrorCategory Category, FileErrorIndex Index, ErrorOperation Operation = ErrorOperation::None)
        : m_code(ResultCode(Category, Index, Operation))
    {
    }
    // The code a worker or a file routine returned.
    [[nodiscard]] static constexpr TResultCode FromNumber(int Code)
    {
        TResultCode c;
        c.m_code = Code;
        return c;
    }
    [[nodiscard]] constexpr bool isError() const
    {
        return category() == ErrorCategory::Error || category() == ErrorCategory::Error2;
    }
    [[nodiscard]] constexpr bool isWarning() const { return category() == ErrorCategory::Warning; }
    [[nodiscard]] constexpr ErrorCategory category() const { return ErrorCategory(m_code & FileErrorCategoryMask); }
    // The message index (the low byte); 0 for success and for codes without one.
    [[nodiscard]] constexpr int index() const { return m_code & FileErrorIndexMask; }
    [[nodiscard]] constexpr bool is(FileErrorIndex Index) const { return index() == int(Index); }
    [[nodiscard]] constexpr ErrorOperation operation() const { return ErrorOperation(m_code & FileErrorOperationMask); }
    // The same code with another category (the index and operation kept).
    [[nodiscard]] constexpr TResultCode withCategory(ErrorCategory Category) const
    {
        return FromNumber((m_code & ~FileErrorCategoryMask) | int(Category));
    }
    // The number, for a log line or a stored value.
    [[nodiscard]] constexpr int number() const { return m_code; }
    constexpr bool operator==(const TResultCode &) const = default;

private:
    int m_code = 0;
};

// The code of a failed step: the error category and the index, except a break by the user,
// which is the bare index 128 (as the workers report it).
[[nodiscard]] constexpr int FailureCode(FileErrorIndex index)
{
    return index == FileErrorIndex::UserBreak ? feUserBreak : ResultCode(ErrorCategory::Error, index);
}
// The index of a worker's code (its low byte), checked against the table; Read for a byte
// that is no message index, so a stray number never reaches a message.
[[nodiscard]] FileErrorIndex FileErrorIndexOf(int code);

// The whole codes the workers use most.
inline constexpr int feCopyTimeoutError = feError | feCopyTimeout;   // 273
inline constexpr int feFtpTimeoutError = feError | feFtpTimeout;     // 285

// The whole codes the copy, gzip, encryption, zip and comparison workers return, before the
// operation field is added. A bare index (no category) is a soft failure the caller may retry or
// treat otherwise: a header that cannot be read or is not of the expected format.
inline constexpr int ecHeaderRead = feRead;                          // 4
inline constexpr int ecIllegalHeader = feIllegalHeader;              // 8
inline constexpr int ecUserBreak = feUserBreak;                      // 128
inline constexpr int ecCreate = feError | feCreate;                  // 257
inline constexpr int ecOpen = feError | feOpen;                      // 258
inline constexpr int ecRead = feError | feRead;                      // 260
inline constexpr int ecWrite = feError | feWrite;                    // 261
inline constexpr int ecDiskFull = feError | feLowDiskSpace;          // 263
inline constexpr int ecCorrupt = feError | feCorruptFile;            // 265
inline constexpr int ecEncrypt = feError | feEncryption;             // 266
inline constexpr int ecDecrypt = feError | feDecryption;             // 267
inline constexpr int ecVerify = feError | feVerification;            // 268
inline constexpr int ecNotFound = feError | feFileNotFound;          // 270
inline constexpr int ecNoStream = feError | feUndefinedStream;       // 274
inline constexpr int ecSizeMismatch = feError | feSizeMismatch;      // 277
inline constexpr int ecVerifyOpen = feError | feVerifyOpen;          // 278
inline constexpr int ecDifferent = feError | feDifferentContent;     // 286
inline constexpr int ecRename = feError | feRenameTemporary;         // 291
inline constexpr int ecWarnAttr = feWarning | feAttributes;          // 518
inline constexpr int ecWarnTime = feWarning | feTimestamp;           // 527
inline constexpr int ecWarnSummary = feWarning | feDocumentSummary;  // 528
inline constexpr int ecWarnAcl = feWarning | fePermissions;          // 531
inline constexpr int ecWarnStreams = feWarning | feAltStreams;       // 549
// Second-level: the follow-up step failed (reading back for verification, opening the copy
// being compared).
inline constexpr int ecOpen2 = feError2 | feOpen;                    // 770
inline constexpr int ecRead2 = feError2 | feRead;                    // 772
inline constexpr int ecNotFound2 = feError2 | feFileNotFound;        // 782

// The text of a code for one file:
//   T                              no file name, no operation
//   T (-> Op)                      no file name
//   T: "FileName"                  no info, no operation
//   T: "FileName" (Info)           no operation
//   T: "FileName" (-> Op)          no info
//   T: "FileName" (Info) (-> Op)
// where T is the category prefix ("Error - ", "Warning - ", "Error(2) - ") and the message of the
// index, or "Unknown error code ($%.8x)" with the whole code for an index outside the table; for
// index 0 T is the system text of code 0 alone, without prefix. A "%" in a name or in Info is
// copied unchanged. Never throws.
[[nodiscard]] QString GetFileErrorMessage(int Code, const QString &FileName, const QString &Info = QString());

// GetFileErrorMessage naming Dest when the index is one of the destination-side ones (create,
// write, attributes, path too long, timestamp, file exists, create directory, FTP write, rename
// temporary file), else Source; Info (the worker's own text of the failure) as in
// GetFileErrorMessage.
[[nodiscard]] QString GetCopyErrorMessage(const QString &Source, const QString &Dest, int Code,
                                          const QString &Info = QString());

// True when the text holds the system text of 80 (the file exists, "File exists (EEXIST)").
[[nodiscard]] bool IsFileExistsMessage(const QString &Text);

} // namespace kv
