// Folders that fail writes as a player meets them: a folder this account
// cannot write (a setup folder on a read-only medium, a folder of another
// account's), and a small file system that fills up. For root, whom modes
// do not stop, both are mounts in a mount namespace of this thread's own.
#ifndef TESTS_INSTALLER_READONLY_FOLDER_H
#define TESTS_INSTALLER_READONLY_FOLDER_H

#include <QFile>
#include <QString>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// True when mounts can be made here without touching the machine's: the
// namespace is the calling thread's and that of the threads and programs it
// starts from then on; mounts made in it stay in it.
inline bool privateMountNamespace()
{
    static const bool own = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
}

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
        m_mounted = privateMountNamespace() &&
                    ::mount(m_path.constData(), m_path.constData(), nullptr, MS_BIND, nullptr) == 0;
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

// An empty file system of kib KiB on folder (which must exist) for as long
// as the object lives; only root can make one.
class SmallFileSystem
{
public:
    SmallFileSystem(const QString& folder, int kib)
        : m_path(QFile::encodeName(folder))
    {
        const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0755";
        m_mounted = privateMountNamespace() &&
                    ::mount("tmpfs", m_path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool isMounted() const { return m_mounted; }

private:
    QByteArray m_path;
    bool m_mounted = false;
};

#endif  // TESTS_INSTALLER_READONLY_FOLDER_H
