#pragma once
// A network path "//server/share/rest" (or "smb://server/share/rest") taken apart.
#include <QString>

namespace kv {

struct NetworkPath {
    QString server;
    QString share;
    QString rest;  // below the share, without leading "/"; empty at the share's root

    // Both server and share are named.
    [[nodiscard]] bool isValid() const { return !server.isEmpty() && !share.isEmpty(); }
    // "//server/share"
    [[nodiscard]] QString root() const { return QStringLiteral("//") + server + u'/' + share; }
    // "smb://server/share" (the form gio mount takes)
    [[nodiscard]] QString smbUrl() const { return QStringLiteral("smb://") + server + u'/' + share; }
    // Not valid for a local or relative path, or one without a share.
    [[nodiscard]] static NetworkPath parse(const QString &path);
};

} // namespace kv
