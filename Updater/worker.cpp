#include "worker.h"

#include "applog.h"
#include "filedownloader.h"
#include "platform/osutil.h"
#include "updatechecker.h"

#include "linux/cthread.h"
#include "linux/installrecord.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QTemporaryFile>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <cstdio>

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

bool sizeMatches(const LocalFilesMatcher::FileData& entry, qint64 size)
{
    return !entry.hasSize || size == entry.size;
}

// Sizes serve the progress bar; the digest guards the content. A size that
// is no whole, non-negative JSON number counts as left out, like a missing
// one, and is not checked.
void readListedSize(const QJsonValue& sz, LocalFilesMatcher::FileData* entry)
{
    const double d = sz.toDouble(-1);
    if (!sz.isDouble() || d < 0 || d != std::floor(d) || d > 9007199254740992.0)
        return;
    entry->size = qint64(d);
    entry->hasSize = true;
}

// True when files can go into folder: with every link resolved it lies in
// (or is) root, and its nearest existing part is a folder. Its missing tail
// counts as the folders that will be made there; a dangling link leads
// nowhere known and does not count as inside.
bool canHoldFiles(const QString& folder, const QString& root)
{
    QFileInfo existing(folder);
    while (!existing.exists() && !existing.isSymLink()) {
        const QString up = existing.absolutePath();
        if (up == existing.absoluteFilePath())
            return false;
        existing = QFileInfo(up);
    }
    return existing.isDir() && OSUtil::liesInside(existing.absoluteFilePath(), root);
}

// A file the update adds gets the execute bit when it is a program: an ELF
// file or a script with "#!".
bool looksLikeProgram(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(4);
    return head == QByteArray("\x7f"
                              "ELF",
                              4) ||
           head.startsWith("#!");
}

void makeExecutable(const QString& path)
{
    QFile::Permissions p = QFile::permissions(path);
    if (p & QFile::ReadOwner)
        p |= QFile::ExeOwner;
    if (p & QFile::ReadGroup)
        p |= QFile::ExeGroup;
    if (p & QFile::ReadOther)
        p |= QFile::ExeOther;
    QFile::setPermissions(path, p);
}

// Puts from in place of to in one step, so to is either the old file or
// the new one, never missing. Across file systems the file is first copied
// beside the target.
bool moveOver(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    QFile src(from);
    QTemporaryFile part(QFileInfo(to).absolutePath() + "/." + QFileInfo(to).fileName() + ".XXXXXX");
    if (!src.open(QIODevice::ReadOnly) || !part.open())
        return false;
    char buf[64 * 1024];
    for (;;) {
        const qint64 n = src.read(buf, sizeof(buf));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (part.write(buf, n) != n)
            return false;
    }
    if (!part.flush() || !part.setPermissions(src.permissions()))
        return false;
    if (std::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    part.setAutoRemove(false);
    QFile::remove(from);
    return true;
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

LocalFilesMatcher::LocalFilesMatcher(const FileMap& files, const QString& installDir,
                                     std::shared_ptr<MatcherHandOff> handOff)
    : m_installDir(installDir)
    , m_files(files)
    , m_handOff(std::move(handOff))
{
}

void LocalFilesMatcher::run()
{
    FileMap result;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        QThread::yieldCurrentThread();
        if (!m_handOff->running.load()) {
            qDebug() << "aborted";
            deleteLater();
            return;
        }
        const QFileInfo installed(m_installDir + it.key());
        if (!installed.isFile()) {
            // Missing, or something no file can replace (a folder): the
            // move refuses the latter before anything is placed.
            result.insert(it.key(), it.value());
        } else {
            const QString digest = sha1OfFile(installed.filePath());
            // An unreadable file (empty digest) is left as it is.
            if (!digest.isEmpty() && digest != it.value().sha1)
                result.insert(it.key(), it.value());
        }
    }
    emit sigRes(result);
    {
        std::lock_guard<std::mutex> guard(m_handOff->lock);
        if (m_handOff->deliver)
            m_handOff->deliver(result);
    }
    deleteLater();
}

void LocalFilesMatcher::stop()
{
    m_handOff->running.store(false);
}

// ---------------------------------------------------------------------------

QString readRepositoryInfo(QString& repository, QString& installer)
{
    // The player reads the error text: a sentence of the window's language;
    // the system's own message goes to the log.
    QFile file(savedVersionDocumentPath());
    if (!file.open(QIODevice::ReadOnly)) {
        UPDATER_CRITICAL() << "cannot read" << file.fileName() << file.errorString();
        return QString::fromUtf8("无法读取更新信息。");
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
    if (err.error != QJsonParseError::NoError) {
        UPDATER_CRITICAL() << "bad version document" << err.errorString();
        return QString::fromUtf8("更新信息已损坏。");
    }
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

Worker::~Worker()
{
    releaseMatcher();
}

void Worker::releaseMatcher()
{
    if (!m_matcherHandOff)
        return;
    m_matcherHandOff->running.store(false);
    // Waits for a result being handed over right now; none comes after.
    std::lock_guard<std::mutex> guard(m_matcherHandOff->lock);
    m_matcherHandOff->deliver = nullptr;
}

QString Worker::stagingDir()
{
    // Cleaned like the staged paths, since it is cut off them to find each
    // file's target.
    return QDir::cleanPath(OSUtil::tempDir() + QCoreApplication::applicationName() + "Contents") + "/";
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
        UPDATER_CRITICAL() << "bad file list" << err.errorString();
        emit sigErr(QString::fromUtf8("文件列表已损坏。"), fileListUrl());
        return;
    }
    LocalFilesMatcher::FileMap files;
    const QJsonObject list = doc.object();
    for (auto it = list.begin(); it != list.end(); ++it) {
        const QJsonObject value = it.value().toObject();
        LocalFilesMatcher::FileData entry;
        entry.sha1 = value.value("sha1").toString();
        // Every file must stay inside the installation and carry a digest
        // to be checked against before it replaces anything.
        if (!isSafeRelativePath(it.key()) || !isSha1Text(entry.sha1)) {
            UPDATER_CRITICAL() << "rejected file list entry" << it.key();
            emit sigErr(QString::fromUtf8("下载文件失败。"), it.key());
            return;
        }
        readListedSize(value.value("sz"), &entry);
        files.insert(it.key(), entry);
    }
    // A listed file cannot be the folder of another listed file too: the
    // one moved second would fail after the first had replaced its file.
    QSet<QString> listed;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        listed.insert(QDir::cleanPath(it.key()));
    for (const QString& path : qAsConst(listed)) {
        for (int slash = path.indexOf('/'); slash > 0; slash = path.indexOf('/', slash + 1)) {
            if (listed.contains(path.left(slash))) {
                UPDATER_CRITICAL() << "file list entry is a folder of another" << path.left(slash);
                emit sigErr(QString::fromUtf8("下载文件失败。"), path.left(slash));
                return;
            }
        }
    }
    startMatcher(files);
}

void Worker::startMatcher(const LocalFilesMatcher::FileMap& files)
{
    releaseMatcher();
    m_matcherHandOff = std::make_shared<MatcherHandOff>();
    // Runs only while this worker exists (releaseMatcher clears it under
    // the lock); the posted call dies with the worker if it goes first.
    m_matcherHandOff->deliver = [this](const LocalFilesMatcher::FileMap& m) {
        QMetaObject::invokeMethod(
            this, [this, m] { onLocalFilesRes(m); }, Qt::QueuedConnection);
    };
    auto* thread = new CThread();
    auto* matcher = new LocalFilesMatcher(files, m_installDir, m_matcherHandOff);
    matcher->moveToThread(thread);
    connect(matcher, &QObject::destroyed, thread, &QObject::deleteLater);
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
        if (digest == entry.sha1 && sizeMatches(entry, QFileInfo(staged).size())) {
            qDebug() << "skip file" << staged;
            m_staged.append({staged, entry});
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
        if (!sizeMatches(entry, size)) {
            qDebug() << "file downloaded err: size" << size << "listed" << entry.size << url;
            emit sigErr(QString::fromUtf8("下载文件时出现错误。"), url);
            return;
        }
        m_staged.append({local, entry});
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
                if (entry.hasSize && cur > entry.size) {
                    fail(url);
                    return;
                }
                emit sigProgressDl(cur + m_downloaded, QString::fromUtf8("正在下载"));
            });
    dl->getFile(url, entry.sha1, staged);
}

QString Worker::targetOf(const QString& staged) const
{
    QString rel = staged;
    rel.remove(stagingDir());
    return m_installDir + rel;
}

const StagedFile* Worker::firstUnplaceable() const
{
    for (const StagedFile& file : m_staged) {
        const QFileInfo staged(file.path);
        if (!staged.isFile() || !sizeMatches(file.entry, staged.size())) {
            UPDATER_CRITICAL() << "staged file missing or changed" << file.path;
            return &file;
        }
        // A link among the installation's folders must not carry a file
        // out of it.
        const QString target = targetOf(file.path);
        if (!canHoldFiles(QFileInfo(target).path(), m_installDir)) {
            UPDATER_CRITICAL() << "target cannot be placed in the installation" << target;
            return &file;
        }
        if (QFileInfo(target).isDir()) {
            UPDATER_CRITICAL() << "target is a folder" << target;
            return &file;
        }
    }
    return nullptr;
}

void Worker::copy2Dist()
{
    qDebug() << "copy2Dist" << m_staged.size();
    emit sigProgressText(QString::fromUtf8("正在复制文件..."));
    // Every file is checked before the first one replaces anything, so a
    // refused one leaves the whole installation as it was.
    if (const StagedFile* refused = firstUnplaceable()) {
        emit sigErr(QString::fromUtf8("复制文件时发生错误。"), QFileInfo(targetOf(refused->path)).fileName());
        return;
    }
    // What this run adds to the installation (a failed run included: what
    // it moved stays), so that the uninstall removes it too.
    QStringList addedFiles;
    QStringList madeFolders;
    for (const StagedFile& file : qAsConst(m_staged)) {
        const QString& staged = file.path;
        const QString target = targetOf(staged);
        const bool existed = OSUtil::pathTaken(target);
        if (QFileInfo::exists(target)) {
            // A replaced program must stay executable.
            QFile::setPermissions(staged, QFile::permissions(target));
        } else {
            const QString folder = QFileInfo(target).path();
            if (!QFileInfo(folder).isDir())
                qDebug() << "making path" << OSUtil::makePath(folder, &madeFolders);
            if (looksLikeProgram(staged))
                makeExecutable(staged);
        }
        // The old file stays in place until the new one replaces it.
        const bool moved = moveOver(staged, target);
        qDebug() << "copying" << moved << target;
        if (!moved) {
            recordAdded(addedFiles, madeFolders);
            emit sigErr(QString::fromUtf8("复制文件时发生错误。"), QFileInfo(target).fileName());
            return;
        }
        if (!existed)
            addedFiles << target;
        emit sigProgressText(QString::fromUtf8("正在复制") + " " + QFileInfo(target).fileName());
    }
    recordAdded(addedFiles, madeFolders);
    QTimer::singleShot(0, this, &Worker::sigDone);
}

void Worker::recordAdded(const QStringList& files, const QStringList& folders) const
{
    if (files.isEmpty() && folders.isEmpty())
        return;
    // Only the record of this very installation learns of them: one of
    // another folder belongs to another install. Read and saved in one
    // hold, so that an uninstall or an install at the same moment is not
    // undone.
    InstallStateLock lock;
    InstallRecord record;
    if (!InstallRecord::load(&record) || !record.isOf(m_installDir)) {
        qDebug() << "added files not recorded, no install record of" << m_installDir << files;
        return;
    }
    // Named under the folder as the record has it.
    const QDir installDir(m_installDir);
    const QDir recordedDir(record.folder);
    InstallRecord added;
    for (const QString& path : files)
        added.files << recordedDir.filePath(installDir.relativeFilePath(path));
    for (const QString& path : folders)
        added.folders << recordedDir.filePath(installDir.relativeFilePath(path));
    record.merge(added);
    if (!record.save())
        UPDATER_CRITICAL() << "install record not written; the update's files are in place, but the uninstall"
                           << "will not remove these:" << added.files << added.folders;
}
