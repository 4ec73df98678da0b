#include "backup/run/RunChecks.h"

#include "foundation/files/FileTreeUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/volumes/WinNet.h"

namespace kv {

namespace {

constexpr ResString rsBadDestMode{"\"DestMode\" = %s is no destination layout (0 to 7)"};
constexpr ResString rsBadZipName{"\"ZipName\" = \"%s\" would put the archive outside the destination"
                                 " (a name holds no \"/\" and no \"..\")"};
constexpr ResString rsDestInSource{"the destination \"%s\" lies inside the source folder \"%s\""};
constexpr ResString rsSourceInDest{"the source folder \"%s\" lies inside the destination \"%s\""};
constexpr ResString rsIncrementalClear{
    "an incremental run clears \"%s\", which is not a folder of its own run: the copies of unchanged files"
    " would be lost (give the destination a date placeholder such as %%date%%, or use an alternating schedule)"};

bool badArchiveName(const QString &Name)
{
    return Name.contains(QLatin1Char('/')) || Name.contains(QLatin1String("..")) || Name.contains(QChar(0));
}

// The running system with its clock moved by Shift.
class ShiftedClock : public PlaceholderEnvironment
{
public:
    ShiftedClock(const QDateTime &Now, qint64 ShiftSecs) : m_now(Now.addSecs(ShiftSecs)) {}
    QDateTime currentDateTime() const override { return m_now; }
    QString userName() const override { return m_system.userName(); }
    QString computerName() const override { return m_system.computerName(); }
    QString folder(PlaceholderFolder which) const override { return m_system.folder(which); }
    QString environmentVariable(const QString &name) const override { return m_system.environmentVariable(name); }

private:
    const PlaceholderEnvironment &m_system = systemPlaceholderEnvironment();
    QDateTime m_now;
};

} // namespace

QString LayoutProblem(const TBackupTaskSettings &Settings, const QString &RunZipName)
{
    if (Settings.DestMode < dmSepDrives || Settings.DestMode > dmZipSubdirs)
        return SafeFormat(rsBadDestMode, QString::number(Settings.DestMode));
    if (!IsZipDestMode(Settings.DestMode))
        return QString();
    for (const QString &name : {Settings.ZipName, RunZipName}) {
        if (badArchiveName(name))
            return SafeFormat(rsBadZipName, name);
    }
    return QString();
}

QString OverlapProblem(const QString &Dest, const TSourceDirs &SourceDirs)
{
    // A network path counts by the folder of its mounted share; one that is not mounted yet
    // lies on no local folder.
    const QString local = LocalSharePath(Dest);
    if (local.isEmpty() || local.startsWith(QLatin1String("//")) || local.contains(QLatin1String("://")))
        return QString();
    for (const auto &dir : SourceDirs) {
        if (!dir->Selected || dir->SPath.isEmpty())
            continue;
        if (LiesInDir(dir->SPath, local))
            return SafeFormat(rsDestInSource, Dest, dir->SPath);
        if (LiesInDir(local, dir->SPath))
            return SafeFormat(rsSourceInDest, dir->SPath, Dest);
    }
    return QString();
}

bool DestinationChangesDaily(const QString &Destination, int Count, const QDateTime &Now)
{
    // Neighbouring runs a day, an hour, a minute and a second apart, each the next of the counter.
    constexpr qint64 step = 86400 + 3600 + 60 + 1;
    const QString today = ExpandDatePlaceholders(Destination, Count, ShiftedClock(Now, 0));
    return today != ExpandDatePlaceholders(Destination, Count - 1, ShiftedClock(Now, -step))
           && today != ExpandDatePlaceholders(Destination, Count + 1, ShiftedClock(Now, step));
}

QString IncrementalClearProblem(const QString &Destination, const QString &Expanded, int Count, const QDateTime &Now)
{
    if (DestinationChangesDaily(Destination, Count, Now))
        return QString();
    return SafeFormat(rsIncrementalClear, Expanded);
}

} // namespace kv
