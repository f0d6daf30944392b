// SPDX-License-Identifier: Apache-2.0
#include "support/SharedRuntime.h"

#include <cstdlib>

namespace korvel::test {

platform::Runtime& sharedRuntime() {
    static platform::Runtime* runtime = [] {
        auto* created = platform::Runtime::sizedForMachine().release();
        std::atexit([] { sharedRuntime().stopIOThreads(); });
        return created;
    }();
    return *runtime;
}

}  // namespace korvel::test
