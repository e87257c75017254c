// Waits until the platform's clock second has changed: the file sink does
// its once-a-second work (the check of the name, a retried rotation) at the
// first chance in a new second.
#ifndef NEXT_SECOND_H
#define NEXT_SECOND_H

#include <chrono>
#include <thread>

#include "platform/platform.h"

inline void wait_for_next_second() {
    int64_t start = 0, now = 0;
    uint16_t ms = 0;
    plat_get_clock(&start, &ms);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        plat_get_clock(&now, &ms);
    } while (now == start);
}

#endif
