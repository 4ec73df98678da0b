#pragma once
// Small routines for "/"-separated server paths. Server paths are never local paths: they keep
// "/" whatever the local delimiter is, and a backslash that reaches them from a Windows-style
// setting is turned into "/" where a routine says so.
#include <QSet>
#include <QString>

namespace kv {

// S unchanged when empty or ending in "/", else S + "/".
[[nodiscard]] QString IncludeTrailingSlash(const QString &S);
// S unchanged when it begins with "/", else "/" + S ("" gives "/").
[[nodiscard]] QString IncludeLeadingSlash(const QString &S);
// S without one trailing "/".
[[nodiscard]] QString ExcludeTrailingSlash(const QString &S);
// The part of S after the last character that is one of Delimiters (all of S when none).
[[nodiscard]] QString ExtractAfterLastDelimiter(const QString &Delimiters, const QString &S);
// The part of S before its last "/" or backslash; empty when there is none or when it is the
// first character.
[[nodiscard]] QString ExtractFtpDir(const QString &S);
// Name when Dir is empty, else Dir + "/" + Name.
[[nodiscard]] QString AddFtpPath(const QString &Dir, const QString &Name);
// Both with backslashes turned into "/"; Path without its first length-of-Base characters when
// it begins with Base (ignoring case), else empty.
[[nodiscard]] QString ExtractRelativeFtpPath(const QString &Base, const QString &Path);

// How many folder levels below its first one a walk of a server's tree goes at most.
constexpr int FtpWalkDepthLimit = 128;

// The folders one walk of a server's tree entered: none deeper than FtpWalkDepthLimit and none
// twice (by its full server path), so that no listing can make the walk go on for ever.
class TFtpWalkGuard
{
public:
    // Empty when the walk may go on in Path, Depth levels below its first folder (which is 0),
    // and Path counts as entered; otherwise the warning why the walk does not go there.
    [[nodiscard]] QString Enter(const QString &Path, int Depth);

private:
    QSet<QString> m_entered;
};

} // namespace kv
