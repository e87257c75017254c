// A scratch directory of the test run's own, made under the system's
// temporary directory with a name that no other run (another user's,
// another checkout's) has taken: the directory is created there and then,
// and a name that is taken is never reused.
#ifndef SCRATCH_DIR_H
#define SCRATCH_DIR_H

#include <filesystem>
#include <string>

// The new directory, named `prefix` (a test's name, say) and a unique
// ending; empty when none could be made.
std::filesystem::path make_scratch_dir(const std::string &prefix);

// The prefix as one name: the separators of a parameterised test's name
// become '-'.
inline std::string scratch_dir_prefix(std::string prefix) {
    for (char &c : prefix) {
        if (c == '/' || c == '\\') c = '-';
    }
    return prefix;
}

#endif
