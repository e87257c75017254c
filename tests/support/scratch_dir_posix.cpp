// mkdtemp makes the directory, readable by its owner alone, under a name
// that no existing file has.
#include "scratch_dir.h"

#include <stdlib.h>

#include <system_error>
#include <vector>

std::filesystem::path make_scratch_dir(const std::string &name) {
    const std::string prefix = scratch_dir_prefix(name);
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back('\0');
    if (mkdtemp(made.data()) == nullptr) return {};
    return std::filesystem::path(made.data());
}
