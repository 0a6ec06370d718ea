#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Writes the updater's arguments file, one value a line (CR LF), replacing
// any earlier one. False when it cannot be written.
bool writeArgFile(const QStringList& arguments);

// The launcher's side of updating: runs the updater program, which takes
// its work from the arguments file and answers through its exit code and
// the version document it saves.
class OnlineUpdate : public QObject
{
    Q_OBJECT
public:
    explicit OnlineUpdate(QObject* parent);

    // The updater program in the launcher's folder.
    static QString updaterPath();
    // The version document the updater saves in check mode.
    static QString savedVersionDocumentPath();

signals:
    void sigRequestExit();
    void sigStartFailed();
    void sigCheckErr(QString why);
    void sigNoUpdates();
    void sigUpdatesFound(QString version, QString url, QString date, bool is_mandatory);

public slots:
    void checkUpdates(QString vn, QString url);
    void startUpdate();

private:
    void onCheckFinished(int exitCode, bool crashed);
};
