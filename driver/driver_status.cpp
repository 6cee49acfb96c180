#include "driver_status.h"

#include "usb/ft_status_name.h"

namespace vq5320 {

std::string StatusText(std::int32_t status)
{
    std::string text = "status " + std::to_string(status);
    if (const char* name = status >= 0 ? usb::ftStatusName(std::uint32_t(status)) : nullptr) {
        text += std::string(" ") + name;
    }
    return text;
}

}  // namespace vq5320
