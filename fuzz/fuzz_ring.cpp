// Sequences of ring operations against the reference model of the ring
// test: puts of any size, claims held, written late or never and given up,
// the file's peeks, consumes and line takes, the console's takes and skips,
// and rewinds, each chosen by the input's bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdio.h>
#include <stdlib.h>

#include "ring_model.h"

namespace {

struct fuzzed_source {
    explicit fuzzed_source(FuzzedDataProvider &in) : in(in) {}
    size_t pick(size_t bound) { return in.ConsumeIntegralInRange<size_t>(0, bound - 1); }
    FuzzedDataProvider &in;
};

}  // namespace

// Each input starts from a drained, rewound ring and leaves one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool rewound = (elog_ring_rewind(), true);
    (void)rewound;
    FuzzedDataProvider in(data, size);
    fuzzed_source source(in);
    ring_driver<fuzzed_source> driver(source);
    bool ok = driver.checker.failure().empty();
    while (ok && in.remaining_bytes() != 0) ok = driver.step();
    if (ok) ok = driver.finish();
    if (!ok) {
        fprintf(stderr, "ring differs from the model: %s\n", driver.checker.failure().c_str());
        abort();
    }
    return 0;
}
