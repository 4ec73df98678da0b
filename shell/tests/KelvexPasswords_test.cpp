// The real kelvex program with stored passwords: a backup to an FTP server (pyftpdlib) with its
// communication log and a mail report over SMTP with AUTH (aiosmtpd, "TLS if available" against
// a server without STARTTLS) with its communication log and the run log attached. The passwords
// stay in the task file, which only its owner reads, and in no other file the run leaves.
#include "shell/tests/KelvexTestSupport.h"

#include "foundation/ini/IniFileUtils.h"
#include "transfer/ftp/tests/FtpServers.h"
#include "transfer/tests/SmtpSink.h"

#include <QStringEncoder>

#include <sys/stat.h>

namespace {

using kvtest::FtpTestServer;
using kvtest::SmtpSink;

unsigned modeOf(const QString &file)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0) << qPrintable(file);
    return unsigned(st.st_mode & 07777);
}

// A text as it may stand in a file: UTF-8 (logs, mail) or UTF-16LE (task and settings files),
// and Base64 (the SASL exchanges, attachments).
QList<QByteArray> formsOf(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return {utf8, QStringEncoder(QStringConverter::Utf16LE).encode(text), utf8.toBase64()};
}

class KelvexPasswordsTest : public kvtest::KelvexHome
{
protected:
    // The files below Root (hidden ones too) that hold any of Needles.
    static QStringList filesHolding(const QString &root, const QList<QByteArray> &needles)
    {
        QStringList holders;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QByteArray data = kvtest::readFile(file);
            if (std::any_of(needles.begin(), needles.end(), [&](const QByteArray &n) { return data.contains(n); }))
                holders << file;
        }
        return holders;
    }
};

TEST_F(KelvexPasswordsTest, RunLeavesThePasswordsOnlyInTheTaskFile)
{
    KV_REQUIRE_SMTP_SINK();
    FtpTestServer ftp;
    if (!ftp.start(FtpTestServer::Options{}))
        KV_SKIP_WITHOUT_PEER(ftp.why().toStdString());
    SmtpSink sink;
    ASSERT_TRUE(sink.start({"--auth", "--auth-clear"}));
    // The communication logs of FTP and SMTP are on.
    ASSERT_FALSE(kv::WriteIniInteger(path("kv/Kelvex.ini"), "Config", "LogFiles", 2).failed());

    sourceTree(path("src"));
    const QString smtpPassword = "secret";   // the sink's account
    const QString job = backupTask("daily.buj", {path("src")}, QString(), [&](kv::BackupTask &t) {
        t.Settings.BuFtp = true;
        kv::TFtpParams &p = t.Settings.FtpPar;
        p.Host = ftp.host();
        p.Port = ftp.port();
        p.Username = ftp.user();
        p.Password = ftp.password().toUtf8();
        p.Directory = "backup";
        p.Passive = true;
        p.WriteLog = true;
        t.Settings.MailMode = kv::mmAlways;
        kv::TMailData &m = t.Settings.MailData;
        m.SMTP = "127.0.0.1";
        m.Port = sink.port();
        m.Username = "alice";
        m.Password = smtpPassword;
        m.SecureMode = kv::stExplicit;
        m.Sender = "Backup";
        m.ReplyTo = "backup@example.org";
        m.Recipients = "admin@example.org";
        m.LogMode = kv::mmAlways;
    });
    // The codec forms as the task file stores them.
    const kv::TMemIniFile stored(job);
    const QString ftpCodec = stored.ReadString("Ftp", "Password", QString());
    const QString smtpCodec = stored.ReadString("Mail", "Password", QString());
    ASSERT_FALSE(ftpCodec.isEmpty());
    ASSERT_FALSE(smtpCodec.isEmpty());

    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", job});
    const QString log = text(defaultLog());
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + log);
    ASSERT_EQ(sink.messageCount(), 1) << qPrintable(log);
    EXPECT_EQ(sink.record(), "auth CRAM-MD5 alice ok clear\n");
    EXPECT_TRUE(log.contains("  *** The login to 127.0.0.1 went unencrypted: the server offers no STARTTLS\r\n"))
        << qPrintable(log);
    // The logs that could have held them were written.
    EXPECT_TRUE(text(path("kv/KvFtp.log")).contains("PASS ")) << qPrintable(text(path("kv/KvFtp.log")));
    EXPECT_TRUE(text(path("kv/KvSmtp.log")).contains("AUTH CRAM-MD5")) << qPrintable(text(path("kv/KvSmtp.log")));

    QList<QByteArray> needles;
    for (const QString &secret : {ftp.password(), ftpCodec, smtpPassword, smtpCodec})
        needles += formsOf(secret);
    EXPECT_EQ(filesHolding(m_home.path(), needles), QStringList{job});
    EXPECT_EQ(filesHolding(ftp.root(), needles), QStringList{});
    EXPECT_EQ(filesHolding(sink.messageDir(), needles), QStringList{});
    // The run wrote the task file again (its counters): still its owner's alone.
    EXPECT_EQ(kv::TMemIniFile(job).ReadInteger("Global", "BackupCount", 0),
              stored.ReadInteger("Global", "BackupCount", 0) + 1);
    EXPECT_EQ(modeOf(job), 0600u);
    EXPECT_EQ(modeOf(path("kv/Kelvex.ini")), 0600u);
}

} // namespace
