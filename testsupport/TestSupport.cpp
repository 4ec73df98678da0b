#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <random>

namespace kvtest {

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

bool peersRequired()
{
    return qEnvironmentVariable("KV_REQUIRE_PEERS") == QLatin1String("1");
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return f.readAll();
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    std::mt19937 gen(seed);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(gen() & 0xFF);
    return data;
}

ToolResult runTool(const QString &program, const QStringList &args, const QByteArray &stdinData, int timeoutMs)
{
    ToolResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return r;
    if (!stdinData.isEmpty())
        p.write(stdinData);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

bool haveTool(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool havePeer(const QString &program)
{
    if (QFileInfo(program).isExecutable() || haveTool(program))
        return true;
    if (qEnvironmentVariable("KV_REQUIRE_PEERS") == QLatin1String("1"))
        ADD_FAILURE() << qPrintable(program) << " is required (KV_REQUIRE_PEERS=1) but missing";
    return false;
}

QByteArray iniSectionsByPython(const QString &file)
{
    const QByteArray script = "import configparser, json, sys\n"
                              "data = open(sys.argv[1], 'rb').read()\n"
                              "assert data[:2] == b'\\xff\\xfe', data[:2]\n"
                              "cp = configparser.ConfigParser(interpolation=None)\n"
                              "cp.optionxform = str\n"
                              "cp.read_string(data.decode('utf-16'))\n"
                              "print(json.dumps({s: dict(cp[s]) for s in cp.sections()}, ensure_ascii=True))\n";
    const ToolResult r = runTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), file});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return r.out;
}

} // namespace kvtest
