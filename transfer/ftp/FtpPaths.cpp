/*
 * Joins, splits and compares server paths as plain text and stops a tree walk from looping. The
 * path functions keep no state, ask no server and leave "." and ".." unresolved; the walk guard
 * alone remembers something, the paths it let in.
 */
#include "transfer/ftp/FtpPaths.h"

#include "foundation/text/ExtSysUtils.h"
#include "transfer/ftp/FtpConsts.h"

namespace kv {

QString IncludeTrailingSlash(const QString &S)
{
    if (S.isEmpty() || S.endsWith(u'/'))
        return S;
    return S + u'/';
}

QString IncludeLeadingSlash(const QString &S)
{
    return S.startsWith(u'/') ? S : u'/' + S;
}

QString ExcludeTrailingSlash(const QString &S)
{
    return S.endsWith(u'/') ? S.left(S.size() - 1) : S;
}

QString ExtractAfterLastDelimiter(const QString &Delimiters, const QString &S)
{
    for (qsizetype i = S.size() - 1; i >= 0; --i) {
        if (Delimiters.contains(S.at(i)))
            return S.mid(i + 1);
    }
    return S;
}

QString ExtractFtpDir(const QString &S)
{
    // The later separator of either kind wins: "/a\b/c" is cut at index 4 and gives "/a\b".
    const qsizetype pos = std::max(S.lastIndexOf(u'/'), S.lastIndexOf(u'\\'));
    return pos > 0 ? S.left(pos) : QString();
}

QString AddFtpPath(const QString &Dir, const QString &Name)
{
    return Dir.isEmpty() ? Name : Dir + u'/' + Name;
}

QString ExtractRelativeFtpPath(const QString &Base, const QString &Path)
{
    const QString base = BackslashToSlash(Base);
    const QString path = BackslashToSlash(Path);
    if (!path.startsWith(base, Qt::CaseInsensitive))
        return {};
    // Base "/www" and Path "/www/img" give "/img": the slash after Base stays.
    return path.mid(base.size());
}

QString TFtpWalkGuard::Enter(const QString &Path, int Depth)
{
    if (Depth > FtpWalkDepthLimit)
        return SafeFormat(rsFtpWalkTooDeep, FtpWalkDepthLimit, Path);
    if (m_entered.contains(Path))
        return SafeFormat(rsFtpWalkTwice, Path);
    // A refused folder is not recorded. Depth 128 still passes, 129 does not.
    m_entered.insert(Path);
    return {};
}

} // namespace kv
