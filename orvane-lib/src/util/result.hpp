// Errors that a caller handles come back as values: Result<T> holds either a value or an Error.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace orvane {

enum class ErrorKind {
    UnexpectedEof, // the source ended before a value was complete
    TooLarge,      // a count or length beyond what the reader accepts
    TooDeep,       // nesting beyond the reader's limit
    TimedOut,
    Closed, // the other side has gone
    InvalidData,
    Other,
    Unsupported, // a kind of data the reader does not handle
};

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::string message;
    int os_error = 0; // errno when the error came from the system, else 0

    static Error eof() { return {ErrorKind::UnexpectedEof, "failed to fill whole buffer", 0}; }
    static Error from_errno(int err);
    static Error other(std::string text) { return {ErrorKind::Other, std::move(text), 0}; }
};

template <class T> class [[nodiscard]] Result {
public:
    // Taken by reference: a returned record is moved once, into the result, not twice.
    Result(T&& value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(const T& value) : data_(std::in_place_index<0>, value) {}
    Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(data_); }
    Error&& take_error() { return std::get<1>(std::move(data_)); }

private:
    std::variant<T, Error> data_;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }
    Error&& take_error() { return std::move(error_); }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

inline Error Error::from_errno(int err) {
    Error e;
    e.os_error = err;
    e.kind = (err == EPIPE || err == ECONNRESET || err == ENOTCONN) ? ErrorKind::Closed
             : (err == EAGAIN || err == ETIMEDOUT)                  ? ErrorKind::TimedOut
                                                                    : ErrorKind::Other;
    e.message = std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")";
    return e;
}

} // namespace orvane

// Propagate an error from an expression returning Result<...>.
#define ORVANE_TRY(expr)                                                                           \
    do {                                                                                           \
        auto orvane_try_result_ = (expr);                                                          \
        if (!orvane_try_result_.ok())                                                              \
            return orvane_try_result_.take_error();                                                \
    } while (0)

#define ORVANE_CONCAT_INNER(a, b) a##b
#define ORVANE_CONCAT(a, b) ORVANE_CONCAT_INNER(a, b)
// Declare `decl` from the value of a Result, or propagate its error.
#define ORVANE_TRY_ASSIGN(decl, expr)                                                              \
    auto ORVANE_CONCAT(orvane_try_, __LINE__) = (expr);                                            \
    if (!ORVANE_CONCAT(orvane_try_, __LINE__).ok())                                                \
        return ORVANE_CONCAT(orvane_try_, __LINE__).take_error();                                  \
    decl = std::move(ORVANE_CONCAT(orvane_try_, __LINE__)).value()
