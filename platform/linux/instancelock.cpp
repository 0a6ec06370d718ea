#include "instancelock.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

InstanceLock::~InstanceLock()
{
    release();
}

bool InstanceLock::acquire(const std::string& path, bool* existed)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // An exclusive lock is only possible when nobody else holds the file;
    // either way this holder then keeps a shared one, so it counts for the
    // next newcomer too.
    *existed = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::flock(fd, LOCK_SH | LOCK_NB);
    release();
    m_fd = fd;
    return true;
}

void InstanceLock::release()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

std::string instanceLockPath(const std::string& folder, const std::string& name)
{
    std::string file = name;
    std::replace(file.begin(), file.end(), '/', '_');
    return folder + file + ".lock";
}

}  // namespace platform
