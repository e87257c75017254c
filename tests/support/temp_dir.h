// A fresh temporary directory that the test works in: created and entered
// on construction, emptied and removed on destruction.
#ifndef TEMP_DIR_H
#define TEMP_DIR_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <random>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempDir {
public:
    TempDir() {
        std::random_device random;
        std::error_code error;
        do {
            path_ = std::filesystem::temp_directory_path() / ("vqlog-test-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(path_, error) && !error);
        if (error) ADD_FAILURE() << "no temporary directory: " << error.message();
        std::filesystem::current_path(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::current_path(path_.parent_path(), ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

private:
    std::filesystem::path path_;
};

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
