/*
 * Holds the editor's navigation menu, help menu and keyboard shortcuts as tables, and picks the
 * read-out text and the help topic that fit the current focus. A key is tied to a name rather than
 * to an action; FindNavItem turns the name into the item that tells page, action and control. The
 * tables are function-local statics, built at the first call and constant from then on, so
 * references and pointers into them may be kept while the program runs. The functions themselves
 * carry out nothing: they return data for the caller to act on.
 */
#include "taskeditor/model/EditorNavigation.h"

#include "foundation/text/BuStrings.h"

namespace kv {

namespace {

// These strings are the link between the tables and the pages: DataBackupTopic compares the page
// name it is handed with two of them, so a page must be renamed here as well.
constexpr const char *pgDirs = "tsDirectories";
constexpr const char *pgSubDirs = "SubDirPage";
constexpr const char *pgFiles = "tsFiles";
constexpr const char *pgTypes = "tsTypes";
constexpr const char *pgSettings = "tsSettings";
constexpr const char *pgOptions = "tsOptions";

using NavA = TNavAction;

// Spoken for an entry of the folder list by ReadOutText, depending on its check mark.
constexpr ResString rsDirEnabled{"Backup of directory enabled"};
constexpr ResString rsDirDisabled{"Backup of directory disabled"};

// Listed as the menu names them; "Power options" is the page "Status display".
const std::vector<TNavItem> &optionItems()
{
    // The items name no control; the number at the end tells the option pages apart. It equals the
    // number in the item's name, 0 to 14, so a new or moved entry has to keep both in step.
    static const std::vector<TNavItem> items = {
        {"Other options>Miscellaneous>Task description", "phiOption0", pgOptions, NavA::OptionPage, nullptr, 0},
        {"Other options>Miscellaneous>Task security", "phiOption1", pgOptions, NavA::OptionPage, nullptr, 1},
        {"Other options>Miscellaneous>Log file", "phiOption2", pgOptions, NavA::OptionPage, nullptr, 2},
        {"Other options>Miscellaneous>Log settings", "phiOption3", pgOptions, NavA::OptionPage, nullptr, 3},
        {"Other options>Miscellaneous>Filename processing", "phiOption4", pgOptions, NavA::OptionPage, nullptr, 4},
        {"Other options>Miscellaneous>Symbolic links", "phiOption5", pgOptions, NavA::OptionPage, nullptr, 5},
        {"Other options>Miscellaneous>Copy settings", "phiOption6", pgOptions, NavA::OptionPage, nullptr, 6},
        {"Other options>Miscellaneous>Copy time out", "phiOption7", pgOptions, NavA::OptionPage, nullptr, 7},
        {"Other options>Miscellaneous>Copy priority", "phiOption8", pgOptions, NavA::OptionPage, nullptr, 8},
        {"Other options>Miscellaneous>Transfer speed", "phiOption9", pgOptions, NavA::OptionPage, nullptr, 9},
        {"Other options>Miscellaneous>Timestamp file", "phiOption10", pgOptions, NavA::OptionPage, nullptr, 10},
        {"Other options>Miscellaneous>Skip directories", "phiOption11", pgOptions, NavA::OptionPage, nullptr, 11},
        {"Other options>Miscellaneous>Scan directories", "phiOption12", pgOptions, NavA::OptionPage, nullptr, 12},
        {"Other options>Miscellaneous>Power options", "phiOption13", pgOptions, NavA::OptionPage, nullptr, 13},
        {"Other options>Miscellaneous>Removable media", "phiOption14", pgOptions, NavA::OptionPage, nullptr, 14},
    };
    return items;
}

} // namespace

// Gives the whole navigation menu in one list, with the option pages at its end. The caption holds
// the menu path, its levels parted by ">", and the second string is the name that FindNavItem
// looks for.
const std::vector<TNavItem> &NavigationItems()
{
    // The list is put together from two parts, so a lambda builds it; being the initialiser of a
    // static, it runs just once, even when several threads make the first call.
    static const std::vector<TNavItem> items = [] {
        // The page cannot be read off the caption: "Update view" is listed under "Subdirectories"
        // but belongs to the directories page, and "Synchronize backup directory" is listed under
        // "Other options" but lies on the settings page. One control may also serve two items that
        // differ in their action: FilterBtn gets the focus from phiFilesSel and is pressed by
        // phiFilterEdit. An item with NavA::None, such as phiFtpConnection, brings only its
        // caption and name.
        std::vector<TNavItem> v = {
            {"Backup destination>Local or network>Select", "phiLocalSelect", pgDirs, NavA::Check, "rbWin"},
            {"Backup destination>Local or network>Select backup destination directory", "phiLocalBrowse", pgDirs,
             NavA::Press, "btnDestDir"},
            {"Backup destination>Local or network>Edit backup destination directory", "phiLocalEdit", pgDirs, NavA::Focus,
             "BuZiel"},
            {"Backup destination>Local or network>Connect to network resource using different credentials",
             "phiLocalUser", pgDirs, NavA::Trigger, "pmiUser"},
            {"Backup destination>Local or network>Use volume label instead of mount folder", "phiLocalVolName", pgDirs,
             NavA::Trigger, "pmiVolName"},
            {"Backup destination>Local or network>Insert placeholder", "phiLocalPlaceholder", pgDirs, NavA::Trigger,
             "pmiPlaceholder"},
            {"Backup destination>FTP server>Select", "phiFtpSelect", pgDirs, NavA::Check, "rbFtp"},
            {"Backup destination>FTP server>FTP connection", "phiFtpConnection", nullptr, NavA::None, nullptr},
            {"Directories to be backed up>Select and add directory to task", "phiAddDir", pgDirs, NavA::Press, "btFolder"},
            {"Directories to be backed up>Select and add files to task", "phiAddFiles", pgDirs, NavA::Press, "btAddFile"},
            {"Directories to be backed up>List of directories to be backed up", "phiDirList", pgDirs, NavA::Focus,
             "SelectedDirBox"},
            {"Directories to be backed up>Remove selected directory from task", "phiRemoveDir", pgDirs, NavA::Press,
             "RemBtn"},
            {"Detailed selections>Subdirectories>Select", "phiSubDirSel", pgSubDirs, NavA::Focus, "DirTreeView"},
            {"Detailed selections>Subdirectories>All except tagged", "phiExcludeDirs", pgSubDirs, NavA::Check,
             "rbExcludeDirs"},
            {"Detailed selections>Subdirectories>Tagged only", "phiIncludeDirs", pgSubDirs, NavA::Check, "rbIncludeDirs"},
            {"Detailed selections>Subdirectories>Directory filters>Edit", "phiDirFilterEdit", pgSubDirs, NavA::Press,
             "EditDirFilterBtn"},
            {"Detailed selections>Subdirectories>Directory filters>Apply", "phiDirFilterApply", pgSubDirs, NavA::Press,
             "ApplyDirFilterBtn"},
            {"Detailed selections>Subdirectories>Directory filters>Remove", "phiDirFilterRemove", pgSubDirs, NavA::Press,
             "RemDirFilterBtn"},
            {"Detailed selections>Subdirectories>Update view", "phiSubDirUpdate", pgDirs, NavA::Press, "btnUpdate"},
            {"Detailed selections>Files>Select", "phiFilesSel", pgFiles, NavA::Focus, "FilterBtn"},
            {"Detailed selections>Files>Edit filename filter", "phiFilterEdit", pgFiles, NavA::Press, "FilterBtn"},
            {"Detailed selections>Files>Time slot", "phiTimeSlot", pgFiles, NavA::Focus, "gbTimeSlot"},
            {"Detailed selections>Types>Select", "phiTypesSel", pgTypes, NavA::Focus, "lvInclude"},
            {"Detailed selections>Types>Apply a filter for file type selection", "phiExtFilter", pgTypes, NavA::Press,
             "ExtFilterBtn"},
            {"Detailed selections>Types>Include all file types", "phiAllIn", pgTypes, NavA::Press, "AlleAnBtn"},
            {"Detailed selections>Types>Include selected file types", "phiSelIn", pgTypes, NavA::Press, "AnBtn"},
            {"Detailed selections>Types>Exclude all file types", "phiAllOut", pgTypes, NavA::Press, "AlleAusBtn"},
            {"Detailed selections>Preconfigured file type lists", "phiTypeLists", pgTypes, NavA::Focus, "FilterListe"},
            {"Task settings>Select", "phiSettings", pgSettings, NavA::Focus, "gbDestMode"},
            {"Task settings>Backup method>Separate files>Select", "phiSingle", pgSettings, NavA::Check, "rbSingle"},
            {"Task settings>Backup method>Separate files>Separate directories for drives", "phiDrives", pgSettings,
             NavA::Check, "rbDrives"},
            {"Task settings>Backup method>Separate files>One directory without full path", "phiOneDir", pgSettings,
             NavA::Check, "rbOneDir"},
            {"Task settings>Backup method>Zip archive(s)>Select", "phiZip", pgSettings, NavA::Check, "rbZip"},
            {"Task settings>Backup method>Zip archive(s)>All files in one zip archive", "phiOneZip", pgSettings,
             NavA::Check, "rbOneZip"},
            {"Task settings>Backup method>Zip archive(s)>Name of zip archive", "phiZipName", pgSettings, NavA::Focus,
             "ZipNameEdit"},
            {"Task settings>Backup mode", "phiBackupMode", pgSettings, NavA::Focus, "BuModeCB"},
            {"Task settings>File processing", "phiProcess", pgSettings, NavA::Focus, "gbProcess"},
            {"Task settings>Miscellaneous", "phiOther", pgSettings, NavA::Focus, "gbOther"},
            {"Other options>Synchronize backup directory", "phiSync", pgSettings, NavA::Focus, "gbSync"},
            {"Other options>Security backup of old file versions", "phiSecure", pgSettings, NavA::Focus, "gbSecure"},
            {"Other options>Settings for automatic E-Mail delivery after backup", "phiMail", pgOptions, NavA::Focus,
             "gbMail"},
            {"Other options>Apply external programs before and after backup", "phiExtProg", pgOptions, NavA::Focus,
             "gbExtProg"},
        };
        // Copies the items over while the list is still being built. Later additions are ruled out
        // by the const result, and must stay so: a growing vector would move its items and leave
        // the pointers from FindNavItem dangling.
        for (const TNavItem &item : optionItems())
            v.push_back(item);
        return v;
    }();
    return items;
}

// Kept apart from the navigation items but of the same type, so FindNavItem can search both in one
// loop.
const std::vector<TNavItem> &HelpItems()
{
    // For NavA::Help the last string is the topic: a help page, with the place in it after "#"
    // where needed, as in "kv-info.html#license". The items with NavA::None have neither page nor
    // topic.
    static const std::vector<TNavItem> items = {
        {"Help>Data backups", "itmHelpBackup", nullptr, NavA::Help, ""},
        {"Help>Overview", "itmHelpOverview", nullptr, NavA::Help, "kv-task.html"},
        {"Help>License", "itLicense", nullptr, NavA::Help, "kv-info.html#license"},
        {"Help>Version", "InfoItem", nullptr, NavA::None, nullptr},
        {"Help>Changelog", "itmChangelog", nullptr, NavA::None, nullptr},
        {"Help>References", "itRefs", nullptr, NavA::None, nullptr},
        {"Help>Homepage", "HomepageItem", nullptr, NavA::None, nullptr},
    };
    return items;
}

// Maps key combinations to item names. A name must exist in one of the tables FindNavItem
// searches, since a misspelt one is noticed only when the lookup returns null.
const std::vector<TKeyItem> &EditorKeys()
{
    // Many keys share the item of a menu entry, so both lead to the same action: F5 and "Update
    // view" both mean phiSubDirUpdate. Others have an item of their own because the key acts
    // differently: Ctrl+U uses phiExcludeDirsFocus, which focuses rbExcludeDirs, whereas the
    // menu's phiExcludeDirs checks it. Return and Enter need a row each, as Qt reports the main
    // key and the one on the number pad as different keys.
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

// Searches the navigation items, then the help items, then those only keys reach, and returns the
// first whose name matches exactly, upper and lower case included. Names therefore have to be
// unique across the three tables, or the later item can't be found. For "phiReadOut" both menus
// are passed without a match and the key-only table gives the item. The pointer leads into a
// static table: the caller must not delete it.
const TNavItem *FindNavItem(const QString &AName)
{
    // Items only keys reach.
    static const std::vector<TNavItem> keyOnly = {
        {"", "phiExcludeDirsFocus", pgSubDirs, NavA::Focus, "rbExcludeDirs"},
        {"", "phiBackupPreviewKey", pgSubDirs, NavA::Preview, nullptr},
        {"", "phiFilesKey", pgFiles, NavA::None, nullptr},
        {"", "phiTypesKey", pgTypes, NavA::None, nullptr},
        {"", "phiExtFilterKey", pgTypes, NavA::Press, "ExtFilterBtn", -1, "IncludeRB"},
        {"", "phiReadOut", nullptr, NavA::ReadOut, nullptr},
        {"", "phiDriveId", pgSettings, NavA::Press, "bbDriveId"},
    };
    for (const auto *table : {&NavigationItems(), &HelpItems(), &keyOnly})
        for (const TNavItem &item : *table)
            if (AName == QLatin1String(item.Name))
                return &item;
    // An unknown name is an ordinary result, so callers test for null before using the item.
    return nullptr;
}

// Chooses what is read out for the focused control; the first case that fits decides.
QString ReadOutText(const TReadOutFocus &AFocus)
{
    // Needs an entry as well as the list: an empty folder list has no check mark to report and
    // goes on to the cases below.
    if (AFocus.DirList && AFocus.HasEntry)
        return AFocus.Checked ? rsDirEnabled.text() : rsDirDisabled.text();
    // An empty text for the tree, even when a hint is set.
    if (AFocus.TreeView)
        return QString();
    return AFocus.Hint;
}

// Finds the help topic in three steps, from the page to the focus to the destination type. An
// earlier step hides the later ones: on the settings page the topic is "kv-settings.html" even
// while AFocus says Types.
QString DataBackupTopic(const QString &APage, TSelectionFocus AFocus, bool AFtp)
{
    if (APage == QLatin1String(pgSettings))
        return QStringLiteral("kv-settings.html");
    if (APage == QLatin1String(pgOptions))
        return QStringLiteral("kv-options.html");
    // Reached for pages other than the two above. A selection with the focus leads to its own
    // section, whether the destination is an FTP server or not.
    switch (AFocus) {
    case TSelectionFocus::Files:
        return QStringLiteral("kv-selections.html#filesel");
    case TSelectionFocus::Types:
        return QStringLiteral("kv-selections.html#types");
    case TSelectionFocus::SubDirs:
        return QStringLiteral("kv-selections.html#subdir");
    // Leaves the switch for the choice below. Without a default label a compiler can warn when a
    // new TSelectionFocus value is not handled here.
    case TSelectionFocus::None:
        break;
    }
    // AFtp counts only here, with no selection focused: true gives the "#ftp" section, false the
    // "#budialog" one of the same page.
    return AFtp ? QStringLiteral("kv-task.html#ftp") : QStringLiteral("kv-task.html#budialog");
}

} // namespace kv
