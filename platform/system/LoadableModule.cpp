// SPDX-License-Identifier: Apache-2.0
#include "platform/system/LoadableModule.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace korvel::platform {

namespace {

std::string loaderError(const std::string& fallback) {
    const char* text = ::dlerror();
    return text ? std::string(text) : fallback;
}

// <libdir>/korvel seen from the folder of the running program. The program's own file, not
// a search path: nothing in the current folder or the environment can stand in for a module.
std::string moduleFolder() {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return (program.parent_path() / KORVEL_MODULE_DIR_FROM_PROGRAM).lexically_normal().string();
}

void* openForGood(const std::string& path) {
    // Local: the module's symbols never stand in for the program's own.
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

}  // namespace

Expected<LoadableModule, std::string> LoadableModule::open(const std::string& fileName) {
    auto folder = moduleFolder();
    if (folder.empty()) return fileName + ": the program's own folder is unknown";
    std::string path = folder + "/" + fileName;
    void* handle = openForGood(path);
    if (!handle) return loaderError(path + " cannot be loaded");
    return LoadableModule(handle);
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
