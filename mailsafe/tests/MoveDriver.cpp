// The user's side of "Move mail data" for the kill test: moves the default profile of the mail
// client's folder in $HOME to the folder given, answering Yes to the question and OK to the
// information box, as the window's button does. Exit code 0 when the move succeeded.
// Usage: mailsafe-move-driver <new folder>
#include "foundation/run/ScriptedDialogService.h"
#include "mailsafe/MailSafe.h"
#include "mailsafe/MailSafeStart.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("Usage: mailsafe-move-driver <new folder>\n", stderr);
        return 2;
    }
    const QString dest = QString::fromLocal8Bit(argv[1]);
    kv::ScriptedDialogService dialogs;
    kv::setDialogService(&dialogs);
    dialogs.answer(kv::mrYes);   // "Move mail data of the selected profile to a different location?"
    kv::TMailSafeHooks hooks;
    hooks.BrowseFolder = [&dest](const QString &, const QString &) { return dest; };
    kv::TMailSafe safe(kv::TMailSafeCommandLine(), hooks);
    kv::StartMailSafe(safe);
    if (!safe.ProfFound)   // the move needs no kelvex
        return 1;
    safe.UseProfile(safe.MailProfile);
    const bool moved = safe.MoveMailData();
    kv::setDialogService(nullptr);
    return moved ? 0 : 1;
}
