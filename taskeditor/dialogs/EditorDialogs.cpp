/*
 * Connects the editor's abstract dialog interface with the real dialogs, handing each request on
 * to one function and returning its answer unchanged.
 */
#include "taskeditor/dialogs/EditorDialogs.h"

#include "taskeditor/dialogs/ConfirmDelDirDlg.h"
#include "taskeditor/dialogs/PhDirDlg.h"
#include "taskeditor/dialogs/SelectListItems.h"
#include "transfer/dialogs/FtpDlg.h"

namespace kv {

bool TWidgetEditorDialogs::SelectListItems(QPoint APos, const QString &ATitle, const QString &ADesc,
                                           const QString &AName, const QStringList &AItems, QList<int> &AFlags)
{
    return ShowSelectListItemsDialog(APos, ATitle, ADesc, AName, AItems, AFlags);
}

bool TWidgetEditorDialogs::EditFtpSettings(TFtpParams &AParams)
{
    return ShowFtpDialog(AParams, true, 0);
}

bool TWidgetEditorDialogs::EditDirPath(QPoint APos, const QString &ACaption, QString &ADir)
{
    return ShowPhDirDialog(APos, ACaption, ADir);
}

// The number is passed on rather than reduced to yes or no, since 1, 6 and 7 are different kinds
// of consent and 2 is the refusal.
int TWidgetEditorDialogs::ConfirmDelDir(QPoint APos, const QString &ASource, const QString &ABackup)
{
    return ShowConfirmDelDirDialog(APos, ASource, ABackup);
}

} // namespace kv
