/*
 * Answers the D-Bus calls a program makes to a tray watcher and keeps what it registers for the
 * test to inspect. The test has to put the object on a connection under the watcher's name, and
 * calls arrive through the event loop, so it must process events while it waits.
 */
#pragma once
// A desktop's tray host as tests need it, on a test's own session bus (link Qt6::DBus).
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>

namespace kvtest {

// org.kde.StatusNotifierWatcher with a host registered, as a desktop's tray offers it: records the
// status notifier items that programs register.
class TrayHostRecorder : public QDBusVirtualObject
{
public:
    // The argument of each registration as sent, in order of arrival; repeated ones are kept.
    QStringList items;

    QString introspect(const QString &) const override
    {
        // Has to agree with handleMessage(): a property added here needs its value in both Get and
        // GetAll.
        return QStringLiteral("<interface name=\"org.kde.StatusNotifierWatcher\">"
                              "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
                              "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
                              "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
                              "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
                              "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
                              "</interface>");
    }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Only the member name is compared, so Get and GetAll of the standard properties interface
        // land here too.
        const QString member = message.member();
        if (member == QLatin1String("RegisterStatusNotifierItem")) {
            items += message.arguments().value(0).toString();
            connection.send(message.createReply());
            return true;
        }
        if (member == QLatin1String("RegisterStatusNotifierHost")) {
            connection.send(message.createReply());
            return true;
        }
        // The arguments are the interface name, which is ignored, and the property name.
        if (member == QLatin1String("Get") && message.arguments().size() == 2) {
            const QString name = message.arguments()[1].toString();
            const QVariant value = name == QLatin1String("IsStatusNotifierHostRegistered") ? QVariant(true)
                                   : name == QLatin1String("ProtocolVersion")            ? QVariant(0)
                                                                                         : QVariant(items);
            // Get must return a D-Bus variant; without the QDBusVariant wrapper the bare value
            // would go out with the wrong signature.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        if (member == QLatin1String("GetAll")) {
            // A QVariantMap travels as a{sv}, so its values need no wrapper of their own.
            QVariantMap all{{QStringLiteral("IsStatusNotifierHostRegistered"), true},
                            {QStringLiteral("ProtocolVersion"), 0},
                            {QStringLiteral("RegisteredStatusNotifierItems"), items}};
            connection.send(message.createReply(QVariant::fromValue(all)));
            return true;
        }
        // QtDBus answers an unhandled call with an error.
        return false;
    }
};

} // namespace kvtest
