// The collection's exception base, the clone interface and wrapexcept, which
// makes any exception cloneable and catchable as kintral::exception too.
#pragma once

#include <kintral/system/system_error.hpp>

namespace kintral {

namespace exception_detail {

// Attached error information, shared between copies of an exception and deep
// copied by clone. This library attaches none, but keeps the shape.
class error_info_container {
public:
    virtual void add_ref() const noexcept = 0;
    virtual bool release() const noexcept = 0;  // true when this was the last reference
    virtual error_info_container* clone() const = 0;  // a new container holding one reference

protected:
    ~error_info_container() = default;
};

class container_ref {
public:
    container_ref() noexcept = default;
    container_ref(const container_ref& other) noexcept : container_(other.container_) {
        if (container_ != nullptr) container_->add_ref();
    }
    container_ref& operator=(const container_ref& other) noexcept {
        if (other.container_ != nullptr) other.container_->add_ref();
        reset();
        container_ = other.container_;
        return *this;
    }
    ~container_ref() { reset(); }

    error_info_container* get() const noexcept { return container_; }
    // Takes over a container that already holds one reference for us.
    void adopt(error_info_container* container) noexcept {
        reset();
        container_ = container;
    }

private:
    void reset() noexcept {
        if (container_ != nullptr) container_->release();
        container_ = nullptr;
    }

    error_info_container* container_ = nullptr;
};

class clone_base {
public:
    virtual clone_base* clone() const = 0;
    [[noreturn]] virtual void rethrow() const = 0;
    virtual ~clone_base() noexcept = default;
};

}  // namespace exception_detail

class exception {
public:
    virtual ~exception() noexcept = 0;

    const char* throw_function() const noexcept { return throw_function_; }
    const char* throw_file() const noexcept { return throw_file_; }
    int throw_line() const noexcept { return throw_line_; }
    int throw_column() const noexcept { return throw_column_; }

protected:
    exception() noexcept = default;
    exception(const exception&) noexcept = default;
    exception& operator=(const exception&) noexcept = default;

    // For clone: the same throw site, with a container of its own.
    void copy_deep_from(const exception& other) {
        if (other.data_.get() != nullptr) data_.adopt(other.data_.get()->clone());
        throw_function_ = other.throw_function_;
        throw_file_ = other.throw_file_;
        throw_line_ = other.throw_line_;
        throw_column_ = other.throw_column_;
    }

private:
    exception_detail::container_ref data_;
    const char* throw_function_ = nullptr;
    const char* throw_file_ = nullptr;
    int throw_line_ = -1;
    int throw_column_ = -1;
};

inline exception::~exception() noexcept {}

template <class E>
class wrapexcept final : public exception_detail::clone_base, public E, public kintral::exception {
public:
    explicit wrapexcept(const E& original) : E(original) {}

    exception_detail::clone_base* clone() const override {
        auto* copy = new wrapexcept(*this);
        try {
            copy->copy_deep_from(*this);
        } catch (...) {
            delete copy;
            throw;
        }
        return copy;
    }

    [[noreturn]] void rethrow() const override { throw *this; }
};

}  // namespace kintral
