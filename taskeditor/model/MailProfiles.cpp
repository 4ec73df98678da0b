/*
 * Loads the mail client's profile list from its ini files, settles which profile is the default,
 * and writes a moved profile folder back. ReadUserProfiles sets TbProf and runs readProfilesIni,
 * which records TbEnc and the section number of each entry it lists. AdjustUserProfiles uses all
 * three to rewrite the right section in the right encoding, so reading comes first. Names act as
 * the key of the list and are compared without regard to case. DefProfile holds the default by
 * name and may name a profile that is not listed, so lookups must cope with index -1.
 */
#include "taskeditor/model/MailProfiles.h"

#include "taskeditor/model/IniSectionEdit.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/text/GnuGetText.h"
#include "platform/WinErrors.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kv {

namespace {

const QString ProfilesIni = QStringLiteral("profiles.ini");
const QString InstallsIni = QStringLiteral("installs.ini");
const QString DefaultRelease = QStringLiteral("default-release");
const QByteArray Utf8Bom("\xEF\xBB\xBF");
// Sections "Profile0" to "Profile9" are looked up; a higher number is not read.
constexpr int MaxProfileSections = 10;

QString profileSection(int n)
{
    return QStringLiteral("Profile%1").arg(n);
}

// The installation id: the name of the first section beginning with "install", from its 8th
// character on.
QString installationId(const TMemIniFile &ini)
{
    for (const QString &section : ini.ReadSections()) {
        if (section.startsWith(QLatin1String("install"), Qt::CaseInsensitive))
            return section.mid(7);
    }
    return {};
}

} // namespace

TMailProfile::TMailProfile(const QString &AProfileName, const QString &APath, const QString &AFull,
                           bool ARelative, bool ADefault)
    : ProfileName(AProfileName)
    , Path(APath)
    , FullPath(AFull)
    , Default(ADefault)
    , Relative(ARelative)
{
}

// Turns the text back into its Windows-1252 bytes and tests neighbouring pairs. A "ü" stored as
// UTF-8 is C3 BC: C3 & C0 = C0 and BC & C0 = 80, so it is found. A genuine Windows-1252 "ür" is FC
// 72: 72 & C0 = 40, so it is not.
bool HasUtf8Sequence(const QString &S)
{
    const QByteArray bytes = StringToAnsi(S);
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i) {
        if ((uchar(bytes[i]) & 0xC0) == 0xC0 && (uchar(bytes[i + 1]) & 0xC0) == 0x80)
            return true;
    }
    return false;
}

TProfileList::TProfileList() = default;
TProfileList::~TProfileList() = default;

void TProfileList::Clear()
{
    m_items.clear();
}

QString TProfileList::Name(int Index) const
{
    return Index >= 0 && Index < Count() ? m_items[size_t(Index)].name : QString();
}

// The list keeps ownership: the pointer dangles after Clear, which a new read also calls. An index
// out of range gives null, so the -1 of IndexOf can be passed straight in.
TMailProfile *TProfileList::Profile(int Index) const
{
    return Index >= 0 && Index < Count() ? m_items[size_t(Index)].profile.get() : nullptr;
}

int TProfileList::IndexOf(const QString &AProfile) const
{
    for (int i = 0; i < Count(); ++i) {
        if (m_items[size_t(i)].name.compare(AProfile, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TProfileList::displayName(const QString &name, const QString &defaultName) const
{
    if (name.compare(defaultName, Qt::CaseInsensitive) == 0)
        return _("Default user");
    return name;
}

int TProfileList::AddProfile(const QString &AProfile, const QString &APath, const QString &AFull, bool ARelative,
                             bool ADefault)
{
    Item item;
    item.name = AProfile;
    // -1 marks an entry without a section in the file; AdjustUserProfiles then changes the list
    // alone. readProfilesIni overwrites it after the call.
    item.section = -1;
    // The display name is settled against DefProfile as it stands before this call, which is why
    // readProfilesIni sets DefProfile first.
    item.profile = std::make_unique<TMailProfile>(displayName(AProfile, DefProfile), APath, AFull, ARelative, ADefault);
    m_items.push_back(std::move(item));
    if (DefProfile.isEmpty() && ADefault)
        DefProfile = AProfile;
    return Count() - 1;
}

bool TProfileList::readProfilesIni(const QString &profilePath, bool asUtf8)
{
    Clear();
    TMemIniFile ini(TbProf);
    if (asUtf8) {
        QFile file(TbProf);
        QByteArray data;
        if (file.open(QIODevice::ReadOnly))
            data = file.readAll();
        // The added byte-order mark makes the parser take the bytes as UTF-8 instead of falling
        // back to Windows-1252.
        ini.LoadFromData(data.startsWith(Utf8Bom) ? data : Utf8Bom + data);
    }
    TbEnc = ini.Encoding();

    QString installDefault;
    const QString id = installationId(ini);
    if (!id.isEmpty()) {
        const TMemIniFile installs(QFileInfo(TbProf).dir().filePath(InstallsIni));
        installDefault = installs.ReadString(id, QStringLiteral("Default"), QString());
    }

    bool mismatch = false;
    // Gaps in the numbering are allowed: a missing section is skipped and does not end the loop.
    for (int n = 0; n < MaxProfileSections; ++n) {
        const QString section = profileSection(n);
        if (!ini.SectionExists(section))
            continue;
        // A section without "Name" is listed as "default-release"; a second one of that kind is
        // dropped below as a duplicate.
        const QString name = ini.ReadString(section, QStringLiteral("Name"), DefaultRelease);
        const QString path = ini.ReadString(section, QStringLiteral("Path"), QString());
        // Tested before the folder check, because a misread path may name no existing folder and
        // the entry would be skipped without the wrong encoding being noticed.
        if (TbEnc == IniEncoding::Ansi && (HasUtf8Sequence(name) || HasUtf8Sequence(path)))
            mismatch = true;
        const bool relative = ini.ReadBool(section, QStringLiteral("IsRelative"), true);
        const bool isDefault = ini.ReadBool(section, QStringLiteral("Default"), false);
        if (isDefault)
            DefProfile = name;
        // Plain concatenation, so profilePath must end with its delimiter.
        const QString full = relative ? profilePath + path : path;
        if (!QFileInfo(full).isDir() || IsInList(name))
            continue;
        AddProfile(name, path, full, relative, isDefault);
        m_items.back().section = n;
    }
    // The entries listed so far carry misread names; the caller's second pass clears them before
    // it reads again.
    if (mismatch)
        return false;
    // The default of "installs.ini" wins over a "Default" key in a profile section. It is a path,
    // not a name; when it matches no listed profile, DefProfile stays as the sections set it.
    if (!installDefault.isEmpty())
        SetDefaultFromPath(installDefault);
    else if (DefProfile.isEmpty() && Count() > 0)
        DefProfile = m_items.front().name;
    return true;
}

bool TProfileList::ReadUserProfiles(const QString &ProfilePath)
{
    TbProf = JoinPath(ProfilePath, ProfilesIni);
    if (!QFileInfo(TbProf).isFile())
        return false;
    if (!readProfilesIni(ProfilePath, false))
        readProfilesIni(ProfilePath, true);
    return Count() > 0;
}

QString TProfileList::GetProfileName(const QString &AProfile) const
{
    const int index = IndexOf(AProfile);
    if (index < 0)
        return AProfile;
    return displayName(Profile(index)->ProfileName, DefProfile);
}

void TProfileList::SetDefault(const QString &AProfile)
{
    // For a listed name, every entry first gets its plain name and a cleared flag back, so that at
    // most one profile carries Default. For an unlisted name the entries stay as they are and only
    // DefProfile changes.
    const int index = IndexOf(AProfile);
    if (index >= 0) {
        const QString previousDefault = DefProfile;
        for (Item &item : m_items) {
            item.profile->ProfileName = item.name;
            item.profile->Default = false;
        }
        TMailProfile *profile = Profile(index);
        profile->ProfileName = displayName(AProfile, previousDefault);
        profile->Default = true;
    }
    DefProfile = AProfile;
}

QString TProfileList::DefaultProfile()
{
    // A single profile is the default whatever DefProfile says. With several, a DefProfile already
    // set is taken unchecked, even if no entry has that name.
    QString result;
    if (Count() == 1) {
        result = Name(0);
    } else if (Count() > 1) {
        if (!DefProfile.isEmpty())
            result = DefProfile;
        else if (IsInList(DefaultRelease))
            result = Name(IndexOf(DefaultRelease));
        else if (IsInList(QStringLiteral("default")))
            result = Name(IndexOf(QStringLiteral("default")));
        else {
            // The first entry stands unless a folder name ends in ".default-release". The
            // comparison runs from the last dot: "ab12.default-release" matches,
            // "ab12.default-release-1" does not.
            result = Name(0);
            for (const Item &item : m_items) {
                const QString full = withoutTrailingDelimiters(item.profile->FullPath);
                const qsizetype dot = full.lastIndexOf(QLatin1Char('.'));
                if (dot >= 0 && full.mid(dot).compare(QLatin1String(".default-release"), Qt::CaseInsensitive) == 0) {
                    result = item.name;
                    break;
                }
            }
        }
    }
    SetDefault(result);
    return result;
}

QString TProfileList::GetPathName(const QString &AProfile) const
{
    const TMailProfile *profile = Profile(IndexOf(AProfile));
    if (!profile)
        return {};
    return profile->Relative ? QStringLiteral("<Thunderbird>/") + profile->Path : profile->Path;
}

QString TProfileList::GetFullPath(const QString &AProfile) const
{
    const TMailProfile *profile = Profile(IndexOf(AProfile));
    return profile ? profile->FullPath : QString();
}

void TProfileList::SetDefaultFromPath(const QString &APath)
{
    for (const Item &item : m_items) {
        if (IsSameDir(item.profile->Path, APath)) {
            SetDefault(item.name);
            return;
        }
    }
}

QString TProfileList::AdjustUserProfiles(const QString &ProfilePath, const QString &RootDir,
                                         const QString &ProfileName, IniWriteError *Error)
{
    const int index = IndexOf(ProfileName);
    if (index < 0)
        return {};
    const Item &item = m_items[size_t(index)];
    const QString root = withoutTrailingDelimiters(RootDir);
    // A folder outside ProfilePath comes back unchanged, so a result equal to root means the path
    // is stored absolute and IsRelative becomes 0.
    const QString path = withoutTrailingDelimiters(GetRelativePath(ProfilePath, root));
    const bool relative = path.compare(root, Qt::CaseInsensitive) != 0;
    if (item.section >= 0) {
        // Only the profile's own lines change: the mail client's other sections, its comments and
        // the file's line endings and encoding stay as they are.
        const TIniValues values{
            {QStringLiteral("Name"), item.name},
            {QStringLiteral("IsRelative"), relative ? QStringLiteral("1") : QStringLiteral("0")},
            {QStringLiteral("Path"), path},
            {QStringLiteral("Default"), item.profile->Default ? QStringLiteral("1") : QStringLiteral("0")},
        };
        // data stays empty when the file is read-only, cannot be opened, or a value does not fit
        // TbEnc; the check below treats these like a failed write.
        QFile in(TbProf);
        std::optional<QByteArray> data;
        // A file the user made read-only is left so, also for root.
        if ((QFileInfo(TbProf).permissions() & QFileDevice::WriteOwner) && in.open(QIODevice::ReadOnly))
            data = SetIniFileSectionValues(in.readAll(), TbEnc, profileSection(item.section), values);
        in.close();
        // The mail client reads the file at its next start: it must never see half of it.
        QSaveFile file(TbProf);
        // QSaveFile writes to a temporary file and replaces the real one at commit, so leaving at
        // an earlier condition keeps the old "profiles.ini". Each of these failures is reported
        // with the same code.
        if (!data || !file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit()) {
            if (Error) {
                Error->code = ERROR_ACCESS_DENIED;
                Error->message = QStringLiteral("Error writing to \"%1\"").arg(TbProf);
            }
            return {};
        }
    }
    // Reached only after a successful write or for an entry without a section, so a failure leaves
    // the list agreeing with the file.
    item.profile->FullPath = root;
    item.profile->Path = path;
    item.profile->Relative = relative;
    return GetPathName(ProfileName);
}

} // namespace kv
