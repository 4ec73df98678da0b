/*
 * Decides, for each question about a drive or share, which DrivePrompt answers it. The ask
 * functions look the prompt up anew on each call: the thread's innermost DrivePromptScope wins,
 * otherwise the installed pointer shared by all threads is used. RunUiDrivePrompt is the
 * implementation that forwards to a run's display.
 */
#include "foundation/run/DrivePrompt.h"

#include "foundation/run/RunInterfaces.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"

#include <QtDebug>

#include <atomic>

namespace kv {

namespace {

constexpr ResString rsMissingVolume{"Missing volume"};
constexpr ResString rsRetry{"&Retry"};
constexpr ResString rsCancel{"&Cancel"};
constexpr ResString rsNetworkShare{"Network share"};
constexpr ResString rsSharePassword{"Password of user \"%s\" for \"%s\""};

} // namespace

static std::atomic<DrivePrompt *> s_installed{nullptr};
// The prompt of the calling thread's innermost scope.
static thread_local bool t_scopeActive = false;
// nullptr is a valid scoped value meaning no prompt, so t_scopeActive is needed to tell it from
// having no scope.
static thread_local DrivePrompt *t_scoped = nullptr;

bool RunUiDrivePrompt::retry(const QString &message)
{
    // Retry must stay first in the list, as index 0 is what counts as yes.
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
    // The user fills the first placeholder and the share the second. The user is only read, never
    // changed.
    return m_ui.InputPassword(rsNetworkShare, SafeFormat(rsSharePassword, user, share), false, 0, password);
}

DrivePromptScope::DrivePromptScope(DrivePrompt *prompt)
    : m_previousActive(t_scopeActive), m_previous(t_scoped)
{
    t_scopeActive = true;
    t_scoped = prompt;
}

// Scopes must end in reverse order on the thread that made them, since each puts back what it
// found.
DrivePromptScope::~DrivePromptScope()
{
    t_scopeActive = m_previousActive;
    t_scoped = m_previous;
}


// A scope holding nullptr does not fall back to the installed prompt.
DrivePrompt *drivePrompt()
{
    return t_scopeActive ? t_scoped : s_installed.load();
}

void setDrivePrompt(DrivePrompt *prompt)
{
    s_installed.store(prompt);
}

bool askRetry(const QString &message)
{
    DrivePrompt *prompt = drivePrompt();
    return prompt && prompt->retry(message);
}

void showDriveError(const QString &message)
{
    if (DrivePrompt *prompt = drivePrompt())
        prompt->error(message);
    else
        qWarning().noquote() << message;
}

// Without a prompt the password stays untouched.
bool askPassword(const QString &title, const QString &text, QString &password)
{
    DrivePrompt *prompt = drivePrompt();
    return prompt && prompt->password(title, text, password);
}

bool askCredentials(const QString &share, QString &user, QString &password)
{
    DrivePrompt *prompt = drivePrompt();
    return prompt && prompt->credentials(share, user, password);
}

} // namespace kv
