/*
 * Builds the path of a user data file from the environment alone; it creates nothing, so the
 * directories in the path may not exist yet.
 */
#include "cli/data_home.hpp"

#include <cstdlib>
#include <filesystem>

namespace skedtone::cli {

std::string user_data_file(std::string_view name)
{
    namespace fs = std::filesystem;
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return (fs::path(data) / "skedtone" / name).string();
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return (fs::path(home) / ".local" / "share" / "skedtone" / name).string();
    return {};
}

}  // namespace skedtone::cli
