// error_code, error_condition and the categories every module carries with it:
// system, generic and the adapter for the standard library's codes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <system_error>

#include <kintral/system/detail/system_message.hpp>
#include <kintral/system/error_category.hpp>
#include <kintral/system/source_location.hpp>

namespace kintral::system {

namespace detail {

// Pairs an integer with a category that gives it meaning. The three categories here are constant
// objects compared by id; error_code holds a specific value, optionally with a throw location or a
// standard library category, while error_condition holds a portable value to test against.
// Comparing a code with a condition goes through the categories' equivalent slots, which by
// default map the code's value with default_error_condition and compare the results.
class generic_error_category final : public error_category {
public:
    constexpr generic_error_category() noexcept : error_category(generic_category_id) {}
    using error_category::message;
    const char* name() const noexcept override { return "generic"; }
    std::string message(int value) const override {
        return std::generic_category().message(value);
    }
};

class system_error_category final : public error_category {
public:
    constexpr system_error_category() noexcept : error_category(system_category_id) {}
    using error_category::message;
    const char* name() const noexcept override { return "system"; }
    error_condition default_error_condition(int value) const noexcept override;
    char* message(int value, char* buffer, std::size_t length) const noexcept override {
        return system_message(value, buffer, length);
    }
    std::string message(int value) const override { return system_message(value); }
};

// Stands for a foreign (standard library) code's category; the foreign
// category itself is kept in the code.
class interop_error_category final : public error_category {
public:
    constexpr interop_error_category() noexcept : error_category(interop_category_id) {}
    using error_category::message;
    const char* name() const noexcept override { return "std:interop"; }
    std::string message(int value) const override {
        char text[48];
        std::snprintf(text, sizeof text, "Unknown interop error %d", value);
        return text;
    }
};

inline constexpr generic_error_category generic_category_instance{};
inline constexpr system_error_category system_category_instance{};
inline constexpr interop_error_category interop_category_instance{};

}  // namespace detail

constexpr const error_category& generic_category() noexcept {
    return detail::generic_category_instance;
}
constexpr const error_category& system_category() noexcept {
    return detail::system_category_instance;
}

class error_condition {
public:
    constexpr error_condition() noexcept = default;
    // An absent category means the generic category.
    constexpr error_condition(int value, const error_category* category) noexcept
        : value_(value), category_(category) {}
    constexpr error_condition(int value, const error_category& category) noexcept
        : value_(value), category_(&category) {}

    constexpr int value() const noexcept { return value_; }
    // A null category resolves here, so a default condition equals one built explicitly with value
    // 0 and the generic category.
    constexpr const error_category& category() const noexcept {
        return category_ != nullptr ? *category_ : generic_category();
    }
    std::string message() const { return category().message(value_); }

    friend constexpr bool operator==(const error_condition& lhs, const error_condition& rhs) noexcept {
        return lhs.value_ == rhs.value_ && lhs.category() == rhs.category();
    }

private:
    int value_ = 0;
    const error_category* category_ = nullptr;
};

// The state word selects what the other members mean. 0 is a default code, read as system value 0;
// 1 is a foreign code, whose union member is foreign_category_; 2 and 3 are a native code without
// location, succeeded or failed; 4 and above is a source_location address with the failed flag in
// its lowest bit. Packing the flag there requires location addresses to be even. Categories and
// locations are held by pointer, so they must outlive the code.
class error_code {
public:
    constexpr error_code() noexcept : value_(0), category_(nullptr), state_(0) {}

    error_code(int value, const error_category& category) noexcept
        : value_(value), category_(&category), state_(2 | failed_flag(value, category)) {}

    error_code(int value, const error_category& category, const source_location* location) noexcept
        : value_(value), category_(&category),
          state_(location_word(location) | failed_flag(value, category)) {}

    // A copy of `code` carrying `location`; default and foreign codes take none.
    error_code(const error_code& code, const source_location* location) noexcept
        : value_(code.value_), category_(code.category_), state_(code.state_) {
        // States 0 and 1 are left alone: giving a foreign code a native state would make its union
        // be read as category_. For the rest the failed flag is carried over, and a null location
        // resets the state to 2 or 3.
        if (state_ > 1) state_ = location_word(location) | (code.state_ & 1);
    }

    error_code(const std::error_code& foreign) noexcept
        : value_(foreign.value()), foreign_category_(&foreign.category()), state_(1) {}

    // Replaces the whole object, so an earlier location or foreign category is dropped as well.
    void assign(int value, const error_category& category) noexcept {
        *this = error_code(value, category);
    }
    void assign(int value, const error_category& category, const source_location* location) noexcept {
        *this = error_code(value, category, location);
    }
    void clear() noexcept { *this = error_code(); }

    int value() const noexcept {
        if (state_ != 1) return value_;
        // Folds the foreign category's identity into the value, so that codes
        // of different foreign categories stay distinct under the adapter.
        const auto folded = static_cast<std::uint32_t>(
            reinterpret_cast<std::uintptr_t>(foreign_category_) % 2097143u);
        // With a remainder of 5 and a foreign value of 2 this gives 5002. The largest remainder,
        // 2097142, times 1000 still fits in an int; the unsigned arithmetic keeps any further
        // overflow defined.
        return static_cast<int>(folded * 1000u + static_cast<std::uint32_t>(value_));
    }

    const error_category& category() const noexcept {
        if (state_ == 0) return system_category();
        if (state_ == 1) return detail::interop_category_instance;
        return *category_;
    }

    // Native codes answer from the flag computed at construction, without calling the category
    // again; a foreign code fails when its raw value is non-zero.
    bool failed() const noexcept {
        if (state_ == 1) return value_ != 0;
        if (state_ >= 4) return (state_ & 1) != 0;
        return state_ == 3;
    }
    explicit operator bool() const noexcept { return failed(); }

    bool has_location() const noexcept { return state_ >= 4; }
    const source_location& location() const noexcept {
        if (!has_location()) return kintral::detail::no_location;
        // Clears the failed flag to recover the address that location_word stored.
        return *reinterpret_cast<const source_location*>(state_ & ~std::uintptr_t{1});
    }

    std::string message() const {
        // Uses the raw value, since the foreign category does not know the folded one that value()
        // returns.
        if (state_ == 1) return foreign_category_->message(value_);
        if (state_ == 0) return detail::system_message(0);
        return category_->message(value_);
    }

    std::string to_string() const {
        std::string text;
        if (state_ == 1) {
            text = "std:";
            text += foreign_category_->name();
        } else {
            text = category().name();
        }
        char number[16];
        // Prints the raw value too, so a foreign code with value 2 in the standard generic
        // category reads "std:generic:2". The longest int needs 13 characters here, NUL included.
        std::snprintf(number, sizeof number, ":%d", value_);
        return text + number;
    }

    std::string what() const {
        std::string text = message();
        text += " [";
        text += to_string();
        if (has_location()) {
            text += " at ";
            text += location().to_string();
        }
        text += ']';
        return text;
    }

    // Two foreign codes compare by raw value and real category; otherwise the folded value and the
    // adapter category stand in for the foreign side. Locations play no part.
    friend bool operator==(const error_code& lhs, const error_code& rhs) noexcept {
        if (lhs.state_ == 1 && rhs.state_ == 1) {
            return lhs.value_ == rhs.value_ && *lhs.foreign_category_ == *rhs.foreign_category_;
        }
        return lhs.value() == rhs.value() && lhs.category() == rhs.category();
    }

    // Either category may claim the match, so a custom category can recognise codes of others by
    // overriding just its own equivalent.
    friend bool operator==(const error_code& code, const error_condition& condition) noexcept {
        return code.category().equivalent(code.value(), condition) ||
               condition.category().equivalent(code, condition.value());
    }

private:
    static std::uintptr_t failed_flag(int value, const error_category& category) noexcept {
        const std::uint64_t id = category.id();
        // The two built-in categories are recognised by id, which saves the virtual call.
        if (id == detail::system_category_id || id == detail::generic_category_id) {
            return value != 0 ? 1 : 0;
        }
        return category.failed(value) ? 1 : 0;
    }
    static std::uintptr_t location_word(const source_location* location) noexcept {
        return location != nullptr ? reinterpret_cast<std::uintptr_t>(location) : 2;
    }

    int value_;
    union {
        const error_category* category_;
        const std::error_category* foreign_category_;  // state 1 only
    };
    std::uintptr_t state_;
};

// Writes the code as category:value, for logs and test failures.
template <class Char, class Traits>
std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& out, const error_code& code) {
    // Passing a C string lets wide streams work too, as they widen narrow characters.
    return out << code.to_string().c_str();
}

// Default slots of every category, defined once the types above are complete.

inline error_condition error_category::default_error_condition(int value) const noexcept {
    return error_condition(value, *this);
}

inline bool error_category::equivalent(const error_code& code, int condition_value) const noexcept {
    return code.value() == condition_value && code.category() == *this;
}

inline bool error_category::equivalent(int value, const error_condition& condition) const noexcept {
    return default_error_condition(value) == condition;
}

// Needs a length above 1 to hold any text. The string overload may throw while this one must not,
// hence the fixed fallback text.
inline char* error_category::message(int value, char* buffer, std::size_t length) const noexcept {
    if (length == 0) return buffer;
    if (length == 1) {
        buffer[0] = '\0';
        return buffer;
    }
    try {
        detail::copy_truncated(message(value).c_str(), buffer, length);
    } catch (...) {
        detail::format_truncated("No message text available for error %d", value, buffer, length);
    }
    return buffer;
}

inline error_condition detail::system_error_category::default_error_condition(
    int value) const noexcept {
    const generic_lookup generic = system_value_to_generic(value);
    // The null category means generic: on Windows, system value 2 becomes generic ENOENT. A value
    // with no mapping stays in the system category, so it still equals a condition built from the
    // same number there.
    if (generic.found) return error_condition(generic.generic_value, nullptr);
    return error_condition(generic.system_value, *this);
}

}  // namespace kintral::system
