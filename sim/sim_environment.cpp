/*
 * Turns text settings into a ready simulated USB library. makeSimulatorFromEnvironment reads the
 * variables and passes them to makeSimulator, which sets up sharing, adds the devices in order and
 * starts a capture for each board; history and call costs are settled afterwards. A null library
 * means failure, with the reason in error, but error can also hold text beside a usable library
 * when a cost setting was ignored.
 */
#include "sim_environment.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace sim {

std::unique_ptr<SimUsbLibrary> makeSimulator(const char* devices, const char* captureDirectory,
                                             std::string* error, const char* sharedFolder)
{
    auto library = std::make_unique<SimUsbLibrary>();
    const bool shared = sharedFolder != nullptr && *sharedFolder != '\0';
    if (shared) {
        std::error_code made;
        std::filesystem::create_directories(sharedFolder, made);
        // The folder itself decides, not the result of creating it, so one that already exists
        // will do.
        if (!std::filesystem::is_directory(sharedFolder, made)) {
            *error = std::string("VQ5320_SIM_BOARD: ") + sharedFolder + " is no folder that can be made";
            return nullptr;
        }
        // Must come before the devices are added: a board gets its shared name only if the folder
        // is known by then.
        library->shareBoards(sharedFolder);
        if (captureDirectory == nullptr || *captureDirectory == '\0') {
            captureDirectory = sharedFolder;
        }
    }
    const bool capture = captureDirectory != nullptr && *captureDirectory != '\0';
    std::map<std::string, int> boardsPerSerial;
    std::istringstream items(devices != nullptr ? devices : "VQ5320_A:QM000001");
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item.empty()) {
            continue;
        }
        // Split at the first colon, so "A:B:C" has serial "B:C"; without a colon the serial is
        // empty.
        const auto colon = item.find(':');
        const std::string description = item.substr(0, colon);
        const std::string serial = colon == std::string::npos ? "" : item.substr(colon + 1);
        SimDevice& device = library->addDevice(description, serial);
        if (!capture || device.board == nullptr) {
            continue;
        }
        // Two boards sharing a serial number must not write into one file.
        const int seen = ++boardsPerSerial[serial];
        // The numbering matches the shared names given in addBoard, so a board's captures and its
        // state file have the same stem.
        const std::string name = seen == 1 ? serial : serial + "-" + std::to_string(seen);
        if (!device.board->startCapture(std::string(captureDirectory) + "/" + name, error, shared)) {
            return nullptr;
        }
    }
    return library;
}

namespace {

// A number of 0 or more, or nothing (reported in error).
double costNumber(const char* name, const char* text, std::string* error)
{
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // The whole text must be a number, so "12ms" is refused. The negated range test also catches
    // NaN, and the upper limit keeps the conversion to nanoseconds within 64 bits.
    if (*end != '\0' || !(value >= 0 && value < 1e12)) {
        *error += std::string(name) + " = \"" + text + "\" is no number of 0 or more; it is ignored\n";
        return 0;
    }
    return value;
}

}  // namespace

SimCosts simCosts(const char* callMicroseconds, const char* pinBytesPerSecond, std::string* error)
{
    SimCosts costs;
    costs.perCall = std::chrono::nanoseconds(
        std::llround(costNumber("VQ5320_SIM_CALL_US", callMicroseconds, error) * 1000.0));
    costs.pinBytesPerSecond = costNumber("VQ5320_SIM_PIN_RATE", pinBytesPerSecond, error);
    return costs;
}

std::unique_ptr<SimUsbLibrary> makeSimulatorFromEnvironment(std::string* error)
{
    auto library = makeSimulator(std::getenv("VQ5320_SIM_DEVICES"), std::getenv("VQ5320_SIM_CAPTURE"), error,
                                 std::getenv("VQ5320_SIM_BOARD"));
    if (library == nullptr) {
        return nullptr;
    }
    library->keepHistory(false);
    library->costs = simCosts(std::getenv("VQ5320_SIM_CALL_US"), std::getenv("VQ5320_SIM_PIN_RATE"), error);
    return library;
}

}  // namespace sim
