/*
 * Creates the option pages of a task in code and carries their values between the controls and the
 * task settings. Controls are found by object name, so the names given while building are the keys
 * used by all later steps. ShowOptionPage() fills every control from Settings() and Apply() hands
 * the values read back to ApplyOptionPage() for the page shown. In between, the interlocks enable
 * or clear dependent controls and switch on the apply button, except while m_filling says that the
 * program itself is writing.
 */
#include "taskeditor/forms/OptionsPage.h"

#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "ui/dialogs/DialogRules.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

// Title and prompt of the password question that Apply() can ask.
constexpr ResString rsTaskPwdTitle{"Password protection of task file"};
constexpr ResString rsTypeCurrent{"Type the current password to confirm the change!"};

// Creates a control under the name by which w() finds it later. The text is used for buttons and
// labels and ignored for other types; the compile-time test is needed because a spin box or group
// box has no setText(). Without a layout the control just gets its parent.
template <class T>
T *named(QWidget *AParent, QLayout *ALayout, const char *AName, const QString &AText = QString())
{
    auto *c = new T(AParent);
    c->setObjectName(QString::fromLatin1(AName));
    if constexpr (std::is_base_of_v<QAbstractButton, T> || std::is_same_v<T, QLabel>)
        c->setText(AText);
    if (ALayout)
        ALayout->addWidget(c);
    return c;
}

// The range is fixed here, and a spin box forces later values into it: 5000 in a box of 0 to 3600
// becomes 3600.
QSpinBox *spin(QWidget *AParent, QLayout *ALayout, const char *AName, int AMin, int AMax,
               const QString &ASuffix)
{
    auto *box = named<QSpinBox>(AParent, ALayout, AName);
    box->setRange(AMin, AMax);
    box->setSuffix(ASuffix);
    return box;
}

// The button group makes the choices exclusive among themselves and belongs to AParent. Ids count
// from 0 in the order given, but the page reads the buttons by name.
QButtonGroup *radios(QWidget *AParent, QLayout *ALayout,
                     const std::vector<std::pair<const char *, QString>> &AItems)
{
    auto *group = new QButtonGroup(AParent);
    int id = 0;
    for (const auto &[name, text] : AItems)
        group->addButton(named<QRadioButton>(AParent, ALayout, name, text), id++);
    return group;
}

} // namespace

// Searches all levels below the page and needs both name and type to match, otherwise it returns
// null. Callers use the result directly, so renaming a control in the build methods means renaming
// it in every lookup too.
template <class T> T *TOptionsPage::w(const char *AName) const
{
    return findChild<T *>(QString::fromLatin1(AName));
}

// The order matters: connectInterlocks() looks up controls that build() has to create first.
// Values arrive later, with ShowOptionPage().
TOptionsPage::TOptionsPage(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("gbOptions"));
    build();
    connectInterlocks();
}

void TOptionsPage::build()
{
    auto *layout = new QHBoxLayout(this);
    m_list = named<QListWidget>(this, layout, "lbOptions");
    m_list->addItems(OptionPageNames());
    m_list->setMaximumWidth(220);
    auto *right = new QVBoxLayout;
    m_pages = named<QStackedWidget>(this, right, "pcOptions");
    // Pages are added in the order of their numbers, so a page number is also the index in the
    // stack and the row in the list. The choice of builder depends on that order: up to
    // opJunctions, then up to opPriority, then the rest.
    for (int page = 0; page < OptionPageCount; ++page) {
        QWidget *w = page <= opJunctions  ? buildLogPages(page)
                     : page <= opPriority ? buildCopyPages(page)
                                          : buildSimplePage(page);
        m_pages->addWidget(w);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_apply = named<QPushButton>(this, buttons, "btnApply", tr("Apply changes"));
    right->addLayout(buttons);
    layout->addLayout(right, 1);
    // The list reports row -1 when it has no current entry, which is no page to show.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int ARow) {
        if (ARow >= 0)
            ShowOptionPage(ARow);
    });
    connect(m_apply, &QPushButton::clicked, this, [this] { Apply(); });
}

QWidget *TOptionsPage::buildLogPages(int APage)
{
    // Indexed with the page number itself, so the order of names has to match the numbers from 0
    // on.
    static const char *const names[] = {"tsDesc", "tsSecurity",  "tsLogFile",
                                        "tsLog",  "tsFilenames", "tsJunction"};
    auto *page = new QWidget(m_pages);
    page->setObjectName(QString::fromLatin1(names[APage]));
    auto *l = new QVBoxLayout(page);
    switch (APage) {
    case opDescription:
        named<QPlainTextEdit>(page, l, "meDesc");
        break;
    case opSecurity: {
        named<QLabel>(page, l, "laTaskPwd", tr("Password:"));
        named<QLineEdit>(page, l, "edTaskPwd")->setEchoMode(QLineEdit::Password);
        named<QLabel>(page, l, "laConfPwd", tr("Confirm password:"));
        named<QLineEdit>(page, l, "edConfPwd")->setEchoMode(QLineEdit::Password);
        break;
    }
    case opLogFile:
        radios(page, l,
               {{"rbDefLog", tr("Use default log file")},
                {"rbTaskLog", tr("Use following log file for current task")}});
        named<QLineEdit>(page, l, "edLogname");
        named<QPushButton>(page, l, "btnTaskName", tr("Set to name of task"));
        named<QCheckBox>(page, l, "cbDelLog", tr("Delete previous log entries"));
        named<QLabel>(page, l, "laDir", tr("Directory:"));
        named<QLabel>(page, l, "laLogDir");
        break;
    case opLogSettings: {
        auto *mode = named<QGroupBox>(page, l, "rgMode");
        mode->setTitle(tr("Mode:"));
        auto *ml = new QHBoxLayout(mode);
        radios(mode, ml,
               {{"rbLogOff", tr("Off")},
                {"rbLogShort", tr("Short")},
                {"rbLogLong", tr("Long")},
                {"rbLogVerbose", tr("Verbose")}});
        auto *options = named<QGroupBox>(page, l, "gbLogOptions");
        options->setTitle(tr("Options:"));
        auto *ol = new QVBoxLayout(options);
        // Created without a text, because the caption depends on the log mode and is set by
        // showLogMode().
        named<QCheckBox>(options, ol, "cbWarning");
        named<QCheckBox>(options, ol, "cbPrint", tr("Print automatically after backup"));
        named<QCheckBox>(options, ol, "cbErrSummary", tr("Error summary"));
        named<QPushButton>(page, l, "bbLogReset", tr("Defaults"))
            ->setToolTip(tr("Set values to global preferences"));
        break;
    }
    case opFilenames: {
        auto *names = named<QGroupBox>(page, l, "gbCaseMode");
        names->setTitle(tr("Change filenames on backup"));
        auto *nl = new QHBoxLayout(names);
        radios(names, nl,
               {{"rbCaseNo", tr("No")},
                {"rbCaseLower", tr("To lower case")},
                {"rbCaseUpper", tr("To UPPER CASE")}});
        auto *repl = named<QGroupBox>(page, l, "gbReplMode");
        repl->setTitle(tr("Illegal characters in filenames"));
        auto *rl = new QHBoxLayout(repl);
        radios(repl, rl, {{"rbNoRepl", tr("Do not replace")}, {"rbRepl", tr("Replace with")}});
        named<QLineEdit>(repl, rl, "edReplChar")->setMaxLength(1);
        break;
    }
    // The remaining page of this builder, the one for symbolic links. Its three boxes depend on
    // one another through connectInterlocks().
    default:
        named<QCheckBox>(page, l, "cbIgnoreJunctions", tr("Ignore symbolic links"));
        named<QCheckBox>(page, l, "cbJunctions", tr("Include files from symbolic links"));
        named<QCheckBox>(page, l, "cbFollowJunction", tr("Use symbolic link paths"));
        break;
    }
    l->addStretch();
    return page;
}

QWidget *TOptionsPage::buildCopyPages(int APage)
{
    // The three pages must have consecutive numbers starting with opCopySettings, which is index 0
    // here.
    static const char *const names[] = {"tsBuffer", "tsTimeout", "tsPriority"};
    auto *page = new QWidget(m_pages);
    page->setObjectName(QString::fromLatin1(names[APage - opCopySettings]));
    auto *l = new QVBoxLayout(page);
    if (APage == opCopySettings) {
        // The caption is empty until showValues() knows whether the buffer is for FTP or for local
        // copying.
        named<QLabel>(page, l, "laBuffer");
        // The upper limit is the one for local copying to begin with; showValues() and the reset
        // button replace it to suit the task.
        spin(page, l, "reBuffer", 1, BufferMaxKiB(false), QStringLiteral(" KiB"));
        named<QCheckBox>(page, l, "cbUseCache", tr("Use system write cache"));
        named<QPushButton>(page, l, "btnRestBuf", tr("Reset to default value"));
    } else if (APage == opTimeout) {
        named<QLabel>(page, l, "laTimeout", tr("Copy time out (0 = none):"));
        spin(page, l, "reTimeout", 0, 3600, QStringLiteral(" s"));
        named<QLabel>(page, l, "laTimeoutMax", tr("Maximum number of time outs:"));
        spin(page, l, "reTimeoutMax", 1, 1000, QString());
    } else {
        auto *prio = named<QGroupBox>(page, l, "rgPriority");
        prio->setTitle(tr("Process priority for file copying:"));
        auto *pl = new QVBoxLayout(prio);
        // The order is that of the Priority value, 0 to 4, and not of rising priority: normal
        // comes first. showValues() and readValues() list the names in the same order.
        radios(prio, pl,
               {{"rbPrioNormal", tr("Normal")},
                {"rbPrioVeryLow", tr("Very low")},
                {"rbPrioLow", tr("Low")},
                {"rbPrioHigh", tr("High")},
                {"rbPrioVeryHigh", tr("Very high")}});
        named<QCheckBox>(page, l, "cbReduceLoad", tr("Reduce CPU usage"));
    }
    l->addStretch();
    return page;
}

QWidget *TOptionsPage::buildSimplePage(int APage)
{
    struct Box
    {
        const char *page, *name;
        QString text;
    };
    // One row for each page that consists of a check box, counted from opTimestamp; the speed page
    // has a spin box and is handled apart. A new page needs its row at the matching place.
    const Box boxes[] = {
        {"tsTimestamp", "cbTimestamp",
         tr("Create timestamp file in destination directory at all backup modes")},
        {"tsSkip", "cbSkipDirs", tr("Skip directories on unavailable drives")},
        {"tsScanDirs", "cbScanDirs", tr("Scan directories before backup")},
        {"tsDisplay", "cbNoDisplay", tr("Allow the display to be switched off during backup")},
        {"tsMedia", "cbNoVolume", tr("Do not use volume names for source directories")},
    };
    auto *page = new QWidget(m_pages);
    auto *l = new QVBoxLayout(page);
    if (APage == opSpeed) {
        page->setObjectName(QStringLiteral("tsSpeed"));
        named<QLabel>(page, l, "laSpeed", tr("Maximum transfer speed (0 = unlimited):"));
        spin(page, l, "reSpeed", 0, 500000, QStringLiteral(" kB/s"));
    } else {
        const Box &box = boxes[APage - opTimestamp];
        page->setObjectName(QString::fromLatin1(box.page));
        named<QCheckBox>(page, l, box.name, box.text);
        // The display page is the one with a second box, which therefore does not fit the table.
        if (APage == opDisplay)
            named<QCheckBox>(page, l, "cbErrorList", tr("Show list of errors during backup"));
    }
    l->addStretch();
    return page;
}

// Connects all controls to the apply button first, then the rules between single controls. It uses
// signals of two kinds: textEdited and clicked come from the user, whereas valueChanged and
// textChanged also come from setting a value in code, which is why enableApply() tests m_filling.
void TOptionsPage::connectInterlocks()
{
    for (auto *edit : findChildren<QLineEdit *>())
        connect(edit, &QLineEdit::textEdited, this, [this] { enableApply(); });
    for (auto *spinBox : findChildren<QSpinBox *>())
        connect(spinBox, &QSpinBox::valueChanged, this, [this] { enableApply(); });
    // The apply button is left out, since its own click would switch it on again after a
    // successful Apply(). Push buttons such as btnTaskName are included because the text they set
    // causes no textEdited.
    for (auto *button : findChildren<QAbstractButton *>())
        if (button != m_apply)
            connect(button, &QAbstractButton::clicked, this, [this] { enableApply(); });
    connect(w<QPlainTextEdit>("meDesc"), &QPlainTextEdit::textChanged, this, [this] { enableApply(); });
    // A time-out of 0 means none, so the maximum number has no use then. This also runs while the
    // page is being filled.
    connect(w<QSpinBox>("reTimeout"), &QSpinBox::valueChanged, this,
            [this](int AValue) { w<QSpinBox>("reTimeoutMax")->setEnabled(AValue != 0); });
    connect(w<QRadioButton>("rbNoRepl"), &QRadioButton::clicked, this,
            [this] { w<QLineEdit>("edReplChar")->setEnabled(false); });
    connect(w<QRadioButton>("rbRepl"), &QRadioButton::clicked, this,
            [this] { w<QLineEdit>("edReplChar")->setEnabled(true); });
    // Either way the link-path box ends up unticked and disabled; ticking cbJunctions can bring it
    // back. This is done here because setChecked() sends no clicked, so the handler of cbJunctions
    // does not run.
    connect(w<QCheckBox>("cbIgnoreJunctions"), &QCheckBox::clicked, this, [this](bool AOn) {
        w<QCheckBox>("cbJunctions")->setEnabled(!AOn);
        if (AOn)
            w<QCheckBox>("cbJunctions")->setChecked(false);
        w<QCheckBox>("cbFollowJunction")->setChecked(false);
        w<QCheckBox>("cbFollowJunction")->setEnabled(false);
    });
    connect(w<QCheckBox>("cbJunctions"), &QCheckBox::clicked, this, [this](bool AOn) {
        const TBackupTaskSettings &s = Settings();
        // Link paths can be chosen only when links are included, the destination mode is one of
        // these two and the task does not use FTP. The settings are asked at each click. The tick
        // itself stays as it is, and readValues() passes on the enabled state beside it.
        const bool follow = AOn && (s.DestMode == dmSepDrives || s.DestMode == dmZipDriveSubdirs) && !s.BuFtp;
        w<QCheckBox>("cbFollowJunction")->setEnabled(follow);
    });
    connect(w<QPushButton>("btnRestBuf"), &QPushButton::clicked, this, [this] {
        const bool ftp = Settings().BuFtp;
        // The maximum comes first, as a default above the old limit would otherwise be cut down to
        // it.
        w<QSpinBox>("reBuffer")->setMaximum(BufferMaxKiB(ftp));
        w<QSpinBox>("reBuffer")->setValue(DefaultBufferKiB(ftp, LocalBufferBytes, FtpBufferBytes));
    });
    const char *modes[] = {"rbLogOff", "rbLogShort", "rbLogLong", "rbLogVerbose"};
    // A click on a mode clears the warning and summary boxes, since the mode decides which of them
    // apply. The number is captured by value because the loop variable changes.
    for (int mode = 0; mode < 4; ++mode)
        connect(w<QRadioButton>(modes[mode]), &QRadioButton::clicked, this,
                [this, mode] { showLogMode(mode, false); });
    connect(w<QPushButton>("bbLogReset"), &QPushButton::clicked, this, [this] {
        TOptionValues v = readValues();
        // The default is one number: the two lowest bits are the mode and three single bits are
        // the boxes. For example 0x46 gives mode 2 (long), warning on (0x04), print on (0x40) and
        // summary off (0x80).
        v.LogMode = DefaultLogMode & 3;
        v.Warning = (DefaultLogMode & 0x04) != 0;
        v.Print = (DefaultLogMode & 0x40) != 0;
        v.ErrorSummary = (DefaultLogMode & 0x80) != 0;
        showValues(v);
        enableApply();
    });
    // Switches between default log and own log in one place. Without an own log the name is
    // cleared and the delete box unticked, and both are disabled. With one, the standard name is
    // filled in if the field is empty or ASetName asks for it; a name already typed survives a
    // click on rbTaskLog.
    auto useTaskLog = [this](bool AOn, bool ASetName) {
        auto *name = w<QLineEdit>("edLogname");
        // Needed for btnTaskName, which can be clicked while the default log is chosen.
        // setChecked() sends no clicked, so the handlers below do not call each other.
        w<QRadioButton>(AOn ? "rbTaskLog" : "rbDefLog")->setChecked(true);
        if (!AOn)
            name->clear();
        else if (ASetName || name->text().isEmpty())
            name->setText(QStringLiteral("%taskname%.log"));
        name->setEnabled(AOn);
        w<QCheckBox>("cbDelLog")->setEnabled(AOn);
        if (!AOn)
            w<QCheckBox>("cbDelLog")->setChecked(false);
    };
    // The helper is a local variable, so each handler has to hold its own copy; a reference would
    // dangle once this method returns.
    connect(w<QRadioButton>("rbDefLog"), &QRadioButton::clicked, this,
            [useTaskLog] { useTaskLog(false, false); });
    connect(w<QRadioButton>("rbTaskLog"), &QRadioButton::clicked, this,
            [useTaskLog] { useTaskLog(true, false); });
    connect(w<QPushButton>("btnTaskName"), &QPushButton::clicked, this,
            [useTaskLog] { useTaskLog(true, true); });
}

// Changes made while showValues() is filling the controls do not count as edits.
void TOptionsPage::enableApply()
{
    if (!m_filling)
        m_apply->setEnabled(true);
}

// ApplyLogMode() decides what the mode offers, and this method transfers it to the controls. A box
// that is not offered is unticked in any case. AKeepBoxes is true when stored values are being
// shown, and false when the user picks another mode, which clears both boxes. The tick of cbPrint
// is not touched.
void TOptionsPage::showLogMode(int AMode, bool AKeepBoxes)
{
    TLogControls c;
    ApplyLogMode(c, lkBackup, AMode);
    w<QGroupBox>("gbLogOptions")->setVisible(c.OptionsVisible);
    auto *warning = w<QCheckBox>("cbWarning");
    warning->setText(c.WarningCaption);
    warning->setVisible(c.WarningVisible);
    w<QCheckBox>("cbErrSummary")->setVisible(c.SummaryVisible);
    if (!AKeepBoxes || !c.WarningVisible)
        warning->setChecked(false);
    if (!AKeepBoxes || !c.SummaryVisible)
        w<QCheckBox>("cbErrSummary")->setChecked(false);
}

// Writes all pages, not just the visible one. The earlier state of m_filling is remembered and
// restored at the end, so a call made during another filling does not end that one too soon.
void TOptionsPage::showValues(const TOptionValues &v)
{
    const bool filling = m_filling;
    m_filling = true;
    w<QPlainTextEdit>("meDesc")->setPlainText(v.Description.join(u'\n'));
    w<QLineEdit>("edTaskPwd")->setText(v.Password);
    w<QLineEdit>("edConfPwd")->setText(v.Confirm);
    // Checking one button is enough, as its group unchecks the others.
    w<QRadioButton>(v.TaskLog ? "rbTaskLog" : "rbDefLog")->setChecked(true);
    w<QLineEdit>("edLogname")->setText(v.LogName);
    w<QLineEdit>("edLogname")->setEnabled(v.TaskLog);
    w<QCheckBox>("cbDelLog")->setEnabled(v.DeleteLogEnabled);
    w<QCheckBox>("cbDelLog")->setChecked(v.DeleteLog);
    w<QLabel>("laLogDir")->setText(v.LogFolder);
    // Without a folder to show, the caption goes together with the path.
    w<QLabel>("laLogDir")->setVisible(!v.LogFolder.isEmpty());
    w<QLabel>("laDir")->setVisible(!v.LogFolder.isEmpty());
    const char *modes[] = {"rbLogOff", "rbLogShort", "rbLogLong", "rbLogVerbose"};
    // The mask keeps the index between 0 and 3, whatever other bits are set: 6 & 3 is 2, the long
    // mode.
    w<QRadioButton>(modes[v.LogMode & 3])->setChecked(true);
    w<QCheckBox>("cbWarning")->setChecked(v.Warning);
    w<QCheckBox>("cbPrint")->setChecked(v.Print);
    w<QCheckBox>("cbErrSummary")->setChecked(v.ErrorSummary);
    // Has to follow the ticks above: it removes those the mode does not offer, and they would come
    // back if set afterwards.
    showLogMode(v.LogMode, true);
    const char *cases[] = {"rbCaseNo", "rbCaseLower", "rbCaseUpper"};
    // A value outside the list takes the nearest end, so 5 becomes 2, instead of reading past the
    // array.
    w<QRadioButton>(cases[std::clamp(int(v.CaseMode), 0, 2)])->setChecked(true);
    w<QRadioButton>(v.Replace ? "rbRepl" : "rbNoRepl")->setChecked(true);
    w<QLineEdit>("edReplChar")->setText(v.ReplChar);
    w<QLineEdit>("edReplChar")->setEnabled(v.Replace);
    w<QCheckBox>("cbIgnoreJunctions")->setChecked(v.IgnoreJunctions);
    w<QCheckBox>("cbJunctions")->setEnabled(v.IncludeEnabled);
    w<QCheckBox>("cbJunctions")->setChecked(v.IncludeJunctions);
    w<QCheckBox>("cbFollowJunction")->setEnabled(v.FollowEnabled);
    w<QCheckBox>("cbFollowJunction")->setChecked(v.FollowJunctions);
    w<QLabel>("laBuffer")->setText(v.FtpBuffer ? tr("Size of FTP buffer:") : tr("Size of copy buffer:"));
    // Maximum before value, or a large FTP buffer could be cut to the limit left from an earlier
    // filling.
    w<QSpinBox>("reBuffer")->setMaximum(v.BufferMaxKiB);
    w<QSpinBox>("reBuffer")->setValue(v.BufferKiB);
    w<QCheckBox>("cbUseCache")->setVisible(v.UseCacheVisible);
    w<QCheckBox>("cbUseCache")->setChecked(v.UseCache);
    w<QSpinBox>("reTimeout")->setValue(v.Timeout);
    w<QSpinBox>("reTimeoutMax")->setValue(v.TimeoutMax);
    // Set after the time-out, whose change handler enables or disables this box too; the stored
    // state has the last word.
    w<QSpinBox>("reTimeoutMax")->setEnabled(v.TimeoutMaxEnabled);
    const char *prios[] = {"rbPrioNormal", "rbPrioVeryLow", "rbPrioLow", "rbPrioHigh", "rbPrioVeryHigh"};
    w<QRadioButton>(prios[std::clamp(v.Priority, 0, 4)])->setChecked(true);
    w<QCheckBox>("cbReduceLoad")->setChecked(v.ReduceLoad);
    w<QSpinBox>("reSpeed")->setValue(v.Speed);
    w<QCheckBox>("cbTimestamp")->setChecked(v.Timestamp);
    w<QCheckBox>("cbSkipDirs")->setChecked(v.SkipDirs);
    w<QCheckBox>("cbScanDirs")->setChecked(v.ScanDirs);
    w<QCheckBox>("cbNoDisplay")->setChecked(v.DisplayOff);
    w<QCheckBox>("cbErrorList")->setChecked(v.ErrorList);
    w<QCheckBox>("cbNoVolume")->setChecked(v.NoVolume);
    m_filling = filling;
}

// Collects the controls of all pages into a fresh value set and leaves the task settings alone.
// State that is not read here keeps the initial value of TOptionValues.
TOptionValues TOptionsPage::readValues() const
{
    TOptionValues v;
    const QString desc = w<QPlainTextEdit>("meDesc")->toPlainText();
    // Splitting an empty text would give a list with one empty line, so an empty description is
    // turned into an empty list.
    v.Description = desc.isEmpty() ? QStringList() : desc.split(u'\n');
    v.Password = w<QLineEdit>("edTaskPwd")->text();
    v.Confirm = w<QLineEdit>("edConfPwd")->text();
    v.TaskLog = w<QRadioButton>("rbTaskLog")->isChecked();
    v.LogName = w<QLineEdit>("edLogname")->text();
    v.DeleteLog = w<QCheckBox>("cbDelLog")->isChecked();
    const char *modes[] = {"rbLogOff", "rbLogShort", "rbLogLong", "rbLogVerbose"};
    // The position in the array is the value, the reverse of the lookup in showValues(). If no
    // button were checked, the initial value would remain.
    for (int i = 0; i < 4; ++i)
        if (w<QRadioButton>(modes[i])->isChecked())
            v.LogMode = i;
    v.Warning = w<QCheckBox>("cbWarning")->isChecked();
    v.Print = w<QCheckBox>("cbPrint")->isChecked();
    v.ErrorSummary = w<QCheckBox>("cbErrSummary")->isChecked();
    v.CaseMode = w<QRadioButton>("rbCaseLower")->isChecked()   ? tcLower
                 : w<QRadioButton>("rbCaseUpper")->isChecked() ? tcUpper
                                                               : tcNone;
    v.Replace = w<QRadioButton>("rbRepl")->isChecked();
    v.ReplChar = w<QLineEdit>("edReplChar")->text();
    v.IgnoreJunctions = w<QCheckBox>("cbIgnoreJunctions")->isChecked();
    v.IncludeJunctions = w<QCheckBox>("cbJunctions")->isChecked();
    // The enabled state goes along with the tick, so that a tick in a disabled box can be told
    // from a chosen one.
    v.FollowEnabled = w<QCheckBox>("cbFollowJunction")->isEnabled();
    v.FollowJunctions = w<QCheckBox>("cbFollowJunction")->isChecked();
    v.BufferKiB = w<QSpinBox>("reBuffer")->value();
    v.UseCache = w<QCheckBox>("cbUseCache")->isChecked();
    v.Timeout = w<QSpinBox>("reTimeout")->value();
    v.TimeoutMax = w<QSpinBox>("reTimeoutMax")->value();
    const char *prios[] = {"rbPrioNormal", "rbPrioVeryLow", "rbPrioLow", "rbPrioHigh", "rbPrioVeryHigh"};
    for (int i = 0; i < 5; ++i)
        if (w<QRadioButton>(prios[i])->isChecked())
            v.Priority = i;
    v.ReduceLoad = w<QCheckBox>("cbReduceLoad")->isChecked();
    v.Speed = w<QSpinBox>("reSpeed")->value();
    v.Timestamp = w<QCheckBox>("cbTimestamp")->isChecked();
    v.SkipDirs = w<QCheckBox>("cbSkipDirs")->isChecked();
    v.ScanDirs = w<QCheckBox>("cbScanDirs")->isChecked();
    v.DisplayOff = w<QCheckBox>("cbNoDisplay")->isChecked();
    v.ErrorList = w<QCheckBox>("cbErrorList")->isChecked();
    v.NoVolume = w<QCheckBox>("cbNoVolume")->isChecked();
    return v;
}

int TOptionsPage::CurrentPage() const
{
    return m_pages->currentIndex();
}

// Loads everything afresh from the settings and then shows the page, so edits that were not
// applied are replaced when another page is chosen. Does nothing until Settings has been provided.
void TOptionsPage::ShowOptionPage(int AIndex)
{
    if (!Settings)
        return;
    const TBackupTaskSettings &s = Settings();
    showValues(FillOptionPages(s, GetLogDir(), s.TaskLogName));
    // An index out of range shows the nearest page: -3 gives the first, a number too large the
    // last.
    m_pages->setCurrentIndex(std::clamp(AIndex, 0, int(OptionPageCount) - 1));
    // When a click in the list led here, the rows already agree. After a call from elsewhere the
    // list has to follow, with its signals blocked, because currentRowChanged would call this
    // method a second time.
    if (m_list->currentRow() != m_pages->currentIndex()) {
        const QSignalBlocker block(m_list);
        m_list->setCurrentRow(m_pages->currentIndex());
    }
    // The controls now equal the settings, so there is nothing to apply until the next edit.
    m_apply->setEnabled(false);
}

// Passes the page number together with the values of all pages to ApplyOptionPage(), which gets
// the settings to work on. Returns true and emits Changed() when there is no refusal; without
// Settings it returns false.
bool TOptionsPage::Apply()
{
    if (!Settings)
        return false;
    const TApplyResult result = ApplyOptionPage(CurrentPage(), readValues(), Settings(), GetLogDir(), [this] {
        QString typed;
        int encMode = 0;
        // The question opens at the lower right corner of the apply button. Cancelling returns an
        // empty string, which stands for no password typed.
        if (InputPasswordStrAt(m_apply->mapToGlobal(QPoint(m_apply->width(), m_apply->height())),
                               rsTaskPwdTitle.text(), rsTypeCurrent.text(), false, false, typed,
                               encMode) != mrOk)
            return QString();
        return typed;
    });
    // A refusal carries its message and the object name of the control concerned, one of the names
    // given by named(). If no control has that name, the focus stays where it is. The apply button
    // stays on, so the input can be corrected and applied again.
    if (!result.Refusal.isEmpty()) {
        ErrorDialogAt(m_apply->mapToGlobal(QPoint(m_apply->width(), m_apply->height())), result.Refusal);
        if (auto *focus = findChild<QWidget *>(result.Focus))
            focus->setFocus();
        m_apply->setEnabled(true);
        return false;
    }
    m_apply->setEnabled(false);
    emit Changed();
    return true;
}

} // namespace kv

#include "moc_OptionsPage.cpp"
