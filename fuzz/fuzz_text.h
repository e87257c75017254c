// Helpers shared by the fuzz targets.
#ifndef FUZZ_TEXT_H
#define FUZZ_TEXT_H

#include <string>

// Line feeds in the host's texts would pass through unchanged; they are
// taken out so that the one line feed of each output line can be checked.
inline std::string one_line(std::string text) {
    for (char &c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

#endif
