/*
 * Loads a module file, checks its entry table and drives module objects through it.
 * ModuleFile::load yields an owner of the library handle; ModInstance::create then makes an object
 * through the table, and calls on it go through call_module, which hands the output buffer to
 * take_buffer for copying and release. Both owners are move-only and leave a null behind when
 * moved from, so unloading and destroying happen once. Instances have to go before the file that
 * holds their code.
 */
#include "module.h"

#include <utility>

#include "engine.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace standin {

namespace {

std::string utf8_path(const std::filesystem::path &p) {
    const std::u8string u = p.u8string();
    return {u.begin(), u.end()};
}

#ifdef _WIN32
// The first call only measures and the second converts. The length n is passed explicitly, so no
// terminator is counted in; a failed measurement gives an empty string.
std::string utf8_of(const wchar_t *w, int n) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, w, n, out.data(), size, nullptr, nullptr);
    return out;
}

std::string system_error(DWORD code) {
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string out = n > 0 ? utf8_of(text, static_cast<int>(n)) : "error " + std::to_string(code);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, and LocalFree is its
    // matching release. System messages end in a line break, which is trimmed below so that the
    // text can sit inside a longer one.
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return out;
}

// Built from the UTF-8 text, never through the ANSI code page, so that any
// file name the package can have loads.
std::expected<std::wstring, std::string> wide_path(const std::string &utf8) {
    // MultiByteToWideChar fails on a length of 0, so the empty path is answered before it.
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    if (n <= 0) return std::unexpected(system_error(GetLastError()));
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}
#endif

void unload(void *handle) {
    if (handle == nullptr) return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

}  // namespace

std::string_view default_module_name() noexcept {
#ifdef _WIN32
    return "vandrels.dll";
#else
    return "libvandrels.so";
#endif
}

std::expected<ModuleFile, std::string> ModuleFile::load(const std::filesystem::path &file) {
    const std::string name = utf8_path(file);
    ModuleFile m;
    m.path_ = file;
#ifdef _WIN32
    auto wide = wide_path(name);
    if (!wide) return std::unexpected("cannot load module file " + name + ": " + wide.error());
    HMODULE h = LoadLibraryW(wide->c_str());
    if (h == nullptr) return std::unexpected("cannot load module file " + name + ": " + system_error(GetLastError()));
    // The handle goes into m before anything else is checked, so each failure return below unloads
    // the library through m's destructor.
    m.handle_ = h;
    FARPROC proc = GetProcAddress(h, VANDRELS_ENTRY_SYMBOL);
    m.entry_ = reinterpret_cast<abi::orvane_mod_v1_fn>(reinterpret_cast<void (*)()>(proc));
#else
    // RTLD_NOW resolves the symbols here, so a missing function fails the load and not some later
    // call; RTLD_LOCAL keeps the module's symbols from libraries loaded after it.
    void *h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char *why = dlerror();
        return std::unexpected("cannot load module file " + name + ": " + (why ? why : "unknown error"));
    }
    m.handle_ = h;
    m.entry_ = reinterpret_cast<abi::orvane_mod_v1_fn>(dlsym(h, VANDRELS_ENTRY_SYMBOL));
#endif
    if (m.entry_ == nullptr)
        return std::unexpected("module file " + name + " does not export " VANDRELS_ENTRY_SYMBOL);
    m.api_ = m.entry_();
    if (m.api_ == nullptr) return std::unexpected("module file " + name + " returned no entry table");
    // The version is checked first, so the five entries below are read only from a version 1
    // table.
    if (m.api_->version != 1)
        return std::unexpected("module file " + name + " has entry table version " + std::to_string(m.api_->version));
    const abi::API &a = *m.api_;
    if (!a.query || !a.create || !a.call || !a.destroy || !a.free_buffer)
        return std::unexpected("module file " + name + " has an incomplete entry table");
    return m;
}

ModuleFile::ModuleFile(ModuleFile &&o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), entry_(std::exchange(o.entry_, nullptr)),
      api_(std::exchange(o.api_, nullptr)), path_(std::move(o.path_)) {}

ModuleFile &ModuleFile::operator=(ModuleFile &&o) noexcept {
    if (this != &o) {
        // The library held so far is released before its handle is overwritten; the
        // self-assignment test keeps that from unloading the one being moved.
        unload(handle_);
        handle_ = std::exchange(o.handle_, nullptr);
        entry_ = std::exchange(o.entry_, nullptr);
        api_ = std::exchange(o.api_, nullptr);
        path_ = std::move(o.path_);
    }
    return *this;
}

ModuleFile::~ModuleFile() { unload(handle_); }

abi::Str as_str(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

Outcome take_buffer(const abi::API &api, std::int32_t status, const abi::Buffer &b) {
    // Checked before the pointer is read: UNWRITTEN has length 1 over capacity 0, so a module that
    // never wrote its output ends here with status -1, and free_buffer is not called.
    if (b.len > b.capacity || (b.len != 0 && b.ptr == nullptr))
        return {-1, "module returned a malformed buffer (length " + std::to_string(b.len) + ", capacity " +
                        std::to_string(b.capacity) + ")"};
    // The text is copied out before free_buffer gives the storage back. A well-formed empty buffer
    // is returned the same way.
    Outcome o{status, std::string(reinterpret_cast<const char *>(b.ptr), static_cast<std::size_t>(b.len))};
    api.free_buffer(b);
    return o;
}

// An output record the module must overwrite: left as is it reads as malformed.
static constexpr abi::Buffer UNWRITTEN{nullptr, 1, 0};

Outcome call_module(const abi::API &api, abi::Mod *mod, Engine *engine, std::string_view hook,
                    std::string_view input) {
    abi::Buffer out = UNWRITTEN;
    const std::int32_t status = api.call(mod, engine ? engine->host_api() : nullptr,
                                         engine ? engine->host_context() : nullptr, as_str(hook), as_str(input), &out);
    return take_buffer(api, status, out);
}

std::int32_t call_module_discarding(const abi::API &api, abi::Mod *mod, Engine *engine, std::string_view hook,
                                    std::string_view input) {
    return api.call(mod, engine ? engine->host_api() : nullptr, engine ? engine->host_context() : nullptr,
                    as_str(hook), as_str(input), nullptr);
}

std::expected<ModInstance, std::string> ModInstance::create(const ModuleFile &file, std::string_view package_root) {
    const abi::API &api = file.api();
    abi::Buffer error = UNWRITTEN;
    abi::Mod *mod = api.create(as_str(package_root), &error);
    // The error record is read only when no object came back. Status 1 is filled in here, as
    // create itself reports none.
    if (mod == nullptr) return std::unexpected(take_buffer(api, 1, error).text);
    // The address kept is the one the entry function returned, not one inside the ModuleFile
    // object, so moving the ModuleFile does not disturb the instance.
    return ModInstance(&api, mod);
}

ModInstance::ModInstance(ModInstance &&o) noexcept : api_(o.api_), mod_(std::exchange(o.mod_, nullptr)) {}

ModInstance &ModInstance::operator=(ModInstance &&o) noexcept {
    if (this != &o) {
        // The old object is destroyed through its own table before api_ changes, since the two
        // instances may come from different modules.
        if (mod_) api_->destroy(mod_);
        api_ = o.api_;
        mod_ = std::exchange(o.mod_, nullptr);
    }
    return *this;
}

ModInstance::~ModInstance() {
    if (mod_) api_->destroy(mod_);
}

Outcome ModInstance::call(Engine &engine, std::string_view hook, std::string_view input) {
    return call_module(*api_, mod_, &engine, hook, input);
}

std::int32_t ModInstance::call_discarding(Engine &engine, std::string_view hook, std::string_view input) {
    return call_module_discarding(*api_, mod_, &engine, hook, input);
}

}  // namespace standin
