#pragma once
// Known folders stand in as the XDG base and user folders (freedesktop base directories and
// xdg-user-dirs). Relative values in the XDG variables are invalid and ignored, as the
// freedesktop base-directory rules demand.
#include <QString>

namespace kv::sys {

QString xdgConfigHome();    // $XDG_CONFIG_HOME or ~/.config
QString xdgDataHome();      // $XDG_DATA_HOME or ~/.local/share
QString xdgConfigDirsFirst(); // first entry of $XDG_CONFIG_DIRS or /etc/xdg

// A user folder ("DOCUMENTS", "DESKTOP", "DOWNLOAD", "MUSIC", "PICTURES", "VIDEOS",
// "PUBLICSHARE", "TEMPLATES") as xdg-user-dir(1) resolves it: user-dirs.dirs in the config home,
// then the XDG_<KEY>_DIR variable. When neither names it the result is ~/Desktop for "DESKTOP"
// and the home folder for the others, or empty when fallBackToHome is false.
QString xdgUserDir(const QString &key, bool fallBackToHome = true);

} // namespace kv::sys
