#pragma once

#include <functional>
#include <vector>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

// The offer conditions of a service's fields: each check throws when the
// service may not be offered yet.
class Field_handler {
public:
    void add_offer_cond_check(std::function<void()> check) { checks_.push_back(std::move(check)); }

    void run_offer_cond_checks() const
    {
        for (const auto& check : checks_) {
            check();
        }
    }

private:
    std::vector<std::function<void()>> checks_;
};

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
