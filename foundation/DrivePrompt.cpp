/*
 * Carries drive and share questions from code that knows no user interface to whichever prompt is
 * installed. One pointer, s_prompt, holds it; DrivePromptScope or setDrivePrompt changes it, and
 * the ask functions read it at each call. With none installed every question is answered false, so
 * callers take the same path as for a refusal. RunUiDrivePrompt forwards to m_ui.
 */
#include "foundation/DrivePrompt.h"

#include "foundation/BuStrings.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/RunInterfaces.h"

#include <QtDebug>

namespace kv {

namespace {

constexpr ResString rsMissingVolume{"Missing volume"};
constexpr ResString rsRetry{"&Retry"};
constexpr ResString rsCancel{"&Cancel"};
constexpr ResString rsNetworkShare{"Network share"};
constexpr ResString rsSharePassword{"Password of user \"%s\" for \"%s\""};

} // namespace

// Not owned: nothing here deletes it, so a prompt must outlive its installation.
static DrivePrompt *s_prompt = nullptr;

bool RunUiDrivePrompt::retry(const QString &message)
{
    // Retry is option 0; Cancel, or any other result, means no.
    return m_ui.SelectOption(rsMissingVolume, message, miWarning, {rsRetry.text(), rsCancel.text()}) == 0;
}

void RunUiDrivePrompt::error(const QString &message)
{
    m_ui.ShowError(message);
}

bool RunUiDrivePrompt::password(const QString &title, const QString &text, QString &password)
{
    return m_ui.InputPassword(title, text, false, 0, password);
}

bool RunUiDrivePrompt::credentials(const QString &share, QString &user, QString &password)
{
    return m_ui.InputPassword(rsNetworkShare, SafeFormat(rsSharePassword, user, share), false, 0, password);
}

DrivePromptScope::DrivePromptScope(DrivePrompt *prompt) : m_previous(s_prompt)
{
    s_prompt = prompt;
}

DrivePromptScope::~DrivePromptScope()
{
    // Nested scopes must end in reverse order: with A, then B installed, ending B brings back A.
    s_prompt = m_previous;
}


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
