// What a rename in this process meets: the test program defines the C
// library's rename calls itself, hands each one to the hook (when set), and
// then lets the library do it. A hook can end the process right before a
// save's temporary is renamed onto its name, as a kill would end it there,
// or put a file where a rename is about to go.
#ifndef TESTS_INSTALLER_RENAME_HOOK_H
#define TESTS_INSTALLER_RENAME_HOOK_H

#include <functional>

namespace renamehook {

// from and to as the caller gave them; an empty hook is none.
using Hook = std::function<void(const char* from, const char* to)>;
void set(Hook hook);

// Sets a hook for the object's life.
class Scoped
{
public:
    explicit Scoped(Hook hook) { set(std::move(hook)); }
    ~Scoped() { set(nullptr); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
};

}  // namespace renamehook

#endif  // TESTS_INSTALLER_RENAME_HOOK_H
