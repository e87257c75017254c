// Whole-file reads and writes for tests that check what reached the disk.
#ifndef TEST_FILES_H
#define TEST_FILES_H

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

namespace test_files {

// The whole file, read in the mode given ("rb" for its bytes, "r" for the
// lines of a text-mode stream); "<missing>" when it cannot be opened.
inline std::string read_file(const std::string &path, const char *mode = "rb") {
    FILE *f = fopen(path.c_str(), mode);
    if (f == nullptr) return "<missing>";
    std::string text;
    int c;
    while ((c = fgetc(f)) != EOF) text += static_cast<char>(c);
    fclose(f);
    return text;
}

// Replaces the file's contents with exactly these bytes.
inline void write_file(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// How many of the file's lines hold `text`.
inline int lines_holding(const std::string &path, const std::string &text) {
    std::string whole = read_file(path);
    int lines = 0;
    for (size_t at = 0; (at = whole.find(text, at)) != std::string::npos; at += text.size()) {
        size_t end = whole.find('\n', at);
        lines++;
        if (end == std::string::npos) break;
        at = end;
    }
    return lines;
}

}  // namespace test_files

#endif
