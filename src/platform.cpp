#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

namespace vandrels::platform {
namespace {

constexpr const char *NOT_REGULAR = "not a regular file";

#ifdef _WIN32
std::string narrow(const wchar_t *w, int n) {
    int size = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, w, n, out.data(), size, nullptr, nullptr);
    return out;
}

std::string system_error(DWORD code) {
    wchar_t *text = nullptr;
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

Result<std::string> read_file(const std::filesystem::path &path, std::size_t limit) {
    std::string bytes;
#ifdef _WIN32
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(system_error(GetLastError()));
    // Only files on disk are read: a pipe or a device (CON, COM1) may never
    // end or never answer.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return fail(NOT_REGULAR);
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(size.QuadPart), limit));
    char chunk[1 << 16];
    while (bytes.size() < limit) {
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof chunk, limit - bytes.size()));
        DWORD got = 0;
        if (!ReadFile(file, chunk, want, &got, nullptr)) {
            DWORD code = GetLastError();
            CloseHandle(file);
            return fail(system_error(code));
        }
        if (got == 0) break;
        bytes.append(chunk, got);
    }
    CloseHandle(file);
#else
    // Without O_NONBLOCK, opening a named pipe waits for a writer forever.
    // Only regular files are read: a pipe, socket or device may never end or
    // never answer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(system_error(errno));
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        int code = errno;
        ::close(fd);
        return fail(system_error(code));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(info.st_mode) ? system_error(EISDIR) : std::string(NOT_REGULAR));
    }
    if (info.st_size > 0) bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), limit));
    char chunk[1 << 16];
    while (bytes.size() < limit) {
        std::size_t want = std::min<std::size_t>(sizeof chunk, limit - bytes.size());
        ssize_t got = ::read(fd, chunk, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            return fail(system_error(code));
        }
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
#endif
    return bytes;
}

void release_freed_memory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

std::optional<std::string> environment(const char *name) {
#ifdef _WIN32
    std::wstring wname(name, name + std::strlen(name));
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
