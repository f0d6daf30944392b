#pragma once

#include <sys/resource.h>

namespace korvel::platform {

// Raises the soft limit of open files (RLIMIT_NOFILE) to the hard limit. Session managers and
// systemd start programs with a soft limit of 1024 and a far higher hard one; a port scan with a
// wide window needs the difference. Returns the soft limit in force afterwards.
rlim_t raiseOpenFileLimit();

}  // namespace korvel::platform
