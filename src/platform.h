// The few operating-system services the module needs, with their error texts
// as UTF-8 on every platform.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core.h"

namespace vandrels::platform {

// Reads at most `limit` bytes of the file. The error is the system's
// description of why it could not be read, e.g. "No such file or directory
// (os error 2)".
Result<std::string> read_file(const std::filesystem::path &path, std::size_t limit);

// Hands pages the allocator keeps for freed memory back to the system, where
// the allocator allows it (glibc); elsewhere it does nothing.
void release_freed_memory() noexcept;

// The value of an environment variable as bytes, or empty when unset.
std::optional<std::string> environment(const char *name);

}  // namespace vandrels::platform
