#pragma once
// The questions the drive, share and destination routines may ask the user: insert a missing
// medium (Retry/Cancel), an error to show, a share password, a share's account. The program
// installs an implementation over its dialogs; tests install a scripted one. Without one every
// question is answered with Cancel and errors are only logged, so a run without a user never
// blocks.
#include <QString>

namespace kv {

class DrivePrompt
{
public:
    virtual ~DrivePrompt() = default;
    // Retry/Cancel question; true for Retry.
    virtual bool retry(const QString &message) = 0;
    // An error message; nothing to answer.
    virtual void error(const QString &message) = 0;
    // Asks for a password; false on Cancel.
    virtual bool password(const QString &title, const QString &text, QString &password) = 0;
    // Asks for the account of a network share (user given as the default); false on Cancel.
    virtual bool credentials(const QString &share, QString &user, QString &password) = 0;
};

class TRunUi;

// The drive questions asked through a run's display (window, console or test script): the
// Retry/Cancel question as a choice of "Retry" and "Cancel", the account of a share as the
// password of the given user. Unattended displays answer as their interaction mode implies.
class RunUiDrivePrompt : public DrivePrompt
{
public:
    explicit RunUiDrivePrompt(TRunUi &ui) : m_ui(ui) {}
    bool retry(const QString &message) override;
    void error(const QString &message) override;
    bool password(const QString &title, const QString &text, QString &password) override;
    bool credentials(const QString &share, QString &user, QString &password) override;

private:
    TRunUi &m_ui;
};

// Makes prompt the calling thread's prompt for the lifetime of the scope (nullptr: no prompt,
// whatever is installed) and restores the previous one. A run uses it on its own thread, so two
// runs, or a run and the main window, never see one another's prompt.
class DrivePromptScope
{
public:
    explicit DrivePromptScope(DrivePrompt *prompt);
    ~DrivePromptScope();
    DrivePromptScope(const DrivePromptScope &) = delete;
    DrivePromptScope &operator=(const DrivePromptScope &) = delete;

private:
    bool m_previousActive;
    DrivePrompt *m_previous;
};

// The calling thread's prompt: that of its innermost scope, else the installed one; nullptr when
// none.
DrivePrompt *drivePrompt();
// Installs prompt (not owned) for threads without a scope; nullptr removes it. Safe from any
// thread; the prompt must outlive every question asked through it.
void setDrivePrompt(DrivePrompt *prompt);

// The questions through the installed prompt, or the unattended answers without one.
bool askRetry(const QString &message);
void showDriveError(const QString &message);
bool askPassword(const QString &title, const QString &text, QString &password);
bool askCredentials(const QString &share, QString &user, QString &password);

} // namespace kv
