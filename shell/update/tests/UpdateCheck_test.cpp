/*
 * Exercises the update check from its pure functions outwards: version comparison and the weekly
 * schedule first, then the settings through a real configuration file, whole checks against a
 * local HTTPS server, and last what the user is told about a result. The server tests share one
 * folder of generated certificates, made once for the suite, while each test starts a server
 * process of its own. Dates are passed in as fixed values, so the outcome does not depend on the
 * day of the run. Questions to the user go to a scripted dialog service, whose answer has to be
 * queued before the code that asks.
 */
#include "shell/update/UpdateCheck.h"

#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

TEST(UpdateVersions, compareFieldByFieldAsIntegers)
{
    const struct {
        const char *program;
        const char *server;
        bool older;
    } rows[] = {
        {"6.4.12.0", "6.4.13.0", true},  {"6.4.12.0", "6.5", true},      {"6.4.12.0", "6.4.12", false},
        {"6.4.12.0", "", false},          {"6.4.12.0", "6.4.12.0", false}, {"6.5", "6.4.100", false},
        {"6.4.100", "6.5", true},         {"6.4.99", "6.4.100", true},     {"6.4.12.0", "6.4.x.1", false},
        {"6.4.12.0", "7", true},          {"10.0", "9.99.99.99", false},   {"6.4.12.0", "6.4.12.0.9", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.program) + " < " + row.server);
        EXPECT_EQ(IsOlderVersion(row.program, row.server), row.older);
    }
}

TEST(UpdateVersions, fieldsOfVersionAndLocationFiles)
{
    // The carriage return separates and the line feed after it is dropped, so the second field
    // does not begin with a line break.
    EXPECT_EQ(UpdateFileFields("6.4.13.0\r\nsomething else"), QStringList({"6.4.13.0", "something else"}));
    EXPECT_EQ(UpdateFileFields("a|b"), QStringList({"a", "b"}));
    // A line feed alone does not separate, so no empty field follows the version.
    EXPECT_EQ(UpdateFileFields("6.5\n"), QStringList({"6.5"}));
    // value(0) gives an empty string for an empty list too, so an empty version file can be read
    // without a check of the list's size.
    EXPECT_EQ(UpdateFileFields("").value(0), "");
}

TEST(UpdateSchedule, weeklyCheckIsDueOnItsDayOrAfterAWeek)
{
    // The rows below use update day 3, which fits them only if this date is a Wednesday; the
    // assertion guards that assumption.
    const QDate wednesday(2026, 12, 9);
    ASSERT_EQ(wednesday.dayOfWeek(), 3);
    // On the update day exactly 7 days are enough, 6 are not. On another day more than 7 are
    // needed: Thursday with a last check on the Friday before is 6 days and not due, with one on
    // the Wednesday of the week before it is 8 days and due. The new last check is the most recent
    // Wednesday in each row, also where no check is due.
    const struct {
        QDate today;
        QDate last;
        bool due;
        QDate newLast;
    } rows[] = {
        {wednesday, wednesday.addDays(-7), true, wednesday},
        {wednesday, wednesday.addDays(-6), false, wednesday},
        {wednesday.addDays(1), wednesday.addDays(-5), false, wednesday},
        {wednesday.addDays(1), wednesday.addDays(-7), true, wednesday},
        {wednesday.addDays(5), wednesday.addDays(-3), true, wednesday},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.today.toString(Qt::ISODate).toStdString() + " last " + row.last.toString(Qt::ISODate).toStdString());
        QDate newLast;
        EXPECT_EQ(UpdateCheckDue(row.today, 3, row.last, &newLast), row.due);
        EXPECT_EQ(newLast, row.newLast);
    }
}

TEST(UpdateSettings, roundTripThroughTheConfigurationFile)
{
    // Four save functions write to the same file one after another, so each must keep the keys
    // that the others wrote.
    QTemporaryDir dir;
    const QString cfg = dir.filePath("Kelvex.cfg");
    TUpdateSettings settings;
    settings.CheckUpdates = false;
    settings.Server = "https://127.0.0.1:4443";
    settings.DownloadDir = "/home/u/Downloads/";
    settings.CleanUpDl = false;
    settings.CheckHash = 1;
    settings.LastCheckedVersion = "6.4.13.0";
    settings.Proxy = {true, "proxy.lan", "anna", "sécret", 3128};
    ASSERT_FALSE(SaveUpdateSettings(cfg, settings).failed());
    ASSERT_FALSE(SaveUpdateInfo(cfg, settings).failed());
    ASSERT_FALSE(SaveUpdateDay(cfg, 3).failed());
    ASSERT_FALSE(SaveLastCheck(cfg, QDate(2026, 12, 9)).failed());

    // Reads the file with a parser other than the program's, so that a mistake shared by saving
    // and loading cannot cancel itself out.
    const QJsonObject python = QJsonDocument::fromJson(kvtest::iniSectionsByPython(cfg)).object();
    const QJsonObject updates = python.value("Updates").toObject();
    // The day number of 1 January 2026 is 46023, and 9 December is 342 days later: 46365.
    EXPECT_EQ(updates.value("LastCheck").toString(), "46365 ; 2026-12-09");
    EXPECT_EQ(updates.value("WeekDay").toString(), "3");
    EXPECT_EQ(updates.value("Server").toString(), "https://127.0.0.1:4443");
    // A missing key would differ from the password as well; only the loaded password further down
    // shows that it was stored and can be decrypted, accent included.
    EXPECT_NE(python.value("Proxy").toObject().value("Password").toString(), "sécret") << "stored encrypted";

    TUpdateSettings back;
    LoadUpdateSettings(cfg, back, QDate(2026, 12, 13));
    EXPECT_FALSE(back.CheckUpdates);
    EXPECT_EQ(back.BaseUrl(), "https://127.0.0.1:4443/kelvex/download/");
    EXPECT_EQ(back.DownloadDir, settings.DownloadDir);
    EXPECT_FALSE(back.CleanUpDl);
    EXPECT_EQ(back.CheckHash, 1);
    EXPECT_EQ(back.LastCheckedVersion, "6.4.13.0");
    EXPECT_EQ(back.UpdateDay, 3);
    EXPECT_EQ(back.LastUpdateCheck, QDate(2026, 12, 9));
    EXPECT_TRUE(back.Proxy.UseProxy);
    EXPECT_EQ(back.Proxy.Password, "sécret");
    EXPECT_EQ(back.Proxy.Port, 3128);

    // Without a file the last check reads as yesterday, one day ago, so a first start is not
    // overdue at once.
    TUpdateSettings missing;
    LoadUpdateSettings(dir.filePath("none.cfg"), missing, QDate(2026, 12, 13));
    EXPECT_EQ(missing.LastUpdateCheck, QDate(2026, 12, 12)) << "yesterday";
    EXPECT_EQ(missing.BaseUrl(), DefaultUpdateServer + "/kelvex/download/");
}

namespace {

// Certificate authorities and server certificates made with openssl for 127.0.0.1, and an
// "openssl s_server -WWW" serving a folder over HTTPS.
class UpdateServerTest : public ::testing::Test
{
protected:
    // Runs once before the tests of this fixture. Without openssl s_dir stays null, which SetUp()
    // takes as the sign to skip each test.
    static void SetUpTestSuite()
    {
        if (!kvtest::haveTool("openssl"))
            return;
        s_dir = new QTemporaryDir;
        // Two complete chains: requests trust "ca", while "other" is built the same way and
        // differs only in being unknown to them.
        for (const QString ca : {"ca", "other"}) {
            ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                 "-keyout", path(ca + ".key"), "-out", path(ca + ".pem"), "-days", "30", "-subj",
                                 "/CN=Kelvane test " + ca, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"}));
            ASSERT_TRUE(openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                 path(ca + "-server.key"), "-out", path(ca + "-server.csr"), "-subj", "/CN=127.0.0.1"}));
            // Names the address the tests connect to, so that the host check passes for both
            // servers and the signing authority alone decides.
            kvtest::writeFile(path("ext.cnf"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
            ASSERT_TRUE(openssl({"x509", "-req", "-in", path(ca + "-server.csr"), "-CA", path(ca + ".pem"), "-CAkey",
                                 path(ca + ".key"), "-CAcreateserial", "-out", path(ca + "-server.pem"), "-days", "30",
                                 "-extfile", path("ext.cnf")}));
        }
        // The folders repeat UpdateServerPath, because the server maps the path of the address to
        // files below "www". Only the first line is the version.
        kvtest::writeFile(path("www/kelvex/download/kv-setup-x64-64.ver"), "6.4.13.0\r\nKelvane setup\r\n");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        if (!s_dir)
            KV_SKIP_WITHOUT_PEER("openssl missing");
    }

    // Needs s_dir, so it may be called only after the set-up has created the folder.
    static QString path(const QString &name) { return s_dir->filePath(name); }
    // A failure is recorded here with the tool's error output; the returned false lets the
    // caller's ASSERT_TRUE end the set-up.
    static bool openssl(const QStringList &args)
    {
        const kvtest::ToolResult r = kvtest::runTool("openssl", args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.exitCode == 0;
    }

    // Starts the HTTPS server with the certificate that the authority ca signed; its base address.
    QString startServer(const QString &ca)
    {
        // The server picks its own port: a port probed free and handed over could be taken by
        // another test's server in between, and the check would talk to that one.
        const bool started = m_server.start(
            "sh", {"-c", "cd \"$1\" && exec openssl s_server -WWW -accept 127.0.0.1:0 -cert \"$2\" -key \"$3\"", "sh",
                   path("www"), path(ca + "-server.pem"), path(ca + "-server.key")});
        // Only EXPECT is possible here, since gtest's ASSERT macros need a function that returns
        // void.
        EXPECT_TRUE(started) << m_server.errorString().toStdString();
        return QString("https://127.0.0.1:%1/kelvex/download/").arg(m_server.port());
    }

    // A request that trusts the "ca" authority; tests change single fields of it to provoke a
    // failure.
    TUpdateRequest request(const QString &baseUrl, const QString &version)
    {
        TUpdateRequest r;
        r.BaseUrl = baseUrl;
        r.Version = version;
        r.RootCertificate = path("ca.pem");
        r.TimeoutMs = 10000;
        return r;
    }

    static inline QTemporaryDir *s_dir = nullptr;
    // gtest makes a new fixture object for each test, so servers are not shared, unlike s_dir.
    kvtest::PeerServer m_server;
};

} // namespace

TEST_F(UpdateServerTest, aNewerVersionOnTheServerIsFound)
{
    const TUpdateResult result = RunUpdateCheck(request(startServer("ca"), "6.4.12.0"));
    EXPECT_EQ(result.Status, TUpdateStatus::usAvail) << result.ErrorMsg.toStdString();
    EXPECT_EQ(result.Version, "6.4.13.0");
}

TEST_F(UpdateServerTest, theSameVersionIsNoUpdate)
{
    const QString base = startServer("ca");
    for (const char *version : {"6.4.13.0", "6.4.13", "6.5"}) {
        SCOPED_TRACE(version);
        const TUpdateResult result = RunUpdateCheck(request(base, version));
        EXPECT_EQ(result.Status, TUpdateStatus::usNotAvail) << result.ErrorMsg.toStdString();
        EXPECT_EQ(result.Version, version);
    }
}

// The certificate fits the address but its signer is not in the request. The message must not be
// empty, since the manual check shows it to the user.
TEST_F(UpdateServerTest, aCertificateOfAnotherAuthorityIsRefused)
{
    const TUpdateResult result = RunUpdateCheck(request(startServer("other"), "6.4.12.0"));
    EXPECT_EQ(result.Status, TUpdateStatus::usNoServer);
    EXPECT_FALSE(result.ErrorMsg.isEmpty());
}

// The server is the one that the first test accepts; only the extra authority is taken away, which
// shows that the acceptance there rests on it.
TEST_F(UpdateServerTest, withoutTheProgramsRootCertificateTheTestAuthorityIsUnknown)
{
    TUpdateRequest r = request(startServer("ca"), "6.4.12.0");
    r.RootCertificate.clear();
    EXPECT_EQ(RunUpdateCheck(r).Status, TUpdateStatus::usNoServer);
}

TEST_F(UpdateServerTest, aServerThatNeverAnswersEndsByItsTimeOut)
{
    // The socket listens but never accepts: the system still completes the connection, and the
    // client then waits for a TLS answer that does not come. The flush is needed because the port
    // would otherwise stay in the output buffer during the sleep.
    const QString script = "import socket, time\n"
                           "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(5)\n"
                           "print(s.getsockname()[1], flush=True); time.sleep(600)\n";
    ASSERT_TRUE(m_server.start(kvtest::python3(), {"-c", script})) << m_server.errorString().toStdString();
    TUpdateRequest r = request(QString("https://127.0.0.1:%1/kelvex/download/").arg(m_server.port()), "6.4.12.0");
    r.TimeoutMs = 300;
    const TUpdateResult result = RunUpdateCheck(r);
    EXPECT_EQ(result.Status, TUpdateStatus::usNoServer);
    EXPECT_TRUE(result.ErrorMsg.contains("timed out")) << result.ErrorMsg.toStdString();

    // Cancelled while waiting: no message is due.
    r.TimeoutMs = 600000;
    // The callback returns true four times and false on the fifth call, about 50 ms in. The
    // time-out of ten minutes is far away by then, so the end can only come from the cancel.
    int polls = 0;
    const TUpdateResult cancelled = RunUpdateCheck(r, [&] { return ++polls < 5; });
    EXPECT_EQ(cancelled.Status, TUpdateStatus::usCancel);
}

TEST(UpdateCheck, onlyHttpsAndAnAddressAreAccepted)
{
    TUpdateRequest r;
    r.Version = "6.4.12.0";
    r.BaseUrl = "http://127.0.0.1:9/kelvex/download/";
    TUpdateResult result = RunUpdateCheck(r);
    EXPECT_EQ(result.Status, TUpdateStatus::usNoServer);
    // The text tells a refused scheme from a connection that merely failed, which would give the
    // same status.
    EXPECT_TRUE(result.ErrorMsg.contains("HTTPS"));
    r.BaseUrl.clear();
    result = RunUpdateCheck(r);
    EXPECT_EQ(result.ErrorMsg, "Invalid IP Address");
}

TEST(UpdateCheck, theOwnerWaitsForItsThread)
{
    // Destroyed at once after the start: the destructor cancels and waits.
    TUpdateRequest r;
    r.Version = "1";
    r.BaseUrl = "https://127.0.0.1:9/";
    {
        // Leaving the block runs the destructor while the check may still be under way; it must
        // neither hang nor crash.
        TUpdateThread thread(r);
        thread.Start();
    }
    TUpdateThread thread(r);
    thread.Start();
    EXPECT_TRUE(thread.Wait());
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(thread.Result().Status, TUpdateStatus::usNoServer);
}

namespace {

// Keeps the inherited KeepWaiting() and RunWindowShown(), so it never cancels a manual check and
// never holds back a weekly report.
class RecordingUpdateHost : public TUpdateHost
{
public:
    QStringList opened;
    void OpenUrl(const QString &url) override { opened += url; }
};

} // namespace

TEST(UpdateResult, whatTheUserIsTold)
{
    QTemporaryDir dir;
    const QString cfg = dir.filePath("Kelvex.cfg");
    const TUpdateResult avail{TUpdateStatus::usAvail, "6.4.13.0", {}};
    const TUpdateResult none{TUpdateStatus::usNotAvail, "6.4.12.0", {}};
    const TUpdateResult noServer{TUpdateStatus::usNoServer, "6.4.12.0", "Connection refused"};
    const TUpdateResult cancelled{TUpdateStatus::usCancel, "6.4.12.0", {}};
    // The same answer has different effects: No to the weekly check stores the version as
    // declined, No to the manual check stores nothing, and neither does closing the weekly
    // question with mrCancel. Yes stores the version as well.
    const struct {
        const char *what;
        TUpdateResult result;
        bool showFault;
        TModalResult answer;  // mrNone: no question expected
        QString message;   // the text shown, empty: nothing
        bool opened;
        QString declined;  // LastCheckedVersion afterwards
    } rows[] = {
        {"manual, yes", avail, true, mrYes, "There is an update available to\r\nKelvane Version 6.4.13.0\r\nOpen the download page?", true, "6.4.13.0"},
        {"manual, later", avail, true, mrNo, "There is an update available to\r\nKelvane Version 6.4.13.0\r\nOpen the download page?", false, ""},
        {"weekly, no", avail, false, mrNo, "There is an update available to\r\nKelvane Version 6.4.13.0\r\nOpen the download page?", false, "6.4.13.0"},
        {"weekly, later", avail, false, mrCancel, "There is an update available to\r\nKelvane Version 6.4.13.0\r\nOpen the download page?", false, ""},
        {"manual, none", none, true, mrNone, "There is no new update available!", false, ""},
        {"weekly, none", none, false, mrNone, "", false, ""},
        {"manual, no server", noServer, true, mrNone, "Update server is not available!\r\nConnection refused", false, ""},
        {"weekly, no server", noServer, false, mrNone, "", false, ""},
        {"manual, cancelled", cancelled, true, mrNone, "", false, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // A new dialog service and new settings for each row, so that the calls count from zero
        // and LastCheckedVersion starts empty.
        ScriptedDialogService dialogs;
        DialogServiceScope scope(dialogs);
        if (row.answer != mrNone)
            dialogs.answer(row.answer);
        RecordingUpdateHost host;
        TUpdateSettings settings;
        UpdateCheckDone(row.result, row.showFault, settings, cfg, host);
        if (row.message.isEmpty()) {
            EXPECT_TRUE(dialogs.calls().isEmpty());
        } else {
            ASSERT_EQ(dialogs.calls().size(), 1);
            EXPECT_EQ(dialogs.calls()[0].message.Text, row.message);
        }
        EXPECT_EQ(!host.opened.isEmpty(), row.opened);
        if (row.opened) {
            EXPECT_EQ(host.opened.first(), DownloadPage);
        }
        EXPECT_EQ(settings.LastCheckedVersion, row.declined);
    }
}

TEST(UpdateResult, aDeclinedVersionIsComparedByTheWeeklyCheck)
{
    EXPECT_EQ(WeeklyCompareVersion("6.4.12.0", ""), "6.4.12.0");
    EXPECT_EQ(WeeklyCompareVersion("6.4.12.0", "6.4.13.0"), "6.4.13.0");
    // A declined version older than the program is out of date, so the program's own version is
    // used again.
    EXPECT_EQ(WeeklyCompareVersion("6.4.12.0", "6.4.11"), "6.4.12.0");
}

TEST_F(UpdateServerTest, weeklyCheckOffersAVersionOnceTheManualCheckAgain)
{
    const QString base = startServer("ca");
    QTemporaryDir program;
    // The check looks for the extra authority beside the program under this fixed name, so the
    // test authority is put there.
    ASSERT_TRUE(QFile::copy(path("ca.pem"), program.filePath(UpdateRootCertificate)));
    QTemporaryDir settingsDir;
    const QString cfg = settingsDir.filePath("Kelvex.cfg");
    TUpdateSettings settings;
    // Cuts the address before "/kelvex/", because BaseUrl() appends the download path itself.
    settings.Server = base.left(base.indexOf("/kelvex/"));
    const QDate wednesday(2026, 12, 9);
    settings.UpdateDay = 3;
    settings.LastUpdateCheck = wednesday.addDays(-7);
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    RecordingUpdateHost host;

    // Each call uses a new TWeeklyUpdateCheck, so whatever is remembered between the weeks must
    // come from the settings. Returns whether a check was started, and if so only after Poll() has
    // reported its result.
    const auto weekly = [&](const QDate &today) {
        TWeeklyUpdateCheck check;
        if (!check.Start(settings, cfg, "6.4.12.0", program.path(), true, today))
            return false;
        while (!check.Poll(host))
            QThread::msleep(10);
        return true;
    };
    dialogs.answer(mrNo);
    ASSERT_TRUE(weekly(wednesday));
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_EQ(settings.LastCheckedVersion, "6.4.13.0");
    EXPECT_EQ(settings.LastUpdateCheck, wednesday);
    EXPECT_FALSE(weekly(wednesday.addDays(1))) << "not due the next day";
    ASSERT_TRUE(weekly(wednesday.addDays(7)));
    EXPECT_EQ(dialogs.calls().size(), 1) << "the declined version is not offered again";

    // Loaded into fresh settings to show that the refusal reached the file and not just the object
    // in memory.
    TUpdateSettings stored;
    LoadUpdateSettings(cfg, stored, wednesday.addDays(7));
    EXPECT_EQ(stored.LastCheckedVersion, "6.4.13.0");
    EXPECT_EQ(stored.UpdateDay, 0) << "the day was given, not chosen, so it was not saved";

    dialogs.answer(mrYes);
    CheckForUpdate(settings, cfg, "6.4.12.0", program.path(), host, wednesday.addDays(8));
    ASSERT_EQ(dialogs.calls().size(), 2) << "the manual check offers it";
    EXPECT_EQ(host.opened, QStringList({DownloadPage}));
    EXPECT_FALSE(weekly(wednesday.addDays(9))) << "checked the day before";

    settings.CheckUpdates = false;
    // The last check is 22 days back, so the schedule alone would start one; the switched-off
    // setting prevents it.
    EXPECT_FALSE(weekly(wednesday.addDays(30)));
}
