/*
 * Treats paths as plain text, cut at delimiter positions. networkPrefixLength decides how much of
 * a path is its network share, and the split, parent, root and expansion functions build on it, so
 * a share is handled as one unbreakable root. Wildcard matching runs in two stages: parseMask
 * turns a mask into tokens, then matchTokens walks them over the text. Functions returning a view
 * point into the caller's text, which must outlive the view. Nothing is kept between calls.
 */
#include "foundation/paths/PathUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace kv {

namespace {

constexpr qsizetype MaxPathChars = 4096; // PATH_MAX, counting the terminating NUL

bool endsWithDelimiter(const QString &s)
{
    return s.endsWith(PathDelimiter);
}

// Path without its trailing "/" characters, as a view; the root "/" stays.
QStringView trimmedView(QStringView path)
{
    // The size test keeps the last remaining character, so "/" stays and "///" shrinks to "/"
    // instead of becoming empty.
    while (path.size() > 1 && path.endsWith(PathDelimiter))
        path.chop(1);
    return path;
}

// Length of the network drive part ("//server/share" or "smb://server/share"), 0 for any
// other path. A share-less "//server/" counts as "//server".
qsizetype networkPrefixLength(QStringView path)
{
    qsizetype start = 0;
    if (path.startsWith(QLatin1String("smb://"), Qt::CaseInsensitive))
        start = 6;
    else if (path.startsWith(QLatin1String("//")))
        start = 2;
    else
        return 0;
    const qsizetype serverEnd = path.indexOf(PathDelimiter, start);
    if (serverEnd < 0)
        return path.size();
    if (serverEnd + 1 == path.size())
        return serverEnd;
    const qsizetype shareEnd = path.indexOf(PathDelimiter, serverEnd + 1);
    return shareEnd < 0 ? path.size() : shareEnd;
}

bool isNetworkPath(const QString &path)
{
    return networkPrefixLength(path) > 0;
}

// Position of the dot in front of the extension, -1 when there is none.
qsizetype extensionDot(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0)
        return -1;
    // A "/" behind the last dot means that the dot belongs to a folder: "a.d/file" gives -1. A
    // leading dot counts like any other, so ".bashrc" has the extension "bashrc".
    return fileName.indexOf(PathDelimiter, dot + 1) < 0 ? dot : -1;
}

QString withoutLeadingDot(const QString &ext)
{
    return ext.startsWith(u'.') ? ext.mid(1) : ext;
}

// Text behind the last "n" characters of s, never starting in the middle of a surrogate pair
// (so the result may be one character shorter).
QString tailChars(const QString &s, qsizetype n)
{
    // QString::right returns the whole string for a negative count, so such counts must be caught
    // first.
    if (n <= 0)
        return {};
    QString tail = s.right(n);
    if (!tail.isEmpty() && tail.at(0).isLowSurrogate())
        tail.remove(0, 1);
    return tail;
}

bool isInvalidFileNameChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x20)
        return true;
    switch (u) {
    case u'"':
    case u'*':
    case u'/':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'\\':
    case u'|':
        return true;
    default:
        return false;
    }
}

// ---- Wildcard masks ----

struct MaskSetItem {
    // Both ends are inclusive. A single character is stored with low equal to high, which
    // setContains compares by case folding instead of by range.
    uint low;
    uint high;
};

// ch has a meaning for Literal only, negated and items for Set only. AnyRun stands for zero or
// more characters; the other kinds take exactly one.
struct MaskToken {
    enum Kind { Literal, AnyChar, AnyRun, Set };
    explicit MaskToken(Kind k) : kind(k) {}
    Kind kind;
    uint ch = 0;
    bool negated = false;
    std::vector<MaskSetItem> items;
};

uint foldCase(uint c)
{
    return QChar::toCaseFolded(c);
}

bool inRange(uint c, const MaskSetItem &item)
{
    return c >= item.low && c <= item.high;
}

bool setContains(const MaskToken &token, uint c)
{
    const uint variants[] = {c, QChar::toLower(c), QChar::toUpper(c), foldCase(c)};
    for (const MaskSetItem &item : token.items) {
        if (item.low == item.high) {
            if (foldCase(item.low) == foldCase(c))
                return true;
            continue;
        }
        // A range is tried with each case form of the character, so "[a-f]" accepts "C" through
        // its lower form and "[A-F]" accepts "c" through its upper form.
        for (uint v : variants) {
            if (inRange(v, item))
                return true;
        }
    }
    return false;
}

bool tokenMatches(const MaskToken &token, uint c)
{
    switch (token.kind) {
    case MaskToken::Literal:
        return foldCase(token.ch) == foldCase(c);
    case MaskToken::AnyChar:
        return true;
    case MaskToken::Set:
        // Negation is applied to the result for the whole set. With no items, "[]" therefore
        // matches no character and "[!]" matches any one.
        return setContains(token, c) != token.negated;
    // matchTokens handles a run itself before it asks about a single character, so it does not
    // come here with this kind.
    case MaskToken::AnyRun:
        break;
    }
    return false;
}

// Parses the whole mask up front, so a malformed mask raises whatever text it is tested on.
std::vector<MaskToken> parseMask(const QList<uint> &mask)
{
    std::vector<MaskToken> tokens;
    const qsizetype n = mask.size();
    for (qsizetype i = 0; i < n; ++i) {
        const uint c = mask.at(i);
        if (c == u'*') {
            // Neighbouring "*" collapse into one token: "a**b" gives three tokens and matches the
            // same texts as "a*b".
            if (tokens.empty() || tokens.back().kind != MaskToken::AnyRun)
                tokens.emplace_back(MaskToken::AnyRun);
            continue;
        }
        if (c == u'?') {
            tokens.emplace_back(MaskToken::AnyChar);
            continue;
        }
        if (c != u'[') {
            MaskToken literal(MaskToken::Literal);
            literal.ch = c;
            tokens.push_back(std::move(literal));
            continue;
        }
        MaskToken set(MaskToken::Set);
        qsizetype j = i + 1;
        // "!" negates only directly behind "["; further on, as in "[a!]", it is an ordinary
        // member.
        if (j < n && mask.at(j) == u'!') {
            set.negated = true;
            ++j;
        }
        bool closed = false;
        while (j < n) {
            const uint first = mask.at(j);
            if (first == u']') {
                closed = true;
                break;
            }
            // "-" makes a range only with a character on both sides: "[a-]" holds "a" and "-".
            // Reversed ends are swapped, so "[z-a]" equals "[a-z]".
            if (j + 2 < n && mask.at(j + 1) == u'-' && mask.at(j + 2) != u']') {
                const uint last = mask.at(j + 2);
                set.items.push_back({std::min(first, last), std::max(first, last)});
                j += 3;
                continue;
            }
            set.items.push_back({first, first});
            ++j;
        }
        if (!closed)
            throw EFilterError(QStringLiteral("Illegal mask!"));
        tokens.push_back(std::move(set));
        // j stands on the closing "]", and the loop's ++i then steps past it.
        i = j;
    }
    return tokens;
}

// Whole-text match with backtracking to the last "*" only: every other token takes exactly one
// character, so this never needs more than O(mask × text) steps.
bool matchTokens(const std::vector<MaskToken> &tokens, const QList<uint> &text)
{
    const size_t tokenCount = tokens.size();
    const qsizetype textSize = text.size();
    size_t t = 0;
    qsizetype s = 0;
    // SIZE_MAX means that no "*" has been passed yet, in which case a mismatch is final.
    size_t starToken = SIZE_MAX;
    qsizetype starText = 0;
    while (s < textSize) {
        if (t < tokenCount && tokens[t].kind == MaskToken::AnyRun) {
            // A "*" takes nothing at first; its token and text position are remembered so that it
            // can be widened later.
            starToken = t++;
            starText = s;
            continue;
        }
        if (t < tokenCount && tokenMatches(tokens[t], text.at(s))) {
            ++t;
            ++s;
            continue;
        }
        if (starToken == SIZE_MAX)
            return false;
        // The last "*" swallows one more character and matching resumes behind it. For "*ab" on
        // "aab", the try from 0 fails at index 1, starText becomes 1, and the try from there
        // succeeds. Text left over after the last token ends up here too.
        t = starToken + 1;
        s = ++starText;
    }
    // The text is used up, so only a "*" may remain: "a*" matches "a", "a?" does not.
    while (t < tokenCount && tokens[t].kind == MaskToken::AnyRun)
        ++t;
    return t == tokenCount;
}

// One component of a path: [start, end) in the path text. The first component is the drive
// part of a network path, the root (empty, at 0) of a local absolute path, or the first name of
// a relative one.
struct Component {
    qsizetype start;
    qsizetype end;
};

std::vector<Component> splitComponents(const QString &path)
{
    std::vector<Component> parts;
    if (path.isEmpty())
        return parts;
    // "/a/b" splits into [0,0), [1,2) and [3,4). A trailing "/" adds no component, but a doubled
    // one inside the path yields an empty component.
    qsizetype pos = networkPrefixLength(path);
    if (pos > 0) {
        parts.push_back({0, pos});
    } else if (path.startsWith(PathDelimiter)) {
        // pos stays 0, on the leading "/", where the loop below expects a delimiter. The empty
        // root component lets "/a" and "/b" share "/" in GetCommonDir, while "a" and "/a" share
        // nothing.
        parts.push_back({0, 0});
    } else {
        pos = path.indexOf(PathDelimiter);
        if (pos < 0)
            pos = path.size();
        parts.push_back({0, pos});
    }
    while (pos < path.size()) {
        const qsizetype start = pos + 1; // path[pos] is a delimiter
        if (start >= path.size())
            break;                       // trailing delimiter
        qsizetype end = path.indexOf(PathDelimiter, start);
        if (end < 0)
            end = path.size();
        parts.push_back({start, end});
        pos = end;
    }
    return parts;
}

QStringView componentText(const QString &path, const Component &c)
{
    return QStringView(path).mid(c.start, c.end - c.start);
}

bool dirExists(const QString &path)
{
    // A symbolic link that leads to a folder counts as a folder too.
    return QFileInfo(path).isDir();
}

} // namespace

// The UTF-8 bytes are kept as a member because what() returns a bare pointer, which must stay
// valid as long as the exception does.
EFilterError::EFilterError(const QString &message)
    : m_message(message),
      m_what(message.toUtf8())
{
}

QString AddPathDelimiter(const QString &dir)
{
    if (dir.isEmpty() || endsWithDelimiter(dir))
        return dir;
    return dir + PathDelimiter;
}

QString JoinPath(const QString &dir, const QString &name)
{
    if (name.isEmpty())
        return dir;
    if (dir.isEmpty())
        return name;
    // One allocation: this builds a path for every file of a walk.
    const bool delimited = endsWithDelimiter(dir);
    // The buffer starts uninitialized, so its size must equal exactly what the copies below write:
    // dir, the delimiter if it is missing, and name.
    QString path(dir.size() + name.size() + (delimited ? 0 : 1), Qt::Uninitialized);
    QChar *out = std::copy(dir.cbegin(), dir.cend(), path.data());
    if (!delimited)
        *out++ = PathDelimiter;
    std::copy(name.cbegin(), name.cend(), out);
    return path;
}

QString BuildFileName(const QString &dir, const QString &name, const QString &defaultExt)
{
    const QString ext = withoutLeadingDot(defaultExt);
    QString result = name;
    if (!result.contains(u'.') && !ext.isEmpty())
        result += u'.' + ext;
    if (dir.isEmpty() || IsAbsolutePath(result))
        return result;
    return AddPathDelimiter(dir) + result;
}

QString MakeFileName(const QString &dir, const QString &name, const QString &defaultExt)
{
    return BuildFileName(dir, name, defaultExt);
}

QString GetExt(const QString &fileName)
{
    return GetExtView(fileName).toString();
}

// The view refers to fileName's own characters, so a temporary string must not be passed if the
// view is used after the statement.
QStringView GetExtView(const QString &fileName)
{
    const qsizetype dot = extensionDot(fileName);
    return dot < 0 ? QStringView() : QStringView(fileName).mid(dot + 1);
}

QString RemoveExt(const QString &fileName)
{
    const qsizetype dot = extensionDot(fileName);
    return dot < 0 ? fileName : fileName.left(dot);
}

QString ChangeExt(const QString &fileName, const QString &ext)
{
    if (fileName.isEmpty())
        return {};
    const QString bare = withoutLeadingDot(ext);
    // An ext of just "." is empty once its dot is gone, so it removes the extension as an empty
    // ext does.
    if (bare.isEmpty())
        return RemoveExt(fileName);
    return RemoveExt(fileName) + u'.' + bare;
}

QString AddExt(const QString &fileName, const QString &ext, int mode)
{
    if (fileName.isEmpty() || ext.isEmpty())
        return fileName;
    if (mode == 1)
        return ChangeExt(fileName, ext);
    // The dot is tested separately because GetExt is empty both for "a" and for "a."; with ext "."
    // the first still becomes "a." and the second stays as it is.
    if (mode == 0 && extensionDot(fileName) >= 0
        && GetExt(fileName).compare(withoutLeadingDot(ext), Qt::CaseInsensitive) == 0)
        return fileName;
    QString result = fileName;
    if (result.endsWith(u'.'))
        result.chop(1);
    if (!ext.startsWith(u'.'))
        result += u'.';
    return result + ext;
}

QString InsertNameSuffixExt(const QString &fileName, const QString &suffix, const QString &ext)
{
    QString result = RemoveExt(fileName) + suffix;
    if (!ext.isEmpty() && !ext.startsWith(u'.'))
        result += u'.';
    return result + ext;
}

QString InsertNameSuffix(const QString &fileName, const QString &suffix)
{
    return InsertNameSuffixExt(fileName, suffix, GetExt(fileName));
}

QString withoutTrailingDelimiters(const QString &path)
{
    const QStringView trimmed = trimmedView(path);
    // The trimmed view is a leading part of path, so equal sizes mean equal texts, and the
    // original string is returned without a new allocation.
    return trimmed.size() == path.size() ? path : trimmed.toString();
}

QString GetParentDir(const QString &path)
{
    const QStringView parent = ParentDirView(path);
    return parent.size() == path.size() ? path : parent.toString();
}

QStringView ParentDirView(QStringView path)
{
    if (path == QStringView(u"/"))
        return path;
    const QStringView trimmed = trimmedView(path);
    // Measured on the trimmed text, so "//srv/sh/" is recognised as the share itself and gives
    // "//srv/sh".
    const qsizetype driveLength = networkPrefixLength(trimmed);
    if (driveLength > 0 && trimmed.size() <= driveLength)
        return trimmed;
    const qsizetype last = trimmed.lastIndexOf(PathDelimiter);
    if (last < 0)
        return trimmed;
    // In "//srv/sh/a" the last "/" is at 8, the drive length, so the share is returned; in
    // "//srv/sh/a/b" it is at 10 and the plain cut below gives "//srv/sh/a".
    if (driveLength > 0 && last <= driveLength)
        return trimmed.left(driveLength);
    // The root: the path starts with it.
    if (last == 0)
        return trimmed.left(1);
    return trimmed.left(last);
}

bool IsJoinedPath(QStringView Path, QStringView Dir, QStringView Name)
{
    if (Name.isEmpty())
        return Path == Dir;
    if (Dir.isEmpty())
        return Path == Name;
    const bool delimited = Dir.endsWith(PathDelimiter);
    const qsizetype nameAt = Dir.size() + (delimited ? 0 : 1);
    // The size is compared first, which keeps the index Dir.size() inside Path. For Dir "/a" and
    // Name "b", nameAt is 3 and Path must have 4 characters.
    return Path.size() == nameAt + Name.size() && Path.startsWith(Dir) && (delimited || Path[Dir.size()] == PathDelimiter)
           && Path.mid(nameAt) == Name;
}

QString GetLastDirName(const QString &path)
{
    return LastNameView(path).toString();
}

QStringView LastNameView(QStringView path)
{
    const QStringView trimmed = trimmedView(path);
    // Without a delimiter lastIndexOf gives -1, so the view starts at 0 and covers the whole name.
    return trimmed.mid(trimmed.lastIndexOf(PathDelimiter) + 1);
}

QString ChangeDriveLetter(const QString &path, const QString &drive)
{
    if (path.isEmpty() || drive.isEmpty() || !IsAbsolutePath(path))
        return path;
    return JoinPath(drive, RemoveDrive(path));
}

QString RemoveDrive(const QString &path)
{
    const qsizetype driveLength = networkPrefixLength(path);
    // The extra 1 skips the "/" behind the share. For a bare share the start lies past the end,
    // and mid gives an empty text.
    if (driveLength > 0)
        return path.mid(driveLength + 1);
    if (path.startsWith(PathDelimiter))
        return path.mid(1);
    return path;
}

QString ExtractDrivePart(const QString &path)
{
    return path.left(networkPrefixLength(path));
}

QString ShortenPath(const QString &path, int maxLen)
{
    if (maxLen <= 0)
        return {};
    if (path.size() <= maxLen)
        return path;
    if (maxLen <= 3)
        return QString(maxLen, u'.');
    const QString dots = QStringLiteral("...");
    const QString fallback = dots + tailChars(path, maxLen - 3);
    if (path.size() < 2)
        return fallback;
    // Starting at size - 2 leaves out a trailing "/", which stays part of the last component.
    const qsizetype last = path.lastIndexOf(PathDelimiter, path.size() - 2);
    if (last <= 0)
        return fallback;
    qsizetype cut = path.lastIndexOf(PathDelimiter, last - 1);
    while (cut >= 0) {
        // The text between cut and last gives way to three dots. "/home/user/docs/a.txt" has 21
        // characters and last is 15: with maxLen 18, cut 10 gives 21 - 4 + 3 = 20, too long, and
        // cut 5 gives 21 - 9 + 3 = 15, hence "/home/.../a.txt".
        const qsizetype length = path.size() - (last - 1 - cut) + 3;
        if (length <= maxLen)
            return path.left(cut + 1) + dots + path.mid(last);
        // A further search would start at -1, which Qt takes as the last character, and the loop
        // would begin again from the end.
        if (cut == 0)
            break;
        cut = path.lastIndexOf(PathDelimiter, cut - 1);
    }
    return fallback;
}

bool IsSamePath(QStringView path1, QStringView path2)
{
    // AddPathDelimiter(path1) == AddPathDelimiter(path2), without building either.
    if (path1.isEmpty() || path2.isEmpty())
        return path1.isEmpty() && path2.isEmpty();
    // "/" becomes empty when chopped, which is why empty paths are settled above. Only one
    // delimiter is dropped, so "/a/" equals "/a" but "/a//" does not.
    QStringView a = path1, b = path2;
    if (a.endsWith(PathDelimiter))
        a.chop(1);
    if (b.endsWith(PathDelimiter))
        b.chop(1);
    return a == b;
}

bool IsSameDir(const QString &dir1, const QString &dir2)
{
    return !dir1.isEmpty() && IsSamePath(dir1, dir2);
}

bool IsInDir(const QString &dir, const QString &path)
{
    if (dir.isEmpty())
        return false;
    // The delimiter on dir keeps "/ab" from counting as below "/a"; the one on path lets the
    // folder itself count.
    return AddPathDelimiter(path).startsWith(AddPathDelimiter(dir));
}

bool IsRootDir(const QString &path)
{
    // One trailing "/" only: "/" itself is a root (its drive part is empty), "//" is none.
    return ExtractDrivePart(path) == (endsWithDelimiter(path) ? path.chopped(1) : path);
}

bool IsAbsolutePath(const QString &path)
{
    return path.startsWith(PathDelimiter) || path.startsWith(QLatin1String("smb://"), Qt::CaseInsensitive);
}

bool IsValidFileName(const QString &name)
{
    for (QChar c : name) {
        if (isInvalidFileNameChar(c))
            return false;
    }
    return true;
}

QString ReplaceInvalidChars(const QString &name, QChar ch)
{
    QString result = name;
    for (QChar &c : result) {
        if (isInvalidFileNameChar(c))
            c = ch;
    }
    return result;
}

bool IsNormalDirName(const QString &name)
{
    return name != QStringView(u".") && name != QStringView(u"..");
}

bool FileMatchesMask(const QString &mask, const QString &fileName)
{
    if (mask.isEmpty())
        return false;
    // UCS-4 gives one element per code point, so "?" takes a character outside the 16-bit range as
    // one, though QString stores it as two units.
    const std::vector<MaskToken> tokens = parseMask(mask.toUcs4());
    return matchTokens(tokens, fileName.toUcs4());
}

bool TNameMask::Matches(const QString &fileName) const
{
    // A negative middle means that Before and After would overlap: "ab" and "bc" both fit "abc",
    // but 3 - 2 - 2 is -1, so it does not match. An empty Mask matches nothing, even when the
    // middle is empty.
    const qsizetype middle = fileName.size() - Before.size() - After.size();
    return middle >= 0 && fileName.startsWith(Before) && fileName.endsWith(After)
           && FileMatchesMask(Mask, fileName.mid(Before.size(), middle));
}

QString GetRelativePath(const QString &baseDir, const QString &path)
{
    // This comes first because IsInDir also accepts the folder itself. Below it, base "/a" and
    // path "/a/b/c" cut at 3 and give "b/c".
    if (IsSamePath(baseDir, path))
        return {};
    if (!IsInDir(baseDir, path))
        return path;
    return path.mid(AddPathDelimiter(baseDir).size());
}

QString MakeAbsolutePath(const QString &baseDir, const QString &path)
{
    if (IsAbsolutePath(path))
        return path;
    return AddPathDelimiter(baseDir) + path;
}

QString MakeAbsoluteName(const QString &name)
{
    return IsAbsolutePath(name) ? name : ExpandRelativePath(QDir::currentPath(), name);
}

QString ExpandRelativePath(const QString &baseDir, const QString &path)
{
    if (IsAbsolutePath(path))
        return path;
    // An empty base means the root here, whereas MakeAbsolutePath leaves the path relative in that
    // case.
    const QString full = (baseDir.isEmpty() ? QString(PathDelimiter) : AddPathDelimiter(baseDir)) + path;

    const QString drive = ExtractDrivePart(full);
    const bool rooted = !drive.isEmpty() || full.startsWith(PathDelimiter);
    QStringList segments;
    const QStringList parts = full.mid(drive.size()).split(PathDelimiter, Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QStringView(u"."))
            continue;
        // Each ".." removes the segment before it: "/a/b" with "../c" gives "/a/c". At a root with
        // nothing left to remove it is ignored, so "/a" with "../../x" gives "/x".
        if (part == QStringView(u"..")) {
            if (!segments.isEmpty())
                segments.removeLast();
            else if (!rooted)
                return path; // a relative base gives no folder to climb to
            continue;
        }
        segments.append(part);
    }

    QString result = drive;
    // A local root needs its "/" even without segments, but a share reduced to its root stays
    // "//srv/sh" without one.
    if (rooted && (drive.isEmpty() || !segments.isEmpty()))
        result += PathDelimiter;
    result += segments.join(PathDelimiter);
    if (!segments.isEmpty() && endsWithDelimiter(full))
        result += PathDelimiter;
    // The limit includes the NUL, so 4095 characters still pass. The result is empty when a
    // relative base is cancelled completely, as for "a" with "..", and path is then returned.
    if (result.isEmpty() || result.size() >= MaxPathChars)
        return path;
    return result;
}

QString GetCommonDir(const QString &path1, const QString &path2)
{
    const std::vector<Component> parts1 = splitComponents(path1);
    const std::vector<Component> parts2 = splitComponents(path2);
    size_t shared = 0;
    while (shared < parts1.size() && shared < parts2.size()
           && componentText(path1, parts1[shared]) == componentText(path2, parts2[shared]))
        ++shared;
    if (shared == 0)
        return {};
    if (shared == parts1.size())
        return path1;
    // Whole components are compared, so "/a/b/c" and "/a/bx" share only the root and "a"; the cut
    // at 2 plus the delimiter gives "/a/".
    return path1.left(parts1[shared - 1].end) + PathDelimiter;
}

QString GetExistingDir(const QString &path, const QString &defaultDir)
{
    if (path.isEmpty() || !IsAbsolutePath(path))
        return defaultDir;
    if (dirExists(path))
        return path;
    if (isNetworkPath(path))
        return defaultDir;
    QString current = path;
    while (!current.isEmpty() && !dirExists(current)) {
        const QString parent = GetParentDir(current);
        // GetParentDir returns the root unchanged, so an equal parent means that the top is
        // reached; clearing current ends the loop, which would otherwise test the same folder
        // forever.
        current = parent == current ? QString() : parent;
    }
    return current.isEmpty() ? defaultDir : current;
}

} // namespace kv
