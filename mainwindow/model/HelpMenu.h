#pragma once
// What the help menu of the main window opens: the help topic of each page, the version box's
// text, the change history beside the program, and the product's web addresses.
#include <QString>

namespace kv {

// The page tags of the help item: 0 backup tasks, 1 automatic backups, 2 scheduled tasks,
// 3 restore, 4 verify, 5 cleanup.
[[nodiscard]] QString HelpTopicOfPage(int ATag);
inline constexpr const char *LicenseTopic = "kv-info.html#license";

// "<name> - 64-bit (Version <version>) - <date>" and the copyright lines.
[[nodiscard]] QString VersionInfoText(const QString &AName, const QString &AVersion, const QString &ADate);

// The change history in the program's folder ("changelog-e.txt" unless a translation names
// another file).
[[nodiscard]] QString ChangelogFile(const QString &AProgramDir);

[[nodiscard]] QString HomepageAddress();
[[nodiscard]] QString DonateAddress();
[[nodiscard]] QString DownloadAddress();
[[nodiscard]] QString ReferencesText();

} // namespace kv
