#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The updater's HTTP(S) client: documents into memory, update files into
// the staging folder with a stall watchdog and a SHA-1 check.
class FileDownloader : public QObject
{
    Q_OBJECT
public:
    explicit FileDownloader(QObject* parent);

    // Reports once through sigFileContent.
    void getFileContent(const QString& url);
    // Reports progress, then exactly one of sigGetFileDone / sigGetFileErr,
    // or after a stall only sigNetworkErr. An empty sha1 skips the check.
    void getFile(const QString& url, const QString& sha1, const QString& localPath);

signals:
    void sigFileContent(bool is_succeed, QByteArray data);
    void sigGetFileProgress(QString url, qlonglong cur, qlonglong sum);
    void sigGetFileDone(QString url, QString local_path);
    void sigGetFileErr(QString url, QString local_path);
    void sigNetworkErr(QString url, QString local_path, QString err);
};

// Lower-case hex SHA-1 of the whole file; "" when it cannot be read.
QString sha1OfFile(const QString& path);
