// A folder this account cannot write for as long as the object lives, as a
// player meets it (a setup folder on a read-only medium, a folder of
// another account's): for root, whom modes do not stop, a read-only bind
// mount in a mount namespace of this process's own.
#ifndef TESTS_INSTALLER_READONLY_FOLDER_H
#define TESTS_INSTALLER_READONLY_FOLDER_H

#include <QFile>
#include <QString>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString& folder)
        : m_folder(folder)
        , m_path(QFile::encodeName(folder))
    {
        if (::geteuid() != 0) {
            m_modes = QFile::permissions(folder);
            m_ok = QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
            return;
        }
        // The namespace is the calling thread's and that of the threads and
        // programs it starts from then on; mounts made in it stay in it.
        static const bool ownNamespace = ::unshare(CLONE_NEWNS) == 0 &&
                                         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        m_mounted = ownNamespace && ::mount(m_path.constData(), m_path.constData(), nullptr, MS_BIND, nullptr) == 0;
        m_ok = m_mounted && ::mount(nullptr, m_path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                                    nullptr) == 0;
    }
    ~ReadOnlyFolder() { makeWritable(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // False when this machine gives no way to make it read-only.
    bool isReadOnly() const { return m_ok; }

    void makeWritable()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
        else if (m_ok)
            QFile::setPermissions(m_folder, m_modes);
        m_mounted = m_ok = false;
    }

private:
    QString m_folder;
    QByteArray m_path;
    QFile::Permissions m_modes;
    bool m_mounted = false;
    bool m_ok = false;
};

#endif  // TESTS_INSTALLER_READONLY_FOLDER_H
