#pragma once

#include <QString>

#include <functional>

// A hidden folder of one install run's own, made anew in the install folder
// for the files on their way in and those they replace. The run holds a
// lock on the folder for as long as it has it, so a folder of that name
// that nobody holds was left by a run that was killed half-way: the next
// Installer run and the uninstaller take such a folder back and remove it.
class RunFolder
{
public:
    // The name patterns, six random characters after the prefix. Earlier
    // versions unpacked the package into a folder of the first pattern
    // beside it, in the setup folder.
    static constexpr const char* kUnpackPrefix = ".tavi-unpack-";
    static constexpr const char* kStagingPrefix = ".nimbra-install-";

    RunFolder() = default;
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Makes a folder only this account can open in parent and locks it.
    // False (and no folder) when it cannot be made.
    bool make(const QString& parent, const char* prefix);
    // With a trailing "/"; empty when there is none.
    QString path() const { return m_path; }
    bool isEmpty() const { return m_path.isEmpty(); }
    // Removes the folder with everything in it (links, not what they point
    // at) and lets it go; false when something in it could not be removed.
    // A folder that could not be removed whole is let go anyway, so that
    // the next run finds it abandoned.
    bool remove();

    // True when name is one of a run folder made with prefix.
    static bool isRunFolderName(const QString& name, const char* prefix);

    // Every folder of prefix's pattern in parent that belongs to this
    // account and that no run holds: each is locked, handed to takeBack
    // (when given) to undo what its run did outside it, and removed unless
    // takeBack returns false, when it stays for the next try. Anything else
    // of the name (a link, a file, another account's folder, one a run
    // holds) is left alone. Returns how many were removed.
    static int removeAbandoned(const QString& parent, const char* prefix,
                               const std::function<bool(const QString& folder)>& takeBack = {});

private:
    void release();

    QString m_path;
    int m_lock = -1;
};
