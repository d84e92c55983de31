// Dictionary state: the process-wide record of caches, mode and allocator.
#include "qpd.h"

extern "C" {
struct dd_info dd_info = {};
}
