// Sequences of ring operations against the reference model of the ring
// test: puts of any size with line feeds at any spacing, line takes and the
// writer's takes of any size.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "ring_model.h"

// The byte that asks for a fill: a value rare in plain inputs, since each
// fill copies up to a megabyte.
static const uint8_t kFillOp = 0xF1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    elog_output_lock();
    elog_ring_run run;
    elog_ring_consume(elog_ring_peek(elog_ring_capacity(), &run));
    elog_output_unlock();
    ring_checker checker;
    FuzzedDataProvider in(data, size);
    while (in.remaining_bytes() != 0) {
        bool ok;
        if (in.ConsumeIntegral<uint8_t>() == kFillOp) {
            // A line of exactly the free space, less a few bytes, fills the
            // ring or nearly.
            size_t space = checker.model().space();
            size_t short_by = in.ConsumeIntegralInRange<size_t>(0, 8);
            std::string bytes(space > short_by ? space - short_by : 0, 'f');
            if (!bytes.empty()) bytes.back() = '\n';
            ok = checker.put(bytes);
        } else if (in.ConsumeBool()) {
            // Lines of up to a few takes; the fill above and its neighbours
            // reach the ring's end and its full state.
            size_t count = in.ConsumeIntegralInRange<size_t>(0, 4 * ELOG_ASYNC_TAKE_SIZE);
            size_t feed_every = in.ConsumeIntegral<uint8_t>();
            std::string bytes(count, 'a');
            for (size_t i = 0; feed_every != 0 && i < count; i++) {
                if (i % feed_every == feed_every - 1) bytes[i] = '\n';
            }
            ok = checker.put(bytes);
        } else if (in.ConsumeBool()) {
            ok = checker.take(in.ConsumeIntegralInRange<size_t>(0, 2 * ELOG_ASYNC_TAKE_SIZE));
        } else {
            ok = checker.take_run(in.ConsumeIntegralInRange<size_t>(1, 8 * ELOG_ASYNC_TAKE_SIZE));
        }
        if (!ok) {
            fprintf(stderr, "ring differs from the model: %s\n", checker.failure().c_str());
            abort();
        }
    }
    return 0;
}
