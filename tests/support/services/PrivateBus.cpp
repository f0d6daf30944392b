// SPDX-License-Identifier: Apache-2.0
#include "support/services/PrivateBus.h"

namespace korvel::test {

// Splices the bus type and the socket path into a fixed XML template and returns the text; the
// caller writes the file. Both go in unescaped, so they must not contain XML markup characters.
std::string privateBusConfig(std::string_view type, const std::filesystem::path& socket) {
    return R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>)" +
           std::string(type) +
           R"(</type>
  <listen>unix:path=)" +
           socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace korvel::test
