#pragma once
// The tools page of the preconfigured file-type lists beside the types of a folder: the chosen
// list with its types, and "New", "Update", "Apply", "Remove", "Load", "Save". What a list is and
// how it is stored is the model's (model/TypeLists); every question goes through the dialog
// service.
#include "taskeditor/model/TypeLists.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace kv {

class TTypeListsPanel : public QWidget
{
    Q_OBJECT
public:
    explicit TTypeListsPanel(QWidget *AParent = nullptr);

    // The lists shown (the program ini's presets, not owned) and the folder they act on.
    void SetLists(TTypeLists *ALists);
    void SetDir(TExtensionList *ADir) { m_dir = ADir; }
    // The chosen list, -1 for none.
    [[nodiscard]] int Chosen() const;
    void Choose(int AIndex);

    // The folder where the file dialogs start.
    std::function<QString()> TaskFolder = [] { return QString(); };
    // The title of the name question (the editor's caption).
    QString Caption;

    void NewClick();
    void UpdateClick();
    void ApplyClick();
    void RemoveClick();
    void LoadClick();
    void SaveClick();

signals:
    // A list was applied to the folder: it must be shown and counted again.
    void Applied();
    // The lists changed (the program ini keeps them).
    void ListsChanged();
    // A double click in the types: "Exclude selected file types" of the types page.
    void ExcludeSelected();

private:
    void fillCombo(int AChoose);
    void showChosen();
    QPushButton *button(const char *AName, const QString &AText);

    TTypeLists *m_lists = nullptr;
    TExtensionList *m_dir = nullptr;
    QComboBox *m_combo = nullptr;
    QLabel *m_kind = nullptr;
    QListWidget *m_types = nullptr;
    QPushButton *m_new = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_load = nullptr;
};

} // namespace kv
