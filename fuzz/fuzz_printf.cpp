// The message formatter against the C runtime's vsnprintf: random formats
// with random flags, widths, precisions, length modifiers and conversions,
// matching random arguments, and a random capacity. The bytes, the result
// and the buffer past the capacity must agree, and %n must write nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdio.h>
#include <stdlib.h>

#include "printf_cases.h"

using namespace printf_cases;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    size_t capacity = in.ConsumeIntegralInRange<size_t>(0, 1100);
    auto draw = [&](uint32_t n) { return n == 0 ? 0 : in.ConsumeIntegralInRange<uint32_t>(0, n - 1); };
    generator<decltype(draw)> cases(draw);
    random_case c = cases.make(PRINTF_CASES_MAX_ARGS);
    comparison r = compare(c, capacity);
    if (!(r.ours == r.reference) || !r.count_untouched) {
        fprintf(stderr, "\"%s\" at capacity %zu: ours %s, reference %s, %%n target %s\n",
                c.format.c_str(), capacity, show(r.ours).c_str(), show(r.reference).c_str(),
                r.count_untouched ? "untouched" : "written");
        abort();
    }
    return 0;
}
