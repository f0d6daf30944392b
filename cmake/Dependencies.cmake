# SPDX-License-Identifier: Apache-2.0
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(simdjson 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(PkgConfig REQUIRED)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Standalone Asio is header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(korvel_asio INTERFACE)
target_include_directories(korvel_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# Asio picks aligned_alloc or operator new per translation unit, depending on whether a libstdc++
# header came before its own; mixing the two (memory allocated in one unit, recycled and freed in
# another) is an alloc/dealloc mismatch. One choice for every unit.
target_compile_definitions(korvel_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(korvel_asio INTERFACE Threads::Threads)
# Asio 1.22 looks for clang's old <experimental/coroutine>; clang 14 with libstdc++ has the
# standard <coroutine>, so tell Asio (the fuzz build uses clang).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(korvel_asio INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()

if(KORVEL_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KORVEL_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Asio 1.22 enables co_await on clang only for the Coroutines TS; clang 14 in C++20 mode has the
# standard coroutines that Asio already detects (ASIO_HAS_STD_COROUTINE), so turn co_await on.
target_compile_definitions(korvel_asio INTERFACE $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1>)
