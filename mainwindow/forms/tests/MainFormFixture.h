/*
 * Gives each test its own task folder, task list, settings and dialog service, and opens the form
 * on them. A test fills the list and its task files first, then shows the form, which works on the
 * fixture's list and settings through pointers. The callbacks handed to the form append what they
 * receive to the fixture's record lists. Tests then drive widgets by object name and read the
 * outcome from those records, the list and the recorded dialog calls.
 */
#pragma once
// The main window over a private task folder with fixture task files, a scripted dialog service
// and fakes for what the page starts and asks.
#include "mainwindow/forms/BuMainForm.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/BuConsts.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/TestSupport.h"

#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace kvtest {

using TaskKeys = QList<std::pair<QString, QString>>;

class MainFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // QTemporaryDir::path() has no trailing slash, so one is appended.
        kv::ChangeProgramEnvironment([this](kv::TProgramEnvironment &e) { e.TaskDir = m_dir.path() + u'/'; });
        m_settings.LogSettings.LogDelSettings = {3, 6, 1, 0.0};
    }
    // The form goes while the whole fixture still exists. Its callbacks write to m_started and the
    // other lists declared after m_form, which member destruction alone would remove before the
    // form.
    void TearDown() override { m_form.reset(); }

    // A task file with section Global holding AKeys ("Section/Key" names another section).
    QString task(const QString &AName, const TaskKeys &AKeys = {{"Destination", "/media/none"}})
    {
        const QString file = m_dir.filePath(AName + QStringLiteral(".buj"));
        auto ini = kv::TUnicodeIniFile::CreateForWrite(file);
        for (const auto &[key, value] : AKeys) {
            // Only the first slash splits: "Log/Level" writes Level in section Log, while
            // "Destination" gives -1, so mid(0) keeps the whole key under Global.
            const qsizetype slash = key.indexOf(u'/');
            ini->WriteString(slash < 0 ? QStringLiteral("Global") : key.left(slash), key.mid(slash + 1), value);
        }
        EXPECT_FALSE(ini->Close().failed());
        return file;
    }
    // Entries "#x" are comment lines, others task files made on the way.
    void listOf(const QStringList &ANames)
    {
        for (const QString &n : ANames) {
            if (n.startsWith(u'#')) {
                m_list << kv::TTaskListEntry{n.mid(1), true, false};
                continue;
            }
            // A file already there is kept, so a test can call task() with its own keys before
            // listing the name.
            if (!QFileInfo::exists(m_dir.filePath(n + QStringLiteral(".buj"))))
                task(n);
            m_list << kv::TTaskListEntry{n + QStringLiteral(".buj"), false, false};
        }
    }
    kv::TMainWindowServices services()
    {
        kv::TMainWindowServices s;
        s.Page.List = &m_list;
        s.Page.ProgramFile = QStringLiteral("/opt/kv/kelvex");
        s.Page.IniName = [ini = m_dir.filePath("Kelvex.ini")] { return ini; };
        s.Page.StartChild = [this](const QString &cmd) { m_started << cmd; };
        // The leading "=" tells these entries from those of StartChild, which share m_started.
        s.Page.StartOne = [this](const QString &file) { m_started << u'=' + file; };
        s.Page.DestinationInfo = [](const QString &path, int &state) {
            state = path.startsWith(QStringLiteral("//")) ? 1 : 0;
            return state == 1 ? QStringLiteral("Backup destination on server")
                              : QStringLiteral("Backup destination on local drive (1 GB free of 2 GB)");
        };
        // An empty list offers the task folder's tasks: declined unless a test answers.
        s.Page.ChooseTaskFiles = [this](const QString &ATitle, const QString &) {
            m_chooseAsked << ATitle;
            return m_chooseAnswer;
        };
        s.Settings = &m_settings;
        s.ShowAutoBackups = [this](int slot) { m_slotsShown << slot; };
        return s;
    }
    kv::TBuMainForm &show(kv::TMainWindowServices AServices)
    {
        // On a second call the new form is built before the old one is destroyed.
        m_form = std::make_unique<kv::TBuMainForm>(std::move(AServices));
        m_form->resize(900, 600);
        m_form->show();
        m_form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_form.get()));
        return *m_form;
    }
    kv::TBuMainForm &show() { return show(services()); }

    template <class T = QWidget>
    T *child(const char *AName)
    {
        // Name and type must both match; otherwise the failure is recorded and null returned,
        // without ending the test.
        T *w = m_form->findChild<T *>(QString::fromLatin1(AName));
        EXPECT_TRUE(w) << AName;
        return w;
    }
    QListView *list() { return child<QListView>("lbMyBackups"); }
    QList<int> selectedRows()
    {
        QList<int> rows;
        for (const QModelIndex &i : list()->selectionModel()->selectedRows())
            rows << i.row();
        // The selection model reports rows in no promised order.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    void select(const QList<int> &ARows)
    {
        list()->selectionModel()->clearSelection();
        for (int r : ARows)
            list()->selectionModel()->select(list()->model()->index(r, 0), QItemSelectionModel::Select);
        // NoUpdate moves the current row without touching the selection: select({2, 0}) selects
        // both and makes row 2 current. An empty list only clears the selection.
        if (!ARows.isEmpty())
            list()->selectionModel()->setCurrentIndex(list()->model()->index(ARows.first(), 0),
                                                      QItemSelectionModel::NoUpdate);
    }
    QStringList names() const
    {
        QStringList n;
        for (const kv::TTaskListEntry &e : m_list)
            n << (e.IsComment ? u'#' + e.Name : QFileInfo(e.Name).completeBaseName());
        return n;
    }
    void click(const char *AName) { child<QAbstractButton>(AName)->click(); }
    QString messageText(int AIndex) const { return m_dialogs.calls().at(AIndex).message.Text; }

    QTemporaryDir m_dir;
    kv::TTaskList m_list;
    kv::TKvSettings m_settings;
    kv::ScriptedDialogService m_dialogs;
    // Must follow m_dialogs, which it refers to, so that it is also destroyed first.
    kv::DialogServiceScope m_scope{m_dialogs};
    std::unique_ptr<kv::TBuMainForm> m_form;
    QStringList m_started;
    QList<int> m_slotsShown;
    QStringList m_chooseAsked, m_chooseAnswer;
};

} // namespace kvtest
