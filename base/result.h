#pragma once
// One way to report a failure that the caller is expected to handle: a `Result<T>` holds either
// the value or the text of what went wrong, written for the log line or the test message.
// Programmer errors stay asserts, and flows that are written with exceptions keep them; every
// other "could not" (a file that will not open, a picture that is not one, a server that said
// no) returns a Result.
//
//     base::Result<Header> read(const fs::path& p) {
//         if (!exists(p)) return base::Error("no such file: " + p.string());
//         return header;
//     }
//     auto r = read(p);
//     if (!r) log::write(r.error());
//     EXPECT_TRUE(r) << r.error();
//
// A chain of fallible steps reads as straight code with TRY, which hands a failure on to the
// caller and otherwise yields the value (CO_TRY is the same inside a coroutine):
//
//     base::Result<Book> load(const fs::path& p) {
//         auto header = TRY(read(p));
//         TRY(check(header));
//         return Book{header};
//     }
//
// Exceptions stay only where a flow is written around them, each caught at its edge:
// - SQLiteCpp's exceptions out of DataService and progress::ProgressBook (with the install a
//   DataService runs, and ProgressBook's own when no default child can be added), caught
//   where a screen's controller, a flow's task or store::prepare_database reads the store;
// - the archive extraction's UnzipError, thrown and caught inside app/store/extract.cpp, which
//   hands a Result on;
// - std::invalid_argument for a name or address the storage layout refuses
//   (app/store/storage.h, fileNameExtractor) and for a probe address that is no http(s) URL
//   (networkReachability::GetHtmlFromUri), caught by their callers (download_file_name,
//   isNetworkReachable, the catalogue sync);
// - nlohmann::json's exceptions while an answer of the server is read, caught where the
//   catalogue or detail answer is parsed;
// - the sound decoder's std::runtime_error (engine/audio.h), caught where a sound is played or
//   a download's kind is checked;
// - a screen definition or element that is not there (engine/screen.cpp), caught where the
//   engine opens the screen or runs a controller's hook (engine/engine.cpp);
// - OpenCV's cv::Exception inside ar/, and anything across the capture module's table
//   (ar/capture_module.cpp), each turned into a failure where it is caught;
// - whatever leaves a Task or a Job: the awaiting task gets it, and the task's end logs it
//   (engine/task.h, engine/worker.h); the tools' main()s catch the rest and exit non-zero.
//
// Dependency-free on purpose: every layer may use it, and it may use none of them.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// The text of a failure; constructing one is how a function says it failed.
struct Error {
    std::string text;
    Error() = default;
    explicit Error(std::string t) : text(std::move(t)) {}
    explicit Error(const char* t) : text(t) {}
};

namespace detail {
// Reading the value of a failed Result is a programmer error, in release builds too: a silent
// default would hide the very failure the Result was made to report.
[[noreturn]] inline void bad_result_access(const std::string& error) {
    std::fprintf(stderr, "Result: value read from a failure: %s\n", error.c_str());
    std::abort();
}
inline const std::string& no_error() {
    static const std::string empty;
    return empty;
}
}  // namespace detail

template <class T>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::decay_t<T>, Error>, "a Result of an Error says nothing");

public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Error> &&
             !std::is_same_v<std::decay_t<U>, Result> && !std::is_same_v<std::decay_t<U>, T>)
        Result(U&& value)
        : m_state(std::in_place_index<0>, std::forward<U>(value)) {}            // NOLINT
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return check(), std::get<0>(m_state); }
    const T& value() const& { return check(), std::get<0>(m_state); }
    T&& value() && { return check(), std::move(std::get<0>(m_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? std::get<0>(m_state) : static_cast<T>(std::forward<U>(fallback));
    }
    // The failure's text; empty when the Result holds a value, so that a test may always stream it.
    const std::string& error() const { return ok() ? detail::no_error() : std::get<1>(m_state).text; }

private:
    void check() const {
        if (!ok()) {
            detail::bad_result_access(std::get<1>(m_state).text);
        }
    }
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_failed(true), m_error(std::move(error.text)) {}  // NOLINT: implicit on purpose

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    void value() const {
        if (m_failed) {
            detail::bad_result_access(m_error);
        }
    }
    const std::string& error() const { return m_error; }

private:
    bool m_failed = false;
    std::string m_error;
};

// The success of a Result<void>, for a reader who prefers `return base::ok();` to `return {};`.
inline Result<void> ok() {
    return {};
}

}  // namespace base

// GCC's and Clang's statement expressions: the only way for a macro to both return from the
// enclosing function and yield a value. `__extension__` keeps -Wpedantic quiet about it.
#define TRY(expr)                                      \
    __extension__({                                    \
        auto try_result_ = (expr);                     \
        if (!try_result_)                              \
            return ::base::Error(try_result_.error()); \
        std::move(try_result_).value();                \
    })
#define CO_TRY(expr)                                      \
    __extension__({                                       \
        auto try_result_ = (expr);                        \
        if (!try_result_)                                 \
            co_return ::base::Error(try_result_.error()); \
        std::move(try_result_).value();                   \
    })
