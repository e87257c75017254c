// The run-time exports of 1.1.0 from a host's side, through the exported
// functions only: levels changed while threads log, a reopen after a
// rename, the line hook, the limited wait and the version. Each test runs
// in a process of its own.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VQLOGAPI.h"
#include "log_chain.h"
#include "temp_dir.h"

namespace {

const char LETTERS[] = "AEWIDV";
const char *const TAGS[] = {"app", "net", "db"};
constexpr int kTags = 3;
constexpr int kWorkers = 4;

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> file_lines(const std::string &path) { return lines_of(read_file(path)); }

// The number after `key` in a line, or -1.
long number_after(const std::string &line, const std::string &key) {
    size_t at = line.find(key);
    return at == std::string::npos ? -1 : strtol(line.c_str() + at + key.size(), nullptr, 10);
}

// Waits, up to a generous bound that only a broken library reaches, for
// `done` to hold.
template <typename Done>
bool eventually(Done done) {
    for (int i = 0; i < 2000 && !done(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

/* ---- levels -------------------------------------------------------------- */

// A level list and the least severe level it lets through for each tag.
struct levels_step {
    const char *levels;
    int allowed[kTags];  // app, net, db
};

const levels_step kSteps[] = {
    {"E", {1, 1, 1}},
    {"V", {5, 5, 5}},
    {"W,net=D", {2, 4, 2}},
    {"info,net=error,db=verbose", {3, 1, 5}},
    {"A,db=D", {0, 0, 4}},
    {"D", {4, 4, 4}},
    {"I,app=V,net=A", {5, 0, 3}},
};
constexpr int kStepCount = sizeof kSteps / sizeof kSteps[0];
constexpr int kRounds = 4;         // the steps are gone through this often
constexpr int kPerStep = 60;       // rounds of records a worker makes per step, at most

// What a worker knew when it made record `seq`: the step whose change had
// returned before the call, and the step whose change had begun by the
// time the call returned. When the two are the same, the record was made
// wholly under that step.
struct made {
    int before;
    int after;
};

// The steps as the changing thread goes through them: `begun` is stored
// before vqlog_setLevel, `done` once it has returned.
struct step_marks {
    std::atomic<int> begun{0};
    std::atomic<int> done{0};
};

// Records of every level and tag, each remembering the steps around it; a
// worker makes at most kPerStep rounds per step, so the queue never fills.
void level_worker(int thread, const step_marks &step, const std::atomic<bool> &stop,
                  std::vector<made> &log) {
    int seq = 0;
    int last_step = -1, rounds = 0;
    while (!stop.load(std::memory_order_acquire)) {
        int before = step.done.load(std::memory_order_acquire);
        if (before != last_step) {
            last_step = before;
            rounds = 0;
        }
        if (rounds++ >= kPerStep) {
            std::this_thread::yield();
            continue;
        }
        for (int level = 0; level <= ELOG_LVL_VERBOSE; level++) {
            for (int tag = 0; tag < kTags; tag++) {
                vqlog_output(static_cast<uint8_t>(level), TAGS[tag], nullptr, nullptr, -1,
                             "t=%d s=%d", thread, seq);
                log.push_back({before, step.begun.load(std::memory_order_acquire)});
                seq++;
            }
        }
    }
}

bool step_allows(int step, int level, int tag) {
    return level <= kSteps[step % kStepCount].allowed[tag];
}

TEST(RuntimeLevels, EveryRecordAfterAChangeObeysIt) {
    TempDir dir;
    vqlog_init("levels.log");
    ASSERT_EQ(vqlog_setLevel(kSteps[0].levels), 0);
    step_marks step;
    std::atomic<bool> stop{false};
    std::vector<made> logs[kWorkers];
    for (std::vector<made> &log : logs) log.reserve(kStepCount * kRounds * (kPerStep + 1) * 18);
    std::vector<std::thread> workers;
    for (int t = 0; t < kWorkers; t++) {
        workers.emplace_back(level_worker, t, std::cref(step), std::cref(stop), std::ref(logs[t]));
    }
    for (int s = 1; s < kStepCount * kRounds; s++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        step.begun.store(s, std::memory_order_release);
        ASSERT_EQ(vqlog_setLevel(kSteps[s % kStepCount].levels), 0);
        step.done.store(s, std::memory_order_release);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    stop.store(true);
    for (std::thread &worker : workers) worker.join();
    vqlog_waitLogOutput();

    // Which records are in the file, by thread and number.
    std::vector<std::vector<bool>> found(kWorkers);
    for (int t = 0; t < kWorkers; t++) found[t].assign(logs[t].size(), false);
    for (const std::string &line : lines_of(log_chain::read_chain("levels.log"))) {
        long t = number_after(line, "t="), seq = number_after(line, " s=");
        if (t < 0 || seq < 0) continue;  // not a worker's record
        ASSERT_LT(t, kWorkers) << line;
        ASSERT_LT(static_cast<size_t>(seq), found[t].size()) << line;
        EXPECT_FALSE(found[t][seq]) << "twice: " << line;
        found[t][seq] = true;
    }
    // A record made wholly within one step is in the file exactly when that
    // step lets it through; one made across a change, when one of the steps
    // in force meanwhile does.
    long within = 0, kept = 0;
    for (int t = 0; t < kWorkers; t++) {
        for (size_t seq = 0; seq < logs[t].size(); seq++) {
            int level = static_cast<int>(seq % 18) / kTags, tag = static_cast<int>(seq % kTags);
            const made &m = logs[t][seq];
            if (m.before == m.after) {
                within++;
                kept += found[t][seq];
                ASSERT_EQ(found[t][seq], step_allows(m.before, level, tag))
                    << "thread " << t << " record " << seq << " level " << LETTERS[level] << " tag "
                    << TAGS[tag] << " under " << kSteps[m.before % kStepCount].levels;
            } else if (found[t][seq]) {
                bool some = false;
                for (int s = m.before; s <= m.after; s++) some = some || step_allows(s, level, tag);
                ASSERT_TRUE(some) << "thread " << t << " record " << seq;
            }
        }
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(within - kept, 0);
}

// A list that does not parse changes nothing; a valid one replaces the
// whole table, tags of the earlier one included.
TEST(RuntimeLevels, RefusedListsChangeNothingAndAListReplacesTheWholeTable) {
    TempDir dir;
    struct {
        const char *levels;
        int result;
    } const cases[] = {
        {nullptr, -1}, {"", -1},       {"X", -1},          {"I,", -1},     {"I,net=", -1},
        {"net=D,I", -1}, {"I,D", -1},  {"I,net=D=E", -1},  {"information", -1},
    };
    EXPECT_EQ(vqlog_setLevel("W"), -1) << "before vqlog_init";
    vqlog_init("refused.log");
    ASSERT_EQ(vqlog_setLevel("W,net=D"), 0);
    for (const auto &c : cases) {
        EXPECT_EQ(vqlog_setLevel(c.levels), c.result) << (c.levels != nullptr ? c.levels : "null");
    }
    vqlog_output(ELOG_LVL_DEBUG, "net", nullptr, nullptr, -1, "net debug 1");
    vqlog_output(ELOG_LVL_INFO, "app", nullptr, nullptr, -1, "app info 1");
    ASSERT_EQ(vqlog_setLevel("I"), 0);
    vqlog_output(ELOG_LVL_DEBUG, "net", nullptr, nullptr, -1, "net debug 2");
    vqlog_output(ELOG_LVL_INFO, "app", nullptr, nullptr, -1, "app info 2");
    vqlog_waitLogOutput();
    std::string text = read_file("refused.log");
    EXPECT_NE(text.find("net debug 1"), std::string::npos);
    EXPECT_EQ(text.find("app info 1"), std::string::npos);
    EXPECT_EQ(text.find("net debug 2"), std::string::npos);
    EXPECT_NE(text.find("app info 2"), std::string::npos);
}

// Callers that replace the levels at once leave the list of one of them
// whole: the level filter and the per-tag table never come from two.
TEST(RuntimeLevels, ConcurrentChangesLeaveOneWholeList) {
    TempDir dir;
    vqlog_init("concurrent.log");
    const levels_step lists[] = {{"E,net=D", {1, 4, 1}}, {"V,db=W", {5, 5, 2}}};
    std::vector<std::thread> changers;
    for (int t = 0; t < kWorkers; t++) {
        changers.emplace_back([t, &lists] {
            for (int i = 0; i < 2000; i++) EXPECT_EQ(vqlog_setLevel(lists[(t + i) % 2].levels), 0);
        });
    }
    for (std::thread &changer : changers) changer.join();
    for (int level = 0; level <= ELOG_LVL_VERBOSE; level++) {
        for (int tag = 0; tag < kTags; tag++) {
            vqlog_output(static_cast<uint8_t>(level), TAGS[tag], nullptr, nullptr, -1, "level=%d tag=%d", level,
                         tag);
        }
    }
    vqlog_waitLogOutput();
    std::string text = read_file("concurrent.log");
    int matching = 0;
    for (const levels_step &list : lists) {
        bool all = true;
        for (int level = 0; level <= ELOG_LVL_VERBOSE; level++) {
            for (int tag = 0; tag < kTags; tag++) {
                std::string line = "level=" + std::to_string(level) + " tag=" + std::to_string(tag) + "\n";
                all = all && (text.find(line) != std::string::npos) == (level <= list.allowed[tag]);
            }
        }
        matching += all;
    }
    EXPECT_EQ(matching, 1) << text;
}

/* ---- reopen ---------------------------------------------------------------- */

// Just past the start of a clock second, so that the sink's own check of the
// name, once a second, does not come between the steps that follow.
void wait_for_next_second() {
    using namespace std::chrono;
    auto start = duration_cast<seconds>(system_clock::now().time_since_epoch());
    while (duration_cast<seconds>(system_clock::now().time_since_epoch()) == start) {
        std::this_thread::sleep_for(milliseconds(5));
    }
}

TEST(RuntimeReopen, AfterARenameTheNextLineGoesToTheNewFile) {
    TempDir dir;
    EXPECT_EQ(vqlog_reopen(), -1) << "before vqlog_init";
    vqlog_init("reopen.log");
    ELOG_I("first line");
    vqlog_waitLogOutput();
    wait_for_next_second();
    ELOG_I("before the rename");
    vqlog_waitLogOutput();
    std::filesystem::rename("reopen.log", "reopen.log.old");
    EXPECT_EQ(vqlog_reopen(), 0);
    ELOG_I("after the reopen");
    vqlog_waitLogOutput();
    std::string old_text = read_file("reopen.log.old"), new_text = read_file("reopen.log");
    EXPECT_NE(old_text.find("before the rename"), std::string::npos);
    EXPECT_EQ(old_text.find("after the reopen"), std::string::npos) << old_text;
    EXPECT_EQ(lines_of(new_text).size(), 1u) << new_text;
    EXPECT_NE(new_text.find("after the reopen"), std::string::npos) << new_text;
}

// Without a rename a reopen goes on in the same file, losing nothing; many
// at once from several threads while others log are as one.
TEST(RuntimeReopen, ReopensFromManyThreadsLoseNoLine) {
    TempDir dir;
    vqlog_init("same.log");
    constexpr int kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorkers; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; i++) {
                if (t % 2 == 0) {
                    ELOG_I("t=%d s=%d", t, i);
                } else if (i % 50 == 0) {
                    EXPECT_EQ(vqlog_reopen(), 0);
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    vqlog_waitLogOutput();
    std::vector<long> next(kWorkers, 0);
    for (const std::string &line : file_lines("same.log")) {
        long t = number_after(line, "t="), seq = number_after(line, " s=");
        ASSERT_TRUE(t == 0 || t == 2) << line;
        EXPECT_EQ(seq, next[t]++) << line;
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[2], kLines);
}

/* ---- line hook --------------------------------------------------------------- */

struct seen_line {
    int level;
    std::string tag;
    std::string line;
    std::thread::id thread;
};

struct capture {
    std::mutex mutex;
    std::vector<seen_line> lines;
    size_t size() {
        std::lock_guard<std::mutex> hold(mutex);
        return lines.size();
    }
};

void capture_line(void *ctx, int level, const char *tag, const char *line, size_t len) {
    capture &seen = *static_cast<capture *>(ctx);
    std::lock_guard<std::mutex> hold(seen.mutex);
    seen.lines.push_back({level, tag, std::string(line, len), std::this_thread::get_id()});
}

TEST(RuntimeHook, SeesEveryLineOnceInFileOrderOnALibraryThread) {
    TempDir dir;
    vqlog_init("hook.log");
    capture seen;
    ASSERT_EQ(vqlog_setLineHook(capture_line, &seen), 0);
    constexpr int kLines = 3000;
    std::vector<std::thread> threads;
    std::vector<std::thread::id> callers = {std::this_thread::get_id()};
    for (int t = 0; t < kWorkers; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; i++) {
                uint8_t level = static_cast<uint8_t>(i % 6);
                vqlog_output(level, TAGS[t % kTags], "file.c", "func", 7, "t=%d s=%d level=%d tag=%s",
                             t, i, level, TAGS[t % kTags]);
            }
        });
        callers.push_back(threads.back().get_id());
    }
    for (std::thread &thread : threads) thread.join();
    vqlog_waitLogOutput();
    std::vector<std::string> file = lines_of(log_chain::read_chain("hook.log"));
    ASSERT_EQ(file.size(), static_cast<size_t>(kWorkers * kLines));
    ASSERT_TRUE(eventually([&] { return seen.size() >= file.size(); }));
    ASSERT_EQ(vqlog_setLineHook(nullptr, nullptr), 0);
    ASSERT_EQ(seen.lines.size(), file.size());
    for (size_t i = 0; i < file.size(); i++) {
        const seen_line &s = seen.lines[i];
        ASSERT_EQ(s.line, file[i]) << "line " << i;
        ASSERT_EQ(s.level, number_after(s.line, "level=")) << s.line;
        ASSERT_EQ("tag=" + s.tag, s.line.substr(s.line.find("tag="))) << s.line;
        for (const std::thread::id &caller : callers) ASSERT_NE(s.thread, caller);
    }
}

// The tag ends at its first blank; an empty one gives "", a long one comes
// whole.
TEST(RuntimeHook, TagsAsTheLinesShowThem) {
    TempDir dir;
    vqlog_init("tags.log");
    capture seen;
    vqlog_setLineHook(capture_line, &seen);
    vqlog_output(ELOG_LVL_WARN, nullptr, nullptr, nullptr, -1, "no tag");
    vqlog_output(ELOG_LVL_ERROR, "a b", nullptr, nullptr, -1, "blank in tag");
    vqlog_output(ELOG_LVL_INFO, "longtagname_past_ten", nullptr, nullptr, -1, "long tag");
    vqlog_waitLogOutput();
    ASSERT_TRUE(eventually([&] { return seen.size() >= 3; }));
    vqlog_setLineHook(nullptr, nullptr);
    ASSERT_EQ(seen.lines.size(), 3u);
    const struct {
        int level;
        const char *tag;
    } expected[] = {{ELOG_LVL_WARN, ""}, {ELOG_LVL_ERROR, "a"}, {ELOG_LVL_INFO, "longtagname_past_ten"}};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(seen.lines[i].level, expected[i].level) << seen.lines[i].line;
        EXPECT_EQ(seen.lines[i].tag, expected[i].tag) << seen.lines[i].line;
    }
}

// A hook that is being replaced or removed is never called once the call
// that replaced it has returned, while four threads log throughout.
struct guarded_hook {
    std::atomic<bool> removed{false};
    std::atomic<long> calls{0};
    std::atomic<long> late{0};
};

void count_line(void *ctx, int, const char *, const char *, size_t) {
    guarded_hook &hook = *static_cast<guarded_hook *>(ctx);
    hook.calls++;
    if (hook.removed.load()) hook.late++;
}

TEST(RuntimeHook, AReplacedHookIsNeverCalledAfterTheChangeReturns) {
    TempDir dir;
    vqlog_init("remove.log");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorkers; t++) {
        threads.emplace_back([&stop, t] {
            for (int i = 0; !stop.load(); i++) {
                ELOG_I("t=%d s=%d", t, i);
                if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    constexpr int kHooks = 40;
    static guarded_hook hooks[kHooks];
    static guarded_hook stand_in;  // replaces every other one; never checked
    long total_calls = 0;
    for (int h = 0; h < kHooks; h++) {
        ASSERT_EQ(vqlog_setLineHook(count_line, &hooks[h]), 0);
        ASSERT_TRUE(eventually([&] { return hooks[h].calls.load() > 0; }));
        ASSERT_EQ(h % 2 == 0 ? vqlog_setLineHook(nullptr, nullptr) : vqlog_setLineHook(count_line, &stand_in), 0);
        hooks[h].removed = true;
        total_calls += hooks[h].calls.load();
    }
    vqlog_setLineHook(nullptr, nullptr);
    stop = true;
    for (std::thread &thread : threads) thread.join();
    vqlog_waitLogOutput();
    for (int h = 0; h < kHooks; h++) EXPECT_EQ(hooks[h].late.load(), 0) << "hook " << h;
    EXPECT_GT(total_calls, kHooks);
}

// A hook may replace or remove itself from inside a call without waiting for
// itself; the change holds from the next line.
struct self_removing {
    std::atomic<int> calls{0};
};

void remove_self(void *ctx, int, const char *, const char *, size_t) {
    static_cast<self_removing *>(ctx)->calls++;
    vqlog_setLineHook(nullptr, nullptr);
}

TEST(RuntimeHook, AHookRemovesItselfFromInsideACall) {
    TempDir dir;
    vqlog_init("self.log");
    self_removing hook;
    vqlog_setLineHook(remove_self, &hook);
    for (int i = 0; i < 100; i++) ELOG_I("line %d", i);
    vqlog_waitLogOutput();
    ASSERT_TRUE(eventually([&] { return hook.calls.load() > 0; }));
    capture seen;
    vqlog_setLineHook(capture_line, &seen);
    ELOG_I("after");
    vqlog_waitLogOutput();
    ASSERT_TRUE(eventually([&] { return seen.size() > 0; }));
    EXPECT_EQ(hook.calls.load(), 1);
    vqlog_setLineHook(nullptr, nullptr);
}

/* ---- the limited wait and the version ------------------------------------------ */

TEST(RuntimeWait, ReturnsZeroOnceTheLinesAreInTheFile) {
    TempDir dir;
    EXPECT_EQ(vqlog_waitLogOutputFor(0), 0) << "before vqlog_init: nothing queued";
    vqlog_init("wait.log");
    constexpr int kLines = 20000;
    for (int i = 0; i < kLines; i++) ELOG_I("line %d", i);
    EXPECT_EQ(vqlog_waitLogOutputFor(60000), 0);
    // Every line was in the file on return: nothing is waited for here.
    EXPECT_EQ(file_lines("wait.log").size(), static_cast<size_t>(kLines));
    EXPECT_EQ(vqlog_waitLogOutputFor(0), 0) << "nothing queued since";
}

// Several threads wait while others log: each wait returns 0, with the
// lines its thread queued before it in the file.
TEST(RuntimeWait, WaitsFromManyThreadsAtOnce) {
    TempDir dir;
    vqlog_init("waits.log");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorkers; t++) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 5; round++) {
                for (int i = 0; i < 500; i++) ELOG_I("t=%d r=%d s=%d", t, round, i);
                if (vqlog_waitLogOutputFor(60000) != 0) failures++;
                std::string marker = "t=" + std::to_string(t) + " r=" + std::to_string(round) + " s=499";
                if (read_file("waits.log").find(marker) == std::string::npos) failures++;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(RuntimeVersion, IsTheHeadersVersion) {
    EXPECT_EQ(vqlog_version(), VQLOG_VERSION);
    EXPECT_EQ(VQLOG_VERSION, 10100);
}

}  // namespace
