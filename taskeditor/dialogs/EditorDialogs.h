#pragma once
// The editor's dialogs as the program shows them: the check-list selection and the FTP settings.
#include "taskeditor/model/TaskSession.h"

namespace kv {

class TWidgetEditorDialogs : public TEditorDialogs
{
public:
    bool SelectListItems(QPoint APos, const QString &ATitle, const QString &ADesc, const QString &AName,
                         const QStringList &AItems, QList<int> &AFlags) override;
    bool EditFtpSettings(TFtpParams &AParams) override;
};

} // namespace kv
