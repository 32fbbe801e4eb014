/*
 * Maps the module file into the process, fetches its entry table and passes hooks through it.
 * Loading first compares the file's own layout figures with its size, then asks the system loader,
 * and accepts the table only after its version and function pointers have been checked. A
 * ModuleFile owns the mapping, while a ModInstance keeps a pointer to the table inside it, so
 * instances must be gone before the file is unloaded. Output buffers are read through take_buffer,
 * which copies the text and hands the memory back to the module.
 */
#include "module.h"

#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <utility>

#include "engine.h"
#include "json/pages.h"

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
std::string utf8_of(const wchar_t *w, int n) {
    // The first call only measures and the second fills; a failed or empty conversion gives an
    // empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, w, n, out.data(), size, nullptr, nullptr);
    return out;
}

std::string system_error(DWORD code) {
    wchar_t *text = nullptr;
    // The system allocates the text itself, hence the address of the pointer passed as if it were
    // the buffer, and LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, since
    // no arguments are passed for them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string out = n > 0 ? utf8_of(text, static_cast<int>(n)) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return out;
}

// Built from the UTF-8 text, never through the ANSI code page, so that any
// file name the package can have loads.
std::expected<std::wstring, std::string> wide_path(const std::string &utf8) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before it is
    // asked.
    if (utf8.empty()) return std::wstring();
    // MB_ERR_INVALID_CHARS makes ill-formed UTF-8 fail here instead of turning into replacement
    // characters and so naming a different file.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    if (n <= 0) return std::unexpected(system_error(GetLastError()));
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}
#endif

// A module file cut short is mapped all the same: the system loader trusts
// the file's own account of where its parts lie, and the first touch of a
// page beyond the end kills the process (SIGBUS) inside the loader, with no
// word of why. So that account is checked against the file's size first.
// What the file says of itself (ELF or PE) is read; anything else is left to
// the loader to refuse.
class Image {
public:
    // A file whose size cannot be read is closed again, so that open() is the one test a caller
    // needs.
    explicit Image(const std::filesystem::path &file) : in_(file, std::ios::binary) {
        std::error_code ec;
        size_ = std::filesystem::file_size(file, ec);
        if (ec) in_.close();
    }
    bool open() const { return in_.is_open(); }
    std::uint64_t size() const { return size_; }

    // `n` little-endian bytes at `at`, or none past the end.
    std::optional<std::uint64_t> get(std::uint64_t at, unsigned n) {
        // Holds the largest field read, so n may be at most 8.
        std::array<unsigned char, 8> b{};
        if (!within(at, n)) return std::nullopt;
        in_.seekg(static_cast<std::streamoff>(at));
        if (!in_.read(reinterpret_cast<char *>(b.data()), n)) return std::nullopt;
        std::uint64_t v = 0;
        // Goes from the last byte to the first, so the lowest address ends up in the lowest bits:
        // 50 45 00 00 gives 0x4550.
        for (unsigned i = n; i-- > 0;) v = v << 8 | b[i];
        return v;
    }
    // Written with a subtraction because at + n could wrap around for offsets taken from the file.
    // With a size of 100, 20 bytes at 90 fail since only 10 are left.
    bool within(std::uint64_t at, std::uint64_t n) const { return at <= size_ && n <= size_ - at; }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// The text carries on from "module file NAME ", which load puts before it.
std::string truncated(std::uint64_t size, std::string_view part, std::uint64_t offset, std::uint64_t length) {
    return "is truncated: it has " + std::to_string(size) + " bytes, but its " + std::string(part) + " at byte " +
           std::to_string(offset) + " needs " + std::to_string(length);
}

// ELF64: the header, the program headers, every loaded segment's bytes and
// the section header table.
std::optional<std::string> elf_fault(Image &f) {
    constexpr std::uint64_t HEADER = 64, PT_LOAD = 1;
    // The header fields read below end at byte 0x3E, so this one check keeps them all inside the
    // file.
    if (!f.within(0, HEADER)) return truncated(f.size(), "ELF header", 0, HEADER);
    if (f.get(4, 1) != 2u || f.get(5, 1) != 1u) return std::nullopt;  // not 64-bit little-endian: the loader's to refuse
    const std::uint64_t phoff = *f.get(0x20, 8), shoff = *f.get(0x28, 8);
    const std::uint64_t phentsize = *f.get(0x36, 2), phnum = *f.get(0x38, 2);
    const std::uint64_t shentsize = *f.get(0x3A, 2), shnum = *f.get(0x3C, 2);
    // Both factors are 16-bit fields, so the product cannot overflow: 9 headers of 56 bytes need
    // 504 bytes from phoff.
    if (!f.within(phoff, phnum * phentsize)) return truncated(f.size(), "program headers", phoff, phnum * phentsize);
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::uint64_t at = phoff + i * phentsize;
        // An entry's last field read here is the 8 bytes at 32, so entries shorter than 40 bytes
        // are passed over. That field is the segment's size in the file, not in memory, because a
        // zero-filled tail has no bytes to be missing.
        if (phentsize < 40 || f.get(at, 4) != PT_LOAD) continue;
        const std::uint64_t offset = *f.get(at + 8, 8), length = *f.get(at + 32, 8);
        if (!f.within(offset, length))
            return truncated(f.size(), "loaded segment " + std::to_string(i), offset, length);
    }
    // An offset of 0 means that the file has no section header table, which is allowed.
    if (shoff != 0 && !f.within(shoff, shnum * shentsize))
        return truncated(f.size(), "section headers", shoff, shnum * shentsize);
    return std::nullopt;
}

// PE: the headers, every section's raw bytes and the COFF symbol table with
// its string table.
std::optional<std::string> pe_fault(Image &f) {
    auto pe = f.get(0x3C, 4);
    if (!pe) return truncated(f.size(), "DOS header", 0, 0x40);
    if (!f.within(*pe, 24)) return truncated(f.size(), "PE header", *pe, 24);
    if (f.get(*pe, 4) != 0x4550u) return std::nullopt;  // "PE\0\0"
    const std::uint64_t sections = *f.get(*pe + 6, 2), optional = *f.get(*pe + 20, 2);
    const std::uint64_t symbols = *f.get(*pe + 12, 4), symbol_count = *f.get(*pe + 16, 4);
    // The section table follows the 4-byte signature, the 20-byte COFF header and the optional
    // header: with the PE header at 128 and 240 optional bytes it starts at 392.
    const std::uint64_t table = *pe + 24 + optional;
    if (!f.within(table, sections * 40)) return truncated(f.size(), "section table", table, sections * 40);
    for (std::uint64_t i = 0; i < sections; ++i) {
        const std::uint64_t length = *f.get(table + i * 40 + 16, 4), offset = *f.get(table + i * 40 + 20, 4);
        // A section of uninitialised data has no raw bytes, so its offset says nothing and is not
        // checked.
        if (length != 0 && !f.within(offset, length))
            return truncated(f.size(), "section " + std::to_string(i), offset, length);
    }
    if (symbols != 0) {
        // Symbol records are 18 bytes each and the string table follows them directly. It begins
        // with its own 4-byte length, which counts those four bytes as well.
        const std::uint64_t strings = symbols + symbol_count * 18;
        auto length = f.get(strings, 4);
        if (!length) return truncated(f.size(), "symbol table", symbols, symbol_count * 18 + 4);
        if (!f.within(strings, *length)) return truncated(f.size(), "string table", strings, *length);
    }
    return std::nullopt;
}

std::optional<std::string> image_fault(const std::filesystem::path &file) {
    Image f(file);
    if (!f.open()) return std::nullopt;  // the loader says why it cannot be read
    auto magic = f.get(0, 4);
    if (magic == 0x464C457Fu) return elf_fault(f);  // "\x7fELF"
    if (magic && (*magic & 0xFFFF) == 0x5A4Du) return pe_fault(f);  // "MZ"
    return std::nullopt;
}

void unload(void *handle) {
    // Moved-from objects and loads that failed early have no handle.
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
    if (auto fault = image_fault(file)) return std::unexpected("module file " + name + " " + *fault);
#ifdef _WIN32
    auto wide = wide_path(name);
    if (!wide) return std::unexpected("cannot load module file " + name + ": " + wide.error());
    HMODULE h = LoadLibraryW(wide->c_str());
    if (h == nullptr) return std::unexpected("cannot load module file " + name + ": " + system_error(GetLastError()));
    // Stored before the entry point is looked up, so that every error return below unloads the
    // module through m's destructor.
    m.handle_ = h;
    FARPROC proc = GetProcAddress(h, VANDRELS_ENTRY_SYMBOL);
    m.entry_ = reinterpret_cast<abi::orvane_mod_v1_fn>(reinterpret_cast<void (*)()>(proc));
#else
    // RTLD_NOW resolves all symbols at once, so a missing one fails here with a reason and not in
    // the middle of a hook. RTLD_LOCAL keeps the module's symbols out of the lookups of libraries
    // loaded later.
    void *h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        // Reading dlerror also clears it, so it is called once and its answer kept.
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
    // The version is tested before the function pointers, because only version 1 is known to have
    // them where abi::API expects them.
    if (m.api_->version != 1)
        return std::unexpected("module file " + name + " has entry table version " + std::to_string(m.api_->version));
    const abi::API &a = *m.api_;
    // With all five present, the callers below use them without testing again.
    if (!a.query || !a.create || !a.call || !a.destroy || !a.free_buffer)
        return std::unexpected("module file " + name + " has an incomplete entry table");
    return m;
}

// Emptying the source leaves exactly one object that unloads the module.
ModuleFile::ModuleFile(ModuleFile &&o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), entry_(std::exchange(o.entry_, nullptr)),
      api_(std::exchange(o.api_, nullptr)), path_(std::move(o.path_)) {}

ModuleFile &ModuleFile::operator=(ModuleFile &&o) noexcept {
    if (this != &o) {
        // The old module goes first; a table reference taken from this object earlier is dead from
        // here on.
        unload(handle_);
        handle_ = std::exchange(o.handle_, nullptr);
        entry_ = std::exchange(o.entry_, nullptr);
        api_ = std::exchange(o.api_, nullptr);
        path_ = std::move(o.path_);
    }
    return *this;
}

ModuleFile::~ModuleFile() { unload(handle_); }

// Borrows the bytes without copying, so the text must live until the call that receives it has
// returned.
abi::Str as_str(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

Outcome take_buffer(const abi::API &api, std::int32_t status, const abi::Buffer &b) {
    if (b.len > b.capacity || (b.len != 0 && b.ptr == nullptr))
        return {-1, "module returned a malformed buffer (length " + std::to_string(b.len) + ", capacity " +
                        std::to_string(b.capacity) + ")"};
    Outcome o{status, {}};
    const auto len = static_cast<std::size_t>(b.len);
    o.text.reserve(len);
    // Placed between the reserve and the copy, when the memory is allocated but not yet written;
    // the assign fits the reserved capacity and does not move it.
    vandrels::json::prefer_huge_pages(o.text.data(), len);
    o.text.assign(reinterpret_cast<const char *>(b.ptr), len);
    api.free_buffer(b);
    return o;
}

// An output record the module must overwrite: left as is it reads as malformed.
static constexpr abi::Buffer UNWRITTEN{nullptr, 1, 0};

Outcome call_module(const abi::API &api, abi::Mod *mod, Engine *engine, std::string_view hook,
                    std::string_view input) {
    // Starts out malformed, so a module that returns without filling it in gives status -1 and not
    // an empty result.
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
    // The error buffer is read only when no object came back; status 1 marks its text as an error.
    if (mod == nullptr) return std::unexpected(take_buffer(api, 1, error).text);
    return ModInstance(&api, mod);
}

// The source keeps its table pointer but loses its object, and the destructor tests only the
// object.
ModInstance::ModInstance(ModInstance &&o) noexcept : api_(o.api_), mod_(std::exchange(o.mod_, nullptr)) {}

ModInstance &ModInstance::operator=(ModInstance &&o) noexcept {
    if (this != &o) {
        // The old object has to be destroyed through its own table, before api_ is replaced by the
        // other one.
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
