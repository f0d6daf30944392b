// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "Common/errors/Expected.h"

#include <string>

namespace korvel::platform {

// A shared object of ours that a program loads at run time, by file name from <libdir>/korvel
// beside the program's own folder (in the build tree as once installed). Parts that need heavy
// libraries only a few commands use live in such modules, so that every other start of the
// program skips loading them. Loaded for good (RTLD_NODELETE): libraries such as GLib cannot be
// unloaded, so releasing the handle never unmaps code that objects made by the module still run.
class LoadableModule {
  public:
    // The module `fileName` from the program's module folder; or why it could not be loaded,
    // mostly the dynamic loader's text.
    static Expected<LoadableModule, std::string> open(const std::string& fileName);

    LoadableModule(LoadableModule&& other) noexcept;
    LoadableModule& operator=(LoadableModule&& other) noexcept;
    LoadableModule(const LoadableModule&) = delete;
    LoadableModule& operator=(const LoadableModule&) = delete;
    ~LoadableModule();

    // The function the module exports as `name` (extern "C"), or the loader's text.
    template <class Function>
    Expected<Function*, std::string> function(const char* name) const {
        auto address = symbol(name);
        if (!address) return address.error();
        return reinterpret_cast<Function*>(address.value());
    }

  private:
    explicit LoadableModule(void* handle) : handle_(handle) {}
    Expected<void*, std::string> symbol(const char* name) const;

    void* handle_ = nullptr;
};

}  // namespace korvel::platform
