/*
 * Covers the path of the starter's settings from the "ini:" value to the file and back.
 * LocateStarterFiles turns the value into file names, makes a new folder private and refuses one
 * that others may write into; SaveStarterSettings writes the groups and mail data, and
 * LoadStarterSettings reads them with defaults for what is absent. The tests work in a temporary
 * folder of their own, held by the fixture. The large round trip also looks at the written
 * sections through a separate reader, so a mistake shared by saving and loading would still show.
 */
#include "starter/StarterSettings.h"

#include "foundation/crypto/Crypt.h"
#include "foundation/ini/IniFileUtils.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kv;
using namespace kv::starter;

namespace {

// QFile::permissions also reports what the current user may do, which differs when the tests run
// as root. Masking down to the owner, group and other bits makes the result comparable for any
// account.
QFileDevice::Permissions modeOf(const QString &path)
{
    return QFile::permissions(path) & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                       | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                       | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

class StarterSettingsTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a path
    // outside a valid temporary folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(StarterSettingsTest, OneHundredFiftyGroupsAsPythonReadsThem)
{
    // The folder does not exist yet: locating the files creates it, and the mode checked below is
    // the one it was created with.
    const TStarterFiles files = LocateStarterFiles(path("conf/starter/"), path("app/"));
    EXPECT_EQ(files.IniName, path("conf/starter/KvStarter.ini"));
    EXPECT_EQ(files.LogName, path("conf/starter/KvStarter.log"));
    EXPECT_EQ(files.MainIni, path("conf/starter/Kelvex.ini"));
    EXPECT_EQ(modeOf(path("conf/starter")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    TStarterSettings s;
    s.LastTask = QStringLiteral("Group 149");
    s.MailData.SMTP = QStringLiteral("mail.example.org");
    s.MailData.Recipients = QStringLiteral("a@example.org, b@example.org");
    s.MailData.Password = QStringLiteral("smtp pw");
    s.MailData.Enabled = true;
    s.MailData.SecureMode = stImplicit;
    // Each group gets one task switched on and one switched off, a blank in the second path and a
    // non-ASCII letter in the password, so that flags, quoting and encoding are all part of the
    // round trip.
    for (int i = 0; i < 150; ++i) {
        auto g = std::make_unique<TTaskProperties>(QStringLiteral("Group %1").arg(i));
        g->User = QStringLiteral("OFFICE\\backup");
        g->Pwd = QStringLiteral("pw-%1 ä").arg(i);
        g->PwdPrompt = false;
        g->AddTask(QStringLiteral("/home/u/Kelvex/a%1.buj").arg(i), true);
        g->AddTask(QStringLiteral("/home/u/Kelvex/b %1.buj").arg(i), false);
        s.Groups.Add(std::move(g));
    }
    // The rest of the test reads this file, so a failed save has to end it here.
    ASSERT_FALSE(SaveStarterSettings(files.IniName, s, QStringLiteral("6.0.0")).failed());
    EXPECT_EQ(modeOf(files.IniName), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    const QJsonObject ini = QJsonDocument::fromJson(kvtest::iniSectionsByPython(files.IniName)).object();
    EXPECT_EQ(ini["Config"].toObject()["TaskCount"].toString(), "150");
    EXPECT_EQ(ini["Config"].toObject()["LastTask"].toString(), "Group 149");
    EXPECT_EQ(ini["Unicode"].toObject()["Program"].toString(), "Kelvane Starter");
    // Section numbers count from zero and have at least two digits, growing to three from 100 on:
    // 150 groups give Task00 to Task149, and no Task150.
    ASSERT_TRUE(ini.contains("Task00"));
    ASSERT_TRUE(ini.contains("Task99"));
    ASSERT_TRUE(ini.contains("Task100"));
    ASSERT_TRUE(ini.contains("Task149"));
    EXPECT_FALSE(ini.contains("Task150"));
    const QJsonObject g149 = ini["Task149"].toObject();
    EXPECT_EQ(g149["Description"].toString(), "Group 149");
    EXPECT_EQ(g149["Username"].toString(), "OFFICE\\backup");
    EXPECT_EQ(g149["Count"].toString(), "2");
    EXPECT_EQ(g149["TaskFile00"].toString(), "/home/u/Kelvex/a149.buj");
    // A leading "#" in the file marks a task that is switched off. After loading, the same state
    // is the ending "|0", and "|1" for a task that is on.
    EXPECT_EQ(g149["TaskFile01"].toString(), "#/home/u/Kelvex/b 149.buj");
    EXPECT_EQ(g149["PlaySound"].toString(), "0");
    EXPECT_EQ(ini["Mail"].toObject()["UseTLS"].toString(), "3");
    // The stored passwords decode with the codec, and are not stored in clear.
    EXPECT_EQ(AnsiToString(DecodeSettingsPassword(g149["Password"].toString().toLatin1())), "pw-149 ä");
    EXPECT_EQ(AnsiToString(DecodeSettingsPassword(ini["Mail"].toObject()["Password"].toString().toLatin1())), "smtp pw");
    EXPECT_FALSE(kvtest::readFile(files.IniName).contains(QString("pw-149").toUtf8()));
    // The same bytes taken as UTF-16: in such a file the search above would miss the password,
    // because a zero byte stands between its letters.
    EXPECT_FALSE(QString::fromUtf16(reinterpret_cast<const char16_t *>(kvtest::readFile(files.IniName).constData()))
                     .contains("pw-149"));

    TStarterSettings back;
    // The returned text is the message for the user, so an empty one means that the file was read.
    EXPECT_TRUE(LoadStarterSettings(files.IniName, back, true).isEmpty());
    ASSERT_EQ(back.Groups.Count(), 150);
    EXPECT_EQ(back.Groups.IndexOf("group 120"), 120) << "names compare without case";
    EXPECT_EQ(back.Groups[120].Pwd, "pw-120 ä");
    EXPECT_FALSE(back.Groups[120].PwdPrompt);
    EXPECT_EQ(back.Groups[120].Tasks, (QStringList{"/home/u/Kelvex/a120.buj|1", "/home/u/Kelvex/b 120.buj|0"}));
    EXPECT_EQ(back.MailData, s.MailData);
    EXPECT_EQ(back.LastTask, "Group 149");
}

TEST_F(StarterSettingsTest, DefaultsOfKeysMissingFromTheFile)
{
    const QString file = path("KvStarter.ini");
    {
        auto ini = TUnicodeIniFile::CreateForWrite(file);
        // TaskCount promises two groups although only Task01 gets a section; the group without one
        // still counts, which keeps Task01 at index 1. In the same way Count is 3 while TaskFile01
        // is absent: the gap is left out and two tasks remain.
        ini->WriteInteger("Config", "TaskCount", 2);
        ini->WriteInteger("Task01", "Count", 3);
        ini->WriteString("Task01", "TaskFile00", "/gone/missing.buj");
        ini->WriteString("Task01", "TaskFile02", "#/gone/off.buj");
        ini->WriteBool("Mail", "Enabled", true);
        ini->WriteString("Mail", "SMTP", "mail.example.org");
        // The file has to be complete before it is loaded, so the writer is closed, and its result
        // checked, inside its own block.
        ASSERT_FALSE(ini->Close().failed());
    }
    TStarterSettings s;
    ASSERT_TRUE(LoadStarterSettings(file, s, true).isEmpty());
    ASSERT_EQ(s.Groups.Count(), 2);
    const TTaskProperties &g = s.Groups[1];
    EXPECT_EQ(g.Desc, "Task01") << "a group without Description is named after its section";
    EXPECT_TRUE(g.PlaySound) << "PlaySound defaults to on in the file";
    // The default for an absent key and the default of a new object differ on purpose here, so
    // loading must not simply keep the value the constructor set.
    EXPECT_FALSE(TTaskProperties("new").PlaySound) << "and to off for a new group";
    EXPECT_TRUE(g.PwdPrompt);
    EXPECT_EQ(g.Delay, 5);
    EXPECT_EQ(g.Status, 1);
    EXPECT_EQ(g.Tasks, (QStringList{"/gone/missing.buj|1", "/gone/off.buj|0"}))
        << "missing task files stay in their group";
    // Enabled was written as true above, but without recipients it is loaded as false.
    EXPECT_FALSE(s.MailData.Enabled) << "no recipients: no mail";
    EXPECT_EQ(s.MailData.Sender, "KvStarter");
    EXPECT_EQ(s.MailData.Subject, "KvStarter error report");
}

TEST_F(StarterSettingsTest, UnreadableFileIsMovedAsideBeforeAnythingIsWritten)
{
    // A folder in the file's place cannot be read as a file, also by root.
    const QString file = path("KvStarter.ini");
    ASSERT_TRUE(QDir().mkpath(file));
    // A file inside the folder shows later that the folder was moved with its content and not
    // deleted or made anew.
    kvtest::writeFile(file + "/keep", "groups");
    TStarterSettings s;
    const QString message = LoadStarterSettings(file, s, true);
    EXPECT_TRUE(message.startsWith("The settings file \"" + file + "\" could not be read and was renamed to \""))
        << message.toStdString();
    // The end of the new name varies, hence the pattern; AllEntries is needed because the moved
    // entry is a folder.
    const QStringList aside = QDir(path("")).entryList({"KvStarter.ini.unreadable-*"}, QDir::AllEntries);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(kvtest::readFile(path(aside[0] + "/keep")), "groups");
    // With the old entry out of the way its name is free again, so saving to the same path works.
    EXPECT_FALSE(SaveStarterSettings(file, s, "6.0.0").failed());
}

TEST_F(StarterSettingsTest, IniValueForms)
{
    // "%1" becomes the temporary folder. An absolute value with a slash at its end or without an
    // extension is a folder and gets KvStarter.ini; one with an extension is the file itself. A
    // relative value is taken from the program's folder: "rel/other" becomes app/rel/other.ini and
    // leaves AIniPath empty.
    const struct {
        const char *value, *iniName, *aIniPath;
    } rows[] = {
        {"%1/abs/", "%1/abs/KvStarter.ini", "%1/abs/"},
        {"%1/noext", "%1/noext/KvStarter.ini", "%1/noext/"},
        {"%1/f/my.ini", "%1/f/my.ini", "%1/f/"},
        {"rel/other", "%1/app/rel/other.ini", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value);
        const TStarterFiles f = LocateStarterFiles(QString::fromUtf8(r.value).arg(m_dir.path()), path("app/"));
        EXPECT_EQ(f.IniName, QString::fromUtf8(r.iniName).arg(m_dir.path()));
        EXPECT_EQ(f.AIniPath, QString::fromUtf8(r.aIniPath).arg(m_dir.path()));
        // The log lies beside the ini file and keeps its fixed name, even when the ini is called
        // my.ini.
        EXPECT_EQ(f.LogName, QFileInfo(f.IniName).path() + "/KvStarter.log");
    }
}

// A folder given with "ini:" keeps its mode; one that others may write into is refused.
TEST_F(StarterSettingsTest, IniFolderKeepsItsModeAndAnOpenOneIsRefused)
{
    // Sticky 01777 passes although everyone may add files, because there only a file's owner, the
    // folder's owner or root can rename or delete it. In plain 0777 anyone could replace the
    // settings file.
    const struct {
        const char *name;
        int mode;
        bool refused;
    } rows[] = {{"sticky", 01777, false}, {"open", 0777, true}, {"mine", 0755, false}, {"closed", 0700, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const QString dir = path(QString::fromUtf8(r.name));
        ASSERT_TRUE(QDir().mkpath(dir));
        // mkpath is subject to the umask, so the mode under test is set explicitly.
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), mode_t(r.mode)), 0);
        const TStarterFiles f = LocateStarterFiles(dir + "/KvStarter.ini", path("app/"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
        // The mask has four octal digits so that a lost sticky bit would be noticed as well.
        EXPECT_EQ(int(st.st_mode & 07777), r.mode) << "the folder is the user's, not ours to change";
        EXPECT_EQ(!f.Refusal.isEmpty(), r.refused) << f.Refusal.toStdString();
    }
    const TStarterFiles open = LocateStarterFiles(path("open/KvStarter.ini"), path("app/"));
    EXPECT_EQ(open.Refusal, "The settings folder \"" + path("open") + "\" is not used because \"" + path("open")
                                + "\" may be written by every user.");
    // A file in a sticky folder that others may change is refused by name.
    kvtest::writeFile(path("sticky/KvStarter.log"), "");
    // The hex digits stand for owner, current user, group and other; 6 is read and write for each
    // of them.
    QFile::setPermissions(path("sticky/KvStarter.log"), QFileDevice::Permissions(0x6666));
    EXPECT_TRUE(LocateStarterFiles(path("sticky/KvStarter.ini"), path("app/")).Refusal.contains("KvStarter.log"));
    // An ACL that lets another account write the settings file counts as much as its mode.
    if (::geteuid() == 0 && kvtest::haveTool("setfacl")) {
        kvtest::writeFile(path("mine/nightly.ini"), "");
        // Starting from an owner-only mode leaves the ACL entry as the one grant to somebody else,
        // so the refusal has to name that user instead of "every user".
        QFile::setPermissions(path("mine/nightly.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ASSERT_EQ(kvtest::runTool("setfacl", {"-m", "u:nobody:rw", path("mine/nightly.ini")}).exitCode, 0);
        EXPECT_EQ(LocateStarterFiles(path("mine/nightly.ini"), path("app/")).Refusal,
                  "The settings folder \"" + path("mine") + "\" is not used because \"" + path("mine/nightly.ini")
                      + "\" may be written by the user \"nobody\".");
    }
    // A folder the starter makes is the user's alone.
    (void)LocateStarterFiles(path("new/deeper/KvStarter.ini"), path("app/"));
    // Unlike the given folders above, this one did not exist before the call, so the starter
    // chooses its mode.
    EXPECT_EQ(modeOf(path("new/deeper")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace
