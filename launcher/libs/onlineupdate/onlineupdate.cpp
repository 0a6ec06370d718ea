/*
 * Drives the external updater program, which takes its work from an arguments file in the
 * temporary folder and reports back through its exit code. A check writes "1", the version and the
 * URL, then runs the updater as a ChildProcess. Its exit code is mapped to a signal: 1 means no
 * update, 2 or 3 means an update found (2 marks it mandatory), and the details come from the JSON
 * document the updater saved. startUpdate writes "3" and the program folder, starts the updater
 * detached, and asks the launcher to exit once the start succeeds.
 */
#include "onlineupdate/onlineupdate.h"

// The launcher's folder helpers, so the updater and the launcher agree on
// the private temporary folder.
#include "linux/qtosutil.h"
// Both starts of the updater leave it none of the launcher's descriptors.
#include "linux/childprocess.h"
#include "linux/spawn.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// All fields stay empty when the document cannot be read or parsed; an empty version is what
// onCheckFinished treats as failure.
struct SavedVersion
{
    QString version;
    QString url;
    QString date;
};

SavedVersion readSavedVersionDocument()
{
    SavedVersion saved;
    QFile file(OnlineUpdate::savedVersionDocumentPath());
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "updates: " << file.errorString();
        return saved;
    }
    // fromJson gives a null document on a parse error. A document that is not an object gives an
    // empty object, so every field reads as empty.
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (doc.isNull()) {
        qDebug() << "updates: json doc err";
        return saved;
    }
    const QJsonObject obj = doc.object();
    saved.version = obj.value("Version").toString();
    saved.url = obj.value("Repository").toString();
    saved.date = obj.value("ReleaseDate").toString();
    return saved;
}

// Exit statuses are 8 bits wide here: the updater's negative codes arrive
// as 256 + code.
int signedExitCode(int exitCode)
{
    // For example, 255 becomes -1 and 253 becomes -3, while 1 to 127 pass through unchanged.
    return exitCode > 127 ? exitCode - 256 : exitCode;
}

}  // namespace

bool writeArgFile(const QStringList& arguments)
{
    // The file name is appended straight to OSUtil::tempDir(), the same way
    // savedVersionDocumentPath builds its path, so the updater finds both in one folder.
    QFile file(OSUtil::tempDir() + "tavi_updater_args.txt");
    // Truncate ensures that arguments from an earlier run never remain below the new ones.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCritical("%s:%d %s: %s", "launcher/libs/onlineupdate/onlineupdate.cpp", __LINE__, Q_FUNC_INFO,
                  qPrintable(file.errorString()));
        return false;
    }
    // The file keeps the CR LF line ends it has always had on disk.
    for (const QString& argument : arguments)
        file.write(argument.toUtf8() + "\r\n");
    file.close();
    return true;
}

OnlineUpdate::OnlineUpdate(QObject* parent)
    : QObject(parent)
{
}

QString OnlineUpdate::updaterPath()
{
    return OSUtil::appDir() + "updater";
}

QString OnlineUpdate::savedVersionDocumentPath()
{
    return OSUtil::tempDir() + "_updater_tavi.json";
}

void OnlineUpdate::checkUpdates(QString vn, QString url)
{
    // The process is parented to this object and deleted with deleteLater once it finishes or
    // fails to write its arguments.
    auto* process = new ChildProcess(this);
    connect(process, &QProcess::errorOccurred, this, [process](QProcess::ProcessError) {
        qDebug() << "updates: process errorOccurred" << process->errorString() << process->program()
                 << process->arguments();
    });
    connect(process, &QProcess::readyReadStandardOutput, this,
            [process] { qDebug() << "updates: StandardOutput:" << process->readAllStandardOutput(); });
    // QOverload picks the (int, ExitStatus) form of finished, so the lambda receives both the code
    // and whether the process crashed.
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
                // deleteLater is used because the process is still emitting finished; deleting it
                // directly inside its own signal would pull the object out from under Qt.
                process->deleteLater();
                onCheckFinished(exitCode, status != QProcess::NormalExit);
            });

    const QStringList arguments{"1", vn, url};
    qDebug() << "updates: check arguments" << arguments << updaterPath();
    if (!writeArgFile(arguments)) {
        qCritical("%s:%d %s", "launcher/libs/onlineupdate/onlineupdate.cpp", __LINE__, Q_FUNC_INFO);
        // The process was never started, so no finished signal will come to delete it.
        process->deleteLater();
        emit sigCheckErr("failed to writeArgFile");
        return;
    }
    // The updater gets no command line: everything is in the file.
    process->start(updaterPath(), QStringList(), QIODevice::ReadWrite);
}

void OnlineUpdate::onCheckFinished(int exitCode, bool crashed)
{
    if (crashed) {
        emit sigCheckErr("process crashed");
        return;
    }
    const int code = signedExitCode(exitCode);
    // Exit code 1 means the updater found nothing newer.
    if (code == 1) {
        emit sigNoUpdates();
        return;
    }
    if (code == 2 || code == 3) {
        const SavedVersion saved = readSavedVersionDocument();
        // Both update codes depend on the saved version document; without a version in it, the
        // result cannot be reported.
        if (saved.version.isEmpty()) {
            emit sigCheckErr("failed to get version info");
            return;
        }
        emit sigUpdatesFound(saved.version, saved.url, saved.date, code == 2);
        return;
    }
    QString text;
    // Unknown codes fall through with an empty text, so sigCheckErr may carry an empty reason.
    switch (code) {
    case -1: text = "Internal version."; break;
    case -2: text = "Internal arg error"; break;
    case -3: text = "Network error."; break;
    case -4: text = "File operation error."; break;
    default: break;
    }
    if (text.isEmpty())
        qDebug() << "updates: Unknown exit code";
    else
        qDebug() << "updates:" << text;
    emit sigCheckErr(text);
}

void OnlineUpdate::startUpdate()
{
    const QStringList arguments{"3", OSUtil::appDir()};
    if (!writeArgFile(arguments)) {
        qCritical("%s:%d %s", "launcher/libs/onlineupdate/onlineupdate.cpp", __LINE__, Q_FUNC_INFO);
        emit sigStartFailed();
        return;
    }
    // encodeName converts the path to the local file name encoding that the spawn call expects.
    const std::string program = QFile::encodeName(updaterPath()).toStdString();
    // startDetached returns the child's pid, or -1 on failure, so only a positive value counts as
    // started.
    if (platform::startDetached(program, {program}) > 0)
        emit sigRequestExit();
    else
        emit sigStartFailed();
    qDebug() << arguments;
}
