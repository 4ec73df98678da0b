// The weekly update check of the window program against a local HTTPS server that logs every
// request: started once by the start dispatch when it is due, never when it is not due or the
// command line switched it off, and again after a wake from sleep (logind's signal stands in
// through the watch's own signals).
#include "shell/widgets/ProgramEvents.h"

#include "foundation/run/ScriptedDialogService.h"
#include "shell/MainWindowService.h"
#include "shell/ProgramStart.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// An HTTPS server (Python's, with a certificate of a test authority) that serves the version
// file and writes the path of every request it answers into a file.
const char *const serverScript = R"(import functools, http.server, ssl, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        with open(sys.argv[4], 'a') as log:
            log.write(self.path + '\n')
server = http.server.HTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=sys.argv[1]))
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = tls.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

// Each test gets a fresh folder with its own certificate authority, HTTPS server and config file.
// SetUp arranges that only the date of the last check decides whether a check is due; start() then
// gives the program side of it.
class ProgramUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!kvtest::havePeer("openssl") || !kvtest::havePeer(kvtest::python3()))
            KV_SKIP_WITHOUT_PEER("openssl or python3 missing");
        ASSERT_TRUE(QDir().mkpath(path("program")));
        // The authority's certificate lands in the folder that start() passes on, so the server
        // certificate signed below can be verified from there. Its private key stays outside that
        // folder.
        ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                             "-keyout", path("ca.key"), "-out", path("program/kelvexroot.pem"), "-days", "30", "-subj",
                             "/CN=Kelvane test ca", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                             "keyUsage=critical,keyCertSign,cRLSign"}));
        ASSERT_TRUE(openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                             path("server.key"), "-out", path("server.csr"), "-subj", "/CN=127.0.0.1"}));
        // The server is addressed by IP, and a certificate is matched to an IP address through an
        // IP entry in subjectAltName; the common name alone would not do.
        kvtest::writeFile(path("ext.cnf"), "subjectAltName=IP:127.0.0.1\n");
        ASSERT_TRUE(openssl({"x509", "-req", "-in", path("server.csr"), "-CA", path("program/kelvexroot.pem"), "-CAkey",
                             path("ca.key"), "-CAcreateserial", "-out", path("server.pem"), "-days", "30", "-extfile",
                             path("ext.cnf")}));
        kvtest::writeFile(path("www/kelvex/download/kv-setup-x64-64.ver"), "6.4.13.0\r\n");
        // After "-c" and the script the arguments count from sys.argv[1]: folder, certificate,
        // key, request log. The script binds port 0 and prints the port it got, which is why the
        // server address can be stored only after this start.
        ASSERT_TRUE(m_server.start(kvtest::python3(), {"-c", serverScript, path("www"), path("server.pem"), path("server.key"),
                                               path("requests")}))
            << m_server.errorString().toStdString();
        TUpdateSettings settings;
        settings.Server = QString("https://127.0.0.1:%1").arg(m_server.port());
        ASSERT_FALSE(SaveUpdateSettings(config(), settings).failed());
        // The update weekday is set to today's, so a last check seven days back is due whatever
        // day the tests run on.
        ASSERT_FALSE(SaveUpdateDay(config(), QDate::currentDate().dayOfWeek()).failed());
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString config() const { return path("Kelvex.cfg"); }
    static bool openssl(const QStringList &args)
    {
        const kvtest::ToolResult r = kvtest::runTool("openssl", args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.exitCode == 0;
    }
    // The server creates the log with its first request, so a missing file means that nothing was
    // asked. One line is one request path, in the order they came.
    QStringList requests() const
    {
        return QFile::exists(path("requests")) ? QString::fromUtf8(kvtest::readFile(path("requests"))).split(u'\n', Qt::SkipEmptyParts)
                                               : QStringList();
    }
    QDate storedLastCheck() const
    {
        TUpdateSettings stored;
        LoadUpdateSettings(config(), stored, QDate(2000, 1, 2));
        return stored.LastUpdateCheck;
    }
    TUpdateCheckStart start(bool allowed) const
    {
        // A program newer than the server's version: nothing to offer, no question.
        return {config(), path("program"), "99.0", allowed, 0};
    }

    // The order of the members counts: they are destroyed in reverse, so the server goes before
    // the folder it serves from, and the dialog scope before the dialog service it refers to.
    QTemporaryDir m_dir;
    kvtest::PeerServer m_server;
    ScriptedDialogService m_dialogs;
    DialogServiceScope m_dialogScope{m_dialogs};
};

} // namespace

// Runs the start dispatch three times against the same server and config file. The request log is
// not emptied between the rows, so the one entry expected at the end covers all three together.
TEST_F(ProgramUpdateTest, theAutomaticStartChecksOnceWhenDueAndNeverOtherwise)
{
    const QDate today = QDate::currentDate();
    // The first two rows each take away one condition, the elapsed week or the permission; the
    // third has both and is the only one that may reach the server.
    const struct {
        const char *what;
        QDate lastCheck;
        bool allowed;
        bool checks;
    } rows[] = {
        {"not due", today, true, false},
        {"due, -noupdate", today.addDays(-7), false, false},
        {"due", today.addDays(-7), true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Written anew for each row, as a check stores its own date and would otherwise decide the
        // next row.
        ASSERT_FALSE(SaveLastCheck(config(), row.lastCheck).failed());
        {
            // The events object comes first because the context keeps a pointer to it and the
            // dispatch uses that context; leaving the block destroys them in reverse, before the
            // stored date is read.
            TProgramEvents updates(start(row.allowed));
            TStartOptions options;
            options.StartTask = true;
            options.UpdateCheck = row.allowed;
            TEndState end;
            TDispatchContext context;
            context.Updates = &updates;
            TConsoleMessages messages;
            TUnavailableRunEntries runs(messages, end);
            THeadlessMainWindow window;
            TStartDispatch dispatch(options, end, context, runs, window, messages);
            EXPECT_FALSE(dispatch.Dispatch()) << "no backup is due: the program ends";
            // No event loop is run between Dispatch and this line, so a check still going on would
            // show here.
            EXPECT_FALSE(updates.IsUpdating()) << "the end waited for the check";
        }
        // Only a check moves the date: the due row goes from seven days ago to today, while the
        // other two keep what was written above.
        EXPECT_EQ(storedLastCheck(), row.checks ? today : row.lastCheck);
    }
    // The negative rows ran first: a request of theirs would stand before the one of the check.
    EXPECT_EQ(requests(), QStringList{"/kelvex/download/kv-setup-x64-64.ver"});
    EXPECT_TRUE(m_dialogs.calls().isEmpty()) << "no update to offer, and the weekly check reports no failure";
}

// Sends the signals of sleep and wake by hand, without a dispatch, and then follows the delayed
// check to its end.
TEST_F(ProgramUpdateTest, aWakeFromSleepChecksAgainAfterTheStartupDelay)
{
    // Eight days back is more than a week, and SetUp made today the update weekday, so the check
    // is due once the program wakes.
    ASSERT_FALSE(SaveLastCheck(config(), QDate::currentDate().addDays(-8)).failed());
    TProgramEvents updates(start(true));
    emit updates.SystemEvents().Suspending();
    EXPECT_FALSE(updates.ResumeWaiting());
    EXPECT_FALSE(updates.IsUpdating()) << "going to sleep checks nothing";
    emit updates.SystemEvents().Resumed();
    // The wake only starts the delay; the check itself follows from the event loop below.
    EXPECT_TRUE(updates.ResumeWaiting());
    const QDeadlineTimer deadline(kvtest::scaledMs(30000));
    // Both states are polled, since the delay comes first and the check after it. Events must be
    // processed here for either to move on, and the deadline keeps a check that hangs from
    // blocking the test run.
    while ((updates.ResumeWaiting() || updates.IsUpdating()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(updates.IsUpdating()) << "the check was reported";
    // Exactly one request: going to sleep sent none, and the wake sent no second one.
    EXPECT_EQ(requests(), QStringList{"/kelvex/download/kv-setup-x64-64.ver"});
    EXPECT_EQ(storedLastCheck(), QDate::currentDate()) << "today is the update weekday";
}
