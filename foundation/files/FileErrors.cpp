/*
 * Turns the numeric result codes into texts for logs and messages. A code is split by its masks
 * into index, category and operation; small lookups name each part and GetFileErrorMessage joins
 * them with the file name and the extra info. GetCopyErrorMessage only decides which of two names
 * belongs in the message and passes the rest on. The functions keep no state.
 */
#include "foundation/files/FileErrors.h"

#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "platform/WinErrors.h"

#include <QCoreApplication>

#include <array>

namespace kv {

namespace {

// Every text of this unit goes through the program's translation like any other message.
QString tr(const char *text)
{
    return QCoreApplication::translate("kv::FileErrors", text);
}

// Returns the untranslated text, which the caller passes through tr. A null pointer means that the
// table has no such index, for example 39 or 0.
const char *messageText(int index)
{
    switch (index) {
    case feCreate: return "Could not create file";
    case feOpen: return "Could not open file";
    case feClose: return "Could not close file";
    case feRead: return "Could not read from file";
    case feWrite: return "Could not write to file";
    case feAttributes: return "Attributes could not be set";
    case feLowDiskSpace: return "Low disk space";
    case feIllegalHeader: return "Illegal file header";
    case feCorruptFile: return "Corrupt file";
    case feEncryption: return "Encryption failed";
    case feDecryption: return "Decryption failed";
    case feVerification: return "Verification failed";
    case fePathTooLong: return "Path too long";
    case feFileNotFound: return "File not found";
    case feTimestamp: return "Timestamp could not be set";
    case feDocumentSummary: return "Error copying document summary";
    case feCopyTimeout: return "Timeout error on copying file";
    case feUndefinedStream: return "Undefined stream";
    case fePermissions: return "Permissions could not be copied";
    case feFileExists: return "File already exists";
    case feSizeMismatch: return "Size mismatch";
    case feVerifyOpen: return "Could not open destination file for verification";
    case feCreateDirectory: return "Could not create directory";
    case feFtpRead: return "Could not read from FTP";
    case feFtpWrite: return "Could not write to FTP";
    case feFtpConnect: return "Could not connect to FTP server";
    case feFtpClosed: return "FTP connection was closed by server";
    case feFtpDataConnection: return "Could not open FTP data connection";
    case feFtpTimeout: return "Timeout error on copying file via FTP";
    case feDifferentContent: return "Different content";
    case feNewZipSegment: return "Error creating new zip segment";
    case feZipSignature: return "Illegal zip signature";
    case feExtract: return "Could not extract file";
    case feUnsupportedFormat: return "Unsupported file format";
    case feRenameTemporary: return "Could not rename temporary file";
    case feNextZipSegment: return "Error reading next zip segment";
    case feAltStreams: return "Error copying alternate data streams";
    case feDelete: return "Error deleting file";
    case feZipFormat: return "Invalid zip format";
    case feUserBreak: return "Terminated by user";
    default: return nullptr;
    }
}

QString categoryPrefix(int code)
{
    // The whole field is compared, not single bits: feError2 (0x0300) contains the bits of both
    // feError and feWarning and would pass a test for either.
    switch (code & FileErrorCategoryMask) {
    case feError: return tr("Error - ");
    case feWarning: return tr("Warning - ");
    case feError2: return tr("Error(2) - ");
    default: return {};
    }
}

QString operationName(int code)
{
    // An unknown operation gives the same empty name as none at all, and the message then leaves
    // that part out.
    switch (code & FileErrorOperationMask) {
    case foCopy: return tr("Copy");
    case foGzip: return tr("gzip");
    case foGunzip: return tr("gunzip");
    case foZip: return tr("Zip");
    case foEncrypt: return tr("Encrypt");
    case foDecrypt: return tr("Decrypt");
    case foUnzip: return tr("Unzip");
    default: return {};
    }
}

// Failures that concern the target of a copy. GetCopyErrorMessage names the source for an index
// not listed here, so a new target-side index has to be added.
constexpr std::array DestinationSideIndexes{
    feCreate, feWrite, feAttributes, fePathTooLong, feTimestamp, feFileExists, feCreateDirectory, feFtpWrite,
    feRenameTemporary,
};

} // namespace

// Example: 0x1105 with the name a.txt splits into index 5, error and copy, and gives in English:
// Error - Could not write to file: "a.txt" (-> Copy).
QString GetFileErrorMessage(int Code, const QString &FileName, const QString &Info)
{
    const int index = Code & FileErrorIndexMask;
    QString text;
    // The category is ignored here, so even a code with its error bits set gets the bare system
    // text.
    if (index == 0) {
        text = SystemErrorMessage(ERROR_SUCCESS);
    } else if (const char *message = messageText(index)) {
        text = categoryPrefix(Code) + tr(message);
    } else {
        // Shows the whole code, not just the index, so that a log keeps all fields: 0x0127 gives
        // "Error - Unknown error code ($00000127)".
        text = categoryPrefix(Code) + SafeFormat(tr("Unknown error code ($%.8x)"), Code);
    }

    const QString op = operationName(Code);
    // Info is only shown together with a file name; without one it is dropped.
    if (FileName.isEmpty()) {
        if (op.isEmpty())
            return text;
        return text + SafeFormat(QStringLiteral(" (-> %s)"), op);
    }
    // The names are arguments, never part of a template: a "%" in them stays as it is.
    if (Info.isEmpty() && op.isEmpty())
        return text + SafeFormat(QStringLiteral(": \"%s\""), FileName);
    if (op.isEmpty())
        return text + SafeFormat(QStringLiteral(": \"%s\" (%s)"), FileName, Info);
    if (Info.isEmpty())
        return text + SafeFormat(QStringLiteral(": \"%s\" (-> %s)"), FileName, op);
    return text + SafeFormat(QStringLiteral(": \"%s\" (%s) (-> %s)"), FileName, Info, op);
}

QString GetCopyErrorMessage(const QString &Source, const QString &Dest, int Code, const QString &Info)
{
    // Category and operation are masked off first, so errors and warnings are treated alike: 518
    // has index 6 and names the destination, 260 has index 4 and names the source.
    const int index = Code & FileErrorIndexMask;
    bool destinationSide = false;
    for (const int i : DestinationSideIndexes)
        destinationSide = destinationSide || i == index;
    return GetFileErrorMessage(Code, destinationSide ? Dest : Source, Info);
}

bool IsFileExistsMessage(const QString &Text)
{
    // Compares wording, not a code: it finds only messages that contain the system text exactly as
    // it is returned at this moment.
    return Text.contains(SystemErrorMessage(ERROR_FILE_EXISTS));
}

FileErrorIndex FileErrorIndexOf(int code)
{
    const int index = code & FileErrorIndexMask;
    // The table runs from 1 to 38 without a gap, then has 40 and 128. An index added outside that
    // range must be added here too, or it is turned into Read.
    if ((index >= feCreate && index <= feDelete) || index == feZipFormat || index == feUserBreak)
        return FileErrorIndex(index);
    // Index 0 ends here as well, so a success code also comes back as Read; callers have to check
    // for success first.
    return FileErrorIndex::Read;
}

} // namespace kv
