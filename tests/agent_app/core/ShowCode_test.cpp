// SPDX-License-Identifier: Apache-2.0
#include "agent_app/core/ShowCode.h"

#include "platform/storage/FileSecretStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <iostream>
#include <sstream>

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Runs showCode() on file-backed secret stores in a temporary directory and compares exit status,
// output and error text. A row can fill the caller's own store, the service's directory or
// neither. Together the rows fix the precedence: the own code wins, then comes the service's code,
// which only root or the directory's owner gets.
constexpr const char* kAccount = "own:Werkstatt";

TEST(ShowCode, PrintsTheOwnCodeElseTheServicesToThoseAllowed) {
    struct Case {
        const char* name;
        std::optional<std::string> ownCode;
        std::optional<std::string> serviceCode;  // nothing: no service directory at all
        uid_t owner;                             // of the service directory
        uid_t user;
        int exitCode;
        std::string out;
        std::string error;
    };
    // Codes are expected in normalised form: "7k3m q9tz 0b4r" is printed as "7K3M-Q9TZ-0B4R", and
    // "AAAABBBBCCCC" gains its dashes.
    const Case cases[] = {
        {"own code first", "7k3m q9tz 0b4r", "AAAA-BBBB-CCCC", 0, 1000, 0, "7K3M-Q9TZ-0B4R\n", ""},
        {"the service's for root", std::nullopt, "AAAABBBBCCCC", 1000, 0, 0, "AAAA-BBBB-CCCC\n",
         ""},
        {"the service's for its own user", std::nullopt, "AAAA-BBBB-CCCC", 1000, 1000, 0,
         "AAAA-BBBB-CCCC\n", ""},
        {"not for another user", std::nullopt, "AAAA-BBBB-CCCC", 0, 1000, 1, "",
         "nur für root lesbar: sudo korvel-agent --show-code"},
        {"none anywhere", std::nullopt, std::nullopt, 0, 0, 1, "",
         "kein Kopplungscode gespeichert"},
        {"a service directory without a code", std::nullopt, "", 0, 0, 1, "",
         "kein Kopplungscode gespeichert"},
        {"an invalid code", "UUUU-UUUU-UUUU", std::nullopt, 0, 0, 1, "", "ungültig"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        platform::FileSecretStore own(root.path() / "own");
        if (c.ownCode) {
            ASSERT_TRUE(own.write(kAccount, *c.ownCode));
        }
        fs::path service = root.path() / "var-lib-korvel-agent";
        if (c.serviceCode) {
            fs::create_directories(service);
            // Giving a directory to another user needs privileges, so a failed chown skips this
            // row and the loop goes on with the next.
            if (::chown(service.c_str(), c.owner, c.owner) != 0) {
                std::cout << "skipped \"" << c.name << "\": chown needs root\n";
                continue;
            }
            platform::FileSecretStore serviceStore(service / "config" / "korvel-agent");
            // An empty string leaves the directory in place without a stored code, unlike nullopt,
            // where the directory itself is absent. Both must end in the same message.
            if (!c.serviceCode->empty()) {
                ASSERT_TRUE(serviceStore.write(kAccount, *c.serviceCode));
            }
        }
        std::ostringstream out, errors;
        int status = showCode({kAccount, &own, service, c.user}, out, errors);
        EXPECT_EQ(status, c.exitCode);
        EXPECT_EQ(out.str(), c.out);
        if (c.error.empty()) {
            EXPECT_EQ(errors.str(), "");
        } else {
            EXPECT_NE(errors.str().find(c.error), std::string::npos) << errors.str();
        }
    }
}

}  // namespace
}  // namespace korvel
