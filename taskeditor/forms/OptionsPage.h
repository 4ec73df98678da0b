#pragma once
// TOptionsPage, the group "Options" of the page "Other options": the list of the fifteen option
// pages and the page chosen, filled from the task when shown and written back by "Apply
// changes". What a page shows and writes is decided in model/OptionPages.
#include "taskeditor/model/OptionPages.h"

#include <QWidget>

#include <functional>

class QListWidget;
class QPushButton;
class QStackedWidget;

namespace kv {

class TOptionsPage : public QWidget
{
    Q_OBJECT
public:
    explicit TOptionsPage(QWidget *AParent = nullptr);

    std::function<TBackupTaskSettings &()> Settings;
    // Program defaults used by "Reset to default value" and "Set values to global preferences".
    int LocalBufferBytes = 4194304;
    int FtpBufferBytes = 262144;
    int DefaultLogMode = 0x39;

    // Fills page AIndex from the task and shows it; "Apply changes" is disabled.
    void ShowOptionPage(int AIndex);
    // "Apply changes": false when the page refused its input.
    bool Apply();
    [[nodiscard]] int CurrentPage() const;

signals:
    void Changed();

private:
    void build();
    QWidget *buildLogPages(int APage);
    QWidget *buildCopyPages(int APage);
    QWidget *buildSimplePage(int APage);
    void connectInterlocks();
    void showValues(const TOptionValues &AValues);
    [[nodiscard]] TOptionValues readValues() const;
    void showLogMode(int AMode, bool AKeepBoxes);
    void enableApply();
    template <class T> [[nodiscard]] T *w(const char *AName) const;

    QListWidget *m_list = nullptr;
    QStackedWidget *m_pages = nullptr;
    QPushButton *m_apply = nullptr;
    bool m_filling = false;
};

} // namespace kv
