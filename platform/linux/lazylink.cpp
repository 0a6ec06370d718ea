#include "linux/lazylink.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

// Every function's slot is three words: where a call jumps (the binder until
// the function is bound), the function's name and its library.
extern "C" __attribute__((visibility("hidden"))) void* platform_lazylink_bind(void** slot);

// Entered from a function's jump with the slot in %r11 and the caller's
// arguments untouched: saves the argument registers (and %rax, the vector
// count of a variadic call), binds, restores them and jumps on.
__asm__(".pushsection .text.lazylink,\"ax\",@progbits\n"
        ".globl platform_lazylink_enter\n"
        ".hidden platform_lazylink_enter\n"
        ".type platform_lazylink_enter, @function\n"
        "platform_lazylink_enter:\n"
        "\tpushq %rbp\n"
        "\tmovq %rsp, %rbp\n"
        "\tpushq %rdi\n"
        "\tpushq %rsi\n"
        "\tpushq %rdx\n"
        "\tpushq %rcx\n"
        "\tpushq %r8\n"
        "\tpushq %r9\n"
        "\tpushq %rax\n"
        "\tsubq $136, %rsp\n"
        "\tmovdqu %xmm0, 0(%rsp)\n"
        "\tmovdqu %xmm1, 16(%rsp)\n"
        "\tmovdqu %xmm2, 32(%rsp)\n"
        "\tmovdqu %xmm3, 48(%rsp)\n"
        "\tmovdqu %xmm4, 64(%rsp)\n"
        "\tmovdqu %xmm5, 80(%rsp)\n"
        "\tmovdqu %xmm6, 96(%rsp)\n"
        "\tmovdqu %xmm7, 112(%rsp)\n"
        "\tmovq %r11, %rdi\n"
        "\tcall platform_lazylink_bind\n"
        "\tmovq %rax, %r11\n"
        "\tmovdqu 0(%rsp), %xmm0\n"
        "\tmovdqu 16(%rsp), %xmm1\n"
        "\tmovdqu 32(%rsp), %xmm2\n"
        "\tmovdqu 48(%rsp), %xmm3\n"
        "\tmovdqu 64(%rsp), %xmm4\n"
        "\tmovdqu 80(%rsp), %xmm5\n"
        "\tmovdqu 96(%rsp), %xmm6\n"
        "\tmovdqu 112(%rsp), %xmm7\n"
        "\taddq $136, %rsp\n"
        "\tpopq %rax\n"
        "\tpopq %r9\n"
        "\tpopq %r8\n"
        "\tpopq %rcx\n"
        "\tpopq %rdx\n"
        "\tpopq %rsi\n"
        "\tpopq %rdi\n"
        "\tpopq %rbp\n"
        "\tjmp *%r11\n"
        ".size platform_lazylink_enter, . - platform_lazylink_enter\n"
        ".popsection\n");

namespace platform {

namespace {

// As the loader ends a program whose library is missing.
[[noreturn]] void cannotLoad(const char* soname, const char* what)
{
    fprintf(stderr, "%s: cannot load %s: %s\n", program_invocation_short_name, soname,
            what != nullptr ? what : "unknown error");
    fflush(stderr);
    _exit(127);
}

}  // namespace

bool lazyOpen(LazyLibrary& library)
{
    std::call_once(library.once, [&library] {
        library.handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
        if (library.handle == nullptr) {
            const char* error = dlerror();
            snprintf(library.error, sizeof(library.error), "%s", error != nullptr ? error : "not found");
        }
    });
    return library.handle != nullptr;
}

}  // namespace platform

void* platform_lazylink_bind(void** slot)
{
    const char* name = static_cast<const char*>(slot[1]);
    platform::LazyLibrary& library = *static_cast<platform::LazyLibrary*>(slot[2]);
    if (!platform::lazyOpen(library)) platform::cannotLoad(library.soname, library.error);
    void* function = dlsym(library.handle, name);
    if (function == nullptr) platform::cannotLoad(library.soname, dlerror());
    __atomic_store_n(&slot[0], function, __ATOMIC_RELEASE);
    return function;
}
