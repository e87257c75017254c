// Windows has no mkdtemp: a random name is tried until the creation of the
// directory succeeds, which it does only for a name that nothing bears.
#include "scratch_dir.h"

#include <random>
#include <system_error>

std::filesystem::path make_scratch_dir(const std::string &name) {
    const std::string prefix = scratch_dir_prefix(name);
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return {};
    std::random_device random;
    for (int tries = 0; tries < 100; tries++) {
        std::filesystem::path dir = base / (prefix + std::to_string(random()));
        if (std::filesystem::create_directory(dir, error)) return dir;
        if (error) return {};
    }
    return {};
}
