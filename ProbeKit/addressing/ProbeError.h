// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace korvel {

// Why a probe address could not be resolved or an ICMP socket not be opened. Carries the
// German text shown to the user.
struct ProbeError {
    enum class Kind { resolution, socket };

    Kind kind = Kind::resolution;
    std::string reason;            // resolution: the resolver's message
    std::int32_t errorNumber = 0;  // socket: the operating-system error number

    static ProbeError resolution(std::string reason) {
        return {Kind::resolution, std::move(reason), 0};
    }
    static ProbeError socket(std::int32_t errorNumber) { return {Kind::socket, {}, errorNumber}; }

    std::string errorDescription() const;

    bool operator==(const ProbeError&) const = default;
};

// The platform's message for an error number, as strerror gives it (thread-safe).
std::string errorText(int errorNumber);

// A value, or the ProbeError that prevented it.
template <class T>
class ProbeResult {
  public:
    ProbeResult(T value) : content_(std::move(value)) {}
    ProbeResult(ProbeError error) : content_(std::move(error)) {}

    bool hasValue() const { return std::holds_alternative<T>(content_); }
    explicit operator bool() const { return hasValue(); }

    // Preconditions: hasValue() for value(), !hasValue() for error().
    T& value() { return std::get<T>(content_); }
    const T& value() const { return std::get<T>(content_); }
    const ProbeError& error() const { return std::get<ProbeError>(content_); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }

    bool operator==(const ProbeResult&) const = default;

  private:
    std::variant<T, ProbeError> content_;
};

}  // namespace korvel
