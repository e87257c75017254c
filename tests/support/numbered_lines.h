// The numbered lines "line NNNNNN of COUNT " that the ending hosts log, and
// the log file chain they land in (read with log_chain::read_chain).
#ifndef NUMBERED_LINES_H
#define NUMBERED_LINES_H

#include <stdio.h>

#include <string>

#include "log_chain.h"

// How many of the `count` numbered lines are in `text`, from the first on,
// in order.
inline int lines_in_order(const std::string &text, int count) {
    int next = 0;
    char want[64];
    size_t at = 0;
    for (;;) {
        snprintf(want, sizeof want, "line %06d of %d ", next, count);
        size_t found = text.find(want, at);
        if (found == std::string::npos) break;
        at = found + 1;
        next++;
    }
    return next;
}

#endif
