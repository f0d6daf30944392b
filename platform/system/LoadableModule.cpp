// SPDX-License-Identifier: Apache-2.0
#include "platform/system/LoadableModule.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace korvel::platform {

namespace {

std::string loaderError(const std::string& fallback) {
    const char* text = ::dlerror();
    return text ? std::string(text) : fallback;
}

// The folders the dynamic loader searches for the program's own libraries, its run path first.
// dlopen with a bare name would search those of the object that calls it, and a sanitizer's
// interceptor of dlopen makes that the sanitizer's runtime, whose run path is empty.
std::vector<std::string> programSearchPath() {
    std::vector<std::string> folders;
    void* program = ::dlopen(nullptr, RTLD_NOW);
    if (!program) return folders;
    Dl_serinfo size{};
    if (::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size > 0) {
        std::vector<std::max_align_t> storage((size.dls_size + sizeof(std::max_align_t) - 1) /
                                              sizeof(std::max_align_t));
        auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
        *info = size;
        if (::dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt; ++i) {
                // An empty entry (CMake pads the build tree's run path with them) would mean
                // the current folder: never searched.
                if (const char* name = info->dls_serpath[i].dls_name; name && *name) {
                    folders.emplace_back(name);
                }
            }
        }
    }
    ::dlclose(program);
    return folders;
}

void* openForGood(const std::string& path) {
    // Local: the module's symbols never stand in for the program's own.
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

}  // namespace

Expected<LoadableModule, std::string> LoadableModule::open(const std::string& fileName) {
    if (fileName.find('/') != std::string::npos) {
        void* handle = openForGood(fileName);
        if (!handle) return loaderError(fileName + " cannot be loaded");
        return LoadableModule(handle);
    }
    for (const auto& folder : programSearchPath()) {
        std::string path = folder + "/" + fileName;
        if (::access(path.c_str(), F_OK) != 0) continue;
        void* handle = openForGood(path);
        if (!handle) return loaderError(path + " cannot be loaded");
        return LoadableModule(handle);
    }
    return fileName + " was not found in the program's library path";
}

LoadableModule::LoadableModule(LoadableModule&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

LoadableModule& LoadableModule::operator=(LoadableModule&& other) noexcept {
    if (this != &other) {
        if (handle_) ::dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

LoadableModule::~LoadableModule() {
    if (handle_) ::dlclose(handle_);
}

Expected<void*, std::string> LoadableModule::symbol(const char* name) const {
    ::dlerror();  // a symbol may legitimately be null; only a set error tells a failure
    void* address = ::dlsym(handle_, name);
    if (!address) return loaderError(std::string(name) + " is missing");
    return address;
}

}  // namespace korvel::platform
