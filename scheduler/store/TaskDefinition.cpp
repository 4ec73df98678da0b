/*
 * Converts a task definition to Task Scheduler XML and back. Writing goes straight from the data
 * to a stream writer, section by section; reading first builds a small tree of nodes and then
 * picks the known elements out of it, so the order of elements in the input hardly matters. Both
 * directions share the name tables, where the position of a name is its stored code or bit number.
 * Elements left out on writing have to come back as the same value through the fallbacks on
 * reading, so a change to one side usually needs the matching change on the other.
 */
#include "scheduler/store/TaskDefinition.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace kv::sched {

namespace {

const QString TaskNamespace = QStringLiteral("http://schemas.microsoft.com/windows/2004/02/mit/task");

// Month and day element names of the calendar triggers, in bit order.
const char *const MonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
// The position is the bit in daysOfWeek, for writing and for reading. Reordering the names would
// change the meaning of masks already held in memory.
const char *const DayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Indexed by the principal's logonType, so the order is part of the data format.
const char *const LogonTypeNames[7] = {"None", "Password", "S4U", "InteractiveToken", "Group", "ServiceAccount",
                                       "InteractiveTokenOrPassword"};
// Indexed by multipleInstances; entry 2 is also the fallback when a file names no known policy.
const char *const InstanceNames[4] = {"Parallel", "Queue", "IgnoreNew", "StopExisting"};

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Thin layer over the stream writer that takes plain element names. It writes into the caller's
// string, which must outlive it, and each begin needs its own end.
class Writer {
public:
    explicit Writer(QString *out) : m_xml(out) { m_xml.setAutoFormatting(true); m_xml.setAutoFormattingIndent(2); }

    // An empty value writes no element at all. The reader then finds no child and uses its
    // fallback, so a value whose absence means something else must not be passed here empty.
    void text(const char *name, const QString &value)
    {
        if (!value.isEmpty())
            m_xml.writeTextElement(QLatin1String(name), value);
    }
    void flag(const char *name, bool value) { m_xml.writeTextElement(QLatin1String(name), boolText(value)); }
    void number(const char *name, qint64 value) { m_xml.writeTextElement(QLatin1String(name), QString::number(value)); }
    void begin(const char *name) { m_xml.writeStartElement(QLatin1String(name)); }
    void end() { m_xml.writeEndElement(); }
    void empty(const char *name) { m_xml.writeEmptyElement(QLatin1String(name)); }
    QXmlStreamWriter &raw() { return m_xml; }

private:
    QXmlStreamWriter m_xml;
};

// Writes one empty element for each set bit: mask 34 has bits 1 and 5, so Monday and Friday. A
// mask of 0 still writes the enclosing element.
void writeDays(Writer &w, qint32 mask)
{
    w.begin("DaysOfWeek");
    for (int bit = 0; bit < 7; ++bit)
        if (mask & (1 << bit))
            w.empty(DayNames[bit]);
    w.end();
}

void writeMonths(Writer &w, qint32 mask)
{
    w.begin("Months");
    for (int bit = 0; bit < 12; ++bit)
        if (mask & (1 << bit))
            w.empty(MonthNames[bit]);
    w.end();
}

// The four calendar kinds share one element name; the schedule element inside tells them apart
// when the text is read. A code without a case is written as a custom trigger.
const char *triggerElement(int type)
{
    switch (type) {
    case TriggerEvent: return "EventTrigger";
    case TriggerTime: return "TimeTrigger";
    case TriggerDaily:
    case TriggerWeekly:
    case TriggerMonthly:
    case TriggerMonthlyDow: return "CalendarTrigger";
    case TriggerIdle: return "IdleTrigger";
    case TriggerRegistration: return "RegistrationTrigger";
    case TriggerBoot: return "BootTrigger";
    case TriggerLogon: return "LogonTrigger";
    case TriggerSessionStateChange: return "SessionStateChangeTrigger";
    default: return "CustomTrigger";
    }
}

void writeTrigger(Writer &w, const TriggerData &t)
{
    w.begin(triggerElement(t.type));
    // Attributes go into the start tag that is still open, so this must come before the first
    // child element.
    if (!t.id.isEmpty())
        w.raw().writeAttribute(QStringLiteral("id"), t.id);
    // The block appears as soon as one of its three values is set. Without it the reader leaves
    // both durations empty and the flag false, which is the same state.
    if (!t.repetitionInterval.isEmpty() || !t.repetitionDuration.isEmpty() || t.stopAtDurationEnd) {
        w.begin("Repetition");
        w.text("Interval", t.repetitionInterval);
        w.text("Duration", t.repetitionDuration);
        w.flag("StopAtDurationEnd", t.stopAtDurationEnd);
        w.end();
    }
    w.text("StartBoundary", t.startBoundary);
    w.text("EndBoundary", t.endBoundary);
    w.text("ExecutionTimeLimit", t.executionTimeLimit);
    w.flag("Enabled", t.enabled);
    // From here on the elements depend on the kind. The calendar kinds each write their random
    // delay and then exactly one schedule element, which readTrigger needs to find the kind again.
    switch (t.type) {
    case TriggerEvent:
        w.text("Subscription", t.subscription);
        w.text("Delay", t.delay);
        break;
    case TriggerLogon:
        w.text("UserId", accountName(t.userId));
        w.text("Delay", t.delay);
        break;
    case TriggerBoot: w.text("Delay", t.delay); break;
    case TriggerTime: w.text("RandomDelay", t.randomDelay); break;
    case TriggerDaily:
        w.text("RandomDelay", t.randomDelay);
        w.begin("ScheduleByDay");
        w.number("DaysInterval", t.daysInterval);
        w.end();
        break;
    case TriggerWeekly:
        w.text("RandomDelay", t.randomDelay);
        w.begin("ScheduleByWeek");
        w.number("WeeksInterval", t.weeksInterval);
        writeDays(w, t.daysOfWeek);
        w.end();
        break;
    case TriggerMonthly:
        w.text("RandomDelay", t.randomDelay);
        w.begin("ScheduleByMonth");
        w.begin("DaysOfMonth");
        // Bits become day numbers counted from 1: mask 0x4001 has bits 0 and 14 and gives days 1
        // and 15.
        for (int bit = 0; bit < 31; ++bit)
            if (t.daysOfMonth & (1u << bit))
                w.number("Day", bit + 1);
        // The last day has no fixed number, so it joins the same list as a word, and readNumbers
        // turns it back into the flag.
        if (t.runOnLastDayOfMonth)
            w.text("Day", QStringLiteral("Last"));
        w.end();
        writeMonths(w, t.monthsOfYear);
        w.end();
        break;
    case TriggerMonthlyDow:
        w.text("RandomDelay", t.randomDelay);
        w.begin("ScheduleByMonthDayOfWeek");
        w.begin("Weeks");
        // The same scheme as for days: bits 0 to 3 become weeks 1 to 4, and the last week is added
        // as a word.
        for (int bit = 0; bit < 4; ++bit)
            if (t.weeksOfMonth & (1 << bit))
                w.number("Week", bit + 1);
        if (t.runOnLastWeekOfMonth)
            w.text("Week", QStringLiteral("Last"));
        w.end();
        writeDays(w, t.daysOfWeek);
        writeMonths(w, t.monthsOfYear);
        w.end();
        break;
    default: break;
    }
    w.end();
}

// A parsed element: enough of a tree to read the subset without a DOM library.
struct Node {
    QString name;
    QString text;
    QXmlStreamAttributes attributes;
    QList<Node> children;

    // Returns the first child of that name, or null. The pointer leads into the children list, so
    // it holds only while this node lives and its list is unchanged.
    const Node *child(QStringView childName) const
    {
        for (const Node &c : children)
            if (c.name == childName)
                return &c;
        return nullptr;
    }
    // The fallback stands for a missing child alone. An element that is present but empty gives an
    // empty string.
    QString value(QStringView childName, const QString &fallback = QString()) const
    {
        const Node *c = child(childName);
        return c ? c->text.trimmed() : fallback;
    }
    // The text as written: arguments and descriptions keep their blanks.
    QString rawValue(QStringView childName) const
    {
        const Node *c = child(childName);
        return c ? c->text : QString();
    }
    // The fallback applies to a missing child; a present one is true when its trimmed text is
    // "true" in any letter case, and false otherwise.
    bool flag(QStringView childName, bool fallback) const
    {
        const Node *c = child(childName);
        return c ? c->text.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 : fallback;
    }
    // A missing child yields empty text, which does not parse, so it takes the fallback just as
    // malformed text does.
    qint64 number(QStringView childName, qint64 fallback) const
    {
        bool ok = false;
        const qint64 n = value(childName).toLongLong(&ok);
        return ok ? n : fallback;
    }
};

// The reader must stand on a start element. The call consumes everything up to the matching end
// element, calling itself for each nested start, so that the end element it sees is always its
// own.
bool readNode(QXmlStreamReader &xml, Node &node)
{
    node.name = xml.name().toString();
    node.attributes = xml.attributes();
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            Node child;
            if (!readNode(xml, child))
                return false;
            node.children.append(std::move(child));
        } else if (token == QXmlStreamReader::Characters) {
            // Text can arrive in several pieces, for instance before and after a child element,
            // and is therefore appended.
            node.text += xml.text();
        } else if (token == QXmlStreamReader::EndElement) {
            return true;
        }
    }
    // Reached when the input stops before this element was closed; the reader's error state then
    // decides the result.
    return !xml.hasError();
}

// Turns child element names into a mask by their position in the table: Monday and Friday give 2 |
// 32 = 34. Unknown names are ignored, repeated ones change nothing, and a missing parent gives 0.
qint32 readBits(const Node *parent, const char *const names[], int count)
{
    qint32 mask = 0;
    if (!parent)
        return 0;
    for (const Node &c : parent->children)
        for (int bit = 0; bit < count; ++bit)
            if (c.name == QLatin1String(names[bit]))
                mask |= 1 << bit;
    return mask;
}

// The numbers 1..count listed as children (<Day>15</Day>) as bits 0..count-1; a child "Last"
// sets last.
quint32 readNumbers(const Node *parent, int count, bool &last)
{
    quint32 mask = 0;
    if (!parent)
        return 0;
    for (const Node &c : parent->children) {
        const QString v = c.text.trimmed();
        if (v.compare(QLatin1String("Last"), Qt::CaseInsensitive) == 0) {
            last = true;
            continue;
        }
        // Text that is no number becomes 0, which the range check drops along with values above
        // count. This also keeps the shift below within the mask.
        const int number = v.toInt();
        if (number >= 1 && number <= count)
            mask |= 1u << (number - 1);
    }
    return mask;
}

// The comparison is exact, including case. Unknown text and the empty text of a missing element
// both end in the fallback, which the caller picks for its field.
int indexOfName(const QString &text, const char *const names[], int count, int fallback)
{
    for (int i = 0; i < count; ++i)
        if (text == QLatin1String(names[i]))
            return i;
    return fallback;
}

// Never returns null: an element of an unknown kind still becomes a trigger, with its common
// fields filled in.
std::shared_ptr<TriggerData> readTrigger(const Node &n)
{
    auto t = std::make_shared<TriggerData>();
    // Calendar triggers are absent here on purpose of the format: their element name alone does
    // not settle the kind.
    static const QList<QPair<QString, int>> kinds = {
        {QStringLiteral("EventTrigger"), TriggerEvent},
        {QStringLiteral("TimeTrigger"), TriggerTime},
        {QStringLiteral("IdleTrigger"), TriggerIdle},
        {QStringLiteral("RegistrationTrigger"), TriggerRegistration},
        {QStringLiteral("BootTrigger"), TriggerBoot},
        {QStringLiteral("LogonTrigger"), TriggerLogon},
        {QStringLiteral("SessionStateChangeTrigger"), TriggerSessionStateChange},
    };
    // The custom code stands until a known element name, or a schedule further down, replaces it.
    t->type = 12;
    for (const auto &k : kinds)
        if (k.first == n.name)
            t->type = k.second;
    t->id = n.attributes.value(QLatin1String("id")).toString();
    if (const Node *r = n.child(u"Repetition")) {
        t->repetitionInterval = r->value(u"Interval");
        t->repetitionDuration = r->value(u"Duration");
        t->stopAtDurationEnd = r->flag(u"StopAtDurationEnd", false);
    }
    t->startBoundary = n.value(u"StartBoundary");
    t->endBoundary = n.value(u"EndBoundary");
    t->executionTimeLimit = n.value(u"ExecutionTimeLimit");
    t->enabled = n.flag(u"Enabled", true);
    t->delay = n.value(u"Delay");
    t->randomDelay = n.value(u"RandomDelay");
    t->userId = accountName(n.value(u"UserId"));
    // Kept untrimmed, unlike the fields around it, so that the subscription text stays as written.
    t->subscription = n.rawValue(u"Subscription");
    // The remaining kinds have no schedule element, so they are complete at this point.
    if (n.name != QLatin1String("CalendarTrigger"))
        return t;
    // The first schedule found in this order sets the kind and the others are not looked at. A
    // calendar trigger without any of them stays custom.
    if (const Node *d = n.child(u"ScheduleByDay")) {
        t->type = TriggerDaily;
        t->daysInterval = qint16(d->number(u"DaysInterval", 1));
    } else if (const Node *w = n.child(u"ScheduleByWeek")) {
        t->type = TriggerWeekly;
        t->weeksInterval = qint32(w->number(u"WeeksInterval", 1));
        t->daysOfWeek = readBits(w->child(u"DaysOfWeek"), DayNames, 7);
    } else if (const Node *m = n.child(u"ScheduleByMonth")) {
        t->type = TriggerMonthly;
        // Fills two fields at once: the numbers go into the mask, and a "Last" entry sets the flag
        // passed by reference. With no such entry the flag keeps its default of false.
        t->daysOfMonth = readNumbers(m->child(u"DaysOfMonth"), 31, t->runOnLastDayOfMonth);
        t->monthsOfYear = readBits(m->child(u"Months"), MonthNames, 12);
    } else if (const Node *mw = n.child(u"ScheduleByMonthDayOfWeek")) {
        t->type = TriggerMonthlyDow;
        t->weeksOfMonth = qint32(readNumbers(mw->child(u"Weeks"), 4, t->runOnLastWeekOfMonth));
        t->daysOfWeek = readBits(mw->child(u"DaysOfWeek"), DayNames, 7);
        t->monthsOfYear = readBits(mw->child(u"Months"), MonthNames, 12);
    } else {
        t->type = 12;
    }
    return t;
}

// The code becomes the minor version, clamped to 0..4: 2 gives "1.2" and 9 gives "1.4". Reading
// takes the digits after "1." back as the code.
QString versionOfCompatibility(int compatibility)
{
    return QStringLiteral("1.%1").arg(qBound(0, compatibility, 4));
}

} // namespace

QString accountName(const QString &userId)
{
    // A user name never holds a backslash: what stands before one is a Windows host or domain.
    const QString account = userId.trimmed();
    return account.mid(account.lastIndexOf(u'\\') + 1);
}

// Settings, triggers and actions are dereferenced without a test, so none of the shared pointers
// in the definition may be null.
QString definitionToXml(const TaskDefinitionData &d)
{
    QString out;
    Writer w(&out);
    w.raw().writeStartDocument();
    w.raw().writeStartElement(QStringLiteral("Task"));
    // The version attribute and the namespace belong to the root tag, so both must be written
    // before the first section begins.
    w.raw().writeAttribute(QStringLiteral("version"), versionOfCompatibility(d.settings->compatibility));
    w.raw().writeDefaultNamespace(TaskNamespace);

    w.begin("RegistrationInfo");
    w.text("Date", d.date);
    w.text("Author", d.author);
    w.text("Description", d.description);
    w.text("Documentation", d.documentation);
    w.text("URI", d.uri);
    w.end();

    w.begin("Triggers");
    for (const auto &t : d.triggers)
        writeTrigger(w, *t);
    w.end();

    w.begin("Principals");
    w.begin("Principal");
    w.raw().writeAttribute(QStringLiteral("id"), d.principal.id.isEmpty() ? QStringLiteral("Author") : d.principal.id);
    w.text("UserId", accountName(d.principal.userId));
    w.text("GroupId", d.principal.groupId);
    w.text("DisplayName", d.principal.displayName);
    // Code 0 writes no element. The reader finds no text for it and falls back to 0, so the value
    // survives the round trip.
    if (d.principal.logonType > 0 && d.principal.logonType <= 6)
        w.text("LogonType", QLatin1String(LogonTypeNames[d.principal.logonType]));
    w.text("RunLevel", d.principal.highestRunLevel ? QStringLiteral("HighestAvailable") : QStringLiteral("LeastPrivilege"));
    w.end();
    w.end();

    const SettingsData &s = *d.settings;
    w.begin("Settings");
    w.text("MultipleInstancesPolicy",
           QLatin1String(InstanceNames[s.multipleInstances >= 0 && s.multipleInstances < 4 ? s.multipleInstances : 0]));
    w.flag("DisallowStartIfOnBatteries", s.disallowOnBatteries);
    w.flag("StopIfGoingOnBatteries", s.stopOnBatteries);
    w.flag("AllowHardTerminate", s.allowHardTerminate);
    w.flag("StartWhenAvailable", s.runIfMissed);
    w.flag("RunOnlyIfNetworkAvailable", s.runOnlyIfNetwork);
    w.begin("IdleSettings");
    w.text("Duration", s.idle.duration);
    w.text("WaitTimeout", s.idle.waitTimeout);
    w.flag("StopOnIdleEnd", s.idle.stopOnIdleEnd);
    w.flag("RestartOnIdle", s.idle.restartOnIdle);
    w.end();
    w.flag("AllowStartOnDemand", s.allowDemandStart);
    w.flag("Enabled", s.enabled);
    w.flag("Hidden", s.hidden);
    w.flag("RunOnlyIfIdle", s.runOnlyIfIdle);
    w.flag("WakeToRun", s.wakeToRun);
    // An empty limit means "no limit"; the platform writes that as PT0S.
    w.text("ExecutionTimeLimit", s.executionTimeLimit.isEmpty() ? QStringLiteral("PT0S") : s.executionTimeLimit);
    w.text("DeleteExpiredTaskAfter", s.deleteExpiredTaskAfter);
    w.number("Priority", s.priority);
    // The block is written when either value is set; without it the reader keeps a count of 0 and
    // an empty interval.
    if (s.restartCount > 0 || !s.restartInterval.isEmpty()) {
        w.begin("RestartOnFailure");
        w.text("Interval", s.restartInterval);
        w.number("Count", s.restartCount);
        w.end();
    }
    w.end();

    w.begin("Actions");
    // Context refers to the principal by id, so the default for an empty id must be the same here
    // as in the Principal element above.
    w.raw().writeAttribute(QStringLiteral("Context"), d.principal.id.isEmpty() ? QStringLiteral("Author") : d.principal.id);
    for (const auto &a : d.actions) {
        if (a->type != 0)
            continue; // only program starts are stored; other kinds exist on Windows only
        w.begin("Exec");
        if (!a->id.isEmpty())
            w.raw().writeAttribute(QStringLiteral("id"), a->id);
        // Written directly rather than through text(), so that an action with an empty path still
        // has its Command element.
        w.raw().writeTextElement(QStringLiteral("Command"), a->path);
        w.text("Arguments", a->arguments);
        w.text("WorkingDirectory", a->workingDirectory);
        w.end();
    }
    w.end();
    w.text("Data", d.userData);
    w.raw().writeEndElement();
    w.raw().writeEndDocument();
    return out;
}

// Parses into a local result and hands it over at the very end, so after a failure d still holds
// what it held before.
bool definitionFromXml(const QString &text, TaskDefinitionData &d, QString *errorText)
{
    QXmlStreamReader xml(text);
    Node root;
    // Skips the declaration and comments in front of the root element. Input without any element
    // ends here at the end of the text or with an error.
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
    }
    // The order matters: readNode needs the reader on the root's start element, and the name must
    // be tested before it moves the reader on.
    if (xml.hasError() || xml.name() != QLatin1String("Task") || !readNode(xml, root) || xml.hasError()) {
        if (errorText)
            *errorText = xml.hasError() ? xml.errorString() : QStringLiteral("The text is no task definition");
        return false;
    }
    TaskDefinitionData result;
    const QString version = root.attributes.value(QLatin1String("version")).toString();
    // "1.4" gives 4. A version that is missing or begins otherwise gives 2, the same as the
    // default of the settings.
    result.settings->compatibility = version.startsWith(QLatin1String("1.")) ? version.mid(2).toInt() : 2;
    if (const Node *r = root.child(u"RegistrationInfo")) {
        result.date = r->value(u"Date");
        result.author = r->value(u"Author");
        // Taken untrimmed, while the neighbouring fields lose the blanks around them.
        result.description = r->rawValue(u"Description");
        result.documentation = r->value(u"Documentation");
        result.uri = r->value(u"URI");
    }
    if (const Node *ts = root.child(u"Triggers"))
        for (const Node &t : ts->children)
            result.triggers.append(readTrigger(t));
    if (const Node *ps = root.child(u"Principals"))
        if (const Node *p = ps->child(u"Principal")) {
            result.principal.id = p->attributes.value(QLatin1String("id")).toString();
            result.principal.userId = accountName(p->value(u"UserId"));
            result.principal.groupId = p->value(u"GroupId");
            result.principal.displayName = p->value(u"DisplayName");
            result.principal.logonType = indexOfName(p->value(u"LogonType"), LogonTypeNames, 7, 0);
            result.principal.highestRunLevel = p->value(u"RunLevel") == QLatin1String("HighestAvailable");
        }
    if (const Node *s = root.child(u"Settings")) {
        // The fallbacks below repeat the defaults of SettingsData, so a missing element and a
        // missing Settings section give the same result. Change both together.
        SettingsData &o = *result.settings;
        o.multipleInstances = indexOfName(s->value(u"MultipleInstancesPolicy"), InstanceNames, 4, 2);
        o.disallowOnBatteries = s->flag(u"DisallowStartIfOnBatteries", true);
        o.stopOnBatteries = s->flag(u"StopIfGoingOnBatteries", true);
        o.allowHardTerminate = s->flag(u"AllowHardTerminate", true);
        o.runIfMissed = s->flag(u"StartWhenAvailable", false);
        o.runOnlyIfNetwork = s->flag(u"RunOnlyIfNetworkAvailable", false);
        o.allowDemandStart = s->flag(u"AllowStartOnDemand", true);
        o.enabled = s->flag(u"Enabled", true);
        o.hidden = s->flag(u"Hidden", false);
        o.runOnlyIfIdle = s->flag(u"RunOnlyIfIdle", false);
        o.wakeToRun = s->flag(u"WakeToRun", false);
        // A missing limit means 72 hours here, which is why the writer puts out PT0S for an empty
        // limit instead of leaving the element out.
        o.executionTimeLimit = s->value(u"ExecutionTimeLimit", QStringLiteral("PT72H"));
        o.deleteExpiredTaskAfter = s->value(u"DeleteExpiredTaskAfter");
        o.priority = int(s->number(u"Priority", 7));
        if (const Node *i = s->child(u"IdleSettings")) {
            o.idle.duration = i->value(u"Duration");
            o.idle.waitTimeout = i->value(u"WaitTimeout");
            o.idle.stopOnIdleEnd = i->flag(u"StopOnIdleEnd", true);
            o.idle.restartOnIdle = i->flag(u"RestartOnIdle", false);
        }
        if (const Node *r = s->child(u"RestartOnFailure")) {
            o.restartInterval = r->value(u"Interval");
            o.restartCount = quint32(r->number(u"Count", 0));
        }
    }
    if (const Node *as = root.child(u"Actions"))
        for (const Node &a : as->children) {
            auto action = std::make_shared<ActionData>();
            action->id = a.attributes.value(QLatin1String("id")).toString();
            // Other element names, Exec among them, keep type 0. The three kinds named here stay
            // in the list with their code, but definitionToXml leaves them out, so they are gone
            // after the next save.
            if (a.name == QLatin1String("ComHandler"))
                action->type = 5;
            else if (a.name == QLatin1String("SendEmail"))
                action->type = 6;
            else if (a.name == QLatin1String("ShowMessage"))
                action->type = 7;
            // Path, arguments and directory are taken as written, since blanks can be part of
            // them.
            action->path = a.rawValue(u"Command");
            action->arguments = a.rawValue(u"Arguments");
            action->workingDirectory = a.rawValue(u"WorkingDirectory");
            result.actions.append(action);
        }
    result.userData = root.rawValue(u"Data");
    d = std::move(result);
    return true;
}

} // namespace kv::sched
