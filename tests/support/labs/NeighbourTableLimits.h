// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvel::test {

// The kernel's neighbour table is one for the whole machine: every namespace's entries count
// against the same gc_thresh limits, which only the initial namespace can set. A lab that sends
// thousands of probes needs the room the package gives it (packaging/60-korvel-agent.conf); on
// the stock limits (128/512/1024) the routers of a lab fail to resolve answering hosts while
// silent addresses fill the table, and such tests fail now and then.
//
// Raises each limit the package sets to the package's value for this object's lifetime and puts
// back the values found, unless someone changed a value meanwhile. Limits already at or above
// the package's are left alone. Without root nothing changes.
class NeighbourTableLimits {
  public:
    // Reads the limits from the package's sysctl drop-in.
    NeighbourTableLimits();
    // The limits as "net.ipv4.neigh.default.gc_thresh3 = 16384" lines.
    explicit NeighbourTableLimits(const std::filesystem::path& sysctlDropIn);
    ~NeighbourTableLimits();
    NeighbourTableLimits(const NeighbourTableLimits&) = delete;
    NeighbourTableLimits& operator=(const NeighbourTableLimits&) = delete;

  private:
    struct Raised {
        std::filesystem::path file;  // under /proc/sys
        long previous;
        long applied;
    };
    std::vector<Raised> raised_;
};

}  // namespace korvel::test
