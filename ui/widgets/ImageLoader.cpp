/*
 * Chooses the icon style at start-up, reads the matching zip archives into memory and later
 * replaces SVG texts in the image lists of forms. LoadZipImages determines the style first,
 * because the archive names contain it, and then refills the program-wide collection. LoadSvgIcons
 * reads that style and collection, so it has an effect only after LoadZipImages has run.
 */
#include "ui/widgets/ImageLoader.h"

#include "copyengine/ZipRead.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/LangUtils.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/StringUtils.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <exception>

namespace kv {
namespace {

int iconStyle = 0;
int iconStyleSource = 1;
QString imageDir;

// The style in a configuration file; false when the file has no key IconStyle.
bool readStyleFrom(const QString &fileName, int &style)
{
    // With an empty default, a missing key and a key without a value look alike, and both return
    // false.
    const QString value = ReadIniString(fileName, QStringLiteral("Config"), QStringLiteral("IconStyle"), QString());
    if (value.isEmpty()) {
        style = 0;
        return false;
    }
    bool ok = false;
    const int number = value.trimmed().toInt(&ok);
    // "1" gives style 1, while "2", "-1" or "x" give 0. The result is still true, because the file
    // did hold a value.
    style = ok && number >= 0 && number < int(std::size(IconStyleNames)) ? number : 0;
    return true;
}

void determineStyle(const QStringList &args)
{
    iconStyleSource = 1;
    iconStyle = 0;
    QString requested;
    for (const QString &arg : args) {
        QString option;
        if (!CommandLineOption(arg, option))
            continue;
        // The loop goes on after a match, so the last design option decides.
        if (ReadOptionValue(option, QStringLiteral("design")))
            requested = option;
    }
    if (!requested.isEmpty()) {
        iconStyleSource = 2;
        const QString value = requested.toLower();
        for (int i = 0; i < int(std::size(IconStyleNames)); ++i) {
            // The beginning of a name is enough: "pl" selects "plain". An unknown value leaves
            // style 0 with source 2, and the configuration file is not asked.
            if (QLatin1String(IconStyleNames[i]).startsWith(value)) {
                iconStyle = i;
                break;
            }
        }
        return;
    }
    QString fileName = ConfigFileName;
    // When "conf/kv.ini" does not exist, for example, "kv.ini" in ProgramDir is tried.
    if (fileName.isEmpty() || !QFileInfo::exists(fileName))
        fileName = ProgramDir + QFileInfo(ConfigFileName).fileName();
    // An empty ConfigFileName would leave just the folder in fileName. Style 0 and source 1 stay
    // in force here.
    if (ConfigFileName.isEmpty() || !QFileInfo(fileName).isFile())
        return;
    if (!readStyleFrom(fileName, iconStyle))
        iconStyleSource = 0;
}

} // namespace

TZipImages *TZipImageCollection::AddZipImages(const QString &AImgGroup, const QString &AZipName)
{
    if (!QFileInfo::exists(AZipName))
        return nullptr;
    auto item = std::make_unique<TZipImages>();
    item->ImgGroup = AImgGroup;
    try {
        TZipRead zip(AZipName);
        zip.ReadDirectory();
        const TZipFileList &entries = zip.Directory();
        for (int i = 0; i < int(entries.size()); ++i) {
            const QString &name = entries[i].Name;
            if (!name.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive))
                continue;
            QBuffer buffer;
            buffer.open(QIODevice::ReadWrite);
            // An entry that reports failure is skipped, and its icon keeps the designed image.
            if (zip.ExtractToStream(i, &buffer))
                item->Entries.insert(name, buffer.data());
        }
        // Reached whenever reading ended without an exception, even if the archive held no SVG
        // entry.
        item->Valid = true;
    } catch (const std::exception &) {
        // An unreadable archive keeps the designed icons; the entries read so far serve.
        item->Valid = !item->Entries.isEmpty();
    }
    // The collection holds pointers, so the returned item keeps its address while others are
    // added; Clear() ends its life.
    m_items.push_back(std::move(item));
    return m_items.back().get();
}

const TZipImages *TZipImageCollection::GetZipFile(const QString &AImgGroup) const
{
    // The first item of the group decides: if it is not valid, the result is null even when a
    // later item of the same group is.
    for (const auto &item : m_items)
        if (item->ImgGroup.compare(AImgGroup, Qt::CaseInsensitive) == 0)
            return item->Valid ? item.get() : nullptr;
    return nullptr;
}

TZipImageCollection &ZipImageCollection()
{
    static TZipImageCollection collection;
    return collection;
}

void LoadZipImages(const QString &AImgDir, const QStringList &AImgGroups)
{
    // The first argument is the program itself, not an option.
    LoadZipImages(AImgDir, AImgGroups, QCoreApplication::arguments().mid(1));
}

void LoadZipImages(const QString &AImgDir, const QStringList &AImgGroups, const QStringList &Args)
{
    // ProgramDir is joined without a separator, so it has to end in one.
    imageDir = QDir::isAbsolutePath(AImgDir) ? AImgDir : QDir::cleanPath(ProgramDir + AImgDir);
    determineStyle(Args);
    const QString style = QLatin1String(IconStyleNames[iconStyle]);
    TZipImageCollection &collection = ZipImageCollection();
    collection.Clear();
    // Style 1 turns the group "default" into "default-plain.zip" in the image folder.
    for (const QString &group : QStringList{QStringLiteral("default")} + AImgGroups)
        collection.AddZipImages(group, imageDir + QLatin1Char('/') + group + QLatin1Char('-') + style + QStringLiteral(".zip"));
}

int GetIconStyle()
{
    return iconStyle;
}

int GetIconStyleSource()
{
    return iconStyleSource;
}

void LoadSvgIcons(const QString &AImgGroup, const QList<TSvgImageList *> &AItems)
{
    if (iconStyle == 0)
        return;
    const TZipImages *images = ZipImageCollection().GetZipFile(AImgGroup.isEmpty() ? QStringLiteral("default") : AImgGroup);
    // A group without a valid archive does not fall back to "default".
    if (!images)
        return;
    for (TSvgImageList *list : AItems) {
        for (int i = 0; i < list->count(); ++i) {
            // The hash compares exactly: the icon "Open" needs the entry "Open.svg", in the same
            // letter case and without a folder in front.
            const auto found = images->Entries.constFind(list->name(i) + QStringLiteral(".svg"));
            if (found != images->Entries.constEnd())
                list->setSvgText(i, found.value());
        }
    }
}

void LoadDefaultSvgIcons(const QList<TSvgImageList *> &AItems)
{
    LoadSvgIcons(QString(), AItems);
}

} // namespace kv
