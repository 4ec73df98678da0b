// Pictures of the starter's window and its dialogs in both styles, with the layout checks.
#include "scheduler/dialogs/ShortcutDlg.h"
#include "starter/tests/RecordingLauncher.h"
#include "starter/widgets/AppDlg.h"
#include "starter/widgets/MailDlg.h"
#include "starter/widgets/StarterMain.h"
#include "testsupport/ScreenshotSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>

using namespace kv;
using namespace kv::starter;

namespace {

// Fills one settings record with two groups, then hands shoot a factory for each of four widgets:
// the main window and the mail, application and shortcut dialogs. The factories build and fill the
// widget and give up its ownership through the returned pointer. The main window keeps a reference
// to the settings and a pointer to the launcher, so both live in the fixture and outlast it; the
// dialogs need nothing from the fixture.
class StarterScreenshots : public kvtest::ScreenshotTest
{
protected:
    QTemporaryDir m_dir;
    TStarterSettings m_settings;
    kvtest::RecordingLauncher m_launcher;
};

TEST_F(StarterScreenshots, WindowAndDialogs)
{
    // The groups must be in the record before the window is built, because FormShow picks a first
    // group to show.
    TTaskProperties &g = m_settings.Groups.Add(std::make_unique<TTaskProperties>(QStringLiteral("Daily documents")));
    g.User = QStringLiteral("backup");
    g.ParProc = true;
    g.StartDelay = 15;
    g.AddTask(QStringLiteral("/home/anna/Kelvane/Documents.buj"), true);
    g.AddTask(QStringLiteral("/home/anna/Kelvane/Photos.buj"), false);
    g.AddTask(QStringLiteral("/home/anna/Kelvane/Mail profile.buj"), true);
    m_settings.Groups.Add(std::make_unique<TTaskProperties>(QStringLiteral("Weekly")));
    shoot(QStringLiteral("starter-main"), [this]() -> std::unique_ptr<QWidget> {
        TStarterWindowEnv env;
        // Both ini paths lie in the temporary directory, which keeps the pictures independent of
        // the settings of whoever runs the test.
        env.Files.IniName = m_dir.filePath(QStringLiteral("KvStarter.ini"));
        env.Files.MainIni = m_dir.filePath(QStringLiteral("Kelvex.ini"));
        env.VersionLine = QStringLiteral("KvStarter 64 bit (6.0.0)");
        env.Launcher = &m_launcher;
        auto form = std::make_unique<TMainForm>(m_settings, std::move(env));
        form->FormShow();
        // Row 1 is the Photos task, the one added with false, so the selection and the differing
        // entry appear on the same row.
        form->lbTasks->setCurrentRow(1);
        return form;
    }, false);
    shoot(QStringLiteral("starter-mail"), []() -> std::unique_ptr<QWidget> {
        auto d = std::make_unique<TMailDialog>();
        d->cbServer->setEditText(QStringLiteral("smtp.example.org"));
        d->cbSender->setEditText(QStringLiteral("backup@example.org"));
        d->lbRecipients->addItems({QStringLiteral("admin@example.org"), QStringLiteral("anna@example.org")});
        d->edSmtpPwd->setText(QString(8, QChar(0x25CF)));
        d->cbMail->setText(QStringLiteral("Send mail on errors"));
        return d;
    }, false);
    shoot(QStringLiteral("starter-app"), []() -> std::unique_ptr<QWidget> {
        auto d = std::make_unique<TAppDialog>();
        d->edAccount->setText(QStringLiteral("backup"));
        d->edFileMgr->setText(QStringLiteral("/usr/bin/pcmanfm"));
        d->cbApp->setEditText(QStringLiteral("/usr/bin/xterm -geometry 100x30"));
        return d;
    }, false);
    shoot(QStringLiteral("starter-shortcut"), []() -> std::unique_ptr<QWidget> {
        auto d = std::make_unique<TShortcutDialog>();
        // The group list quotes a name that contains a space and leaves a plain one bare: "Daily
        // documents" against Weekly.
        d->Prepare(QStringLiteral("Create Desktop shortcut"), QStringLiteral("Name of shortcut:"), true,
                   QStringLiteral("\"Daily documents\",Weekly"), QString(),
                   QStringLiteral("\"Daily documents\" -force -logmode:1 -suspend:standby -term"), QString());
        return d;
    }, false);
}

} // namespace
