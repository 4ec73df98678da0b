/*
 * Splits a network path by cutting server and share out of the drive part that ExtractDrivePart
 * reports; whatever follows the drive part becomes the rest.
 */
#include "foundation/paths/NetworkPath.h"

#include "foundation/paths/PathUtils.h"

namespace kv {

NetworkPath NetworkPath::parse(const QString &path)
{
    NetworkPath p;
    const QString drive = ExtractDrivePart(path);
    if (drive.isEmpty())
        return p;
    const qsizetype start = drive.startsWith(u'/') ? 2 : 6;
    const qsizetype slash = drive.indexOf(PathDelimiter, start);
    if (slash < 0)
        return p;
    p.server = drive.mid(start, slash - start);
    p.share = drive.mid(slash + 1);
    QString rest = path.mid(drive.size());
    while (rest.startsWith(PathDelimiter))
        rest.remove(0, 1);
    p.rest = rest;
    return p;
}

} // namespace kv
