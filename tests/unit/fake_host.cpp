/*
 * Test support with side effects outside the process's own objects: an environment variable
 * overridden for one scope, and a scratch folder created on construction and deleted on
 * destruction.
 */
#include "fake_host.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>

#include "platform.h"

namespace vandrels::testing {

namespace {

void put_environment(const char *name, const char *value) {
#ifdef _WIN32
    // An empty value removes the variable here, so on Windows a null and an empty string both
    // clear it.
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(const char *name, const char *value)
    : name_(name), saved_(platform::environment(name)) {
    put_environment(name, value);
}

ScopedEnvironment::~ScopedEnvironment() { put_environment(name_, saved_ ? saved_->c_str() : nullptr); }

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    // The random number separates concurrent test processes; the counter separates folders made
    // within one process.
    path = std::filesystem::temp_directory_path() /
           ("vandrels-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void TempDir::write(const std::string &relative, const std::string &bytes) const {
    auto full = path / path_from_utf8(relative);
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vandrels::testing
