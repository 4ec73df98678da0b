#pragma once
// The layout check of a form's picture test: what a machine can see of a broken layout.
#include <QWidget>
#include <gtest/gtest.h>

namespace kv::test {

// Every visible child lies inside its parent's rectangle, at any depth.
inline void expectChildrenInside(const QWidget *widget)
{
    for (const QWidget *child : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child->isHidden() || child->isWindow())
            continue;
        SCOPED_TRACE(child->objectName().toStdString() + " in " + widget->objectName().toStdString());
        EXPECT_TRUE(widget->rect().contains(child->geometry())) << child->metaObject()->className();
        expectChildrenInside(child);
    }
}

// No two visible direct children of widget overlap.
inline void expectNoOverlap(const QWidget *widget)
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

} // namespace kv::test
