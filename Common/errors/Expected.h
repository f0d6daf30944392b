// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <utility>
#include <variant>

namespace korvel {

// A value, or the typed failure that prevented it (C++20 has no std::expected yet).
template <class T, class E>
class Expected {
  public:
    Expected(T value) : content_(std::in_place_index<0>, std::move(value)) {}
    Expected(E error) : content_(std::in_place_index<1>, std::move(error)) {}

    bool hasValue() const { return content_.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    // Preconditions: hasValue() for value(), !hasValue() for error().
    const T& value() const { return std::get<0>(content_); }
    T& value() { return std::get<0>(content_); }
    const E& error() const { return std::get<1>(content_); }
    const T* operator->() const { return &value(); }
    const T& operator*() const { return value(); }

    bool operator==(const Expected&) const = default;

  private:
    std::variant<T, E> content_;
};

}  // namespace korvel
