// Fuzzes the zip reader: any bytes, taken as an archive, must end in the directory's or the
// extraction's error codes, never in a fault, a hang or a huge allocation. Each input is read
// twice (without and with a password, which also decrypts encrypted names), and its first entries
// are extracted to a stream (never beyond the size the central directory gives), to a file and
// compared with a file, so the local headers, the inflater, the AES stream and the size and CRC
// checks all see hostile data.
#include "copyengine/ZipFormat.h"
#include "copyengine/ZipRead.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

QTemporaryDir *workDir()
{
    static QTemporaryDir dir;
    return &dir;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Takes what an extraction writes and aborts as soon as it passes the entry's central size: a
// hostile local header must never lift the bound.
class BoundedSink : public QIODevice
{
public:
    explicit BoundedSink(qint64 limit) : m_limit(limit) { open(QIODevice::ReadWrite); }

protected:
    qint64 readData(char *, qint64) override { return 0; }
    qint64 writeData(const char *, qint64 size) override
    {
        m_written += size;
        check(m_written <= m_limit);
        return size;
    }

private:
    qint64 m_limit;
    qint64 m_written = 0;
};

void exercise(const QString &zipName, const QByteArray &password)
{
    std::unique_ptr<kv::TZipRead> zip;
    try {
        zip = std::make_unique<kv::TZipRead>(zipName, password, 0, 65536);
    } catch (const kv::EZipError &) {
        return;
    }
    try {
        // A damaged directory sends the reader through the local headers.
        (void)zip->ReadDirectoryOrRecover();
    } catch (const kv::EZipError &e) {
        check((e.ZipError() & 0x4000) != 0);
    }
    const int count = std::min<int>(int(zip->Directory().size()), 4);
    for (int i = 0; i < count; ++i) {
        check(!zip->Filename(i).startsWith(QLatin1Char('/')));
        try {
            BoundedSink sink(zip->Directory()[size_t(i)].Header.USize);
            if (zip->ExtractToStream(i, &sink))
                check(sink.pos() == 0);
        } catch (const kv::EZipError &) {
        }
        // A new name each time: replacing an existing file syncs it to the disk first.
        const QString out = workDir()->path() + QStringLiteral("/out%1").arg(i);
        try {
            zip->ExtractToFile(i, out, false);
        } catch (const kv::EZipError &) {
        }
        try {
            zip->CompareToFile(i, zipName);
        } catch (const kv::EZipError &) {
        }
        QFile::remove(out);
    }
    // Only the input is left: no temporary file survives an extraction.
    const QStringList left = QDir(workDir()->path()).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : left)
        check(name == QLatin1String("in.zip"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString zipName = workDir()->path() + QStringLiteral("/in.zip");
    {
        QFile f(zipName);
        check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(f.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    exercise(zipName, QByteArray());
    exercise(zipName, QByteArray("PW"));
    return 0;
}
