#pragma once
// What every reader and writer hands back: a value or the
// text of what went wrong, never both and never a partial value. Nothing
// here throws across the layer or shows anything; the calling command puts
// the text in its message box.
#include <QString>
#include <optional>
#include <utility>

template <class T>
struct Result {
    std::optional<T> value;
    QString error;

    static Result ok(T v) { return Result{std::move(v), QString()}; }
    static Result fail(QString e) { return Result{std::nullopt, std::move(e)}; }
    bool has_value() const { return value.has_value(); }
    explicit operator bool() const { return value.has_value(); }
    T& operator*() { return *value; }
    const T& operator*() const { return *value; }
    T* operator->() { return &*value; }
    const T* operator->() const { return &*value; }
};

// The outcome of a writer: empty error text means the file is in place.
struct Status {
    QString error;

    static Status ok() { return {}; }
    static Status fail(QString e) { return Status{std::move(e)}; }
    bool is_ok() const { return error.isEmpty(); }
    explicit operator bool() const { return error.isEmpty(); }
};
