// Points a started log file sink at `name` with another rotation limit and
// chain length, so that tests reach rotation with a few lines.
#ifndef SINK_CONFIG_H
#define SINK_CONFIG_H

#include <stdint.h>
#include <stdio.h>

#include "plugins/file/elog_file.h"

inline void configure_sink(const char *name, uint64_t max_size, int32_t max_rotate) {
    elog_file_cfg cfg = {};
    snprintf(cfg.name, sizeof cfg.name, "%s", name);
    cfg.max_size = max_size;
    cfg.max_rotate = max_rotate;
    elog_file_config(&cfg);
}

#endif
