// The user's programs in section "Utilities": read back by other tools (iconv and Python's
// configparser), entries without "|" or caption dropped, a missing program kept.
#include "mainwindow/model/AppList.h"

#include "foundation/ini/IniFileUtils.h"
#include "testsupport/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// The section's keys as Python's configparser reads them, after iconv made the file UTF-8.
QString readWithPython(const QString &AFile)
{
    // FF FE is the little-endian UTF-16 byte order mark; iconv's "UTF-16" takes the byte order
    // from it. A file without it is read as UTF-8, and the script strips a mark that is left over.
    const QByteArray head = kvtest::readFile(AFile).left(2);
    const QString from = head == QByteArray("\xFF\xFE") ? QStringLiteral("UTF-16") : QStringLiteral("UTF-8");
    QProcess shell;
    // The file is passed as $0, so its path needs no quoting inside the script. arg() fills only
    // the lowest-numbered marker, %1, and leaves Python's %02u alone.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("iconv -f %1 -t UTF-8 \"$0\" | python3 -c \"import configparser,sys\n"
                                "c=configparser.ConfigParser(interpolation=None)\nc.optionxform=str\n"
                                "c.read_string(sys.stdin.read().lstrip('\\ufeff'))\n"
                                "s=c['Utilities']\nprint(s['Count']);[print(s['App%02u'%i]) for i in range(int(s['Count']))]\"")
                     .arg(from),
                 AFile});
    EXPECT_TRUE(kvtest::waitForEnd(shell, 30000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    return QString::fromUtf8(shell.readAllStandardOutput());
}

} // namespace

TEST(AppList, WrittenEntriesAreReadByOtherToolsAndBack)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Kelvex.ini"));
    const QString editor = dir.filePath(QStringLiteral("my editor"));
    kvtest::writeFile(editor, "#!/bin/sh\n");
    TAppList list;
    list.AddApp(QStringLiteral("Text editor"), editor);
    list.AddApp(QStringLiteral("Unplugged"), QStringLiteral("/media/usb/tool"));
    list.AddApp(QStringLiteral("Grüße"), QStringLiteral("/opt/ä/b"));
    ASSERT_TRUE(list.SaveToIni(ini, QStringLiteral("Utilities")));
    // The script prints Count first, then one "caption|path" line per key from App00 on. The space
    // in "my editor" and the umlauts must come through unchanged and unquoted.
    EXPECT_EQ(readWithPython(ini), "3\nText editor|" + editor + "\nUnplugged|/media/usb/tool\nGrüße|/opt/ä/b\n");

    TAppList back;
    ASSERT_TRUE(back.LoadFromIni(ini, QStringLiteral("Utilities")));
    EXPECT_TRUE(back == list);  // the missing programs are kept
    EXPECT_TRUE(back.AppExists(0));
    // Being listed and existing are separate: entry 1 was saved and loaded although its program is
    // not there.
    EXPECT_FALSE(back.AppExists(1));
    EXPECT_FALSE(back.LoadFromIni(dir.filePath(QStringLiteral("none.ini")), QStringLiteral("Utilities")));
}

// Of the six counted values only "First" and "Last" survive; "Empty path|" goes too, although it
// has both a bar and a caption. The gaps close, so "Last", stored under App04, is entry 1 after
// loading.
TEST(AppList, EntriesWithoutBarOrCaptionAreDropped)
{
    TMemIniFile ini(QString{});
    const QString s = QStringLiteral("Utilities");
    ini.WriteInteger(s, QStringLiteral("Count"), 6);
    const char *values[] = {"First|/bin/true", "no bar", "|/bin/false", "", "Last|/bin/sh", "Empty path|"};
    for (int i = 0; i < 6; ++i)
        ini.WriteString(s, AppKey(i), QLatin1String(values[i]));
    // Count is 6, so the keys App00 to App05 are read and this valid entry under App06 must be
    // ignored.
    ini.WriteString(s, AppKey(6), QStringLiteral("Beyond count|/bin/ls"));
    TAppList list;
    list.LoadFromIni(ini, s);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetCaption(0), QStringLiteral("First"));
    EXPECT_EQ(list.GetApp(1), QStringLiteral("/bin/sh"));
    // Two digits are the minimum width, not a limit: 7 is padded, 123 keeps all three digits.
    EXPECT_EQ(AppKey(7), QStringLiteral("App07"));
    EXPECT_EQ(AppKey(123), QStringLiteral("App123"));
}
