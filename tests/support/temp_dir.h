// A fresh temporary directory that the test works in: created and entered
// on construction, emptied and removed on destruction.
#ifndef TEMP_DIR_H
#define TEMP_DIR_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Moves the whole process into a new directory, so tests can name files without a path;
// destruction leaves the process in the root directory, not where it was before.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/vqlog-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        // mkdtemp has replaced the X's in place, so pattern now holds the real name.
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        // Some systems refuse to remove a current directory, so leave it first. The error_code
        // overloads report failures without throwing from the destructor.
        std::filesystem::current_path("/", ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

private:
    std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

#endif
