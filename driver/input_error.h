// The one kind of error the driver's callers raise: a number text that does
// not convert, or a value outside its range. The window's error box shows the
// message as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace vq5320 {

class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    static InputError rangeCheck() { return InputError("Range check error"); }
};

}  // namespace vq5320
