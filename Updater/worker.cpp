#include "worker.h"

#include "applog.h"
#include "cthread.h"
#include "filedownloader.h"
#include "platform/osutil.h"
#include "updatechecker.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

const char kFileListName[] = "__updatefileslist";

void registerFileMapTypes()
{
    static const bool done = [] {
        qRegisterMetaType<LocalFilesMatcher::FileData>("LocalFilesMatcher::FileData");
        qRegisterMetaType<LocalFilesMatcher::FileData>("FileData");
        qRegisterMetaType<LocalFilesMatcher::FileMap>("LocalFilesMatcher::FileMap");
        qRegisterMetaType<LocalFilesMatcher::FileMap>("FileMap");
        return true;
    }();
    Q_UNUSED(done);
}

QString stagedPathOf(const QString& relPath)
{
    const QFileInfo rel(relPath);
    const QString folder = QDir::cleanPath(QDir(Worker::stagingDir() + rel.path()).absolutePath());
    return folder + "/" + rel.fileName();
}

}  // namespace

bool isSafeRelativePath(const QString& path)
{
    if (path.isEmpty() || path.startsWith('/') || path.endsWith('/'))
        return false;
    const QStringList parts = path.split('/');
    for (const QString& part : parts) {
        if (part == "..")
            return false;
    }
    return true;
}

bool isSha1Text(const QString& text)
{
    static const QRegularExpression hex("^[0-9a-f]{40}$");
    return hex.match(text).hasMatch();
}

// ---------------------------------------------------------------------------

LocalFilesMatcher::LocalFilesMatcher(const FileMap& files, const QString& installDir)
    : m_installDir(installDir)
    , m_files(files)
{
}

void LocalFilesMatcher::run()
{
    FileMap result;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        QThread::yieldCurrentThread();
        if (!m_running.load()) {
            qDebug() << "aborted";
            deleteLater();
            return;
        }
        const QFileInfo installed(m_installDir + it.key());
        if (!installed.exists()) {
            result.insert(it.key(), it.value());
        } else if (installed.isFile()) {
            const QString digest = sha1OfFile(installed.filePath());
            // An unreadable file (empty digest) is left as it is.
            if (!digest.isEmpty() && digest != it.value().sha1)
                result.insert(it.key(), it.value());
        }
    }
    emit sigRes(result);
    deleteLater();
}

void LocalFilesMatcher::stop()
{
    m_running.store(false);
}

// ---------------------------------------------------------------------------

QString readRepositoryInfo(QString& repository, QString& installer)
{
    QFile file(savedVersionDocumentPath());
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
    if (err.error != QJsonParseError::NoError)
        return err.errorString();
    repository = doc.object().value("Repository").toString();
    installer = doc.object().value("Installer").toString();
    return QString();
}

Worker::Worker(const QString& installDir, QObject* parent)
    : QObject(parent)
    , m_installDir(installDir)
{
    registerFileMapTypes();
}

QString Worker::stagingDir()
{
    return OSUtil::tempDir() + QCoreApplication::applicationName() + "Contents/";
}

void Worker::run()
{
    emit sigProgressText(QString::fromUtf8("正在准备数据..."));
    QDir().mkpath(stagingDir());
    const QString error = readRepositoryInfo(m_repository, m_installer);
    if (!error.isEmpty()) {
        emit sigErr(error, savedVersionDocumentPath());
        return;
    }
    if (!m_repository.endsWith('/'))
        m_repository += '/';
    auto* dl = new FileDownloader(this);
    connect(dl, &FileDownloader::sigFileContent, this, &Worker::onRemoteFilesRes);
    connect(dl, &FileDownloader::sigFileContent, dl, &QObject::deleteLater);
    dl->getFileContent(fileListUrl());
}

void Worker::onRemoteFilesRes(bool is_succeed, const QByteArray& data)
{
    if (!is_succeed) {
        emit sigErr(QString::fromUtf8(data), fileListUrl());
        return;
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError) {
        emit sigErr(err.errorString(), fileListUrl());
        return;
    }
    LocalFilesMatcher::FileMap files;
    const QJsonObject list = doc.object();
    for (auto it = list.begin(); it != list.end(); ++it) {
        const QJsonObject value = it.value().toObject();
        LocalFilesMatcher::FileData entry;
        entry.sha1 = value.value("sha1").toString();
        entry.size = value.value("sz").toInt(0);
        // Every file must stay inside the installation and carry a digest
        // and size to be checked against before it replaces anything.
        if (!isSafeRelativePath(it.key()) || !isSha1Text(entry.sha1) || entry.size < 0) {
            UPDATER_CRITICAL() << "rejected file list entry" << it.key();
            emit sigErr(QString::fromUtf8("下载文件失败。"), it.key());
            return;
        }
        files.insert(it.key(), entry);
    }
    startMatcher(files);
}

void Worker::startMatcher(const LocalFilesMatcher::FileMap& files)
{
    auto* thread = new CThread();
    auto* matcher = new LocalFilesMatcher(files, m_installDir);
    matcher->moveToThread(thread);
    connect(this, &QObject::destroyed, matcher, &LocalFilesMatcher::stop, Qt::DirectConnection);
    connect(matcher, &QObject::destroyed, thread, &QObject::deleteLater);
    connect(matcher, &LocalFilesMatcher::sigRes, this, &Worker::onLocalFilesRes, Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
    QMetaObject::invokeMethod(matcher, &LocalFilesMatcher::run, Qt::QueuedConnection);
}

void Worker::onLocalFilesRes(const LocalFilesMatcher::FileMap& m)
{
    m_pending = m;
    qint64 total = 0;
    for (const LocalFilesMatcher::FileData& entry : m)
        total += entry.size;
    m_downloaded = 0;
    emit sigProgressDlStart(total);
    onUpdatedFilesFound();
}

bool Worker::verifyStaged(const QString& staged, const LocalFilesMatcher::FileData& entry) const
{
    return QFileInfo(staged).size() == entry.size && sha1OfFile(staged) == entry.sha1;
}

void Worker::onUpdatedFilesFound()
{
    if (m_pending.isEmpty()) {
        copy2Dist();
        return;
    }
    const QString relPath = m_pending.firstKey();
    const LocalFilesMatcher::FileData entry = m_pending.take(relPath);
    const QString staged = stagedPathOf(relPath);

    if (QFileInfo(staged).isFile()) {
        const QString digest = sha1OfFile(staged);
        if (digest == entry.sha1 && QFileInfo(staged).size() == entry.size) {
            qDebug() << "skip file" << staged;
            m_staged << staged;
            QTimer::singleShot(0, this, &Worker::onUpdatedFilesFound);
            return;
        }
        const bool removed = QFile::remove(staged);
        qDebug() << "found same file but sha1 mismatched." << staged << digest << entry.sha1 << "removing "
                 << removed;
        if (!removed) {
            emit sigErr(QString::fromUtf8("下载文件失败。"), relPath);
            return;
        }
        download(relPath, entry, staged);
        return;
    }
    if (QFileInfo(relPath).fileName() == kFileListName) {
        UPDATER_CRITICAL() << "skip file" << relPath;
        QTimer::singleShot(0, this, &Worker::onUpdatedFilesFound);
        return;
    }
    QDir().mkpath(QFileInfo(staged).path());
    download(relPath, entry, staged);
}

void Worker::download(const QString& relPath, const LocalFilesMatcher::FileData& entry, const QString& staged)
{
    // The server is asked in lower case; the file keeps its listed case.
    const QString url = (m_repository + relPath).toLower();
    auto* dl = new FileDownloader(this);
    // The first end report of a download decides; the downloader goes with
    // it, so a transfer error is never followed by a success report.
    auto finish = [this, dl] {
        dl->disconnect(this);
        dl->deleteLater();
    };
    connect(dl, &FileDownloader::sigGetFileDone, this, [this, finish, entry](const QString& url, const QString& local) {
        finish();
        const qint64 size = QFileInfo(local).size();
        if (size != entry.size) {
            qDebug() << "file downloaded err: size" << size << "listed" << entry.size << url;
            emit sigErr(QString::fromUtf8("下载文件时出现错误。"), url);
            return;
        }
        m_staged << local;
        m_downloaded += size;
        qDebug() << "file downloaded," << m_downloaded;
        QTimer::singleShot(0, this, &Worker::onUpdatedFilesFound);
    });
    auto fail = [this, finish](const QString& url) {
        finish();
        emit sigErr(QString::fromUtf8("下载文件时出现错误。"), url);
    };
    connect(dl, &FileDownloader::sigGetFileErr, this, [fail](const QString& url, const QString&) { fail(url); });
    connect(dl, &FileDownloader::sigNetworkErr, this,
            [fail](const QString& url, const QString&, const QString&) { fail(url); });
    connect(dl, &FileDownloader::sigGetFileProgress, this,
            [this, fail, entry](const QString& url, qlonglong cur, qlonglong sum) {
                qDebug() << QUrl(url).fileName() << cur << sum << cur + m_downloaded;
                // More bytes than listed can never pass the checks.
                if (cur > entry.size) {
                    fail(url);
                    return;
                }
                emit sigProgressDl(cur + m_downloaded, QString::fromUtf8("正在下载"));
            });
    dl->getFile(url, entry.sha1, staged);
}

void Worker::copy2Dist()
{
    qDebug() << "copy2Dist" << m_staged.size();
    emit sigProgressText(QString::fromUtf8("正在复制文件..."));
    const QString staging = stagingDir();
    for (const QString& staged : qAsConst(m_staged)) {
        QString rel = staged;
        rel.remove(staging);
        const QString target = m_installDir + rel;
        if (QFileInfo::exists(target)) {
            // A replaced program must stay executable.
            QFile::setPermissions(staged, QFile::permissions(target));
            const bool removed = QFile::remove(target);
            qDebug() << "removing" << removed << target;
        } else {
            const QString folder = QFileInfo(target).path();
            if (!QFileInfo(folder).isDir())
                qDebug() << "making path" << QDir().mkpath(folder);
        }
        const bool moved = QFile::rename(staged, target);
        qDebug() << "copying" << moved << target;
        if (!moved) {
            emit sigErr(QString::fromUtf8("复制文件时发生错误。"), QFileInfo(target).fileName());
            return;
        }
        emit sigProgressText(QString::fromUtf8("正在复制") + " " + QFileInfo(target).fileName());
    }
    QTimer::singleShot(0, this, &Worker::sigDone);
}
