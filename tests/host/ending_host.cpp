// A host program for the ways a process ends, run by ending_test.cpp in a
// scratch directory. Its first argument names the case:
//   sigwait              SIGTERM is blocked after start-up and taken by sigwait
//   end_records          records made by atexit handlers, a static object's
//                        destructor and an ELF destructor
//   lines N ENDING       N lines, then: wait (and return), return, exit_thread,
//                        quick_exit, _exit or abort (the last three after a wait)
//   fork_during_init     a fork while another thread runs the start-up
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "VQLOGAPI.h"

namespace {

void record(const char *text) { vqlog_output(ELOG_LVL_INFO, "end", nullptr, nullptr, -1, "%s", text); }

int take_sigterm_by_sigwait() {
    vqlog_init("end.log");
    record("started");
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    int got = 0;
    std::thread waiter([&] { sigwait(&term, &got); });
    kill(getpid(), SIGTERM);
    waiter.join();
    fprintf(stderr, "sigwait took %d\n", got);
    return got == SIGTERM ? 0 : 1;
}

struct service {
    ~service() { record("static destructor"); }
} the_service;

void atexit_before_init() { record("atexit handler registered before start-up"); }
void atexit_after_init() { record("atexit handler registered after start-up"); }

bool end_records_case;
__attribute__((destructor)) void elf_destructor() {
    if (end_records_case) record("ELF destructor");
}

int records_at_process_end() {
    end_records_case = true;
    atexit(atexit_before_init);
    vqlog_init("end.log");
    atexit(atexit_after_init);
    record("main returns");
    return 0;
}

void lines(int count) {
    for (int n = 0; n < count; n++) {
        vqlog_output(ELOG_LVL_INFO, "end", nullptr, nullptr, -1, "line %06d of %d %s", n, count,
                     "................................................................");
    }
}

int lines_then(int count, const char *ending) {
    vqlog_init("end.log");
    lines(count);
    if (strcmp(ending, "return") == 0) return 0;
    if (strcmp(ending, "exit_thread") == 0) {
        std::thread([] { exit(0); }).detach();
        for (;;) pause();
    }
    vqlog_waitLogOutput();
    fprintf(stderr, "waited\n");
    if (strcmp(ending, "quick_exit") == 0) quick_exit(0);
    if (strcmp(ending, "_exit") == 0) _exit(0);
    if (strcmp(ending, "abort") == 0) abort();
    return 0;
}

void *start_up(void *) {
    vqlog_init("fork.log");
    return nullptr;
}

int fork_during_init() {
    pthread_t starter;
    pthread_create(&starter, nullptr, start_up, nullptr);
    pid_t child = fork();
    if (child == 0) {
        alarm(5);
        vqlog_init("fork.log");
        record("child line");
        vqlog_waitLogOutput();
        _exit(0);
    }
    pthread_join(starter, nullptr);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 2;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    const char *scenario = argc > 1 ? argv[1] : "";
    if (strcmp(scenario, "sigwait") == 0) return take_sigterm_by_sigwait();
    if (strcmp(scenario, "end_records") == 0) return records_at_process_end();
    if (strcmp(scenario, "lines") == 0 && argc > 3) return lines_then(atoi(argv[2]), argv[3]);
    if (strcmp(scenario, "fork_during_init") == 0) return fork_during_init();
    fprintf(stderr, "unknown case %s\n", scenario);
    return 2;
}
