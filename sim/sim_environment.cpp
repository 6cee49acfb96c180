#include "sim_environment.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace sim {

std::unique_ptr<SimUsbLibrary> makeSimulator(const char* devices, const char* captureDirectory,
                                             std::string* error)
{
    auto library = std::make_unique<SimUsbLibrary>();
    const bool capture = captureDirectory != nullptr && *captureDirectory != '\0';
    std::map<std::string, int> boardsPerSerial;
    std::istringstream items(devices != nullptr ? devices : "VQ5320_A:QM000001");
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item.empty()) {
            continue;
        }
        const auto colon = item.find(':');
        const std::string description = item.substr(0, colon);
        const std::string serial = colon == std::string::npos ? "" : item.substr(colon + 1);
        SimDevice& device = library->addDevice(description, serial);
        if (!capture || device.board == nullptr) {
            continue;
        }
        // Two boards sharing a serial number must not write into one file.
        const int seen = ++boardsPerSerial[serial];
        const std::string name = seen == 1 ? serial : serial + "-" + std::to_string(seen);
        if (!device.board->startCapture(std::string(captureDirectory) + "/" + name, error)) {
            return nullptr;
        }
    }
    return library;
}

std::unique_ptr<SimUsbLibrary> makeSimulatorFromEnvironment(std::string* error)
{
    return makeSimulator(std::getenv("VQ5320_SIM_DEVICES"), std::getenv("VQ5320_SIM_CAPTURE"), error);
}

}  // namespace sim
