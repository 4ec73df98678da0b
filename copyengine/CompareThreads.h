#pragma once
// The backup run's general worker (TWinCopyThread), whose options choose the data path of one
// file, and the verify run's worker (TCompareThread), which compares a stored copy of any kind
// with the file it was made from.
//
// Linux mapping: the shell copy (scmCopy) is the file layer's plain copy through a temporary
// file; there is no shell progress window, so scmQuiet changes nothing.
#include "copyengine/ZipCopy.h"
#include "foundation/files/OpenFolder.h"

#include <QFlags>

namespace kv {

// The options of TWinCopyThread; as a bit set, coCompress is bit 0 and coResetArchive bit 12.
enum TCopyOption : quint16 {
    coCompress = 1 << 0,
    coZipCompress = 1 << 1,
    coVerify = 1 << 2,
    coOverwrite = 1 << 3,
    coStorage = 1 << 4,
    coAltStreams = 1 << 5,
    coPermissions = 1 << 6,
    coAttributes = 1 << 7,
    coTimeStamp = 1 << 8,
    coCreationTime = 1 << 9,
    coCheckTime = 1 << 10,
    coNoCache = 1 << 11,
    coResetArchive = 1 << 12,
};
Q_DECLARE_FLAGS(TCopyOptions, TCopyOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TCopyOptions)

// Copies one file: through the shell copy (ShellCopy has scmCopy), as a one-entry zip copy
// (coZipCompress; AES with an encryption object, deflated with coCompress), as ".gz"/".gze"
// (coCompress), as ".enc" (an encryption object), or plainly; each followed by a verification
// pass with coVerify (which also makes the destination write-through). Every option not in the
// set is off, including those that TCopyThread turns on by default.
// ErrorType $4000 zip, $2000 compressed, $5000 encrypted, else $1000.
class TWinCopyThread : public TGZipThread
{
public:
    TWinCopyThread(const QString &ASourceName, const QString &ADestName, TEncryption *AEncryption,
                   TCopyOptions AOptions, bool ASuspend, int ABufSize, TThreadPriority APriority = tpNormal);

protected:
    void Execute() override;
    // Code, unless the verification that followed it failed (Verification); a passed one sets
    // Verified.
    int verified(int Code, int Verification);

    bool FZipCompress = false;
};

// Compares the stored copy AVerifyName with ARefName, the file it was made from, after
// unpacking it (one-entry zip, gzip, ".enc") in a temporary stream. ErrorType $4000 zip, $3000
// gzip, $6000 ".enc", else 0 (a plain comparison gives the bare code).
// Codes: 270 reference missing; 782 copy missing; 258 reference, 770 copy cannot be opened; 277
// sizes differ; 286 contents differ; 772 intermediate or copy unreadable; 257 temporary file;
// 4, 8 header unreadable, no gzip or zip file; 260 damaged packed data; 265 gzip trailer wrong;
// 267 decryption failed, or the copy's encryption does not match the encryption object given.
class TCompareThread : public TGUnZipThread
{
public:
    TCompareThread(const QString &AVerifyName, const QString &ARefName, TEncryption *AEncryption, bool ACompress,
                   bool AZipCompress, bool ASuspend, int ABufSize, TThreadPriority APriority = tpNormal);

protected:
    void Execute() override;

    [[nodiscard]] int CompareEncFile(QIODevice *Ref, QIODevice *Copy);
    [[nodiscard]] int CompareGzFile(QIODevice *Ref, QIODevice *Copy);
    [[nodiscard]] int CompareZipFile(QIODevice *Ref, QIODevice *Copy);

    // The kind of the copy; the base's FCompress stays false, so Ratio stays 1000.
    bool FCompressed = false;
    bool FZipCompress = false;
};

// Compares many plain copies with their references one after another, relative to the two open
// folders, each file with its own result (the codes of CompareFilesAt): the verify run hands
// small files over in batches, so that a pool thread compares many without a hand-off per
// file. Pause holds it between files; a cancel gives the files not compared yet 128.
class TCompareBatchThread : public WorkerThread
{
public:
    TCompareBatchThread(std::shared_ptr<const TOpenFolder> ARefDir, std::shared_ptr<const TOpenFolder> ACopyDir,
                        int ABufSize);

    // Before Start: one more file (names as the file system holds them).
    void Add(QByteArray ARefName, QByteArray ACopyName);
    [[nodiscard]] size_t size() const { return m_items.size(); }
    // Final once Done.
    [[nodiscard]] const TFileCompare &Result(size_t Index) const { return m_items[Index].Result; }

protected:
    void Execute() override;
    void HandleException(const QString &Message) override;

private:
    struct TItem {
        QByteArray RefName, CopyName;
        TFileCompare Result;
    };
    std::shared_ptr<const TOpenFolder> m_refDir, m_copyDir;
    std::vector<TItem> m_items;
    size_t m_next = 0;
};

} // namespace kv
