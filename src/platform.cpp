#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "json/pages.h"

namespace vandrels::platform {
namespace {

constexpr const char *NOT_REGULAR = "not a regular file";

#ifdef _WIN32
// n counts UTF-16 units, without a terminator. The first conversion only measures the UTF-8 size,
// the second fills a string of exactly that size; an empty or failed conversion gives an empty
// string.
std::string narrow(const wchar_t *w, int n) {
    int size = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, w, n, out.data(), size, nullptr, nullptr);
    return out;
}

std::string system_error(DWORD code) {
    wchar_t *text = nullptr;
    // The system allocates the text itself, which is why LocalFree follows. IGNORE_INSERTS leaves
    // placeholders such as %1 in the message as they are, because no arguments are passed to fill
    // them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string message = n ? narrow(text, static_cast<int>(n)) : "unknown error";
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) message.pop_back();
    return message + " (os error " + std::to_string(code) + ")";
}
#else
std::string system_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }
#endif

}  // namespace

namespace {

// The file's bytes, or the system's error code and text; `missing` tells a
// file that is not there from one that cannot be read.
struct ReadFailure {
    // Set only when opening fails because the name was not found; read_existing_file turns that
    // into an empty optional.
    bool missing = false;
    std::string text;
};

// Reads up to `limit` bytes with `read_some` (bytes read, 0 at the end, -1 on
// failure) straight into the room already reserved, so that a file whose
// size was known is never copied; past that room, through a chunk on the
// stack, so that the end is found without growing the block.
template <class ReadSome>
bool read_into(std::string &bytes, std::size_t limit, ReadSome read_some) {
    char chunk[1 << 16];
    while (bytes.size() < limit) {
        const std::size_t size = bytes.size(), room = std::min(bytes.capacity(), limit) - size;
        if (room > 0) {
            long long got = 0;
            bytes.resize_and_overwrite(size + room, [&](char *data, std::size_t) {
                got = read_some(data + size, room);
                return size + static_cast<std::size_t>(std::max(got, 0LL));
            });
            if (got < 0) return false;
            if (got == 0) break;
            continue;
        }
        const long long got = read_some(chunk, std::min<std::size_t>(sizeof chunk, limit - size));
        if (got < 0) return false;
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

std::expected<std::string, ReadFailure> read_bytes(const std::filesystem::path &path, std::size_t limit) {
    std::string bytes;
#ifdef _WIN32
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        return std::unexpected(ReadFailure{code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND, system_error(code)});
    }
    // Only files on disk are read: a pipe or a device (CON, COM1) may never
    // end or never answer.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return std::unexpected(ReadFailure{false, NOT_REGULAR});
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(size.QuadPart), limit));
    const bool read = read_into(bytes, limit, [&](char *to, std::size_t want) -> long long {
        DWORD got = 0;
        if (!ReadFile(file, to, static_cast<DWORD>(std::min<std::size_t>(want, 1u << 30)), &got, nullptr)) return -1;
        return got;
    });
    if (!read) {
        DWORD code = GetLastError();
        CloseHandle(file);
        return std::unexpected(ReadFailure{false, system_error(code)});
    }
    CloseHandle(file);
#else
    // Without O_NONBLOCK, opening a named pipe waits for a writer forever.
    // Only regular files are read: a pipe, socket or device may never end or
    // never answer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(ReadFailure{errno == ENOENT, system_error(errno)});
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int code = errno;
        ::close(fd);
        return std::unexpected(ReadFailure{false, system_error(code)});
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(ReadFailure{false, S_ISDIR(st.st_mode) ? system_error(EISDIR) : std::string(NOT_REGULAR)});
    }
    // One block of the file's size: growing by doubling would hold the text
    // twice for a moment and leave up to half of it unused.
    if (st.st_size > 0) {
        bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit));
        json::prefer_huge_pages(bytes.data(), bytes.capacity());
    }
    const bool read = read_into(bytes, limit, [&](char *to, std::size_t want) -> long long {
        for (;;) {
            const ssize_t got = ::read(fd, to, want);
            if (got >= 0 || errno != EINTR) return got;
        }
    });
    if (!read) {
        int code = errno;
        ::close(fd);
        return std::unexpected(ReadFailure{false, system_error(code)});
    }
    ::close(fd);
#endif
    return bytes;
}

#ifdef _WIN32
bool directory_at(const std::filesystem::path &path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Writes a directory's entries through to the disk. Only a handle with write
// access can be flushed; a file system that cannot flush directories (or a
// folder that grants no write access) refuses, and its entries are then as
// durable as its own journal makes them.
Result<void> sync_directory(const std::filesystem::path &directory) {
    HANDLE dir = CreateFileW(directory.empty() ? L"." : directory.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED) return {};
        return fail(system_error(code));
    }
    DWORD code = FlushFileBuffers(dir) ? ERROR_SUCCESS : GetLastError();
    CloseHandle(dir);
    if (code == ERROR_SUCCESS || code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_FUNCTION ||
        code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED)
        return {};
    return fail(system_error(code));
}
#else
bool directory_at(const std::filesystem::path &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// fsync that survives signals.
int sync_descriptor(int fd) {
    int r;
    do r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    return r;
}

// Makes the directory's entries durable: a name added to it (a file renamed
// in, a folder created) may otherwise vanish in a crash. A file system that
// cannot sync directories says EINVAL; its entries are as durable as it
// makes them.
Result<void> sync_directory(const std::filesystem::path &directory) {
    int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(system_error(errno));
    if (sync_descriptor(fd) != 0 && errno != EINVAL) {
        int code = errno;
        ::close(fd);
        return fail(system_error(code));
    }
    ::close(fd);
    return {};
}
#endif

}  // namespace

Result<std::string> read_file(const std::filesystem::path &path, std::size_t limit) {
    auto bytes = read_bytes(path, limit);
    if (!bytes) return fail(std::move(bytes.error().text));
    return std::move(*bytes);
}

Result<std::optional<std::string>> read_existing_file(const std::filesystem::path &path, std::size_t limit) {
    auto bytes = read_bytes(path, limit);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    if (bytes.error().missing) return std::optional<std::string>();
    return fail(std::move(bytes.error().text));
}

Result<void> create_directories(const std::filesystem::path &path) {
    if (path.empty()) return {};
#ifdef _WIN32
    // A new folder is an entry of its parent: synced there, as a renamed file
    // is, so that the folder (and what is later saved in it) survives a crash.
    if (CreateDirectoryW(path.c_str(), nullptr)) return sync_directory(path.parent_path());
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
        if (directory_at(path)) return {};
        return fail(system_error(code));
    }
    if (code != ERROR_PATH_NOT_FOUND) return fail(system_error(code));
    std::filesystem::path parent = path.parent_path();
    if (parent == path) return fail(system_error(code));
    if (auto made = platform::create_directories(parent); !made) return made;
    if (CreateDirectoryW(path.c_str(), nullptr)) return sync_directory(parent);
    if (GetLastError() == ERROR_ALREADY_EXISTS && directory_at(path)) return {};
    return fail(system_error(GetLastError()));
#else
    // A new folder is an entry of its parent: synced there, as a renamed file
    // is, so that the folder (and what is later saved in it) survives a crash.
    if (::mkdir(path.c_str(), 0777) == 0) return sync_directory(path.parent_path());
    int code = errno;
    if (code == EEXIST) {
        if (directory_at(path)) return {};
        return fail(system_error(code));
    }
    if (code != ENOENT) return fail(system_error(code));
    std::filesystem::path parent = path.parent_path();
    if (parent == path || parent.empty()) return fail(system_error(code));
    if (auto made = platform::create_directories(parent); !made) return made;
    if (::mkdir(path.c_str(), 0777) == 0) return sync_directory(parent);
    if (errno == EEXIST && directory_at(path)) return {};
    return fail(system_error(errno));
#endif
}

Result<void> write_synced(const std::filesystem::path &pending, std::string_view bytes) {
#ifdef _WIN32
    HANDLE file = CreateFileW(pending.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(system_error(GetLastError()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB.
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD put = 0;
        if (!WriteFile(file, bytes.data() + done, want, &put, nullptr)) {
            DWORD code = GetLastError();
            CloseHandle(file);
            return fail(system_error(code));
        }
        done += put;
    }
    if (!FlushFileBuffers(file)) {
        DWORD code = GetLastError();
        CloseHandle(file);
        return fail(system_error(code));
    }
    if (!CloseHandle(file)) return fail(system_error(GetLastError()));
#else
    int fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(system_error(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            return fail(system_error(code));
        }
        done += static_cast<std::size_t>(put);
    }
    if (sync_descriptor(fd) != 0) {
        int code = errno;
        ::close(fd);
        return fail(system_error(code));
    }
    // The data is already synced and Linux has released the descriptor even when close reports
    // EINTR, so that case is success and close must not be repeated.
    if (::close(fd) != 0 && errno != EINTR) return fail(system_error(errno));
#endif
    return {};
}

Result<void> replace_file(const std::filesystem::path &from, const std::filesystem::path &to) {
#ifdef _WIN32
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(system_error(GetLastError()));
#else
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(system_error(errno));
    // The new name lives in the directory: until the directory is synced a
    // crash may bring back the old entry (or none).
    if (auto synced = sync_directory(to.parent_path()); !synced) return synced;
#endif
    return {};
}

void release_freed_memory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

std::optional<std::string> environment(const char *name) {
#ifdef _WIN32
    std::wstring wname(name, name + std::strlen(name));
    // This first call returns the size including the terminator, the second the length without it:
    // for abc, 4 and then 3. Zero here means unset, while a variable set to nothing gives 1 and
    // ends as an empty string.
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    return narrow(value.data(), static_cast<int>(n));
#else
    const char *v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
#endif
}

}  // namespace vandrels::platform
