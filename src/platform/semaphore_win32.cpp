// The semaphore's sleep object on Windows, a Win32 semaphore, and the timed
// waits of the platform layer. A timeout of the system's own waits and
// Sleep lasts whole timer ticks (15.6 ms unless a program raised the timer
// resolution), so a timed wait runs on the calling thread's high-resolution
// waitable timer, which ends it within about a millisecond of its time.
// Where the system refuses that timer (before Windows 10 1803), the waits
// fall back to the system's own timeouts.
#include "semaphore_sleep.h"

#include <limits.h>

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

static const int64_t TICKS_PER_SECOND = 10000000;  // 100 ns units of the timers
static const int64_t TICKS_PER_MS = 10000;

namespace {

// The thread's high-resolution timer, made at its first timed wait and
// closed as the thread ends; null where the system refuses the flag.
struct thread_timer {
    HANDLE handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                           TIMER_ALL_ACCESS);
    thread_timer() = default;
    thread_timer(const thread_timer &) = delete;
    thread_timer &operator=(const thread_timer &) = delete;
    ~thread_timer() {
        if (handle != nullptr) CloseHandle(handle);
    }
};

}  // namespace

static HANDLE own_timer(void) {
    thread_local thread_timer timer;
    return timer.handle;
}

// The performance counter in 100 ns units: the clock the deadlines of the
// timed waits are kept on, which never goes backwards.
static int64_t now_ticks(void) {
    static const int64_t frequency = [] {
        LARGE_INTEGER rate;
        return QueryPerformanceFrequency(&rate) && rate.QuadPart > 0 ? rate.QuadPart : 1000;
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart / frequency * TICKS_PER_SECOND +
           count.QuadPart % frequency * TICKS_PER_SECOND / frequency;
}

// One wait of `ticks` for the handle (or none): true when the handle was
// signalled. The timer, once set, is set anew by the next wait, which makes
// it unsignalled again.
static bool wait_once(HANDLE handle, int64_t ticks) {
    HANDLE timer = own_timer();
    LARGE_INTEGER due;
    due.QuadPart = -ticks;  // negative: relative to now
    if (ticks > 0 && timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        if (handle == nullptr) {
            WaitForSingleObject(timer, INFINITE);
            return false;
        }
        HANDLE both[2] = {handle, timer};
        return WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0;
    }
    DWORD ms = static_cast<DWORD>((ticks + TICKS_PER_MS - 1) / TICKS_PER_MS);
    if (handle == nullptr) {
        Sleep(ms);
        return false;
    }
    return WaitForSingleObject(handle, ms) == WAIT_OBJECT_0;
}

// The system's timeouts may end a wait before its time by up to a tick:
// the wait goes on until the deadline has passed.
bool win32_wait_ms(void *handle, int ms) {
    const int64_t deadline = now_ticks() + static_cast<int64_t>(ms > 0 ? ms : 0) * TICKS_PER_MS;
    for (;;) {
        int64_t left = deadline - now_ticks();
        if (wait_once(static_cast<HANDLE>(handle), left > 0 ? left : 0)) return true;
        if (now_ticks() >= deadline) return false;
    }
}

int sleep_object_init(plat_sleep_object *sleep) {
    *sleep = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    return *sleep != nullptr ? 0 : -1;
}

void sleep_object_wait(plat_sleep_object *sleep) { WaitForSingleObject(static_cast<HANDLE>(*sleep), INFINITE); }

void sleep_object_post(plat_sleep_object *sleep) { ReleaseSemaphore(static_cast<HANDLE>(*sleep), 1, nullptr); }

bool sleep_object_wait_ms(plat_sleep_object *sleep, int ms) { return win32_wait_ms(*sleep, ms); }
