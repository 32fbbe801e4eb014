/*
 * Opens a package in steps that build on each other: load the module file, create the module
 * object from it, then bundle both with a new engine. The first failure ends the opening and
 * returns its error.
 */
#include "session.h"

namespace standin {

std::expected<Session, std::string> Session::open(const std::filesystem::path &package_dir, Terrain terrain) {
    // The UTF-8 text comes as char8_t, so its bytes are copied unchanged into a plain string.
    const std::u8string u = package_dir.u8string();
    return open(package_dir, std::string(u.begin(), u.end()), std::move(terrain));
}

std::expected<Session, std::string> Session::open(const std::filesystem::path &package_dir,
                                                  std::string_view package_root, Terrain terrain) {
    auto file = ModuleFile::load(package_dir / std::string(default_module_name()));
    if (!file) return std::unexpected(file.error());
    auto instance = ModInstance::create(*file, package_root);
    if (!instance) return std::unexpected(instance.error());
    return Session(std::move(*file), std::make_unique<Engine>(std::move(terrain)), std::move(*instance));
}

}  // namespace standin
