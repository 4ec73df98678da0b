/*
 * Stores one TDateTime as its raw eight bytes, lowest byte first, and turns those bytes back into
 * a value. Writer and reader build the path with the same helper, so both address the same file in
 * the given folder.
 */
#include "backup/task/TimeStampFile.h"

#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace kv {

static QString timeStampPath(const QString &Dir)
{
    return AddPathDelimiter(Dir) + QLatin1String(TimeStampFileName);
}

int WriteTimeStampFile(const QString &Dir, TDateTime Time, FileIo &io)
{
    // The new file replaces the old one by rename, so a failed write keeps the old time stamp.
    const QString name = timeStampPath(Dir);
    quint64 bits = 0;
    static_assert(sizeof bits == sizeof Time);
    // Copies the bit pattern; a numeric conversion to an integer would drop the time of day.
    std::memcpy(&bits, &Time, sizeof bits);
    const quint64 le = qToLittleEndian(bits);
    ReplacingFile file(name, io, ReplacingFile::Flush::WhenReplacing);
    int err = file.open();
    if (!err)
        err = file.write(&le, sizeof le);
    if (!err)
        err = file.setTimes(ZeroFileTime(), LocalDateTimeToFileTime(Time));
    // The file times are set before the commit, so the file already has them when it takes its
    // final name.
    if (!err)
        return file.commit();
    file.discard();
    return err;
}

TDateTime ReadTimeStampFile(const QString &Dir)
{
    QFile file(timeStampPath(Dir));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray data = file.read(8);
    if (data.size() != 8)
        return 0;
    const quint64 bits = qFromLittleEndian<quint64>(data.constData());
    TDateTime Time = 0;
    std::memcpy(&Time, &bits, sizeof Time);
    return Time;
}

} // namespace kv
