#pragma once
// Icon sets: the icons of the forms in a second, plainer style, loaded once at start-up from zip
// archives in the program's image folder ("<group>-<style>.zip", entries "<icon name>.svg") and
// put in place of the designed icons of the same name when a form is created. The style "none"
// keeps the designed icons.
//
// Each archive is read whole with the suite's zip reader when it is loaded and its SVG entries
// are kept in memory, so creating a form touches no file. Missing or unreadable archives and
// missing entries are silent: the designed icons stay.
#include "ui/widgets/SvgImageList.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kv {

// The icon style names, by style number: 0 "none", 1 "plain".
inline constexpr const char *IconStyleNames[] = {"none", "plain"};

// The SVG entries of one archive, by entry name.
class TZipImages
{
public:
    QString ImgGroup;
    QHash<QString, QByteArray> Entries;
    // False when the archive was empty or unreadable.
    bool Valid = false;
};

class TZipImageCollection
{
public:
    // Loads AZipName for AImgGroup; none (nothing added) when the file does not exist.
    TZipImages *AddZipImages(const QString &AImgGroup, const QString &AZipName);
    // The first item of AImgGroup (any case) with a readable archive; none when there is none.
    [[nodiscard]] const TZipImages *GetZipFile(const QString &AImgGroup) const;
    [[nodiscard]] int Count() const { return int(m_items.size()); }
    void Clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<TZipImages>> m_items;
};

// The collection of the program.
[[nodiscard]] TZipImageCollection &ZipImageCollection();

// Remembers the image folder (relative to ProgramDir when relative), determines the icon style
// (option "design" of Args, else IconStyle of section Config of ConfigFileName, else of the file
// of that name in the program folder) and loads "default" and every group of AImgGroups.
void LoadZipImages(const QString &AImgDir, const QStringList &AImgGroups);
void LoadZipImages(const QString &AImgDir, const QStringList &AImgGroups, const QStringList &Args);
[[nodiscard]] int GetIconStyle();
// 0: the configuration file exists but holds no style; 1: from the file or the default; 2: from
// the command line.
[[nodiscard]] int GetIconStyleSource();
// Replaces the SVG text of every icon of AItems that the archive of AImgGroup (empty: "default")
// holds; nothing under the style "none".
void LoadSvgIcons(const QString &AImgGroup, const QList<TSvgImageList *> &AItems);
void LoadDefaultSvgIcons(const QList<TSvgImageList *> &AItems);

} // namespace kv
