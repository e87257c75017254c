// Sequences of queue operations against the queue's model: records of any
// size up to the largest, reads that lag, drains and reclaims, under a
// budget the input picks, each chosen by the input's bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdio.h>
#include <stdlib.h>

#include "queue_model.h"

namespace {

struct fuzzed_source {
    explicit fuzzed_source(FuzzedDataProvider &in) : in(in) {}
    size_t operator()(size_t bound) { return in.ConsumeIntegralInRange<size_t>(0, bound - 1); }
    FuzzedDataProvider &in;
};

}  // namespace

// Each input gets a fresh queue over the one reservation, its memory given
// back after.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static char *base = static_cast<char *>(plat_mem_reserve(TQ_SPAN));
    FuzzedDataProvider in(data, size);
    fuzzed_source pick(in);
    static const size_t budgets[] = {TQ_STEP * 2, TQ_STEP * 8, TQ_RECORD_MAX + 4 * TQ_STEP, TQ_BUDGET};
    queue_model model(budgets[pick(4)], base);
    bool ok = true;
    while (ok && in.remaining_bytes() != 0) ok = queue_model_step(model, pick);
    if (ok) ok = model.take(static_cast<size_t>(-1)) && model.reclaim();
    if (!ok) {
        fprintf(stderr, "queue differs from the model: %s\n", model.failure.c_str());
        abort();
    }
    plat_mem_release(base, TQ_SPAN);
    return 0;
}
