// Fuzzes the zip reader: any bytes, taken as an archive, must end in the directory's or the
// extraction's error codes, never in a fault, a hang or a huge allocation. Each input is read
// twice (without and with a password, which also decrypts encrypted names), and its first entries
// are extracted to a stream, to a file and compared with a file, so the local headers, the
// inflater, the AES stream and the size and CRC checks all see hostile data.
#include "copyengine/ZipFormat.h"
#include "copyengine/ZipRead.h"

#include <QBuffer>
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

void exercise(const QString &zipName, const QByteArray &password)
{
    std::unique_ptr<kv::TZipRead> zip;
    try {
        zip = std::make_unique<kv::TZipRead>(zipName, password, 0, 65536);
    } catch (const kv::EZipError &) {
        return;
    }
    try {
        zip->ReadDirectory();
    } catch (const kv::EZipError &e) {
        check((e.ZipError() & 0x4000) != 0);
    }
    const int count = std::min<int>(int(zip->Directory().size()), 4);
    for (int i = 0; i < count; ++i) {
        check(!zip->Filename(i).startsWith(QLatin1Char('/')));
        try {
            QBuffer buffer;
            buffer.open(QIODevice::ReadWrite);
            if (zip->ExtractToStream(i, &buffer))
                check(buffer.pos() == 0);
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
