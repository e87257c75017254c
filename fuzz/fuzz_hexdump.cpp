// The hex dump: any name, width and bytes. Every dump line is at most 1024
// bytes and ends in its line feed, and a dump of n bytes at width w has
// ceil(n / w) lines.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "elog/elog.h"
#include "elog/elog_async.h"
#include "fake_platform.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    vqlog_init("fuzz.log");
    elog_async_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    uint8_t width = in.ConsumeIntegral<uint8_t>();
    std::string name = one_line(in.ConsumeRandomLengthString(1200));
    std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();
    if (bytes.size() > 0xFFFF) bytes.resize(0xFFFF);

    fake_platform::clear_console();
    elog_hexdump(name.c_str(), width, bytes.data(), static_cast<uint16_t>(bytes.size()));

    std::string out = fake_platform::console();
    size_t lines = 0;
    for (size_t start = 0; start < out.size(); lines++) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos || end + 1 - start > ELOG_LINE_BUF_SIZE) {
            fprintf(stderr, "dump line without its line feed or over 1024 bytes\n");
            abort();
        }
        start = end + 1;
    }
    if (width != 0 && lines != (bytes.size() + width - 1) / width) {
        fprintf(stderr, "%zu lines for %zu bytes at width %u\n", lines, bytes.size(), width);
        abort();
    }
    return 0;
}
