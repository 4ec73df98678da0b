#pragma once
// Whole reads and writes on a QIODevice: one call of QIODevice::read or write may move fewer
// bytes than asked (pipes, sockets, stream filters), so every loop over a device goes through
// these.
#include <QtGlobal>

class QIODevice;

namespace kv {

// Reads until Count bytes are in Buffer or the device ends. Returns the count read (less than
// Count only at the end of the data), or -1 when a read failed: an unreadable source is no short
// one, and the caller must not take it for one.
[[nodiscard]] qint64 readFully(QIODevice *device, void *buffer, qint64 count);
// Writes all Count bytes; false when a write failed or moved nothing.
[[nodiscard]] bool writeFully(QIODevice *device, const void *buffer, qint64 count);

} // namespace kv
