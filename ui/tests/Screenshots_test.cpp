// Renders one picture of each form kind in the light and the dark style, so that a person can
// look at them, and checks what a machine can: fonts exist, nothing lies outside its parent.
// Pictures go to $KV_SCREENSHOT_DIR when set, else to a scratch folder.
#include "foundation/run/ScriptedRunUi.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/PwdDlg.h"
#include "ui/widgets/ShowMessageDlg.h"
#include "ui/widgets/StyleUtils.h"
#include "ui/Indicators.h"
#include "ui/Prgrss.h"
#include "ui/SelectDlg.h"
#include "ui/StatusWindow.h"
#include "ui/ZeigFortschritt.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kv;

namespace {

// Every visible child lies inside its parent's rectangle, at any depth.
void expectChildrenInside(const QWidget *widget)
{
    for (const QWidget *child : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child->isHidden() || child->isWindow())
            continue;
        SCOPED_TRACE(child->objectName().toStdString() + " in " + widget->objectName().toStdString());
        EXPECT_TRUE(widget->rect().contains(child->geometry())) << child->metaObject()->className();
        expectChildrenInside(child);
    }
}

// Two visible siblings of these kinds do not overlap.
void expectNoOverlap(const QWidget *widget)
{
    QList<const QWidget *> items;
    for (const QWidget *child : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!child->isHidden() && !child->isWindow())
            items.append(child);
    for (int i = 0; i < items.size(); ++i)
        for (int j = i + 1; j < items.size(); ++j) {
            SCOPED_TRACE(items[i]->objectName().toStdString() + " / " + items[j]->objectName().toStdString());
            EXPECT_FALSE(items[i]->geometry().intersects(items[j]->geometry()));
        }
}

class Screenshots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(QFontDatabase::families().isEmpty()) << "without fonts every glyph is a box";
        m_dir = qEnvironmentVariable("KV_SCREENSHOT_DIR");
        if (m_dir.isEmpty())
            m_dir = m_scratch.path();
        QDir().mkpath(m_dir);
        SetDarkStyleName(QLatin1String(DarkStyleName));
    }
    void TearDown() override { ApplyDarkStyle(false); }

    // Builds the form in each style, shows it, checks its layout and saves its picture.
    void shoot(const QString &kind, const std::function<std::unique_ptr<QWidget>()> &build, bool checkOverlap = true)
    {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE((kind + (dark ? QStringLiteral(" dark") : QStringLiteral(" light"))).toStdString());
            ApplyDarkStyle(dark);
            std::unique_ptr<QWidget> form = build();
            form->show();
            QCoreApplication::processEvents();
            expectChildrenInside(form.get());
            if (checkOverlap)
                expectNoOverlap(form.get());
            const QString file = QDir(m_dir).filePath(kind + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
            const QPixmap picture = form->grab();
            ASSERT_FALSE(picture.isNull());
            EXPECT_TRUE(picture.save(file));
            EXPECT_GT(QFileInfo(file).size(), 0);
            form->hide();
        }
    }

    QTemporaryDir m_scratch;
    QString m_dir;
};

const TButtonArray choices{QStringLiteral("Start the task"), QStringLiteral("Edit the task"),
                           QStringLiteral("Control panel"), QStringLiteral("Start later")};

} // namespace

TEST_F(Screenshots, MessageBox)
{
    shoot(QStringLiteral("message-box"), [] {
        auto box = std::make_unique<TShowMsgDialog>();
        box->Prepare(QStringLiteral("Replace file|The file \"report.docx\" already exists in the destination.\r\n"
                                    "Do you want to replace it?"),
                     0, mdtConfirmYesNo, mbNo);
        return box;
    });
    shoot(QStringLiteral("message-box-error"), [] {
        auto box = std::make_unique<TShowMsgDialog>();
        box->Prepare(QStringLiteral("Disk full"), 0, mdtError, mbYes);
        return box;
    });
}

TEST_F(Screenshots, PasswordPrompt)
{
    shoot(QStringLiteral("password-prompt"), [] {
        auto dialog = std::make_unique<TPasswordDialog>();
        dialog->Prepare(QStringLiteral("Password"), QStringLiteral("Enter the password of the task\n\"Documents weekly\""),
                        true, true, 2);
        return dialog;
    });
}

TEST_F(Screenshots, TextDisplay)
{
    shoot(QStringLiteral("text-display"), [] {
        auto form = std::make_unique<TfrmShow>();
        form->Prepare(QStringLiteral("Output of the program"),
                      QStringLiteral("rsync: building file list ... done\r\n12 files copied\r\nexit code 0"), 0);
        return form;
    });
}

TEST_F(Screenshots, ChoiceDialog)
{
    shoot(QStringLiteral("choice-dialog"), [] {
        auto dialog = std::make_unique<TSelectDialog>();
        dialog->Prepare(QString(), QStringLiteral("The task \"Documents weekly\" is already running.\nWhat do you want to do?"),
                        mtConfirmation, fsBold, choices, QStringLiteral("Do not ask again"), 0, 0x100, QString());
        return dialog;
    });
}

TEST_F(Screenshots, Controls)
{
    shoot(
        QStringLiteral("controls"),
        [] {
            auto panel = std::make_unique<QWidget>();
            panel->setObjectName(QStringLiteral("panel"));
            auto *glyphs = new TSvgImageList(panel.get(), QSize(24, 24));
            AddDesignedIcons(*glyphs, {QStringLiteral("ok"), QStringLiteral("cancel"), QStringLiteral("close")});
            auto *grid = new QGridLayout(panel.get());
            const TButtonLayout layouts[] = {blGlyphLeft, blGlyphTop, blGlyphRight};
            const char *captions[] = {"&Start", "Cancel", "Close"};
            for (int i = 0; i < 3; ++i) {
                auto *button = new TNxButton(panel.get());
                button->setText(QLatin1String(captions[i]));
                button->setImages(glyphs);
                button->setImageIndex(i);
                button->setLayout(layouts[i]);
                button->setEnabled(i != 2);
                grid->addWidget(button, 0, i);
            }
            for (int i = 0; i < 3; ++i) {
                auto *speed = new TNxSpeedButton(panel.get());
                speed->setImages(glyphs);
                speed->setImageIndex(i);
                speed->setGroupIndex(1);
                speed->setFlat(i == 2);
                speed->setFixedSize(34, 34);
                if (i == 0)
                    speed->SetDown(true);
                speed->setEnabled(i != 1);
                grid->addWidget(speed, 1, i);
            }
            auto *bar = new TNewProgressBar(panel.get());
            bar->SetPosition(60);
            bar->setFixedHeight(14);
            grid->addWidget(bar, 2, 0, 1, 3);
            auto *busy = new TNewProgressBar(panel.get());
            busy->SetStyle(npsReverse);
            busy->Pause(true);
            busy->setFixedHeight(14);
            grid->addWidget(busy, 3, 0, 1, 3);
            auto *lamps = new QWidget(panel.get());
            auto *row = new QHBoxLayout(lamps);
            for (int i = 0; i < 4; ++i) {
                QWidget *lamp = nullptr;
                if (i < 2) {
                    auto *spot = new TSpotIndicator(lamps);
                    spot->SetIndicate(i == 0);
                    lamp = spot;
                } else {
                    auto *plain = new TLamp(lamps);
                    plain->SetLightOn(i == 2);
                    lamp = plain;
                }
                lamp->setFixedSize(16, 16);
                row->addWidget(lamp);
            }
            row->addStretch();
            grid->addWidget(lamps, 4, 0, 1, 3);
            panel->adjustSize();
            return panel;
        },
        false);
}

TEST_F(Screenshots, ProgressWindowDuringARun)
{
    // The cache as a backup run leaves it in the middle of a file.
    TScriptedRunUi cache;
    TRunControl control;
    const TProgressOptions options{poBackup, poAction, poPause, poMinimize};
    cache.ShowProgress(QStringLiteral("Documents weekly"), QStringLiteral("Destination"),
                       QStringLiteral("/media/backup/Documents"), options, 0, false, false);
    cache.WriteStatus(1, QStringLiteral("124 of 200 files copied (812 MiB of 1.2 GiB)"));
    cache.WriteStatus(2, QStringLiteral("Errors: none"));
    cache.UpdatePrompt(ssFile, QString(), QStringLiteral("/home/alice/projects/2026/annual-report/report-final.odt"),
                       3565158);
    cache.SetAction(acCopy);
    cache.SetStepProgress(45);
    cache.SetTotalProgress(62);
    cache.SetTotalAmount(QStringLiteral("1.2 GiB"));
    cache.SetSpeed(QStringLiteral("24.5 MB/s"));
    cache.SetElapsedTime(83000);
    shoot(QStringLiteral("progress-window"), [&] {
        auto window = std::make_unique<TZeigFortschritt>();
        window->SetSource(&cache);
        window->WriteVersion(QStringLiteral("Version 6.0"), QStringLiteral("User: alice"));
        window->ShowProgress(&control, QStringLiteral("Documents weekly"), QStringLiteral("Destination"),
                             QStringLiteral("/media/backup/Documents"), options, 0, false, false);
        window->UpdateView();
        return window;
    });
}

TEST_F(Screenshots, EndOfRunDisplay)
{
    TScriptedRunUi cache;
    TRunControl control;
    const TProgressOptions options{poBackup, poAction, poPause};
    cache.ShowProgress(QStringLiteral("Documents weekly"), QStringLiteral("Destination"),
                       QStringLiteral("/media/backup/Documents"), options, 0, false, false);
    cache.SetTotalAmount(QStringLiteral("1.2 GiB"));
    cache.TRunUi::ShowStatus(psWarning, QStringLiteral("Backup completed with warnings"),
                             QStringLiteral("200 files copied (1.2 GiB)"), QStringLiteral("2 files skipped"), clBlack, 0);
    shoot(QStringLiteral("progress-window-end"), [&] {
        auto window = std::make_unique<TZeigFortschritt>();
        window->SetSource(&cache);
        window->ShowProgress(&control, QStringLiteral("Documents weekly"), QStringLiteral("Destination"),
                             QStringLiteral("/media/backup/Documents"), options, 0, false, false);
        window->BeginStatus(psWarning, QStringLiteral("Backup completed with warnings"),
                            QStringLiteral("200 files copied (1.2 GiB)"), QStringLiteral("2 files skipped"),
                            RGB(192, 96, 0), 0, [](int) {});
        return window;
    });
}

TEST_F(Screenshots, StatusWindow)
{
    shoot(QStringLiteral("status-window"), [] {
        auto window = std::make_unique<TStatusWindow>();
        window->ShowStatus(ScreenCenterPos, QStringLiteral("FTP connection"), QStringLiteral("Connecting to ftp.example.org"),
                           true, -1);
        window->SetInfo(QStringLiteral("/backup/Documents/projects/2026/annual-report"));
        window->SetProgress(40);
        return window;
    });
}
