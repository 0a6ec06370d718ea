// Shared libraries a program opens when it first calls into them, or ahead
// on a thread of its own, instead of at program start. The dynamic loader
// spends most of a large program's start-up binding the libraries it
// names; a library that is not needed before the first window can load
// beside the start-up instead.
//
// A program defines each function it calls with LAZYLINK_FUNCTION. The
// definition is a jump through a slot in the program; until the library is
// open the slot leads to a binder that opens the library (once, for every
// thread), looks the function up and stores its address in the slot. Calls
// reach the library with every argument register and the stack untouched,
// so any function can be bound, variadic ones included. The definitions
// are hidden: the library itself and its neighbours keep binding to each
// other, never to the program's jump.
//
// The program then links with --as-needed and no longer names the library,
// which it opens with dlopen in a scope of its own. A library that cannot
// be opened, or lacks a function, ends the program with one line on stderr,
// as the loader would have at start.
//
// x86-64 only (System V calling convention).
#ifndef PLATFORM_LINUX_LAZYLINK_H
#define PLATFORM_LINUX_LAZYLINK_H

#include <mutex>

namespace platform {

struct LazyLibrary
{
    // Functions are looked up in this library and the ones it depends on.
    const char* soname;
    std::once_flag once{};
    void* handle = nullptr;
    // Why it could not be opened, for whichever thread asks.
    char error[256] = {};
};

// Opens the library now unless it is open; safe from any thread, and a
// second caller waits for the first. False when it cannot be opened.
bool lazyOpen(LazyLibrary& library);

}  // namespace platform

// A lazy library, defined at namespace scope of one file of the program.
#define LAZYLINK_LIBRARY(library, soname)                                        \
    extern "C" {                                                                 \
    __attribute__((visibility("hidden"))) platform::LazyLibrary library{soname}; \
    }                                                                            \
    static_assert(true, "")

// One function of a lazy library, defined at namespace scope of exactly one
// file of the program; `library` names a LAZYLINK_LIBRARY.
#define LAZYLINK_FUNCTION(library, name)                         \
    __asm__(".pushsection .data.rel.lazylink,\"aw\",@progbits\n" \
            ".balign 8\n"                                        \
            ".Llazylink_slot_" #name ":\n"                       \
            ".quad .Llazylink_bind_" #name "\n"                  \
            ".quad .Llazylink_name_" #name "\n"                  \
            ".quad " #library "\n"                               \
            ".popsection\n"                                      \
            ".pushsection .rodata.lazylink,\"a\",@progbits\n"    \
            ".Llazylink_name_" #name ": .asciz \"" #name "\"\n"  \
            ".popsection\n"                                      \
            ".pushsection .text.lazylink,\"ax\",@progbits\n"     \
            ".globl " #name "\n"                                 \
            ".hidden " #name "\n"                                \
            ".type " #name ", @function\n" #name ":\n"           \
            "\tjmp *.Llazylink_slot_" #name "(%rip)\n"           \
            ".Llazylink_bind_" #name ":\n"                       \
            "\tleaq .Llazylink_slot_" #name "(%rip), %r11\n"     \
            "\tjmp platform_lazylink_enter\n"                    \
            ".size " #name ", . - " #name "\n"                   \
            ".popsection\n")

#endif  // PLATFORM_LINUX_LAZYLINK_H
