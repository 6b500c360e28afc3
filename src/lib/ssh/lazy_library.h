#pragma once

#include <mutex>

// A shared library opened at its first use instead of when the program
// starts. The application links the SSH and crypto libraries through small
// forwarding functions of its own (libssh_forwards.cpp,
// libcrypto_forwards.cpp), each of which finds its function here on its first
// call: the first frame needs neither library, and loading them before main
// cost some 4 ms of every start.
//
// Thread-safe; the library stays loaded. A library or function that cannot
// be found ends the program with a message naming it, as the dynamic loader
// would have done at the start.
class LazyLibrary {
public:
    constexpr explicit LazyLibrary(const char *soname) : _soname(soname) {}
    LazyLibrary(const LazyLibrary &) = delete;
    LazyLibrary &operator=(const LazyLibrary &) = delete;

    void *symbol(const char *name);

    template <typename Function>
    Function function(const char *name) {
        return reinterpret_cast<Function>(symbol(name));
    }

    // Whether the library is in the process (opened here or by anyone).
    bool isLoaded() const;

private:
    void *handle();

    const char *_soname;
    std::once_flag _once;
    void *_handle = nullptr;
};

// The forwarding function for `name` as the library's header declares it:
// the parameter list and the arguments it passes on.
#define QUORVANE_LAZY_FORWARD(library, ret, name, params, args)                                                        \
    extern "C" ret name params {                                                                                       \
        static const auto real = (library).function<decltype(&name)>(#name);                                          \
        return real args;                                                                                              \
    }
