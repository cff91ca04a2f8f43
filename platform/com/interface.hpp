#pragma once

namespace zel {
namespace com {

// Common base of the binding's polymorphic classes.
class Interface {
public:
    virtual ~Interface() = default;
};

}  // namespace com
}  // namespace zel
