#include "foundation/DrivePrompt.h"

#include <QtDebug>

namespace kv {

static DrivePrompt *s_prompt = nullptr;

DrivePrompt *drivePrompt()
{
    return s_prompt;
}

void setDrivePrompt(DrivePrompt *prompt)
{
    s_prompt = prompt;
}

bool askRetry(const QString &message)
{
    return s_prompt && s_prompt->retry(message);
}

void showDriveError(const QString &message)
{
    if (s_prompt)
        s_prompt->error(message);
    else
        qWarning().noquote() << message;
}

bool askPassword(const QString &title, const QString &text, QString &password)
{
    return s_prompt && s_prompt->password(title, text, password);
}

bool askCredentials(const QString &share, QString &user, QString &password)
{
    return s_prompt && s_prompt->credentials(share, user, password);
}

} // namespace kv
