#pragma once
// Alternate data streams stand in as extended attributes in the "user." namespace: the stream
// "name" of a file is the attribute "user.name". Attributes under "user.kelvane." are the suite's
// own bookkeeping (the archive bit) and are never reported as streams.
#include <QByteArray>
#include <QList>
#include <QString>

namespace kv::sys {

struct XattrStream {
    QString name;   // without the "user." prefix
    qint64 size = 0;
};

// Lists the named streams of path (following a symbolic link). A file system without extended
// attributes has no named streams: that is success with an empty list.
// Returns 0 or a Windows error code (2 file missing, 5 access denied, ...).
[[nodiscard]] int listXattrStreams(const QString &path, QList<XattrStream> &streams);

// Reads or writes one named stream (0 or a Windows error code; 50 when the file system has no
// user attributes).
[[nodiscard]] int readXattrStream(const QString &path, const QString &name, QByteArray &data);
[[nodiscard]] int writeXattrStream(const QString &path, const QString &name, const QByteArray &data);

// Copies every named stream of the open file fromFd onto the open file toFd (the suite's own
// attributes stay behind). 0 when the source has none or its file system keeps none; else the
// Windows code of the first failure (50 when toFd's file system keeps no user attributes).
[[nodiscard]] int copyXattrStreams(int fromFd, int toFd);

} // namespace kv::sys
