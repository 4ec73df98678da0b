/*
 * Loops over QIODevice's partial transfers, asking each time for the rest behind the bytes already
 * moved.
 */
#include "foundation/files/DeviceIo.h"

#include <QIODevice>

namespace kv {

qint64 readFully(QIODevice *device, void *buffer, qint64 count)
{
    char *p = static_cast<char *>(buffer);
    qint64 done = 0;
    while (done < count) {
        const qint64 n = device->read(p + done, count - done);
        if (n < 0)
            return -1;
        // The end of the data: with 10 bytes asked for and 6 delivered, the result is 6.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

bool writeFully(QIODevice *device, const void *buffer, qint64 count)
{
    const char *p = static_cast<const char *>(buffer);
    qint64 done = 0;
    while (done < count) {
        const qint64 n = device->write(p + done, count - done);
        // Zero is a failure here, since repeating a write that moves nothing could go on forever.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace kv
