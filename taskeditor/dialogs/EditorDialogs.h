#pragma once
// The editor's dialogs as the program shows them: the check-list selection, the FTP settings and
// the source folder path with placeholders.
#include "taskeditor/model/TaskSession.h"

namespace kv {

class TWidgetEditorDialogs : public TEditorDialogs
{
public:
    bool SelectListItems(QPoint APos, const QString &ATitle, const QString &ADesc, const QString &AName,
                         const QStringList &AItems, QList<int> &AFlags) override;
    bool EditFtpSettings(TFtpParams &AParams) override;
    bool EditDirPath(QPoint APos, const QString &ACaption, QString &ADir) override;
    int ConfirmDelDir(QPoint APos, const QString &ASource, const QString &ABackup) override;
};

} // namespace kv
