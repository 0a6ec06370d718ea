// A small synchronous rotating file logger: lines reach the file before the
// call returns, so the log is complete even when the process ends abruptly.
#include "applog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace {

// A file is rotated before a line would take it past 5 MiB.
const qint64 kMaxFileSize = 5 * 1024 * 1024;
// Three files in all: the current one plus ".1" and ".2".
const int kMaxFiles = 3;

QMutex g_lock;
QFile* g_file = nullptr;
QString g_path;

// "dir/name.ext" -> "dir/name.<index>.ext"
QString rotatedName(const QString& path, int index)
{
    const QFileInfo info(path);
    const QString suffix = info.completeSuffix();
    // Example: index 2 turns "/x/app.log" into "/x/app.2.log". baseName stops at the first dot, so
    // "a.b.log" becomes "a.2.b.log".
    QString base = info.path() + "/" + info.baseName() + "." + QString::number(index);
    return suffix.isEmpty() ? base : base + "." + suffix;
}

void rotateLocked()
{
    // Must run with g_lock held. The oldest file is dropped, each ".i" moves to ".i+1", and the
    // current file becomes ".1" and is reopened empty.
    g_file->close();
    QFile::remove(rotatedName(g_path, kMaxFiles - 1));
    for (int i = kMaxFiles - 2; i >= 1; --i)
        QFile::rename(rotatedName(g_path, i), rotatedName(g_path, i + 1));
    QFile::rename(g_path, rotatedName(g_path, 1));
    g_file->open(QIODevice::WriteOnly | QIODevice::Truncate);
}

}  // namespace

void initLogger(const QString& path)
{
    QMutexLocker locker(&g_lock);
    delete g_file;
    g_path = path;
    g_file = new QFile(path);
    // After a failed open g_file stays null, and the handler drops every line.
    if (!g_file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        fprintf(stderr, "spdlog init failed: %s\n", qPrintable(g_file->errorString()));
        delete g_file;
        g_file = nullptr;
    }
}

void shutdownLogger()
{
    QMutexLocker locker(&g_lock);
    delete g_file;
    g_file = nullptr;
}

void qtMessageHandler(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    if (msg.startsWith("QWidget::") || msg.startsWith("libpng warning: iCCP:"))
        return;
    QString text = msg;
    text.remove(QString::fromUtf8("未知的错误"));
    const QByteArray line = "[" +
                            QDateTime::currentDateTime().toString("yyyy/MM/dd HH:mm:ss.zzz").toUtf8() +
                            "]  " + text.toUtf8() + "\r\n";
    QMutexLocker locker(&g_lock);
    if (!g_file)
        return;
    // A file that is still empty takes the line even when it alone exceeds the limit, so an
    // oversized line never rotates forever.
    if (g_file->size() + line.size() > kMaxFileSize && g_file->size() > 0)
        rotateLocked();
    g_file->write(line);
    g_file->flush();
}

QString sourceTag(const char* file, int line, const char* function)
{
    return QString("Updater/%1:%2 %3").arg(QFileInfo(QString::fromUtf8(file)).fileName()).arg(line).arg(QString::fromUtf8(function));
}
