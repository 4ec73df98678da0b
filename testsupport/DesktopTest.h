#pragma once
// A test of the real window programs on a desktop of its own: skipped when a tool of the desktop
// is missing (a failure where peers are required), failed when the desktop does not come up.
#include "testsupport/Desktop.h"

#include <gtest/gtest.h>

#include <memory>

namespace kvtest {

class DesktopTest : public ::testing::Test
{
protected:
    explicit DesktopTest(QStringList AMoreTools = {}) : m_tools(std::move(AMoreTools))
    {
        m_tools << QStringLiteral("Xvfb") << QStringLiteral("openbox") << QStringLiteral("xdotool")
                << QStringLiteral("xprop");
    }
    void SetUp() override
    {
        for (const QString &tool : m_tools)
            if (!havePeer(tool))
                GTEST_SKIP() << tool.toStdString() << " missing";
        m_desktop = std::make_unique<Desktop>();
        ASSERT_TRUE(m_desktop->ready()) << "no desktop: Xvfb or openbox did not start";
    }

    std::unique_ptr<Desktop> m_desktop;

private:
    QStringList m_tools;
};

} // namespace kvtest
