/*
 * Checks the system version record and its texts, and the search for a running screen reader, on
 * files written into temporary folders. The lookups take the path of the os-release file or of the
 * process folder as an argument, so the expected names hold on any distribution. The kernel
 * version comes from the real system and is compared with what uname prints.
 */
#include "foundation/system/SystemInfo.h"
#include "testsupport/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// The file lies in the caller's folder and goes with it, so dir must outlive the path. QFile
// closes at the return, which writes the buffered text out before a lookup reads it.
QString writeOsRelease(const QTemporaryDir &dir, const QByteArray &text)
{
    const QString path = dir.filePath(QStringLiteral("os-release"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    return path;
}

} // namespace

TEST(SystemInfo, VersionComesFromOsReleaseAndTheKernel)
{
    // With KV_REQUIRE_PEERS set to 1 a missing uname fails the test; otherwise the test is
    // skipped.
    const bool require = qEnvironmentVariable("KV_REQUIRE_PEERS") == QLatin1String("1");
    if (!kvtest::haveTool(QStringLiteral("uname"))) {
        if (require)
            FAIL() << "uname is needed";
        GTEST_SKIP() << "uname missing";
    }
    const auto uname = kvtest::runTool(QStringLiteral("uname"), {QStringLiteral("-r")});
    ASSERT_EQ(uname.exitCode, 0);
    // Only the leading numbers count: a release such as 6.1.0-18-amd64 gives 6, 1 and 0. The third
    // group is optional; when it is absent its capture is empty and toInt() gives 0.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^(\\d+)\\.(\\d+)(?:\\.(\\d+))?"))
                                          .match(QString::fromUtf8(uname.out).trimmed());
    ASSERT_TRUE(m.hasMatch());

    QTemporaryDir dir;
    const QString file = writeOsRelease(dir, "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                             "VERSION_ID=\"12\"\nID=debian\n");
    TSysVersionInfo info;
    ASSERT_TRUE(GetSysVersionInfo(info, file));
    EXPECT_EQ(info.SystemName, "Debian GNU/Linux");
    EXPECT_EQ(info.SubVersion, "12");
    EXPECT_EQ(info.MajorVersion, m.captured(1).toInt());
    EXPECT_EQ(info.MinorVersion, m.captured(2).toInt());
    EXPECT_EQ(info.Build, m.captured(3).toInt());
    EXPECT_EQ(info.ServicePackMajor, 0);
    EXPECT_EQ(info.ProductType, 0u);
    EXPECT_EQ(info.IsX64, IsWindows64());

    const QString bits = IsWindows64() ? QStringLiteral("64-bit Edition") : QStringLiteral("32-bit Edition");
    EXPECT_EQ(GetWindowsVersionText(file),
              QStringLiteral("Debian GNU/Linux 12 (Kernel %1.%2.%3, %4)")
                  .arg(info.MajorVersion).arg(info.MinorVersion).arg(info.Build).arg(bits));
    EXPECT_EQ(GetWindowsDisplayVersion(file), "12");
}

TEST(SystemInfo, TextsWithoutVersionAndWithoutOsRelease)
{
    TSysVersionInfo info;
    info.SystemName = QStringLiteral("Arch Linux");
    info.MajorVersion = 6;
    info.MinorVersion = 7;
    info.Build = 2;
    info.IsX64 = true;
    EXPECT_EQ(SysVersionText(info), "Arch Linux (Kernel 6.7.2, 64-bit Edition)");
    info.SubVersion = QStringLiteral("39");
    info.SystemName = QStringLiteral("Fedora Linux");
    info.IsX64 = false;
    EXPECT_EQ(SysVersionText(info), "Fedora Linux 39 (Kernel 6.7.2, 32-bit Edition)");

    // Without any os-release the kernel's name stands in.
    ASSERT_TRUE(GetSysVersionInfo(info, QStringLiteral("/nonexistent/os-release")));
    // info still holds Fedora Linux and 39 from above, so these checks also show that old values
    // are replaced.
    EXPECT_EQ(info.SystemName, "Linux");
    EXPECT_EQ(info.SubVersion, QString());
    EXPECT_EQ(GetWindowsDisplayVersion(QStringLiteral("/nonexistent/os-release")), QString());
}

TEST(SystemInfo, AScreenReaderIsAnOrcaProcessOfTheUser)
{
    QTemporaryDir proc;
    // A failed ASSERT_TRUE leaves just this lambda; the test itself goes on.
    auto addProcess = [&](const char *pid, const QByteArray &comm) {
        QDir().mkpath(proc.filePath(QString::fromLatin1(pid)));
        QFile f(proc.filePath(QString::fromLatin1(pid) + QStringLiteral("/comm")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(comm);
    };
    addProcess("17", "bash\n");
    addProcess("self", "orca\n");  // not a process number
    EXPECT_FALSE(IsScreenReaderActive(proc.path()));
    addProcess("4242", "orca\n");
    EXPECT_TRUE(IsScreenReaderActive(proc.path()));
}
