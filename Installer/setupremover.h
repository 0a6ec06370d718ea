#pragma once

#include <QString>
#include <QtGlobal>

// The setup files (the running Installer and the package) are the player's
// download: once an install has succeeded, the very files that served it
// go from the setup folder, and nothing else there.

// A file's content as it served: its identity and when it last changed,
// with a digest of its bytes, so that the same file rewritten in place is
// told apart.
struct SetupFileContent
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modified = 0;  // nanoseconds
    qint64 changed = 0;   // nanoseconds, of the status change
    quint64 digest = 0;

    // Reads the content of the file open at fd; false when it cannot be
    // read. Safe in a child process of a threaded one.
    bool read(int fd);
    bool operator==(const SetupFileContent& other) const;
    bool operator!=(const SetupFileContent& other) const { return !(*this == other); }
};

// True when folder is a setup folder this program may remove from: it
// holds the package "tavi.7z" and the running program itself.
bool isOwnSetupFolder(const QString& folder);

// Notes that the file open at fd, named name in the setup folder, served
// this run with content (the package, read whole by the archiver). The
// descriptor is kept until the process ends: no other file can take its
// identity.
void noteServedSetupFile(const QString& name, int fd, const SetupFileContent& content);

// Once this process has ended, removes this program and the package from
// the setup folder through a detached child; the folder and whatever else
// is in it stay. Only the files that served this run go: the running
// program, and the package noted as served, each while its name still
// leads to it and its content is the one it served with; a file put in
// their place or rewritten meanwhile (a new download) stays. Refuses any
// folder that is not our own setup folder, and removes nothing when
// installFolder lies inside it.
bool rmOpeningFolder(const QString& folder, const QString& installFolder = QString());
