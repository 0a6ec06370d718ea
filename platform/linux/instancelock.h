// A lock file standing in for a named mutex: every holder keeps a shared
// lock on the file, so a newcomer sees whether anybody else (another
// process, or another InstanceLock in this one) has the name.
#ifndef PLATFORM_LINUX_INSTANCELOCK_H
#define PLATFORM_LINUX_INSTANCELOCK_H

#include <string>

namespace platform {

class InstanceLock
{
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Opens (creating, mode 0600) the file at path and becomes one of its
    // holders, leaving the file held before; *existed tells whether another
    // holder already had it. False (errno set, the earlier file still held)
    // when the file cannot be opened.
    bool acquire(const std::string& path, bool* existed);
    // Leaves the file; harmless when nothing is held.
    void release();
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// "<folder><name>.lock", a "/" in the name turned into "_"; folder ends in "/".
std::string instanceLockPath(const std::string& folder, const std::string& name);

}  // namespace platform

#endif  // PLATFORM_LINUX_INSTANCELOCK_H
