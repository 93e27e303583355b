// The client requests a span program marks its span with (collection
// toggled around it, then a dump named by its trigger); without valgrind's
// header they do nothing, so the program still runs natively.
#pragma once

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif
