// A fresh temporary directory that the test works in: created and entered
// on construction, emptied and removed on destruction.
#ifndef TEMP_DIR_H
#define TEMP_DIR_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "scratch_dir.h"

// Moves the whole process into a new directory, so relative names passed to read_file and
// write_file land there. The working directory is process-wide, so two live objects would compete
// for it. Destruction leaves the process in the directory's parent, not where it started.
class TempDir {
public:
    TempDir() : path_(make_scratch_dir("vqlog-test-")) {
        if (path_.empty()) {
            ADD_FAILURE() << "no temporary directory";
            return;
        }
        std::filesystem::current_path(path_);
    }
    ~TempDir() {
        if (path_.empty()) return;
        std::error_code ignored;
        // Step out first: Windows refuses to remove a process's current directory.
        std::filesystem::current_path(path_.parent_path(), ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

private:
    std::filesystem::path path_;
};

// A file that cannot be opened reads as empty text.
inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string &path, const std::string &text) {
    // The temporary stream is flushed and closed when this statement ends.
    std::ofstream(path, std::ios::binary) << text;
}

#endif
