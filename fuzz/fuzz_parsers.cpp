// The line parsers on any text, held in a block of exactly its size so
// that a read past its terminator (or its length) is caught: the level is -1
// to 5, and a tag found lies inside the text (shorter than 10 bytes for
// elog_find_tag).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "elog/elog.h"
#include "elog/elog_line.h"

namespace {

void ignore_report(const char *, const char *, size_t) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    vqlog_init("fuzz.log");
    elog_set_assert_hook(ignore_report);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    uint8_t lvl = data[0];
    char *line = static_cast<char *>(malloc(size));
    memcpy(line, data + 1, size - 1);
    line[size - 1] = '\0';

    long level = elog_find_lvl(line);
    if (level < -1 || level > ELOG_LVL_VERBOSE) {
        fprintf(stderr, "level %ld\n", level);
        abort();
    }
    size_t tag_len = 12345;
    const char *tag = elog_find_tag(line, lvl, &tag_len);
    size_t text_len = strlen(line);
    if (tag != nullptr && (tag < line || tag + tag_len > line + text_len || tag_len > 9)) {
        fprintf(stderr, "tag outside the line or too long\n");
        abort();
    }
    // The line hook's reader takes the bytes by their length, without the
    // terminator.
    const char *hook_tag = nullptr;
    size_t hook_tag_len = 0;
    long hook_level = elog_line_level_and_tag(line, text_len, &hook_tag, &hook_tag_len);
    if (hook_level < -1 || hook_level > ELOG_LVL_VERBOSE ||
        (hook_tag != nullptr && (hook_tag < line || hook_tag + hook_tag_len > line + text_len))) {
        fprintf(stderr, "hook reader: level %ld or tag outside the line\n", hook_level);
        abort();
    }
    free(line);
    return 0;
}
