// Loading the web views' module (pages.hpp) into the program.

#include "shell/pages.hpp"

#include <filesystem>
#include <string>

#include <dlfcn.h>

namespace herald::desktop::shell {

namespace {

using MakePageHost = PageHost* (*)(const PageHostOptions*);

} // namespace

Result<std::unique_ptr<PageHost>> load_page_module(const PageHostOptions& options)
{
    // The module lies beside the library that holds this function, in the build tree and in an installed
    // tree alike, so the folder comes from where that library was loaded.
    Dl_info self {};
    if (dladdr(reinterpret_cast<void*>(&load_page_module), &self) == 0 || self.dli_fname == nullptr) {
        return fail(ErrorCode::NotFound, "the program's library cannot tell where it lies");
    }
    const auto module = std::filesystem::path(self.dli_fname).parent_path() / kPageModule;
    // It is never unloaded: WebKit keeps threads and process-wide state that outlive any view.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return fail(ErrorCode::NotFound, "could not load " + module.string() + ": " + (why ? why : "unknown error"));
    }
    auto* make = reinterpret_cast<MakePageHost>(dlsym(handle, kPageModuleEntry));
    if (make == nullptr) {
        return fail(ErrorCode::NotFound, module.string() + " has no " + kPageModuleEntry);
    }
    return std::unique_ptr<PageHost>(make(&options));
}

} // namespace herald::desktop::shell
