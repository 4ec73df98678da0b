#pragma once
// TListSelectDialog: a borderless list that drops down under a button like a menu. The owner
// fills it, shows it at a screen point and gets the chosen entry's value through OnSelect; it
// closes itself on a click or when it loses the focus.
#include <QDialog>

#include <functional>

class QListWidget;

namespace kv {

// Receives the value that the chosen entry carries (not its position).
using TOnSelect = std::function<void(int AIndex)>;

class TListSelectDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TListSelectDialog(QWidget *parent = nullptr);

    void Clear();
    // The entries := AItems with their values; AIndex >= 0 selects that entry.
    void Assign(const QStringList &AItems, const QList<int> &AValues, int AIndex);
    // Appends an entry whose value is its index at the time it was added.
    void Add(const QString &AItem);
    void AddItem(const QString &AItem, int AIndex);
    // Appends Prefix + each of AItems, in order, without values (0).
    void AddList(const QStringList &AItems, const QString &Prefix);
    [[nodiscard]] QString GetItem(int Index) const;
    // Sizes the list (AHeight 0: all entries), places it at APos in the work area and shows it
    // without modality; nothing for an empty list.
    void ShowList(QPoint APos, int AHeight);
    // The value of the entry at a row.
    [[nodiscard]] int ValueAt(int row) const;
    // What a click on the row does: OnSelect with its value, then close.
    void SelectRow(int row);

    [[nodiscard]] QColor BakColor() const;
    void SetBakColor(const QColor &color);
    [[nodiscard]] bool Sorted() const;
    void SetSorted(bool sorted);
    // The smallest client width; 0 after creation.
    int Width = 0;
    TOnSelect OnSelect;

    QListWidget *lbSelect;
    int PixelsPerInchOnCreate = 96;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    [[nodiscard]] int itemHeight() const;
};

} // namespace kv
