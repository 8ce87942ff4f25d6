#include "orrery/platform/process_protection.h"

#include <sys/prctl.h>

namespace orrery::platform {

void protect_process_memory() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

bool process_memory_protected() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace orrery::platform
