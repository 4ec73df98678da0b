/*
 * Gives a viewer or compare program a readable file for one entry of the file list.
 * PrepareViewCopy sorts out the cases: a plain copy is passed on by its own path, an archive entry
 * goes through fromArchive, and a single packed or encrypted file is unpacked by a worker thread.
 * The password is shared with the caller by reference, so clearing it here makes the next
 * encrypted entry ask again. Failures come back as a result with a message text, and the argument
 * builders at the end are independent of this.
 */
#include "restore/dialogs/ViewCopies.h"

#include "copyengine/EncFiles.h"
#include "copyengine/ExtFileTools.h"
#include "copyengine/GzipFiles.h"
#include "copyengine/ZipCopy.h"
#include "copyengine/ZipFormat.h"
#include "copyengine/ZipRead.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/files/FileErrors.h"
#include "foundation/program/KvTexts.h"
#include "foundation/text/GnuGetText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <memory>

namespace kv {

namespace {

// 512 KiB, used for archives; single files are unpacked with the caller's ABufSize.
constexpr int kZipBufSize = 524288;
constexpr int kStallTimeoutMs = 60000;
constexpr int kBadPassword = 11; // low byte of a failed decryption

QString badPasswordText(const QString &AName)
{
    return _("The password entered for file:\r\n%s\r\nis invalid!").replace(QLatin1String("%s"), AName);
}

// Takes the result by value, so what was already filled in, such as OrigName, is still there in
// the failed one.
TViewCopy copyFailed(TViewCopy v, const QString &AText)
{
    v.Result = TViewResult::Failed;
    v.Error = AText;
    return v;
}

// The archive of a zip entry: the nearest archive heading before it.
QString archiveOf(const TFileTransferList &AList, int AEntry)
{
    for (int i = AEntry - 1; i >= 0; --i)
        if (AList.FileType(i) == ftZipName)
            return AList.FileTransferInfo(i).FSource;
    return {};
}

TViewCopy fromArchive(const TFileTransferList &AList, int AEntry, TViewCopy v, QByteArray &APassword, int AKeyMode,
                      const QString &ATempDir)
{
    const TFileTransferInfo &info = AList.FileTransferInfo(AEntry);
    const QString archive = archiveOf(AList, AEntry);
    if (archive.isEmpty())
        return v; // NoEntry
    if (!info.Encrypted)
        APassword.clear();
    else if (APassword.isEmpty()) {
        v.Result = TViewResult::NeedPassword;
        return v;
    }
    try {
        TZipRead zip(archive, APassword, AKeyMode, kZipBufSize);
        zip.ReadDirectory();
        // Only the last part of the entry's name is used: "a/b/report.txt" is written as
        // "report.txt" directly in the temporary folder.
        const QString target = QDir(ATempDir).filePath(QFileInfo(zip.Filename(info.DirIndex)).fileName());
        // An entry name ending in a slash has no file part, so the target would be the temporary
        // folder itself; stop before anything is removed or written there.
        if (target == QDir(ATempDir).filePath(QString()))
            return copyFailed(v, _("Error extracting from \"%s\"").replace(QLatin1String("%s"), archive));
        // A copy left from an earlier call must go first, or the existence check below could take
        // it for the result of this extraction.
        QFile::remove(target);
        zip.ExtractToFile(info.DirIndex, target, false);
        if (!QFileInfo::exists(target))
            return copyFailed(v, _("Error extracting from \"%s\"").replace(QLatin1String("%s"), archive));
        v.FileName = target;
        v.Temporary = true;
        v.Result = TViewResult::Ready;
        return v;
    } catch (const EZipError &e) {
        // The reason is in the low byte, higher bits may be set as well: 0x10B masked with 0xFF
        // gives 11. An unencrypted entry with the same low byte is reported as an ordinary
        // failure.
        if ((e.ZipError() & 0xFF) == kBadPassword && info.Encrypted) {
            APassword.clear();
            v.Result = TViewResult::BadPassword;
            v.Error = badPasswordText(archive);
            return v;
        }
        return copyFailed(v, QString::fromUtf8(e.what()) + QStringLiteral(":\r\n") + archive);
    } catch (const std::exception &e) {
        return copyFailed(v, QString::fromUtf8(e.what()) + QStringLiteral(":\r\n") + archive);
    }
}

} // namespace

TViewCopy PrepareViewCopy(const TFileTransferList &AList, int AEntry, QByteArray &APassword, int AKeyMode,
                          const QString &ATempDir, int ABufSize)
{
    TViewCopy v;
    if (AEntry < 0 || AEntry >= AList.Count() || !IsFileEntry(AList.FileType(AEntry)))
        return v;
    const TFileTransferInfo &info = AList.FileTransferInfo(AEntry);
    v.OrigName = info.FDest;
    if (info.FromZip)
        return fromArchive(AList, AEntry, v, APassword, AKeyMode, ATempDir);
    // Temporary stays false here. FileName is the backup copy itself, so a caller that deleted it
    // would destroy the backup.
    if (!info.Compressed && !info.ZipCompressed && !info.Encrypted) {
        v.FileName = info.FSource;
        v.Result = TViewResult::Ready;
        return v;
    }
    if (info.Encrypted && APassword.isEmpty()) {
        v.Result = TViewResult::NeedPassword;
        return v;
    }
    // Named after the backup copy without its last extension: "report.txt.gz" -> "report.txt".
    QString name = QFileInfo(info.FSource).fileName();
    // A dot in first place is no extension: ".profile" keeps its name, while "data.tar.gz" loses
    // just ".gz".
    if (const int dot = name.lastIndexOf(QLatin1Char('.')); dot > 0)
        name.truncate(dot);
    const QString target = QDir(ATempDir).filePath(name);
    QFile::remove(target);
    // The worker gets a bare pointer to this object. It is declared before the worker so that it
    // is destroyed after it.
    std::unique_ptr<TEncryption> crypt;
    if (info.Encrypted)
        crypt = std::make_unique<TEncryption>(APassword, PwdKeyMode(QString::fromUtf8(APassword)), ABufSize);
    std::unique_ptr<TCopyThread> worker;
    // An encrypted copy that is also packed is handled by the unpacking worker, which gets the
    // cipher too; the last branch is for copies that are encrypted and nothing else.
    if (info.ZipCompressed)
        worker = std::make_unique<TUnZipThread>(info.FSource, target, crypt.get(), true, ABufSize);
    else if (info.Compressed)
        worker = std::make_unique<TGUnZipThread>(info.FSource, target, crypt.get(), true, ABufSize);
    else
        worker = std::make_unique<TDecryptThread>(info.FSource, target, crypt.get(), true, ABufSize);
    worker->setCopyAttr(false);
    worker->setOverwrite(true);
    worker->Start();
    QString sysMsg;
    const int code = WaitForWorker(worker, kStallTimeoutMs, &sysMsg);
    if (code == 0) {
        v.FileName = target;
        v.Temporary = true;
        v.Result = TViewResult::Ready;
        return v;
    }
    // A failed worker may have left part of the file behind, which must not be shown as a copy.
    QFile::remove(target);
    if (info.Encrypted && (code & 0xFF) == kBadPassword) {
        APassword.clear();
        v.Result = TViewResult::BadPassword;
        v.Error = badPasswordText(info.FSource);
        return v;
    }
    return copyFailed(v, GetFileErrorMessage(code & 0xFFF, QString(), sysMsg) + QStringLiteral(":\r\n") + info.FSource);
}

QStringList ViewerArguments(const QString &AFileName)
{
    return {AFileName};
}

// Just the options are split. Both file names are list elements of their own, so a path with
// spaces stays one argument.
QStringList CompareArguments(const QString &AOrigName, const QString &AFileName, const QString &AOptions)
{
    return QStringList{AOrigName, AFileName} + QProcess::splitCommand(AOptions);
}

QString SuggestedCompareOptions(const QString &AProgram)
{
    return AProgram.contains(QLatin1String("winmerge"), Qt::CaseInsensitive) ? QStringLiteral("/e /x /s /u /wl /wr")
                                                                             : QString();
}

} // namespace kv
