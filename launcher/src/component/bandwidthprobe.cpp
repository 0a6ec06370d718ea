/*
 * Runs the linkprobe program synchronously from the program folder and parses its two-line output
 * into the caller's bandwidth and rtt, leaving both at -1 on any failure.
 */
#include "component/bandwidthprobe.h"

#include "linux/childprocess.h"
#include "platform/osutil.h"

#include <QDebug>
#include <QEventLoop>
#include <QStringList>

void runBandwidthProbe(const QString& ip, int port, int* bandwidth, int* rtt)
{
    *bandwidth = -1;
    *rtt = -1;

    ChildProcess probe;
    probe.setWorkingDirectory(OSUtil::appDir());
    QEventLoop loop;
    QObject::connect(&probe, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    // A program that cannot be started never finishes; end the wait then.
    QObject::connect(&probe, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });

    // By full path, so the program folder counts whatever the current folder.
    probe.start(OSUtil::appDir() + QStringLiteral("linkprobe"),
                {QStringLiteral("-c"), QString::number(port), ip, QStringLiteral("-rtt")},
                QIODevice::ReadWrite);
    // If start has already failed, the quit came before exec and the loop would never end, so the
    // wait is skipped.
    if (!(probe.state() == QProcess::NotRunning && probe.error() == QProcess::FailedToStart))
        loop.exec();

    const int exitCode = probe.exitCode();
    const QString output = QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
    qDebug().noquote() << "linkprobe" << probe.errorString() << exitCode << output;

    // Any process error, a crash included, or empty output leaves both values at -1. For example,
    // output "1200\n35" gives bandwidth 1200 and rtt 35, while one line or three lines give
    // nothing.
    if (probe.error() != QProcess::UnknownError || output.isEmpty())
        return;
    const QStringList parts = output.split(QLatin1Char('\n'));
    if (parts.size() != 2)
        return;
    *bandwidth = parts[0].trimmed().toInt();  // not a number: 0
    *rtt = parts[1].trimmed().toInt();
}
