#pragma once

#include <string>
#include <utility>

namespace zel {
namespace com {
namespace runtime {

// One instance of a service, named by its text ("1", "0x10", or a name of the manifest).
class Instance_id {
public:
    explicit Instance_id(std::string text) : text_(std::move(text)) {}

    const std::string& to_string() const noexcept { return text_; }
    const char* c_str() const noexcept { return text_.c_str(); }

    friend bool operator==(const Instance_id& lhs, const Instance_id& rhs) { return lhs.text_ == rhs.text_; }
    friend bool operator!=(const Instance_id& lhs, const Instance_id& rhs) { return !(lhs == rhs); }
    friend bool operator<(const Instance_id& lhs, const Instance_id& rhs) { return lhs.text_ < rhs.text_; }

private:
    std::string text_;
};

}  // namespace runtime
}  // namespace com
}  // namespace zel
