#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// A hidden folder of one install run's own, made anew in the install folder
// for the files on their way in ("new/") and those they replace ("old/").
// The first thing the run puts into it is its mark, a file that carries the
// run's token: a folder of that name without a whole mark is none of the
// program's, unless it holds nothing but the start of one (a run ended right
// after making it). The run holds a lock on the folder for as long as it
// has it, so a marked folder that nobody holds was left by a run that was
// killed half-way: the next Installer run and the uninstaller take it back
// and remove it.
class RunFolder
{
public:
    // The name pattern, six random characters after the prefix.
    static constexpr const char* kPrefix = ".nimbra-install-";
    // What the run places, in its folder: while the record is there, files
    // of the run may lie in the install folder and files they replaced in
    // "old/".
    static constexpr const char* kPlacingRecord = "placing.json";

    RunFolder() = default;
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Makes a folder only this account can open in parent, locks it and
    // marks it with a new token. False (and no folder) when it cannot be
    // made.
    bool make(const QString& parent);
    // With a trailing "/"; empty when there is none.
    QString path() const { return m_path; }
    QString token() const { return m_token; }
    bool isEmpty() const { return m_path.isEmpty(); }
    // Removes the folder and lets it go; see removeFinished. A folder that
    // could not be removed is let go anyway, so that the next run finds it
    // abandoned.
    bool remove();
    // Removes a run's folder once nothing in it is to be put back: false,
    // with the folder kept, while it holds a placing record or a file in
    // "old/". The mark goes last, then the folder.
    static bool removeFinished(const QString& folder);

    enum class Kind {
        Unfinished,  // empty, or nothing but the start of a mark
        Marked,
        Foreign,  // anything else: not the program's
    };
    static Kind kindOf(const QString& folder, QString* token = nullptr);
    // True when name is one of a run folder made with prefix.
    static bool isRunFolderName(const QString& name, const char* prefix = kPrefix);

    // Every run folder in parent that belongs to this account and that no
    // run holds: an unfinished one is removed; a marked one is locked,
    // handed to takeBack to put back or complete what its run did outside
    // it, and removed when that succeeds; it stays for the next try when
    // takeBack returns false or something is left to put back. Anything
    // else of the name (a link, a file, another account's folder, one a run
    // holds, one without a mark) is left alone. Returns how many were
    // removed.
    using TakeBack = std::function<bool(const QString& folder, const QString& token)>;
    static int removeAbandoned(const QString& parent, const TakeBack& takeBack);
    // True when parent holds a run folder of this account's that is marked,
    // or unfinished: one that a run made and that is still to be settled.
    static bool anyLeftIn(const QString& parent);
    // The run folders in parent that hold files set aside in "old/": files
    // a run replaced that nobody put back.
    static QStringList withFilesSetAside(const QString& parent);

    // Opens folder (not through a link) and locks it when it is a folder of
    // this account's that nobody holds; the descriptor, or -1.
    static int lockIfAbandoned(const QString& folder);

private:
    void release();

    QString m_path;
    QString m_token;
    int m_lock = -1;
};

// An install folder, held by the install or the uninstall that works in it
// for as long as it does: the Installer and the uninstaller never work in
// one folder at once. The programs they start do not keep it past their
// start.
class InstallFolderLock
{
public:
    enum Result {
        Taken,
        Busy,         // another install or uninstall holds it
        Unavailable,  // no such folder, or it cannot be opened
    };
    InstallFolderLock() = default;
    ~InstallFolderLock();
    InstallFolderLock(const InstallFolderLock&) = delete;
    InstallFolderLock& operator=(const InstallFolderLock&) = delete;

    Result take(const QString& folder);
    bool isTaken() const { return m_fd >= 0; }
    void release();

private:
    int m_fd = -1;
};

// Removes path: a file or a link (not what it points at), or a folder with
// everything in it, deepest first. Each removal is a step of its own.
bool removeTree(const QString& path);
