// Counts heap allocations of the whole process (every thread): the binary
// that links alloc_counter.cpp replaces the C allocator's entry points, and
// operator new reaches them through malloc.
#ifndef ALLOC_COUNTER_H
#define ALLOC_COUNTER_H

namespace alloc_counter {

// Allocations made since the process started.
long allocations();

}  // namespace alloc_counter

#endif
