// SPDX-License-Identifier: Apache-2.0
#include "platform/system/LoadableModule.h"

#include "platform/storage/SecretServiceStore.h"

#include <gtest/gtest.h>

namespace korvel::platform {
namespace {

// The keyring module is found beside the test program, as the programs find theirs.
TEST(LoadableModule, FindsOurModuleAndItsEntryPoint) {
    auto module = LoadableModule::open(kKeyringModuleFile);
    ASSERT_TRUE(module) << module.error();
    auto connect =
        module.value().function<ConnectSecretServiceFunction>(kConnectSecretServiceSymbol);
    ASSERT_TRUE(connect) << connect.error();
    EXPECT_NE(connect.value(), nullptr);

    // A module that opened well can still lack a symbol. The lookup then gives an error naming the
    // symbol, so callers test the result before they take the pointer from it.
    auto missing = module.value().function<void()>("korvel_no_such_function");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("korvel_no_such_function"), std::string::npos)
        << missing.error();
}

// A failed open comes back as an error value. Its text has to contain the file name, so that the
// message alone tells which module was missing.
TEST(LoadableModule, AMissingModuleIsAnErrorWithTheLoadersReason) {
    auto module = LoadableModule::open("korvel-no-such-module.so");
    ASSERT_FALSE(module);
    EXPECT_NE(module.error().find("korvel-no-such-module.so"), std::string::npos) << module.error();
}

}  // namespace
}  // namespace korvel::platform
