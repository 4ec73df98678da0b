#pragma once
// The mail client's profiles as its "profiles.ini" and "installs.ini" list them: which one is the
// default, the name shown for each, its folder, and pointing one to a new folder. Shared by the
// task editor and KvMailSafe. The fields DefProfile, TbProf and TbEnc keep the suite's names.
#include "foundation/ini/IniFileUtils.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kv {

class TMailProfile
{
public:
    TMailProfile(const QString &AProfileName, const QString &APath, const QString &AFull, bool ARelative,
                 bool ADefault);

    QString ProfileName;  // display name
    QString Path;         // the value "Path" as stored ("/" separators when relative)
    QString FullPath;     // absolute folder
    bool Default = false;
    bool Relative = false;
};

// True when some byte of S in Windows-1252 is a UTF-8 lead byte (0xC0 bits set) followed by a
// continuation byte (0x80): UTF-8 text that was read as ANSI.
[[nodiscard]] bool HasUtf8Sequence(const QString &S);

class TProfileList
{
public:
    TProfileList();
    ~TProfileList();
    TProfileList(const TProfileList &) = delete;
    TProfileList &operator=(const TProfileList &) = delete;

    void Clear();
    [[nodiscard]] int Count() const { return int(m_items.size()); }
    // The list name of entry Index (the key "Name").
    [[nodiscard]] QString Name(int Index) const;
    [[nodiscard]] TMailProfile *Profile(int Index) const;
    // Index of the name without regard to case, -1 when absent.
    [[nodiscard]] int IndexOf(const QString &AProfile) const;

    // Reads "profiles.ini" of the application folder ProfilePath (with trailing "/"): once in the
    // file's encoding (its byte-order mark, else Windows-1252) and again as UTF-8 when a name or
    // path of the first pass holds UTF-8 pairs. False and the list unchanged when the file is
    // missing; else true when at least one profile whose folder exists was listed.
    bool ReadUserProfiles(const QString &ProfilePath);
    int AddProfile(const QString &AProfile, const QString &APath, const QString &AFull, bool ARelative,
                   bool ADefault);
    [[nodiscard]] bool NotInList(const QString &AProfile) const { return IndexOf(AProfile) < 0; }
    [[nodiscard]] bool IsInList(const QString &AProfile) const { return IndexOf(AProfile) >= 0; }
    // AProfile when not listed, else the display name of its ProfileName.
    [[nodiscard]] QString GetProfileName(const QString &AProfile) const;
    void SetDefault(const QString &AProfile);
    // Chooses the default (DefProfile, "default-release", "default", a folder ending in
    // ".default-release", the first) and makes it the default; empty for an empty list.
    QString DefaultProfile();
    // The stored path as shown to the user: "<Thunderbird>/" + Path when relative.
    [[nodiscard]] QString GetPathName(const QString &AProfile) const;
    [[nodiscard]] QString GetFullPath(const QString &AProfile) const;
    void SetDefaultFromPath(const QString &APath);
    // Points ProfileName to RootDir and changes its own section of "profiles.ini" in place, in the
    // encoding it was read in, every other byte kept: relative with "/" inside ProfilePath,
    // absolute elsewhere. A read-only file is not written. Returns
    // GetPathName of the profile; empty when it is not listed (nothing written) or, with *Error
    // set, when the file could not be written (the list then keeps its old folder).
    QString AdjustUserProfiles(const QString &ProfilePath, const QString &RootDir, const QString &ProfileName,
                               IniWriteError *Error = nullptr);

    QString DefProfile;          // name of the default profile
    QString TbProf;              // "profiles.ini" read last
    IniEncoding TbEnc = IniEncoding::Ansi;

private:
    struct Item {
        QString name;
        std::unique_ptr<TMailProfile> profile;
        int section = 0;   // N of the section "Profile"N it was read from
    };
    [[nodiscard]] QString displayName(const QString &name, const QString &defaultName) const;
    bool readProfilesIni(const QString &profilePath, bool asUtf8);

    std::vector<Item> m_items;
};

} // namespace kv
