/*
 * Fetches URLs over HTTP(S) with a fresh QNetworkAccessManager per request, which follows
 * redirects only when they are no less secure and gives up after 60 s without data. getFileContent
 * buffers the whole body and reports it once. getFile streams the body into a file, watches for
 * stalls after the first progress report, and on completion checks the file's SHA-1 with
 * sha1OfFile. In getFile, the manager and the file object are deleted when the reply is destroyed.
 */
#include "filedownloader.h"

#include "applog.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace {

// Idle time after which a file transfer that has reported progress counts
// as stalled.
const int kStallMs = 2000;
// A server that sends nothing at all for this long ends the transfer with
// an error, so a check or a run never waits for ever.
const int kIdleLimitMs = 60000;

QNetworkRequest requestFor(const QString& url)
{
    QNetworkRequest request{QUrl(url)};
    // setTransferTimeout aborts the reply when no data moves for kIdleLimitMs; this also covers
    // transfers that never report progress and so never start the watchdog.
    request.setTransferTimeout(kIdleLimitMs);
    return request;
}

QNetworkAccessManager* newManager(QObject* parent)
{
    auto* nam = new QNetworkAccessManager(parent);
    // Redirects are followed, but never from HTTPS down to HTTP.
    nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    return nam;
}

QString fileNameOf(const QString& url)
{
    return QUrl(url).fileName();
}

}  // namespace

FileDownloader::FileDownloader(QObject* parent)
    : QObject(parent)
{
}

void FileDownloader::getFileContent(const QString& url)
{
    QNetworkAccessManager* nam = newManager(this);
    connect(nam, &QNetworkAccessManager::finished, this, [this, nam, url](QNetworkReply* reply) {
        nam->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            UPDATER_CRITICAL() << reply->errorString() << url;
            // On failure the data carries a user-facing message instead of a body.
            emit sigFileContent(false, QString::fromUtf8("获取文件数据失败。").toUtf8());
            return;
        }
        emit sigFileContent(true, reply->readAll());
    });
    nam->get(requestFor(url));
}

void FileDownloader::getFile(const QString& url, const QString& sha1, const QString& localPath)
{
    qDebug() << "start to download file" << fileNameOf(url) << localPath;
    auto* file = new QFile(localPath, this);
    // Truncate drops any earlier partial file; when the file cannot be opened, no request is sent.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug() << file->errorString();
        emit sigGetFileErr(url, localPath);
        file->deleteLater();
        return;
    }
    QNetworkAccessManager* nam = newManager(this);
    QNetworkReply* reply = nam->get(requestFor(url));
    auto* watchdog = new QTimer(nam);

    // Chunks are written as they arrive, so the body is never held whole in memory; the finished
    // handler writes whatever is left.
    connect(reply, &QIODevice::readyRead, this, [file, reply] { file->write(reply->readAll()); });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, watchdog, url](qint64 cur, qint64 sum) {
                // Each progress report restarts the 2 s countdown, so the watchdog fires only
                // after a silence that follows at least one report.
                watchdog->start(kStallMs);
                emit sigGetFileProgress(url, cur, sum);
            });
    connect(watchdog, &QTimer::timeout, this, [this, watchdog, file, reply, url, localPath] {
        watchdog->stop();
        file->close();
        // Deleted without finishing: no finished report follows.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        UPDATER_CRITICAL() << "connection check error";
        emit sigNetworkErr(url, localPath, QString());
    });
    connect(reply, &QNetworkReply::errorOccurred, this, [this, reply, url, localPath](QNetworkReply::NetworkError) {
        UPDATER_CRITICAL() << reply->errorString() << url;
        emit sigNetworkErr(url, localPath, reply->errorString());
    });
    connect(reply, &QNetworkReply::finished, this, [this, watchdog, file, reply, url, sha1, localPath] {
        watchdog->stop();
        file->write(reply->readAll());
        file->close();
        reply->deleteLater();
        if (sha1.isEmpty()) {
            emit sigGetFileDone(url, localPath);
            qDebug() << "file downloaded, no sha1 checking" << url;
            return;
        }
        // The expected value must be lower-case hex to compare equal, since sha1OfFile uses toHex.
        const QString local = sha1OfFile(localPath);
        if (local == sha1) {
            emit sigGetFileDone(url, localPath);
            qDebug() << "file downloaded" << url;
        } else {
            qDebug() << "file downloaded err: sha1 not match, local" << local << "remote" << sha1 << url;
            emit sigGetFileErr(url, localPath);
        }
    });
    // The watchdog has the manager as its parent, so it goes with it.
    connect(reply, &QObject::destroyed, this, [file, nam] {
        file->deleteLater();
        nam->deleteLater();
    });
}

QString sha1OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // addData reads the device to its end; a read failure gives an empty string, like an open
    // failure.
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}
