#pragma once
// What the editor's tests share: a private task folder and a scripted check-list dialog.
#include "taskeditor/model/TaskSession.h"

#include "foundation/program/ProgramEnvironment.h"

#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QQueue>
#include <QTemporaryDir>

namespace kvtest {

// Waits for ACondition while the event loop runs (queued results, timers).
inline bool waitWithEvents(const std::function<bool()> &ACondition, int ABoundMs = 30000)
{
    return waitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return ACondition();
        },
        ABoundMs);
}

class ScriptedEditorDialogs : public kv::TEditorDialogs
{
public:
    // The next check-list answer: the items to tick (by position), or std::nullopt for Cancel.
    QQueue<std::optional<QList<int>>> Ticks;
    QStringList ShownItems;
    int FtpEdits = 0;
    bool FtpResult = false;
    // The next folder path answers, std::nullopt for Cancel; the captions they were asked with.
    QQueue<std::optional<QString>> DirPaths;
    QStringList DirCaptions;

    bool SelectListItems(QPoint, const QString &, const QString &, const QString &, const QStringList &AItems,
                         QList<int> &AFlags) override
    {
        ShownItems = AItems;
        if (Ticks.isEmpty())
            return false;
        const std::optional<QList<int>> ticks = Ticks.dequeue();
        if (!ticks)
            return false;
        for (int i : *ticks)
            AFlags[i] |= 1;
        return true;
    }
    bool EditDirPath(QPoint, const QString &ACaption, QString &ADir) override
    {
        DirCaptions.append(ACaption);
        const std::optional<QString> answer = DirPaths.isEmpty() ? std::nullopt : DirPaths.dequeue();
        if (answer)
            ADir = *answer;
        return answer.has_value();
    }
    // The next answers of the removal dialog (2, 6, 7 or 1) and the folders it showed.
    QQueue<int> DelDirAnswers;
    QList<QPair<QString, QString>> DelDirShown;
    int ConfirmDelDir(QPoint, const QString &ASource, const QString &ABackup) override
    {
        DelDirShown.append({ASource, ABackup});
        return DelDirAnswers.isEmpty() ? 2 : DelDirAnswers.dequeue();
    }
    bool EditFtpSettings(kv::TFtpParams &AParams) override
    {
        ++FtpEdits;
        if (FtpResult) {
            AParams.Host = QStringLiteral("ftp.example.org");
            AParams.Username = QStringLiteral("bu");
        }
        return FtpResult;
    }
};

// A task folder of its own with a source tree.
class EditorFolders
{
public:
    EditorFolders()
    {
        kv::ChangeProgramEnvironment([this](kv::TProgramEnvironment &e) { e.TaskDir = tasks() + u'/'; });
        QDir().mkpath(tasks());
        QDir().mkpath(path(QStringLiteral("src/a/deep")));
        QDir().mkpath(path(QStringLiteral("src/b")));
        QDir().mkpath(path(QStringLiteral("backup")));
    }
    [[nodiscard]] QString path(const QString &name) const { return m_dir.filePath(name); }
    [[nodiscard]] QString tasks() const { return path(QStringLiteral("tasks")); }

private:
    QTemporaryDir m_dir;
};

} // namespace kvtest
