#pragma once
// The two families of failure the system tells apart.
//
// Exception: a condition outside the program (no connection, a failed TLS
// handshake, malformed text or JSON from the other side). The recognition
// request catches these and shows their text.
//
// Error: a broken contract (a value of the wrong type, a required value
// missing). These pass through the request code to its caller.
//
// The two hierarchies share no base but std::exception, so a catch of one
// family can never swallow the other by accident.

#include <stdexcept>
#include <string>

namespace formulaclip {

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Malformed text: JSON that does not parse, bytes that are not valid in the
// charset they claim.
class FormatException : public Exception {
public:
    using Exception::Exception;
};

class Error : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A value of the wrong JSON type, or a required value missing.
class TypeError : public Error {
public:
    using Error::Error;
};

} // namespace formulaclip
