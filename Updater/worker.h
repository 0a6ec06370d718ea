#pragma once

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

struct MatcherHandOff;

// Finds, off the GUI thread, which listed files the installation lacks or
// holds with another digest.
class LocalFilesMatcher : public QObject
{
    Q_OBJECT
public:
    struct FileData
    {
        QString sha1;
        qint64 size = 0;
        // A list entry may leave the size out; only a listed size is checked.
        bool hasSize = false;
    };
    using FileMap = QMap<QString, FileData>;

    // The result goes to whoever handed in handOff (and out through sigRes).
    LocalFilesMatcher(const FileMap& files, const QString& installDir, std::shared_ptr<MatcherHandOff> handOff);

signals:
    void sigRes(LocalFilesMatcher::FileMap m);

public slots:
    void run();
    void stop();

private:
    QString m_installDir;
    FileMap m_files;
    std::shared_ptr<MatcherHandOff> m_handOff;
};

// What a worker and its matcher share. The matcher deletes itself on its
// own thread when it ends and the worker may go at any moment, so neither
// holds a pointer to, or a connection with, the other: stopping and the
// result both pass through here.
struct MatcherHandOff
{
    std::atomic<bool> running{true};
    std::mutex lock;
    // Called under lock on the matcher's thread; empty once the worker is gone.
    std::function<void(const LocalFilesMatcher::FileMap&)> deliver;
};

Q_DECLARE_METATYPE(LocalFilesMatcher::FileData)
Q_DECLARE_METATYPE(LocalFilesMatcher::FileMap)

struct StagedFile
{
    QString path;
    LocalFilesMatcher::FileData entry;
};

// One update run: file list, matching, staged downloads, then the move of
// the staged files into the installation folder.
class Worker : public QObject
{
    Q_OBJECT
public:
    Worker(const QString& installDir, QObject* parent);
    ~Worker() override;

    void run();

    // Staging folder, with a trailing "/".
    static QString stagingDir();

signals:
    void sigProgressDl(qlonglong p, QString text);
    void sigProgressDlStart(qlonglong sum);
    void sigProgressText(QString text);
    void sigErr(QString msg, QString url);
    void sigDone();

private slots:
    void onUpdatedFilesFound();
    void onRemoteFilesRes(bool is_succeed, const QByteArray& data);
    void onLocalFilesRes(const LocalFilesMatcher::FileMap& m);

private:
    void startMatcher(const LocalFilesMatcher::FileMap& files);
    // Stops the running matcher, if any, and takes its result back.
    void releaseMatcher();
    void download(const QString& relPath, const LocalFilesMatcher::FileData& entry, const QString& staged);
    void copy2Dist();
    // Adds the files and folders this run placed that were not there before
    // to the install record, when that is the record of this installation.
    void recordAdded(const QStringList& files, const QStringList& folders) const;
    QString targetOf(const QString& staged) const;
    // The first staged file that cannot go to its place, or null when all can.
    const StagedFile* firstUnplaceable() const;
    QString fileListUrl() const { return m_repository + "__updatefileslist"; }

    LocalFilesMatcher::FileMap m_pending;
    // Full staged paths with their list entries, in the order they became ready.
    QList<StagedFile> m_staged;
    qint64 m_downloaded = 0;
    QString m_installDir;
    QString m_repository;
    QString m_installer;
    // Shared with the running matcher, if any.
    std::shared_ptr<MatcherHandOff> m_matcherHandOff;
};

// Reads "Repository" and "Installer" of the saved version document;
// returns an error text, "" on success.
QString readRepositoryInfo(QString& repository, QString& installer);

// True when a file-list key is a plain relative path that stays inside the
// installation folder.
bool isSafeRelativePath(const QString& path);
// True for 40 lower-case hexadecimal digits.
bool isSha1Text(const QString& text);
