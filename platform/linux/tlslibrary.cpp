/*
 * Loads OpenSSL's libcrypto by the soname built from the headers' OPENSSL_SHLIB_VERSION and calls
 * its OPENSSL_init_crypto with OPENSSL_INIT_NO_ATEXIT. std::call_once runs this once per process
 * and makes concurrent callers wait until it finishes; every call then returns the stored outcome.
 */
#include "linux/tlslibrary.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>

#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <mutex>

#define TLSLIBRARY_TEXT(x) #x
// Two macro levels let OPENSSL_SHLIB_VERSION expand before # turns it into text; with one level
// the name would end in the macro's own name.
#define TLSLIBRARY_SONAME(version) "libcrypto.so." TLSLIBRARY_TEXT(version)

namespace platform {

bool initTlsWithoutExitCleanup()
{
    static std::once_flag once;
    static bool done = false;
    std::call_once(once, [] {
        // The library Qt opens for TLS, by the same name; it stays open.
        const char* soname = TLSLIBRARY_SONAME(OPENSSL_SHLIB_VERSION);
        void* crypto = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        auto init = crypto ? reinterpret_cast<decltype(&OPENSSL_init_crypto)>(dlsym(crypto, "OPENSSL_init_crypto"))
                           : nullptr;
        done = init && init(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
        if (!done)
            fprintf(stderr, "%s: cannot initialise %s: %s\n", program_invocation_short_name, soname,
                    !crypto ? dlerror() : init ? "OPENSSL_init_crypto failed"
                                               : "no OPENSSL_init_crypto");
    });
    return done;
}

}  // namespace platform
