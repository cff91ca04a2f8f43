#pragma once

#include <string>
#include <utility>

namespace zel {
namespace com {
namespace runtime {

// A service interface, named by its text ("zel::persistency::statistics").
class Service_id {
public:
    explicit Service_id(std::string text) : text_(std::move(text)) {}

    const std::string& to_string() const noexcept { return text_; }
    const char* c_str() const noexcept { return text_.c_str(); }

    friend bool operator==(const Service_id& lhs, const Service_id& rhs) { return lhs.text_ == rhs.text_; }
    friend bool operator!=(const Service_id& lhs, const Service_id& rhs) { return !(lhs == rhs); }
    friend bool operator<(const Service_id& lhs, const Service_id& rhs) { return lhs.text_ < rhs.text_; }

private:
    std::string text_;
};

}  // namespace runtime
}  // namespace com
}  // namespace zel
