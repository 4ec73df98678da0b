#pragma once
// TPrefsDialog: the settings dialog, nine pages chosen in a list ("View", "Program start",
// "Shutdown", "Copy", "Security copies", "Log", "Printer", "Directories", "Other"). It edits a
// TKvSettings and writes nothing itself; the rules of each page are in shell/SettingsRules.h.
// On OK the changed ini folder goes to the registry stand-in (SetIniPath) and the folder
// context-menu entry is written or removed.
#include "foundation/program/BuConsts.h"
#include "shell/SettingsRules.h"
#include "ui/widgets/ModalDialog.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QStackedWidget;
class QWidget;

namespace kv {

class TRangeEdit;
class TNxButton;

// What the dialog needs to know about the program besides the settings.
struct TPrefsContext {
    QString DefaultTaskDir;   // the documents folder + "Kelvex/"
    QString SettingsDir;      // the default settings folder (default of the log and ini rows)
    QString DefaultTempDir;
    QString DocumentsDir;
    QString CurrentTaskDir;
    QString IniDir;           // the folder of the program ini file in use
    QString ProgramFile;      // started by the folder context-menu entry
    QString ProgramTitle;     // shown with the version at the top
    QStringList Printers;     // installed printers; empty: none
    bool HybridOffered = false;
};

class TPrefsDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TPrefsDialog(const TPrefsContext &Context, QWidget *parent = nullptr);

    // Fills the controls from Settings and shows page AIndex (0..8).
    void Prepare(int AIndex, const TKvSettings &Settings);
    // Writes the controls back into Settings (what OK does), then the registry and context-menu
    // changes.
    void Apply(TKvSettings &Settings);
    bool Execute(int AIndex, TKvSettings &Settings);
    void ShowPage(int Index);

    // The program ini file after OK when the user chose another settings folder; else empty.
    QString NewIniName;

    QListWidget *lbSettings;
    QStackedWidget *pcSettings;
    QLabel *paTitle;
    QLabel *laProg;
    // View
    QRadioButton *rbFileCount, *rbFileSize;
    QCheckBox *cbStatusOnTop, *cbSound, *cbShowTips, *cbNotifications, *cbDarkMode, *cbDarkStyle;
    QComboBox *rgStyle;
    TRangeEdit *reWait;
    TNxButton *bbBgCol, *bbFgCol;
    QLabel *pbSample;
    // Program start
    QCheckBox *cbSplash, *cbNotify, *cbScan, *cbUpdate, *cbProxy;
    TRangeEdit *reStartup, *rePort;
    QLineEdit *edProxy, *edUser, *edProxyPwd;
    TNxButton *bbPassword;
    // Shutdown
    QRadioButton *rbPowerOff, *rbRestart, *rbHybrid;
    QCheckBox *cbLock;
    TRangeEdit *reDownDelay;
    // Copy
    QListWidget *lbNoCompList;
    TRangeEdit *reBufSize, *reFtpBufSize;
    QRadioButton *rbNoComp, *rbZipComp, *rbGzComp;
    TNxButton *bbInsert, *bbEdit, *bbDelete, *bbDefault;
    // Security copies
    QLineEdit *edBakPrefix, *edBakSuffix, *edSyncPrefix, *edSyncSuffix;
    QComboBox *cbFileDate;
    // Log
    QComboBox *cbLogMode, *cbTimeUnit;
    QCheckBox *cbWarning, *cbVerify, *cbRestore, *cbCleanup, *cbPrint, *cbDelLog;
    QRadioButton *rbDefLog, *rbTaskLog, *rbBinary, *rbDecimal, *rbLogDelUser, *rbLogDelAuto;
    QWidget *paLogFile;
    TRangeEdit *reSize, *reCount;
    QLabel *laSizeUnit;
    QLineEdit *edMailPrefix;
    // Printer
    QComboBox *cxPrinter;
    QLineEdit *edTop, *edBottom, *edLeft, *edRight, *edFont;
    TNxButton *bbFont;
    QRadioButton *rbPortrait, *rbLandscape;
    // Directories: task, log, temporary and ini folder rows
    struct FolderRow {
        QRadioButton *Default = nullptr;
        QRadioButton *Selected = nullptr;
        QLineEdit *Edit = nullptr;
        TNxButton *Browse = nullptr;
        QLabel *Hint = nullptr;
        QString DefaultDir;
        QString Remembered;
        QString Title;
        bool Fixed = false;
    };
    FolderRow TaskRow, LogRow, TempRow, IniRow;
    // Other
    TRangeEdit *reMinPwd, *reMaxWait;
    QCheckBox *cbWizard, *cbVssLog, *cbSmtpLog, *cbContextMenu;
    QLineEdit *edDefaultTask, *edDriveId;

private:
    QWidget *buildView();
    QWidget *buildStart();
    QWidget *buildShutdown();
    QWidget *buildCopy();
    QWidget *buildSecCopy();
    QWidget *buildLog();
    QWidget *buildPrinter();
    QWidget *buildDirs();
    QWidget *buildOther();
    QWidget *folderRow(FolderRow &Row, const char *Prefix, const QString &Caption);
    void openFolderRow(FolderRow &Row, const QString &Field, bool UseField);
    void selectFolder(FolderRow &Row, bool Selected);
    void logModeChanged(int Index);
    void removeFileTypes();
    void paintSample();
    void showPrinterFont();

    TPrefsContext m_context;
    TKvSettings m_settings;
    TLogPageState m_logState;
    quint32 m_bgColor = 0, m_fgColor = 0;
    QStringList m_customColors;
    QString m_proxyPwd;
    QString m_oldIniChoice;
    bool m_contextMenu = false;
    int m_oldPageIndex = -1;
    int m_styleFixedBit = 0;
};

// Creates the dialog, runs it at page AIndex and returns true for OK (Settings changed then).
bool ShowPrefsDialog(int AIndex, TKvSettings &Settings, const TPrefsContext &Context, QString *NewIniName = nullptr);

} // namespace kv
