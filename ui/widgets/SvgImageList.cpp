/*
 * Keeps an ordered list of named SVG texts and turns them into pixmaps of one common size. Callers
 * add items, hold on to the returned index and ask for a pixmap or have it drawn; each request
 * renders the stored text anew, so a changed text, size or palette takes effect without a cache to
 * clear. Changes to items or size emit changed(), which tells users of the list to repaint. The
 * built-in drawings at the end are a source of texts that AddDesignedIcons copies into a list by
 * name.
 */
#include "ui/widgets/SvgImageList.h"

#include <QApplication>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

namespace kv {

TSvgImageList::TSvgImageList(QObject *parent, QSize size) : QObject(parent), m_size(size) {}

// Names are not checked for duplicates; indexOf finds the first. The signal goes out after the
// item is stored, so a receiver can already read it.
int TSvgImageList::add(const QString &name, const QByteArray &svg)
{
    m_items.append({name, svg});
    emit changed();
    return int(m_items.size()) - 1;
}

// An index out of range, such as the -1 of indexOf, gives an empty name; svgText and pixmap
// tolerate it in the same way.
QString TSvgImageList::name(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index).name : QString();
}

int TSvgImageList::indexOf(const QString &name) const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QByteArray TSvgImageList::svgText(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index).svg : QByteArray();
}

// Replaces only the drawing: name and index stay, so indices held elsewhere remain valid.
void TSvgImageList::setSvgText(int index, const QByteArray &svg)
{
    if (index < 0 || index >= m_items.size())
        return;
    m_items[index].svg = svg;
    emit changed();
}

void TSvgImageList::setSize(QSize size)
{
    if (size == m_size)
        return;
    m_size = size;
    emit changed();
}

// Multiplies before dividing, so 16 pixels from 96 to 144 dpi become exactly 24. Fractions are cut
// off: 15 pixels from 96 to 120 dpi become 18, and scaling back gives 14, so repeated scaling can
// drift. The check on fromDpi also prevents a division by zero.
void TSvgImageList::scale(int fromDpi, int toDpi)
{
    if (fromDpi <= 0 || fromDpi == toDpi)
        return;
    setSize(QSize(m_size.width() * toDpi / fromDpi, m_size.height() * toDpi / fromDpi));
}

// The list size is in logical pixels: 16 x 16 at a ratio of 2 gives a 32 x 32 image that still
// takes up 16 x 16 on screen. A bad index or an empty size gives a null pixmap, whereas text that
// is not valid SVG gives a fully transparent one of normal size.
QPixmap TSvgImageList::pixmap(int index, qreal devicePixelRatio, bool disabled) const
{
    if (index < 0 || index >= m_items.size() || m_size.isEmpty())
        return QPixmap();
    QPixmap image(m_size * devicePixelRatio);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(m_items.at(index).svg);
    if (renderer.isValid()) {
        // The painter must end with this block, before the image is changed or returned.
        QPainter painter(&image);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
    }
    // Set only after painting: with the ratio already in place the painter would count in logical
    // pixels, and the target rectangle above, given in device pixels, would be too large.
    image.setDevicePixelRatio(devicePixelRatio);
    if (!disabled)
        return image;
    QStyleOption option;
    // The active style derives the disabled look, using the application's palette, so it can
    // differ between the light and the dark look.
    option.palette = QApplication::palette();
    return QApplication::style()->generatedIconPixmap(QIcon::Disabled, image, &option);
}

void TSvgImageList::draw(QPainter &painter, QPoint pos, int index, bool enabled) const
{
    // Takes the ratio of the paint device, so that the image is rendered at the device's
    // resolution instead of being enlarged when drawn.
    const QPixmap image = pixmap(index, painter.device() ? painter.device()->devicePixelRatio() : 1.0, !enabled);
    if (!image.isNull())
        painter.drawPixmap(pos, image);
}

namespace {

// Simple flat glyphs on a 24 x 24 grid.
const QHash<QString, const char *> &designedIcons()
{
    // Built once, on the first call. Each viewBox sets the drawing's own grid, 24 or 32 units
    // wide; rendering stretches it to the list size, so both kinds can share a list.
    static const QHash<QString, const char *> icons = {
        {QStringLiteral("ok"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M4 12.5l5 5L20 6.5" fill="none" stroke="#2e9d3a" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/></svg>)"},
        {QStringLiteral("cancel"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="9" fill="none" stroke="#d23c2a" stroke-width="2.5"/><path d="M5.8 18.2L18.2 5.8" stroke="#d23c2a" stroke-width="2.5"/></svg>)"},
        {QStringLiteral("close"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="3" y="3" width="18" height="18" rx="3" fill="#5a7fb5"/><path d="M8 8l8 8M16 8l-8 8" stroke="#fff" stroke-width="2.4" stroke-linecap="round"/></svg>)"},
        {QStringLiteral("error"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M5 5l14 14M19 5L5 19" stroke="#d23c2a" stroke-width="3.2" stroke-linecap="round"/></svg>)"},
        {QStringLiteral("arrow-rev-green"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M19 13a7 7 0 1 1-2.1-5" fill="none" stroke="#2e9d3a" stroke-width="2.6" stroke-linecap="round"/><path d="M18.5 2.5v6h-6" fill="none" stroke="#2e9d3a" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/></svg>)"},
        {QStringLiteral("warning"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><path d="M16 2.5L30.5 28.5h-29z" fill="#f2b01e" stroke="#a8740a" stroke-width="1.2" stroke-linejoin="round"/><path d="M16 11v9" stroke="#222" stroke-width="3" stroke-linecap="round"/><circle cx="16" cy="24.5" r="1.8" fill="#222"/></svg>)"},
        {QStringLiteral("info-blue"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><circle cx="16" cy="16" r="14.5" fill="#2f7fd0"/><circle cx="16" cy="9" r="2.2" fill="#fff"/><path d="M16 14v10" stroke="#fff" stroke-width="3.4" stroke-linecap="round"/></svg>)"},
        {QStringLiteral("query-green"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><circle cx="16" cy="16" r="14.5" fill="#2e9d3a"/><path d="M11.5 12a4.5 4.5 0 1 1 6.2 4.2c-1.3.6-1.7 1.4-1.7 2.8v.8" fill="none" stroke="#fff" stroke-width="3" stroke-linecap="round"/><circle cx="16" cy="24.5" r="1.9" fill="#fff"/></svg>)"},
        {QStringLiteral("error-red"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><circle cx="16" cy="16" r="14.5" fill="#d23c2a"/><path d="M10.5 10.5l11 11M21.5 10.5l-11 11" stroke="#fff" stroke-width="3.2" stroke-linecap="round"/></svg>)"},
        {QStringLiteral("power-end"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M7.2 6.2a8 8 0 1 0 9.6 0" fill="none" stroke="#d23c2a" stroke-width="2.6" stroke-linecap="round"/><path d="M12 2.5v9" stroke="#d23c2a" stroke-width="2.6" stroke-linecap="round"/></svg>)"},
        {QStringLiteral("standby-tray"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="2.5" y="17" width="19" height="4.5" rx="1" fill="#5a7fb5"/><path d="M12 3v10M7.5 8.5L12 13l4.5-4.5" fill="none" stroke="#2e9d3a" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/></svg>)"},
        {QStringLiteral("clip-paste-l"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="4" y="4" width="16" height="18" rx="2" fill="#c9a66b" stroke="#7a5a2a"/><rect x="8" y="2" width="8" height="4" rx="1" fill="#888"/><rect x="7" y="8" width="10" height="11" fill="#fff" stroke="#999"/></svg>)"},
    };
    return icons;
}

} // namespace

// The name must match exactly, including case, unlike in TSvgImageList::indexOf. An unknown name
// gives an empty array.
QByteArray DesignedIcon(const QString &name)
{
    const char *svg = designedIcons().value(name, nullptr);
    return svg ? QByteArray(svg) : QByteArray();
}

void AddDesignedIcons(TSvgImageList &list, const QStringList &names)
{
    // An unknown name still adds an item, with empty text, so the new indices follow the order of
    // names without gaps.
    for (const QString &name : names)
        list.add(name, DesignedIcon(name));
}

} // namespace kv

#include "moc_SvgImageList.cpp"
