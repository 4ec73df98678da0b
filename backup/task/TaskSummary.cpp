/*
 * Builds a plain-text summary from the numbered folder sections of a task's ini data. One pass
 * collects a line per enabled folder and adds up its stored file and byte counts, and the totals
 * line is put behind them. The overload taking a file name loads the ini and hands it on.
 */
#include "backup/task/TaskSummary.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace kv {

namespace {

constexpr ResString rsNoDirectory{"No directory specified!"};
constexpr ResString rsNoFiles{"No files"};
constexpr ResString rsOneFileTotal{"1 file totaling %s"};
constexpr ResString rsManyFilesTotal{"%u files totaling %s"};

const QString kCrLf = QStringLiteral("\r\n");
const QString kGlobal = QStringLiteral("Global");

} // namespace

QString TaskSummaryText(const TMemIniFile &TaskIni)
{
    const int count = TaskIni.ReadSectionCount(kGlobal, QStringLiteral("DirCount"));
    if (count <= 0)
        return rsNoDirectory;
    QStringList lines;
    qint64 files = 0;
    qint64 bytes = 0;
    for (int i = 0; i < count; ++i) {
        // The number is zero-padded to at least three digits: index 0 reads "Dir000", index 12
        // "Dir012".
        const QString section = QStringLiteral("Dir%1").arg(i, 3, 10, QLatin1Char('0'));
        // A section without the key counts as disabled, and its counts stay out of the totals too.
        if (!TaskIni.ReadBool(section, QStringLiteral("Enabled"), false))
            continue;
        QString folder = TaskIni.ReadString(section, QStringLiteral("Source"), QString());
        const QString volume = TaskIni.ReadString(section, QStringLiteral("Volume"), QString());
        if (!volume.isEmpty())
            folder = ReplaceDriveByVolume(folder, volume);
        lines += QStringLiteral("  ") + withoutTrailingDelimiters(folder);
        files += TaskIni.ReadInteger(section, QStringLiteral("FileCount"), 0);
        const qint64 high = TaskIni.ReadInteger(section, QStringLiteral("ByteCountH"), 0);
        // The cast makes a low half stored as a negative number unsigned again: high 1 and low -1
        // give 4294967296 + 4294967295 = 8589934591 bytes.
        const quint32 low = quint32(TaskIni.ReadInteger(section, QStringLiteral("ByteCountL"), 0));
        bytes += high * (qint64(1) << 32) + qint64(low);
    }
    QString text = lines.join(kCrLf);
    // join sets breaks only between folders, so the totals need this one to start their own line.
    if (!lines.isEmpty())
        text += kCrLf;
    const int n = int(std::min<qint64>(files, std::numeric_limits<int>::max()));
    return text + QStringLiteral("  ") + FormatPluralStr(rsNoFiles, rsOneFileTotal, rsManyFilesTotal, n, SizeToStr(bytes), true);
}

QString TaskSummaryText(const QString &TaskFile)
{
    const auto ini = TUnicodeIniFile::CreateForRead(TaskFile);
    return TaskSummaryText(*ini);
}

} // namespace kv
