#pragma once
// The screenshot fixture of the forms: builds a form in the light and the dark style, shows it
// offscreen, checks what a machine can (fonts exist, every visible child lies inside its parent,
// siblings do not overlap) and saves its picture for a person to look at. Pictures go to
// $KV_SCREENSHOT_DIR when set, else to a scratch folder.
#include "ui/widgets/StyleUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kvtest {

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

// Two visible siblings of these kinds do not overlap.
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
        kv::SetDarkStyleName(QLatin1String(kv::DarkStyleName));
    }
    void TearDown() override { kv::ApplyDarkStyle(false); }

    // Builds the form in each style, shows it, checks its layout and saves its picture.
    // inner: further widgets whose children must not overlap either.
    void shoot(const QString &kind, const std::function<std::unique_ptr<QWidget>()> &build, bool checkOverlap = true,
               const std::function<QList<QWidget *>(QWidget *)> &inner = {})
    {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE((kind + (dark ? QStringLiteral(" dark") : QStringLiteral(" light"))).toStdString());
            kv::ApplyDarkStyle(dark);
            std::unique_ptr<QWidget> form = build();
            form->show();
            QCoreApplication::processEvents();
            expectChildrenInside(form.get());
            if (checkOverlap)
                expectNoOverlap(form.get());
            if (inner)
                for (const QWidget *part : inner(form.get()))
                    expectNoOverlap(part);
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

} // namespace kvtest
