#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVersionNumber>

// Result of a check, also the process exit code of check mode.
enum UpdateCheckResult {
    VersionDocInvalid = -4,
    DownloadFailed = -3,
    BadVersion = -2,
    RemoteOlder = -1,
    UpToDate = 1,
    MandatoryUpdate = 2,
    OptionalUpdate = 3,
};

// Three dot-separated decimal numbers; more parts are cut to three, fewer
// (or a part that is no number) give the invalid, empty version.
QVersionNumber parseVersion(const QString& text);

// Path of the version document saved for the launcher.
QString savedVersionDocumentPath();

// Compares the installed version with the update server's version
// document and, for a newer version, its history of mandatory versions.
class UpdateChecker : public QObject
{
    Q_OBJECT
public:
    explicit UpdateChecker(QObject* parent);

    static void saveVersionDocument(const QByteArray& bytes);

signals:
    void sigResult(int ret_code, QVersionNumber version);

public slots:
    void run(const QVersionNumber& v, const QString& url);

private:
    void onVersionDocument(bool is_succeed, const QByteArray& data, const QVersionNumber& local);
    void onHistoryDocument(bool is_succeed, const QByteArray& data, const QVersionNumber& local,
                           const QVersionNumber& remote);
};
