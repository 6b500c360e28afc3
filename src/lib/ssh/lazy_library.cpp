/*
 * Opens the library once under std::call_once and ends the program through qFatal when it or a
 * requested symbol is missing. isLoaded only probes with RTLD_NOLOAD, so it never loads the
 * library, and it drops the reference the probe took.
 */
#include "lib/ssh/lazy_library.h"

#include <QtGlobal>

#include <dlfcn.h>

void *LazyLibrary::handle() {
    std::call_once(_once, [this] {
        _handle = dlopen(_soname, RTLD_NOW | RTLD_LOCAL);
        if (!_handle) {
            qFatal("Quorvane cannot load %s: %s", _soname, dlerror());
        }
    });
    return _handle;
}

void *LazyLibrary::symbol(const char *name) {
    void *found = dlsym(handle(), name);
    if (!found) {
        qFatal("Quorvane cannot find %s in %s", name, _soname);
    }
    return found;
}

bool LazyLibrary::isLoaded() const {
    void *loaded = dlopen(_soname, RTLD_LAZY | RTLD_NOLOAD);
    if (loaded) {
        dlclose(loaded);
    }
    return loaded != nullptr;
}
