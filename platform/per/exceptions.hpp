#pragma once

#include <stdexcept>
#include <string>

namespace ara {
namespace per {

// A call that cannot be served as asked: wrong value type or size, a key or
// value beyond the limits, a write to a storage opened read-only.
class ExceptionLogicError : public std::logic_error {
public:
    explicit ExceptionLogicError(const std::string& what) : std::logic_error(what) {}
};

// The storage's directory or file is not there and may not be created.
class ExceptionStorageLocationNotFound : public std::runtime_error {
public:
    explicit ExceptionStorageLocationNotFound(const std::string& what) : std::runtime_error(what) {}
};

// The file system failed, or a storage file is damaged.
class ExceptionPhysicalStorageError : public std::runtime_error {
public:
    explicit ExceptionPhysicalStorageError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace per
}  // namespace ara
