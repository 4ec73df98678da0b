#include "taskeditor/model/EditorNavigation.h"

#include "foundation/text/BuStrings.h"

namespace kv {

namespace {

constexpr const char *Dirs = "tsDirectories";
constexpr const char *SubDirs = "SubDirPage";
constexpr const char *Files = "tsFiles";
constexpr const char *Types = "tsTypes";
constexpr const char *Settings = "tsSettings";
constexpr const char *Options = "tsOptions";

using A = TNavAction;

constexpr ResString rsDirEnabled{"Backup of directory enabled"};
constexpr ResString rsDirDisabled{"Backup of directory disabled"};

// Listed as the menu names them; "Power options" is the page "Status display".
const std::vector<TNavItem> &optionItems()
{
    static const std::vector<TNavItem> items = {
        {"Other options>Miscellaneous>Task description", "phiOption0", Options, A::OptionPage, nullptr, 0},
        {"Other options>Miscellaneous>Task security", "phiOption1", Options, A::OptionPage, nullptr, 1},
        {"Other options>Miscellaneous>Log file", "phiOption2", Options, A::OptionPage, nullptr, 2},
        {"Other options>Miscellaneous>Log settings", "phiOption3", Options, A::OptionPage, nullptr, 3},
        {"Other options>Miscellaneous>Filename processing", "phiOption4", Options, A::OptionPage, nullptr, 4},
        {"Other options>Miscellaneous>Junction points", "phiOption5", Options, A::OptionPage, nullptr, 5},
        {"Other options>Miscellaneous>Copy settings", "phiOption6", Options, A::OptionPage, nullptr, 6},
        {"Other options>Miscellaneous>Copy time out", "phiOption7", Options, A::OptionPage, nullptr, 7},
        {"Other options>Miscellaneous>Copy priority", "phiOption8", Options, A::OptionPage, nullptr, 8},
        {"Other options>Miscellaneous>Transfer speed", "phiOption9", Options, A::OptionPage, nullptr, 9},
        {"Other options>Miscellaneous>Timestamp file", "phiOption10", Options, A::OptionPage, nullptr, 10},
        {"Other options>Miscellaneous>Skip directories", "phiOption11", Options, A::OptionPage, nullptr, 11},
        {"Other options>Miscellaneous>Scan directories", "phiOption12", Options, A::OptionPage, nullptr, 12},
        {"Other options>Miscellaneous>Power options", "phiOption13", Options, A::OptionPage, nullptr, 13},
        {"Other options>Miscellaneous>Removable media", "phiOption14", Options, A::OptionPage, nullptr, 14},
    };
    return items;
}

} // namespace

const std::vector<TNavItem> &NavigationItems()
{
    static const std::vector<TNavItem> items = [] {
        std::vector<TNavItem> v = {
            {"Backup destination>Local or network>Select", "phiLocalSelect", Dirs, A::Check, "rbWin"},
            {"Backup destination>Local or network>Select backup destination directory", "phiLocalBrowse", Dirs,
             A::Press, "btnDestDir"},
            {"Backup destination>Local or network>Edit backup destination directory", "phiLocalEdit", Dirs, A::Focus,
             "BuZiel"},
            {"Backup destination>Local or network>Connect to network resource using different credentials",
             "phiLocalUser", Dirs, A::Trigger, "pmiUser"},
            {"Backup destination>Local or network>Use volume name instead of drive letter", "phiLocalVolName", Dirs,
             A::Trigger, "pmiVolName"},
            {"Backup destination>Local or network>Insert placeholder", "phiLocalPlaceholder", Dirs, A::Trigger,
             "pmiPlaceholder"},
            {"Backup destination>FTP server>Select", "phiFtpSelect", Dirs, A::Check, "rbFtp"},
            {"Backup destination>FTP server>FTP connection", "phiFtpConnection", nullptr, A::None, nullptr},
            {"Directories to be backed up>Select and add directory to task", "phiAddDir", Dirs, A::Press, "btFolder"},
            {"Directories to be backed up>Select and add files to task", "phiAddFiles", Dirs, A::Press, "btAddFile"},
            {"Directories to be backed up>List of directories to be backed up", "phiDirList", Dirs, A::Focus,
             "SelectedDirBox"},
            {"Directories to be backed up>Remove selected directory from task", "phiRemoveDir", Dirs, A::Press,
             "RemBtn"},
            {"Detailed selections>Subdirectories>Select", "phiSubDirSel", SubDirs, A::Focus, "DirTreeView"},
            {"Detailed selections>Subdirectories>All except tagged", "phiExcludeDirs", SubDirs, A::Check,
             "rbExcludeDirs"},
            {"Detailed selections>Subdirectories>Tagged only", "phiIncludeDirs", SubDirs, A::Check, "rbIncludeDirs"},
            {"Detailed selections>Subdirectories>Directory filters>Edit", "phiDirFilterEdit", SubDirs, A::Press,
             "EditDirFilterBtn"},
            {"Detailed selections>Subdirectories>Directory filters>Apply", "phiDirFilterApply", SubDirs, A::Press,
             "ApplyDirFilterBtn"},
            {"Detailed selections>Subdirectories>Directory filters>Remove", "phiDirFilterRemove", SubDirs, A::Press,
             "RemDirFilterBtn"},
            {"Detailed selections>Subdirectories>Update view", "phiSubDirUpdate", Dirs, A::Press, "btnUpdate"},
            {"Detailed selections>Files>Select", "phiFilesSel", Files, A::Focus, "FilterBtn"},
            {"Detailed selections>Files>Edit filename filter", "phiFilterEdit", Files, A::Press, "FilterBtn"},
            {"Detailed selections>Files>Time slot", "phiTimeSlot", Files, A::Focus, "gbTimeSlot"},
            {"Detailed selections>Types>Select", "phiTypesSel", Types, A::Focus, "lvInclude"},
            {"Detailed selections>Types>Apply a filter for file type selection", "phiExtFilter", Types, A::Press,
             "ExtFilterBtn"},
            {"Detailed selections>Types>Include all file types", "phiAllIn", Types, A::Press, "AlleAnBtn"},
            {"Detailed selections>Types>Include selected file types", "phiSelIn", Types, A::Press, "AnBtn"},
            {"Detailed selections>Types>Exclude all file types", "phiAllOut", Types, A::Press, "AlleAusBtn"},
            {"Detailed selections>Preconfigured file type lists", "phiTypeLists", Types, A::Focus, "FilterListe"},
            {"Task settings>Select", "phiSettings", Settings, A::Focus, "gbDestMode"},
            {"Task settings>Backup method>Separate files>Select", "phiSingle", Settings, A::Check, "rbSingle"},
            {"Task settings>Backup method>Separate files>Separate directories for drives", "phiDrives", Settings,
             A::Check, "rbDrives"},
            {"Task settings>Backup method>Separate files>One directory without full path", "phiOneDir", Settings,
             A::Check, "rbOneDir"},
            {"Task settings>Backup method>Zip archive(s)>Select", "phiZip", Settings, A::Check, "rbZip"},
            {"Task settings>Backup method>Zip archive(s)>All files in one zip archive", "phiOneZip", Settings,
             A::Check, "rbOneZip"},
            {"Task settings>Backup method>Zip archive(s)>Name of zip archive", "phiZipName", Settings, A::Focus,
             "ZipNameEdit"},
            {"Task settings>Backup mode", "phiBackupMode", Settings, A::Focus, "BuModeCB"},
            {"Task settings>File processing", "phiProcess", Settings, A::Focus, "gbProcess"},
            {"Task settings>Miscellaneous", "phiOther", Settings, A::Focus, "gbOther"},
            {"Other options>Synchronize backup directory", "phiSync", Settings, A::Focus, "gbSync"},
            {"Other options>Security backup of old file versions", "phiSecure", Settings, A::Focus, "gbSecure"},
            {"Other options>Settings for automatic E-Mail delivery after backup", "phiMail", Options, A::Focus,
             "gbMail"},
            {"Other options>Apply external programs before and after backup", "phiExtProg", Options, A::Focus,
             "gbExtProg"},
        };
        for (const TNavItem &item : optionItems())
            v.push_back(item);
        return v;
    }();
    return items;
}

const std::vector<TNavItem> &HelpItems()
{
    static const std::vector<TNavItem> items = {
        {"Help>Data backups", "itmHelpBackup", nullptr, A::Help, ""},
        {"Help>Overview", "itmHelpOverview", nullptr, A::Help, "kv-task.html"},
        {"Help>License", "itLicense", nullptr, A::Help, "kv-info.html#license"},
        {"Help>Version", "InfoItem", nullptr, A::None, nullptr},
        {"Help>Changelog", "itmChangelog", nullptr, A::None, nullptr},
        {"Help>References", "itRefs", nullptr, A::None, nullptr},
        {"Help>Homepage", "HomepageItem", nullptr, A::None, nullptr},
    };
    return items;
}

const std::vector<TKeyItem> &EditorKeys()
{
    static const std::vector<TKeyItem> keys = {
        {QKeyCombination(Qt::Key_F1), "itmHelpBackup"},
        {QKeyCombination(Qt::Key_F2), "itmHelpOverview"},
        {QKeyCombination(Qt::Key_F5), "phiSubDirUpdate"},
        {QKeyCombination(Qt::Key_F11), "phiReadOut"},
        {QKeyCombination(Qt::Key_Return), "phiDriveId", "bbDriveId"},
        {QKeyCombination(Qt::Key_Enter), "phiDriveId", "bbDriveId"},
        {QKeyCombination(Qt::CTRL, Qt::Key_B), "phiDirList"},
        {QKeyCombination(Qt::CTRL, Qt::Key_D), "phiAddDir"},
        {QKeyCombination(Qt::CTRL, Qt::Key_F), "phiFilesKey"},
        {QKeyCombination(Qt::CTRL, Qt::Key_O), "phiSync"},
        {QKeyCombination(Qt::CTRL, Qt::Key_S), "phiSettings"},
        {QKeyCombination(Qt::CTRL, Qt::Key_T), "phiLocalBrowse"},
        {QKeyCombination(Qt::CTRL, Qt::Key_U), "phiExcludeDirsFocus"},
        {QKeyCombination(Qt::CTRL, Qt::Key_Y), "phiTypesKey"},
        {QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_A), "phiDirFilterApply"},
        {QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_D), "phiDirFilterEdit"},
        {QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_B), "phiBackupPreviewKey"},
        {QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_F), "phiFilterEdit"},
        {QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_Y), "phiExtFilterKey"},
    };
    return keys;
}

const TNavItem *FindNavItem(const QString &AName)
{
    // Items only keys reach.
    static const std::vector<TNavItem> keyOnly = {
        {"", "phiExcludeDirsFocus", SubDirs, A::Focus, "rbExcludeDirs"},
        {"", "phiBackupPreviewKey", SubDirs, A::Preview, nullptr},
        {"", "phiFilesKey", Files, A::None, nullptr},
        {"", "phiTypesKey", Types, A::None, nullptr},
        {"", "phiExtFilterKey", Types, A::Press, "ExtFilterBtn", -1, "IncludeRB"},
        {"", "phiReadOut", nullptr, A::ReadOut, nullptr},
        {"", "phiDriveId", Settings, A::Press, "bbDriveId"},
    };
    for (const auto *table : {&NavigationItems(), &HelpItems(), &keyOnly})
        for (const TNavItem &item : *table)
            if (AName == QLatin1String(item.Name))
                return &item;
    return nullptr;
}

QString ReadOutText(const TReadOutFocus &AFocus)
{
    if (AFocus.DirList && AFocus.HasEntry)
        return AFocus.Checked ? rsDirEnabled.text() : rsDirDisabled.text();
    if (AFocus.TreeView)
        return QString();
    return AFocus.Hint;
}

QString DataBackupTopic(const QString &APage, TSelectionFocus AFocus, bool AFtp)
{
    if (APage == QLatin1String(Settings))
        return QStringLiteral("kv-settings.html");
    if (APage == QLatin1String(Options))
        return QStringLiteral("kv-options.html");
    switch (AFocus) {
    case TSelectionFocus::Files:
        return QStringLiteral("kv-selections.html#filesel");
    case TSelectionFocus::Types:
        return QStringLiteral("kv-selections.html#types");
    case TSelectionFocus::SubDirs:
        return QStringLiteral("kv-selections.html#subdir");
    case TSelectionFocus::None:
        break;
    }
    return AFtp ? QStringLiteral("kv-task.html#ftp") : QStringLiteral("kv-task.html#budialog");
}

} // namespace kv
