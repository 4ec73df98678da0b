#pragma once
// A collection of named SVG icons drawn at one size: the glyph source of the image buttons, the
// icons of the dialogs and the image lists of the forms. The icon sets of ImageLoader replace the
// SVG text of icons by name. Sizes are in device-independent pixels (Qt scales them to the
// screen); changes are announced with changed().
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>

class QPainter;

namespace kv {

class TSvgImageList : public QObject
{
    Q_OBJECT
public:
    explicit TSvgImageList(QObject *parent = nullptr, QSize size = QSize(16, 16));

    // Appends an icon; returns its index.
    int add(const QString &name, const QByteArray &svg);
    [[nodiscard]] int count() const { return int(m_items.size()); }
    [[nodiscard]] QString name(int index) const;
    [[nodiscard]] int indexOf(const QString &name) const;
    [[nodiscard]] QByteArray svgText(int index) const;
    void setSvgText(int index, const QByteArray &svg);

    [[nodiscard]] QSize size() const { return m_size; }
    [[nodiscard]] int width() const { return m_size.width(); }
    [[nodiscard]] int height() const { return m_size.height(); }
    void setSize(QSize size);
    // Rescales the size from one dpi to another (MulDiv of both sides).
    void scale(int fromDpi, int toDpi);

    // The icon at the list's size for devicePixelRatio; greyed when disabled. A null pixmap for
    // an index outside the list.
    [[nodiscard]] QPixmap pixmap(int index, qreal devicePixelRatio = 1.0, bool disabled = false) const;
    void draw(QPainter &painter, QPoint pos, int index, bool enabled = true) const;

signals:
    void changed();

private:
    struct Item {
        QString name;
        QByteArray svg;
    };
    QList<Item> m_items;
    QSize m_size;
};

// The suite's designed icons by name ("ok", "cancel", "close", "error", "warning", "info-blue",
// "query-green", "arrow-rev-green", "clip-paste-l", "power-end", "standby-tray"); empty for an
// unknown name.
[[nodiscard]] QByteArray DesignedIcon(const QString &name);
// Adds the designed icons of names, in order, to list.
void AddDesignedIcons(TSvgImageList &list, const QStringList &names);

} // namespace kv
