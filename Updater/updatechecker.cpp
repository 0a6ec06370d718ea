/*
 * Decides whether an update exists. run downloads the version document; onVersionDocument parses
 * it and compares its Version with the local one. For a newer version, it saves the document and,
 * when the document names a RepositoryHistory URL, downloads that too, so onHistoryDocument can
 * tell mandatory from optional. Each branch of the two handlers either starts that second download
 * or emits one sigResult. The result carries an UpdateCheckResult code and the local version, or
 * the remote one when an update exists.
 */
#include "updatechecker.h"

#include "filedownloader.h"
#include "platform/osutil.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

const char kMark[] = "++++++++++++++++++++++++++++";

}  // namespace

QVersionNumber parseVersion(const QString& text)
{
    const QStringList parts = text.split('.', Qt::KeepEmptyParts);
    if (parts.size() < 3)
        return QVersionNumber();
    QVector<int> segments;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const int n = parts.at(i).toInt(&ok, 10);
        if (!ok || n < 0)
            return QVersionNumber();
        segments << n;
    }
    return QVersionNumber(segments);
}

QString savedVersionDocumentPath()
{
    return OSUtil::tempDir() + "_updater_tavi.json";
}

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent)
{
}

void UpdateChecker::run(const QVersionNumber& v, const QString& url)
{
    auto* dl = new FileDownloader(this);
    // The downloader is deleted once its single report arrives; v travels in the capture because
    // the checker keeps no state.
    connect(dl, &FileDownloader::sigFileContent, this, [this, dl, v](bool ok, const QByteArray& data) {
        dl->deleteLater();
        onVersionDocument(ok, data, v);
    });
    dl->getFileContent(url);
}

void UpdateChecker::onVersionDocument(bool is_succeed, const QByteArray& data, const QVersionNumber& local)
{
    if (!is_succeed) {
        qDebug() << kMark << QString::fromUtf8(data);
        emit sigResult(DownloadFailed, local);
        return;
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    QString error;
    QString versionText;
    QString history;
    if (err.error != QJsonParseError::NoError) {
        error = err.errorString();
    } else {
        // A missing or non-string Version gives "", which parseVersion turns into the null
        // version, and so into BadVersion below.
        versionText = doc.object().value("Version").toString();
        history = doc.object().value("RepositoryHistory").toString();
    }
    if (!error.isEmpty()) {
        qDebug() << kMark << error;
        emit sigResult(VersionDocInvalid, local);
        return;
    }
    const QVersionNumber remote = parseVersion(versionText);
    qDebug() << kMark << "remote" << remote << "cur" << local;
    if (remote.isNull() || local.isNull()) {
        qDebug() << kMark << "Incorrect version number.";
        emit sigResult(BadVersion, local);
        return;
    }
    // Both sides have three segments from parseVersion; normalized drops trailing zeros before
    // comparing.
    const int order = QVersionNumber::compare(remote.normalized(), local.normalized());
    if (order < 0) {
        qDebug() << kMark << "Internal version error. remote" << remote << "cur" << local;
        emit sigResult(RemoteOlder, local);
        return;
    }
    if (order == 0) {
        qDebug() << "This is the latest version.";
        emit sigResult(UpToDate, local);
        return;
    }
    // The document is saved only when the remote version is newer.
    saveVersionDocument(data);
    qDebug() << "New vresion is available.";
    // Without a history URL, every newer version counts as mandatory.
    if (history.isEmpty()) {
        emit sigResult(MandatoryUpdate, remote);
        return;
    }
    auto* dl = new FileDownloader(this);
    connect(dl, &FileDownloader::sigFileContent, this,
            [this, dl, local, remote](bool ok, const QByteArray& bytes) {
                dl->deleteLater();
                onHistoryDocument(ok, bytes, local, remote);
            });
    dl->getFileContent(history);
}

void UpdateChecker::onHistoryDocument(bool is_succeed, const QByteArray& data, const QVersionNumber& local,
                                      const QVersionNumber& remote)
{
    if (!is_succeed) {
        qDebug() << kMark << QString::fromUtf8(data);
        emit sigResult(DownloadFailed, local);
        return;
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError) {
        // A history that does not parse is reported as DownloadFailed, not VersionDocInvalid.
        emit sigResult(DownloadFailed, local);
        return;
    }
    bool mandatory = false;
    const QJsonObject versions = doc.object();
    for (auto it = versions.begin(); it != versions.end(); ++it) {
        const QVersionNumber v = QVersionNumber::fromString(it.key());
        // Only versions after the local one, up to and including the remote one, count: with local
        // 1.0.0 and remote 1.3.0, a mandatory 1.1.0 makes the update mandatory, while a mandatory
        // 1.0.0 or 1.4.0 does not.
        if (v > local && v <= remote && it.value().toObject().value("is_mandatory").toBool(false)) {
            mandatory = true;
            break;
        }
    }
    emit sigResult(mandatory ? MandatoryUpdate : OptionalUpdate, remote);
}

void UpdateChecker::saveVersionDocument(const QByteArray& bytes)
{
    const QString path = savedVersionDocumentPath();
    QFile file(path);
    // A failed write is only logged; it does not change the check's result.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug() << file.errorString();
        return;
    }
    file.write(bytes);
    file.close();
    qDebug() << "update details are saved at:" << path;
}
