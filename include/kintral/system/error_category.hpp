// The abstract category interface. Categories are identified by a 64-bit id,
// so every module may hold its own instance and all instances compare equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kintral::system {

class error_code;
class error_condition;

namespace detail {
inline constexpr std::uint64_t generic_category_id = 0xB2AB117A257EDFD0ULL;
inline constexpr std::uint64_t system_category_id = 0xB2AB117A257EDFD1ULL;
inline constexpr std::uint64_t interop_category_id = 0xB2AB117A257EDFD2ULL;
}  // namespace detail

class error_category {
public:
    error_category(const error_category&) = delete;
    error_category& operator=(const error_category&) = delete;

    constexpr std::uint64_t id() const noexcept { return id_; }

    // The virtual slots, in their fixed order.
    virtual const char* name() const noexcept = 0;
    virtual error_condition default_error_condition(int value) const noexcept;
    virtual bool equivalent(const error_code& code, int condition_value) const noexcept;
    virtual bool equivalent(int value, const error_condition& condition) const noexcept;
    virtual char* message(int value, char* buffer, std::size_t length) const noexcept;
    virtual std::string message(int value) const = 0;
    virtual bool failed(int value) const noexcept { return value != 0; }

    friend constexpr bool operator==(const error_category& lhs, const error_category& rhs) noexcept {
        return rhs.id_ == 0 ? &lhs == &rhs : lhs.id_ == rhs.id_;
    }

protected:
    constexpr explicit error_category(std::uint64_t id) noexcept : id_(id) {}
    // Categories are static objects, never destroyed through this interface.
    ~error_category() = default;

private:
    std::uint64_t id_;
};

}  // namespace kintral::system
