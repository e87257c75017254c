/*
 * Implements the plat_* calls on state inside the process, which tests set and read through the
 * fake_platform functions. Console, environment, memory file and reports each have a std::mutex of
 * their own, so using them never shows up in the counts kept for plat_mutex. Switches, hooks and
 * counters are atomics, but the time, zone, process and thread identifiers are plain variables, to
 * be changed only while no other thread reads them. The mutex calls wrap real pthread mutexes and
 * add a per-thread list of those held. Threads, sleeps and the monotonic clock are real, too.
 */
#include "fake_platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {

plat_local_time fake_time = {2024, 3, 4, 7, 14, 5, 9, 42};
// A counter, not derived from fake_time: it only goes up, even when a test sets an earlier time.
int64_t fake_second = 1;
uint64_t fake_zone;
std::atomic<int> conversions;

bool same_second(const plat_local_time &a, const plat_local_time &b) {
    return a.year == b.year && a.month == b.month && a.day_of_week == b.day_of_week &&
           a.day == b.day && a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}

uint32_t fake_pid = 56;
uint32_t fake_tid = 78;

std::mutex console_mutex;
// Never destroyed: the library's console stage may still print while the
// process ends.
std::string &console_text = *new std::string;
int console_count;
std::vector<fake_platform::console_write> &console_log = *new std::vector<fake_platform::console_write>;

// The environment the library sees: empty unless a test sets it, whatever
// the environment of the test's process holds.
std::mutex env_mutex;
std::map<std::string, std::string> env;

std::atomic<int> mutex_holders;
std::atomic<int> mutex_lock_count;

std::atomic<void (*)()> mutex_interruption;
std::atomic<void (*)()> thread_id_interruption;
// One flag serves both hooks, so a thread identifier asked inside a mutex interruption runs no
// second one either.
thread_local bool interrupted_here;

// The mutexes this thread holds: a lock of one of them never returns.
constexpr int kHeldMax = 4;
// Null marks a free slot. With all four taken, a further mutex is not recorded, and the deadlock
// check does not see it.
thread_local const plat_mutex *held_here[kHeldMax];

// Returns the slot itself so that the caller can overwrite it; asked for null, it finds the first
// free one.
const plat_mutex **held_slot(const plat_mutex *mutex) {
    for (const plat_mutex *&slot : held_here) {
        if (slot == mutex) return &slot;
    }
    return nullptr;
}

void interrupt_here(const std::atomic<void (*)()> &at = mutex_interruption) {
    // Loaded once: a test that sets the hook to null meanwhile cannot turn the call below into a
    // call through null.
    void (*interruption)() = at.load();
    if (interruption == nullptr || interrupted_here) return;
    interrupted_here = true;
    interruption();
    interrupted_here = false;
}

}  // namespace

namespace fake_platform {

void set_local_time(const plat_local_time &now) {
    // Must compare before fake_time is replaced. From 14:05:09.042, going to 14:05:09.900 keeps
    // second 1, 14:05:10 gives 2, and back to 14:05:09 gives 3.
    if (!same_second(now, fake_time)) fake_second++;
    fake_time = now;
}

void change_time_zone(const plat_local_time &now) {
    // fake_second stays, so only the zone identifier tells a caller that a local time it kept for
    // this second is out of date.
    fake_zone++;
    fake_time = now;
}

int local_time_conversions() { return conversions.load(); }
void set_process_id(uint32_t pid) { fake_pid = pid; }
void set_thread_id(uint32_t tid) { fake_tid = tid; }

std::string console() {
    std::lock_guard<std::mutex> guard(console_mutex);
    return console_text;
}

int console_writes() {
    std::lock_guard<std::mutex> guard(console_mutex);
    return console_count;
}

void clear_console() {
    std::lock_guard<std::mutex> guard(console_mutex);
    console_text.clear();
    console_count = 0;
    console_log.clear();
}

bool mutex_held() { return mutex_holders.load() > 0; }
int mutex_locks() { return mutex_lock_count.load(); }

void set_mutex_interruption(void (*interruption)()) { mutex_interruption.store(interruption); }

void set_thread_id_interruption(void (*interruption)()) { thread_id_interruption.store(interruption); }

std::vector<console_write> console_write_log() {
    std::lock_guard<std::mutex> guard(console_mutex);
    return console_log;
}

void set_env(const std::string &name, const std::string &value) {
    std::lock_guard<std::mutex> guard(env_mutex);
    env[name] = value;
}

void clear_env() {
    std::lock_guard<std::mutex> guard(env_mutex);
    env.clear();
}

}  // namespace fake_platform

// Within the set millisecond, each reading is a nanosecond later than the
// one before, so that records keep the order they were stamped in.
int64_t plat_get_clock(int64_t *seconds, uint16_t *milliseconds) {
    static std::atomic<int64_t> ticks{0};
    *seconds = fake_second;
    *milliseconds = fake_time.milliseconds;
    // Second 1 at 42 ms gives 1042000000 plus the reading's number. The modulo keeps that number
    // below one millisecond; it starts from 0 again after a million readings.
    return (fake_second * 1000 + fake_time.milliseconds) * 1000000 + ticks.fetch_add(1) % 1000000;
}

// The fake clock stands still: its one second is the set time.
void plat_local_time_of(int64_t, plat_local_time *local) {
    conversions++;
    *local = fake_time;
    local->milliseconds = 0;
}

uint64_t plat_time_zone_id(void) { return fake_zone; }
uint32_t plat_process_id(void) { return fake_pid; }
uint32_t plat_thread_id(void) {
    // Runs before fake_tid is read, so an interruption that calls set_thread_id changes the value
    // returned here.
    interrupt_here(thread_id_interruption);
    return fake_tid;
}

// The same rule as "%.*s": at most `size` bytes, stopping at a zero byte.
void plat_console_write(plat_console_stream stream, const char *text, int size) {
    std::lock_guard<std::mutex> guard(console_mutex);
    // With size 10, "ab", a zero byte and "cd" show as 2 bytes. A negative size becomes a huge
    // bound in the cast, so the text runs to its zero byte, as with a negative precision in
    // printf.
    size_t shown = strnlen(text, static_cast<size_t>(size));
    console_text.append(text, shown);
    console_count++;
    // The text is copied, while data is only the address the caller passed and may be stale later.
    // The held flag counts a holder on any thread, not just this one.
    console_log.push_back({text, size, std::string(text, shown), mutex_holders.load() > 0, stream});
}

bool plat_env_get(const char *name, char *value, size_t size, size_t *length) {
    std::lock_guard<std::mutex> guard(env_mutex);
    auto found = env.find(name);
    // A name set to an empty text is still found: it gives true with length 0. For an unknown name
    // neither output is written.
    if (found == env.end()) return false;
    *length = found->second.size();
    // The length is the whole value's even when the copy is cut: "abcdef" into 4 bytes gives "abc"
    // and length 6. With size 0 the buffer is not touched.
    if (size > 0) snprintf(value, size, "%s", found->second.c_str());
    return true;
}

namespace {

const plat_file kMemoryFile = 100;
// The log file while the memory file is off: it opens and takes every
// write, and keeps nothing.
const plat_file kDiscardingFile = 101;
std::atomic<bool> memory_file_on;
std::mutex memory_file_mutex;
// Only ever appended to: switching the memory file off and on again continues the same text.
std::string memory_file_text;
std::atomic<bool> file_writes_are_held;
std::atomic<int> held_file_writes;
std::atomic<int> file_ns_per_byte;
std::atomic<bool> new_threads_held;

// Polls each millisecond and has no time limit, so a test that holds something must let it go
// before it waits for the thread.
void wait_while(const std::atomic<bool> &held) {
    while (held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

namespace fake_platform {

void set_memory_file(bool on) { memory_file_on.store(on); }
std::string memory_file() {
    std::lock_guard<std::mutex> guard(memory_file_mutex);
    return memory_file_text;
}
void hold_file_writes(bool held) { file_writes_are_held.store(held); }
int file_writes_held() { return held_file_writes.load(); }
void set_file_ns_per_byte(int ns) { file_ns_per_byte.store(ns); }
void hold_new_threads(bool held) { new_threads_held.store(held); }

}  // namespace fake_platform

bool plat_file_absolute_path(const char *, char *, size_t) { return false; }
// The switch counts at the moment of opening: a file opened while it was off goes on discarding
// after it is turned on.
plat_file plat_file_open_append(const char *) { return memory_file_on.load() ? kMemoryFile : kDiscardingFile; }
void plat_file_close(plat_file) {}

size_t plat_file_write(plat_file file, const char *data, size_t size) {
    if (file == kDiscardingFile) return size;
    if (file != kMemoryFile) return 0;
    // Counted before the wait, so a test can hold writes and watch file_writes_held() until the
    // library is stuck in one.
    held_file_writes++;
    wait_while(file_writes_are_held);
    held_file_writes--;
    // 1000 ns for each of 4096 bytes sleeps about 4 ms; the product is taken in 64 bits. The sleep
    // comes before the lock, so memory_file() can be read during a slow write.
    if (int ns = file_ns_per_byte.load()) std::this_thread::sleep_for(std::chrono::nanoseconds(ns * static_cast<int64_t>(size)));
    std::lock_guard<std::mutex> guard(memory_file_mutex);
    memory_file_text.append(data, size);
    return size;
}
bool plat_file_truncate(plat_file, uint64_t) { return false; }
// This and the next three calls leave their output unwritten, so a caller must go by the result.
bool plat_file_size(plat_file, uint64_t *) { return false; }
bool plat_file_size_by_name(const char *, uint64_t *) { return false; }
bool plat_file_id_of(plat_file, plat_file_id *) { return false; }
bool plat_file_id_by_name(const char *, plat_file_id *) { return false; }
bool plat_file_removed(plat_file) { return false; }
int plat_file_rename(const char *, const char *) { return -1; }
void plat_file_sync(plat_file) {}

void plat_pin_library(void) {}

// The port's mutex is the one made with plat_mutex_init; the others (the
// file sink's, the writer's) are statically initialised and not counted.
static std::atomic<plat_mutex *> port_mutex;

int plat_mutex_init(plat_mutex *mutex) {
    // A later init moves the counting to the new mutex; the counts so far are kept.
    port_mutex.store(mutex);
    return pthread_mutex_init(mutex, nullptr);
}

static void note_locked(plat_mutex *mutex) {
    // The slot and the counts are set before the interruption runs, so that it sees the mutex as
    // held and a second lock from it is caught.
    if (const plat_mutex **slot = held_slot(nullptr)) *slot = mutex;
    if (mutex != port_mutex.load()) return;
    mutex_holders++;
    mutex_lock_count++;
    interrupt_here();
}

void plat_mutex_lock(plat_mutex *mutex) {
    // Must come before the pthread call, which could block for good and hang the test run instead
    // of ending it with a message.
    if (held_slot(mutex) != nullptr) {
        fprintf(stderr, "fake platform: a thread takes a mutex it holds, a deadlock\n");
        abort();
    }
    pthread_mutex_lock(mutex);
    note_locked(mutex);
}

bool plat_mutex_trylock(plat_mutex *mutex) {
    // Trying a mutex this thread holds is a plain failure, not an abort, since the call would not
    // have blocked.
    if (held_slot(mutex) != nullptr || pthread_mutex_trylock(mutex) != 0) return false;
    note_locked(mutex);
    return true;
}

void plat_mutex_unlock(plat_mutex *mutex) {
    bool port = mutex == port_mutex.load();
    if (port) interrupt_here();
    if (const plat_mutex **slot = held_slot(mutex)) *slot = nullptr;
    // Lowered while the mutex is still locked: afterwards, another thread could take it first and
    // the count would show two holders.
    if (port) mutex_holders--;
    pthread_mutex_unlock(mutex);
}

bool plat_file_read_at(plat_file, uint64_t, char *, size_t) { return false; }
bool plat_file_hold_by_name(const char *, uint32_t, plat_file *held) {
    *held = PLAT_FILE_NONE;
    return true;
}
void plat_file_release_hold(plat_file) {}

void plat_cpu_relax(void) { std::this_thread::yield(); }

void plat_sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t plat_monotonic_ms(void) {
    // Real time, unrelated to the fake clock, so timeouts measured with it run out although the
    // set time stands still.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

static pthread_key_t exit_key;
static bool exit_key_made;
bool plat_thread_exit_handler(void (*handler)(void *)) {
    // Each call makes a new key, and arming uses the latest. Pthreads runs the handler at a
    // thread's exit only if that thread's value is not null.
    exit_key_made = pthread_key_create(&exit_key, handler) == 0;
    return exit_key_made;
}
void plat_thread_exit_arm(void *value) {
    if (exit_key_made) pthread_setspecific(exit_key, value);
}


// The same for every thread, and not 0, which plat_thread_started takes as not yet running.
uintptr_t plat_thread_self_handle(void) { return 1; }
bool plat_others_gone(void) { return false; }
bool plat_thread_ended(const plat_thread *) { return false; }
void plat_on_crash(void (*)(void)) {}

// winpthreads' pthread_atfork is a macro that leaves its arguments unused.
int plat_at_fork(void (*prepare)(void), void (*parent)(void), void (*child)(void)) {
    (void)prepare;
    (void)parent;
    (void)child;
    return pthread_atfork(prepare, parent, child);
}
void plat_at_process_end(void (*)(bool)) {}

// The fake's file calls fail without an error of the system's.
int plat_last_error(void) { return 0; }
void plat_error_text(int, char *text, size_t size) { snprintf(text, size, "fake platform: no file"); }

static std::mutex reports_mutex;
static std::string report_text;
void plat_report_line(const char *line) {
    std::lock_guard<std::mutex> guard(reports_mutex);
    // Lines are joined as they come, with no separator added.
    report_text += line;
}
namespace fake_platform {
std::string reports() {
    std::lock_guard<std::mutex> guard(reports_mutex);
    return report_text;
}
}  // namespace fake_platform

static void *run_started(void *arg) {
    wait_while(new_threads_held);
    plat_thread *thread = static_cast<plat_thread *>(arg);
    // Stored after the hold and before the entry runs: a held thread does not count as started,
    // while the entry already sees itself as started.
    thread->handle.store(plat_thread_self_handle(), std::memory_order_release);
    return thread->entry(thread->arg);
}

bool plat_thread_started(const plat_thread *thread) { return thread->handle.load() != 0; }

int plat_thread_start_detached(void *(*entry)(void *), void *arg, plat_thread *started) {
    // Filled in before pthread_create, since the new thread reads them from here. The struct must
    // therefore outlive this call, and a result of 0 means created, not yet running.
    started->entry = entry;
    started->arg = arg;
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&thread, &attr, run_started, started);
    pthread_attr_destroy(&attr);
    return rc;
}

void plat_mutex_reinit(plat_mutex *mutex) {
    // Overwrites the mutex whatever its state; the held slots and the holder count stay as they
    // were.
    static const plat_mutex fresh = PLAT_MUTEX_INITIALIZER;
    *mutex = fresh;
}
