/*
 * Checks how an icon style is chosen and how its icons are swapped in. LoadZipImages settles the
 * style from the arguments or the configuration file and reads the archives of that style;
 * LoadSvgIcons and LoadDefaultSvgIcons then replace icons in the given lists by name, so it has to
 * run before them. An icon that finds no replacement keeps its designed drawing. The style and the
 * loaded archives are shared program state, which is why each test makes its own LoadZipImages
 * call.
 */
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/LangUtils.h"
#include "foundation/system/InitProg.h"
#include "testsupport/TestSupport.h"
#include "ui/widgets/ImageLoader.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// The tests compare the whole text of an icon with these arrays, so a match shows that it came
// from the archive unchanged.
const QByteArray plainOk = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><rect width=\"24\" height=\"24\"/></svg>";
const QByteArray plainClose = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><circle r=\"9\" cx=\"12\" cy=\"12\"/></svg>";

class ImageLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without zip no archive can be made. The test is then skipped, or failed where
        // KV_REQUIRE_PEERS is 1, so that a missing tool is noticed. Both macros return from SetUp
        // at once, and the test body does not run.
        if (!kvtest::haveTool(QStringLiteral("zip"))) {
            if (qEnvironmentVariableIntValue("KV_REQUIRE_PEERS") == 1)
                FAIL() << "zip is needed";
            GTEST_SKIP() << "zip is not installed";
        }
        ASSERT_TRUE(m_dir.isValid());
        m_images = m_dir.filePath(QStringLiteral("images"));
        // The archives are made by Info-ZIP: plain entries named "<icon>.svg".
        makeArchive(QStringLiteral("dialogs-plain.zip"), {{QStringLiteral("ok.svg"), plainOk}});
        makeArchive(QStringLiteral("default-plain.zip"), {{QStringLiteral("close.svg"), plainClose}});
        m_savedConfig = ConfigFileName;
        // A global. The file named here does not exist until a test writes it, so no style comes
        // from a real configuration.
        ConfigFileName = m_dir.filePath(QStringLiteral("Kelvex.cfg"));
    }
    void TearDown() override { ConfigFileName = m_savedConfig; }

    // Writes the entries into a directory of their own and runs zip inside it, so that they are
    // stored under bare names such as ok.svg. The archive name joins the name asked for and the
    // style: dialogs-plain.zip serves "dialogs" in the style plain.
    void makeArchive(const QString &name, const QList<QPair<QString, QByteArray>> &entries)
    {
        const QString source = m_dir.filePath(QStringLiteral("src-") + name);
        QStringList args{QStringLiteral("-q"), QStringLiteral("-X"), QDir(m_images).filePath(name)};
        for (const auto &entry : entries) {
            kvtest::writeFile(source + QLatin1Char('/') + entry.first, entry.second);
            args << entry.first;
        }
        // zip does not create the directory for its archive, so it has to exist before the start.
        QDir().mkpath(m_images);
        QProcess zip;
        zip.setWorkingDirectory(source);
        zip.start(QStringLiteral("zip"), args);
        ASSERT_TRUE(kvtest::waitForEnd(zip, 30000));
        ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().constData();
    }

    QTemporaryDir m_dir;
    QString m_images;
    QString m_savedConfig;
};

} // namespace

TEST_F(ImageLoaderTest, ThePlainStyleReplacesIconsByName)
{
    // "default" is not in this list, yet its archive is read as well and serves
    // LoadDefaultSvgIcons below.
    LoadZipImages(m_images, {QStringLiteral("dialogs"), QStringLiteral("status")}, {QStringLiteral("-design:plain")});
    EXPECT_EQ(GetIconStyle(), 1);
    // Source 2 stands for the command line.
    EXPECT_EQ(GetIconStyleSource(), 2);

    TSvgImageList dialogs;
    dialogs.add(QStringLiteral("ok"), DesignedIcon(QStringLiteral("ok")));
    dialogs.add(QStringLiteral("cancel"), DesignedIcon(QStringLiteral("cancel")));
    LoadSvgIcons(QStringLiteral("dialogs"), {&dialogs});
    EXPECT_EQ(dialogs.svgText(0), plainOk);
    EXPECT_EQ(dialogs.svgText(1), DesignedIcon(QStringLiteral("cancel")));  // no entry: as designed
    EXPECT_FALSE(dialogs.pixmap(0).isNull());

    // "status" has no archive: its forms keep their icons, while "default" still serves.
    TSvgImageList status;
    status.add(QStringLiteral("ok"), DesignedIcon(QStringLiteral("ok")));
    status.add(QStringLiteral("close"), DesignedIcon(QStringLiteral("close")));
    LoadSvgIcons(QStringLiteral("status"), {&status});
    // The dialogs archive holds an ok icon too, but icons come only from the archive asked for, so
    // this one stays.
    EXPECT_EQ(status.svgText(0), DesignedIcon(QStringLiteral("ok")));
    LoadDefaultSvgIcons({&status});
    EXPECT_EQ(status.svgText(1), plainClose);
}

TEST_F(ImageLoaderTest, TheStyleNoneKeepsTheDesignedIcons)
{
    // The option may begin with - or /, and n selects no style. An archive for dialogs exists, so
    // it is the style alone that keeps its icon out. Source 2 sets this chosen 0 apart from the 0
    // of a style that nothing has set.
    LoadZipImages(m_images, {QStringLiteral("dialogs")}, {QStringLiteral("/design:n")});
    EXPECT_EQ(GetIconStyle(), 0);
    EXPECT_EQ(GetIconStyleSource(), 2);
    TSvgImageList dialogs;
    dialogs.add(QStringLiteral("ok"), DesignedIcon(QStringLiteral("ok")));
    LoadSvgIcons(QStringLiteral("dialogs"), {&dialogs});
    EXPECT_EQ(dialogs.svgText(0), DesignedIcon(QStringLiteral("ok")));
}

TEST_F(ImageLoaderTest, TheConfigurationFileGivesTheStyle)
{
    // Source 1 stands for the configuration file and 0 for no setting at all. The second row must
    // fall back from 1 to 0, so a load carries nothing over from the one before.
    const struct {
        const char *content;
        int style;
        int source;
    } rows[] = {
        {"[Config]\r\nIconStyle=1\r\n", 1, 1},
        {"[Config]\r\nOther=1\r\n", 0, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.content);
        kvtest::writeFile(ConfigFileName, row.content);
        LoadZipImages(m_images, {QStringLiteral("dialogs")}, {});
        EXPECT_EQ(GetIconStyle(), row.style);
        EXPECT_EQ(GetIconStyleSource(), row.source);
    }
    // The command line wins over the file.
    LoadZipImages(m_images, {}, {QStringLiteral("-design:plain")});
    EXPECT_EQ(GetIconStyleSource(), 2);
}

TEST_F(ImageLoaderTest, AnUnreadableArchiveIsSilent)
{
    // The name follows the pattern for the style plain, so it is the content that fails. The
    // archive is then left out of the collection, and the icon stays as designed.
    kvtest::writeFile(QDir(m_images).filePath(QStringLiteral("broken-plain.zip")), "not a zip archive");
    LoadZipImages(m_images, {QStringLiteral("broken")}, {QStringLiteral("-design:plain")});
    TSvgImageList list;
    list.add(QStringLiteral("ok"), DesignedIcon(QStringLiteral("ok")));
    LoadSvgIcons(QStringLiteral("broken"), {&list});
    EXPECT_EQ(list.svgText(0), DesignedIcon(QStringLiteral("ok")));
    EXPECT_EQ(ZipImageCollection().GetZipFile(QStringLiteral("broken")), nullptr);
}
