// The process that the kill test kills: logs numbered records from several
// threads to k.log, never more than the ring holds, until it is killed or
// has written its quota.
#include <stdlib.h>

#include <thread>
#include <vector>

#include "VQLOGAPI.h"
#include "log_lines.h"

int main(int argc, char **argv) {
    int threads = argc > 1 ? atoi(argv[1]) : 4;
    const int quota = 20000;
    vqlog_init("k.log");
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([t] {
            // Two lines of at most 1020 bytes per thread at a time.
            for (int seq = 0; seq < quota; seq++) {
                log_lines::emit(t, seq, 24 + static_cast<size_t>((seq * 97 + t * 31) % 1200));
                if (seq % 2 == 1) vqlog_waitLogOutput();
            }
        });
    }
    for (std::thread &worker : workers) worker.join();
    vqlog_waitLogOutput();
    return 0;
}
