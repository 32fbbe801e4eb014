// The few operating-system services the module needs, with their error texts
// as UTF-8 on every platform.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core.h"

namespace vandrels::platform {

// Reads at most `limit` bytes of the file. The error is the system's
// description of why it could not be read, e.g. "No such file or directory
// (os error 2)".
Result<std::string> read_file(const std::filesystem::path &path, std::size_t limit);

// The file's bytes, or none when it does not exist; any other failure is the
// system's description, as read_file gives it.
Result<std::optional<std::string>> read_existing_file(const std::filesystem::path &path, std::size_t limit);

// Creates the directory and every missing ancestor, each synced into its
// parent (so that a crash cannot lose a folder a file was then saved in). A
// directory that exists is fine; a file standing where a directory must be
// is an error.
Result<void> create_directories(const std::filesystem::path &path);

// Writes `bytes` to `pending` (created or truncated) and has the system
// commit them to the disk before returning, so that a crash afterwards finds
// the whole file or none of it at its name once it is renamed.
Result<void> write_synced(const std::filesystem::path &pending, std::string_view bytes);

// Renames `from` over `to` in one step (an existing `to` is replaced, never
// removed first) and makes the rename itself durable: the directory entry is
// synced on Linux, the move written through on Windows.
Result<void> replace_file(const std::filesystem::path &from, const std::filesystem::path &to);

// Hands pages the allocator keeps for freed memory back to the system, where
// the allocator allows it (glibc); elsewhere it does nothing.
void release_freed_memory() noexcept;

// The value of an environment variable as bytes, or empty when unset.
std::optional<std::string> environment(const char *name);

}  // namespace vandrels::platform
