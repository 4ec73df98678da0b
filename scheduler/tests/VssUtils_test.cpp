// The shadow-copy requester over the snapshot layer, with the "command" provider: a script that
// copies the source folder (a snapshot in all but speed) and one that removes the copy.
#include "scheduler/snapshots/VssUtils.h"

#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

TEST(VssErrorText, TextsOfTheTable)
{
    const struct {
        quint32 code;
        const char *text;
    } rows[] = {
        {0x00000001, "Operation succeeded but returned \"FALSE\""},
        {0x80040001, "<Unknown error code>"},
        {0x8004230C, "VSS: specified volume is not supported"},
        {0x80042310, "VSS: XML document is invalid"},
        {0x80042311, "VSS: XML document is invalid"},
        {0x8000FFFF, "Catastrophic failure"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(VssErrorText(row.code), QString::fromUtf8(row.text));
    }
    // Win32 facility: the system's text of the low 16 bits.
    EXPECT_FALSE(VssErrorText(0x80070005).isEmpty());
    EXPECT_NE(VssErrorText(0x80070005), "<Unknown error code>");
}

TEST(CheckComCall, WritesThreeLinesAndRaises)
{
    QStringList lines;
    CheckComCall(0, [&](const QString &s) { lines << s; }, "X");
    CheckComCall(1, [&](const QString &s) { lines << s; }, "X");
    EXPECT_TRUE(lines.isEmpty());
    try {
        CheckComCall(0x8004230C, [&](const QString &s) { lines << s; }, QString());
        FAIL() << "no error raised";
    } catch (const EVssComError &e) {
        EXPECT_EQ(e.HResult(), 0x8004230Cu);
        EXPECT_EQ(e.Text(), "<unknown> (VSS: specified volume is not supported)");
    }
    EXPECT_EQ(lines, (QStringList{"ERROR : COM call \"<unknown>\" failed.", "- Returned HRESULT = $8004230c",
                                  "- Error text: VSS: specified volume is not supported"}));
}

class VssRequesterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir().mkpath(path("scripts"));
        // The folder of the scripts may be written by its owner only.
        QFile::setPermissions(path("scripts"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        script("make.sh", "#!/bin/sh\nset -e\nroot=\"" + path("copies") + "/$(date +%s%N)\"\nmkdir -p \"$root\"\n"
                          "cp -a \"$1/.\" \"$root/\"\necho \"$root\"\necho \"$1\"\n");
        script("drop.sh", "#!/bin/sh\nrm -rf \"$1\"\n");
        m_settings.provider = "command";
        m_settings.createCommand = path("scripts/make.sh");
        m_settings.releaseCommand = path("scripts/drop.sh");
        m_settings.stateDir = path("state");
        kvtest::writeFile(path("src/a.txt"), "a");
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    void script(const QString &name, const QString &body)
    {
        kvtest::writeFile(path("scripts/" + name), body.toUtf8());
        QFile::setPermissions(path("scripts/" + name), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString log() const { return QString::fromUtf8(kvtest::readFile(path("vss.log"))); }
    int copies() const { return int(QDir(path("copies")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

    QTemporaryDir m_dir;
    sys::SnapshotSettings m_settings;
};

TEST_F(VssRequesterTest, CreatesListsAndReleasesASnapshot)
{
    QStringList statuses;
    {
        TVolumeShadowCopy vss(m_settings);
        vss.SetLogFileName(path("vss.log"));
        vss.SetWriteLog(true);
        vss.SetOnStatusMessage([&](const QString &s) { statuses << s; });
        EXPECT_TRUE(vss.GetLastShadowDeviceName().isEmpty());
        vss.Initialize(0, QString(), false);
        vss.CreateSnapshotSet(path("src"));
        const QString root = vss.GetLastShadowDeviceName();
        EXPECT_EQ(kvtest::readFile(root + "/a.txt"), "a");
        EXPECT_EQ(vss.GetLastShadowVolume(), path("src"));
        EXPECT_EQ(copies(), 1);
        // A second set on one requester is refused.
        EXPECT_THROW(vss.CreateSnapshotSet(path("src")), EVssComError);
        vss.BackupComplete(true);
    }
    EXPECT_EQ(copies(), 0) << "the requester did not release its snapshot";
    EXPECT_TRUE(statuses.contains("Discover excluded writers ..."));
    const QString text = log();
    EXPECT_TRUE(text.contains("Discover excluded writes ...\r\n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Shadow copy set successfully created\r\n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("   - Provider id: command\r\n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("- There were no writer components in this backup\r\n")) << qPrintable(text);
}

TEST_F(VssRequesterTest, ListingShowsOnlyOurSnapshotsAndDeletesThem)
{
    // A folder beside ours in the state folder that is no record is never listed.
    kvtest::writeFile(path("state/other.txt"), "x");
    TVolumeShadowCopy maker(m_settings);
    maker.Initialize(0, QString(), false);
    maker.CreateSnapshotSet(path("src"));

    TVolumeShadowCopy admin(m_settings);
    admin.SetLogFileName(path("vss.log"));
    admin.SetWriteLog(true);
    admin.Initialize(0, QString(), false);
    admin.QuerySnapshotSet(QUuid());
    EXPECT_EQ(log().count("* SNAPSHOT ID = "), 1) << qPrintable(log());
    // A snapshot of a live run is not deleted without forcing.
    EXPECT_THROW(admin.DeleteAllSnapshots(), EVssComError);
    EXPECT_EQ(copies(), 1);
    maker.ReleaseSnapshotSet();
    EXPECT_EQ(copies(), 0);
    admin.DeleteAllSnapshots();
    EXPECT_TRUE(log().contains("\r\nThere are no shadow copies on the system\r\n")) << qPrintable(log());
}

TEST_F(VssRequesterTest, ScriptsOthersMayChangeAreRefused)
{
    QFile::setPermissions(path("scripts/make.sh"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ExeOwner | QFileDevice::WriteOther);
    TVolumeShadowCopy vss(m_settings);
    vss.SetLogFileName(path("vss.log"));
    vss.SetWriteLog(true);
    vss.Initialize(0, QString(), false);
    EXPECT_THROW(vss.CreateSnapshotSet(path("src")), EVssComError);
    EXPECT_EQ(copies(), 0);
    EXPECT_TRUE(log().contains("may be changed by other users")) << qPrintable(log());
    EXPECT_TRUE(log().contains("- Returned HRESULT = $80070005")) << qPrintable(log());
}

TEST_F(VssRequesterTest, ProviderNoneIsUnavailable)
{
    m_settings.provider = "none";
    EXPECT_FALSE(IsVssAvailable(m_settings));
    TVolumeShadowCopy vss(m_settings);
    EXPECT_THROW(vss.Initialize(0, QString(), false), EVssError);
}
