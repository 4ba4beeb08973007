// One small error value for every layer: what went wrong, and where that applies, the byte
// of a file it was found at and the system's error number.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

// A default Error is success; any other holds one line. Tested as a bool, an Error is true
// when something went wrong, so that `if (Error e = f()) return e;` reads as it runs.
class [[nodiscard]] Error {
public:
    Error() = default;
    explicit Error(std::string line) : failed(true), text(std::move(line)) {}
    Error(std::string line, std::uint64_t byte) : failed(true), text(std::move(line)), at(byte) {}

    // An error that the system reported, with its errno, so that a caller can tell a path
    // that names nothing from a refusal (permission, a full disk).
    static Error system(std::string line, int number) {
        Error e(std::move(line));
        e.errorNumber = number;
        return e;
    }

    explicit operator bool() const { return failed; }
    bool ok() const { return !failed; }
    // The line; empty on success.
    const std::string& message() const { return text; }
    // The byte of the input the fault was found at, for faults in a file's contents.
    std::optional<std::uint64_t> offset() const { return at; }
    // The system's error number, or 0 when the fault is not the system's.
    int systemError() const { return errorNumber; }

    // The same error with "prefix: " before its line.
    Error within(const std::string& prefix) const {
        Error e = *this;
        if (failed) e.text = prefix + ": " + text;
        return e;
    }

    friend std::ostream& operator<<(std::ostream& out, const Error& e) {
        return out << (e.failed ? e.text : std::string("no error"));
    }

private:
    bool failed = false;
    std::string text;
    std::optional<std::uint64_t> at;
    int errorNumber = 0;
};
