/*
 * Runs the console tool's set-up call: one command line in, one exit code out, with results
 * written to out and refusals to err. runCli makes the driver over the caller's library, answers
 * the lone options itself and passes the rest on to listBoards or setUp. setUp relies on runCli
 * having checked the argument count. A set-up asks for the number of boards first, then hands the
 * raw texts to RunSetUp, and turns its exception or status into an exit code.
 */
#include "cli_app.h"

#include "command_line.h"
#include "input_error.h"
#include "vq5320_driver.h"

#include <charconv>

namespace cli {

namespace {

constexpr const char* kUsage =
    "Usage: vq5320_cli CARD CH1_HZ CH2_HZ CH1_ON CH2_ON CH1_AMP CH2_AMP REF\n"
    "       vq5320_cli --list | --help | --version\n"
    "\n"
    "Resets VQ5320 board CARD (1 is the first board found) and sets both channels up:\n"
    "  CARD              board number, 1 to 10\n"
    "  CH1_HZ, CH2_HZ    target frequency in hertz, 25.0e6 to 6.0e9; each channel goes\n"
    "                    to the first frequency at or above its target\n"
    "  CH1_ON, CH2_ON    1 switches the output on, any other integer off\n"
    "  CH1_AMP, CH2_AMP  0 = +5.0 dBm, 1 = +2.0 dBm, 2 = -1.0 dBm, 3 = -4.0 dBm;\n"
    "                    any other integer keeps +5.0 dBm\n"
    "  REF               1 = 10 MHz external reference, 0 = 50 MHz internal\n"
    "Frequencies are read with the regional decimal and thousands separators.\n"
    "\n"
    "  --list            one line per board found, with its serial number\n"
    "\n"
    "Environment: VQ5320_USB = d2xx, libftdi or simulator picks the USB back end.\n"
    "\n"
    "Exit codes: 0 done; 2 bad parameter; 3 no board found; 4 card cannot be opened.\n";

// The program's path is not counted, so a set-up call has nine arguments in all.
constexpr int kParameters = 8;

std::string hertz(Extended value)
{
    // The highest target, 6.0e9, becomes "6000000000.000000", 17 characters, so 64 leave ample
    // room.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6).ptr;
    return std::string(text, end);
}

int listBoards(vq5320::Vq5320Driver& driver, std::ostream& out, std::ostream& err)
{
    const std::int32_t count = driver.VQ5320_NumberOfCards();
    if (count == 0) {
        err << "vq5320_cli: no VQ5320 board found\n";
        return ExitNoBoard;
    }
    // Card numbers start at 1. A card whose details cannot be read gets no line, and the exit code
    // stays ExitOk.
    for (std::int32_t card = 1; card <= count; ++card) {
        vq5320::DeviceDetailsRecord details;
        if (driver.GetCardDetails(card, details) == vq5320::StatusOk) {
            out << "VQ5320 #" << card << " Detected, S/N = " << details.serialText()
                << ", Desc = " << details.descriptionText() << '\n';
        }
    }
    return ExitOk;
}

int setUp(vq5320::Vq5320Driver& driver, const std::vector<std::string>& arguments, std::ostream& out,
          std::ostream& err)
{
    // Asked before the parameters are read: with no board attached, even an unreadable frequency
    // ends with ExitNoBoard, not ExitBadParameter.
    if (driver.VQ5320_NumberOfCards() == 0) {
        err << "vq5320_cli: no VQ5320 board found\n";
        return ExitNoBoard;
    }
    vq5320::ParameterTable table;
    // The path is copied too, which puts CARD at table[1]. The copy is bounded by the arguments
    // alone, so the table must hold all nine.
    std::copy(arguments.begin(), arguments.end(), table.begin());
    vq5320::SetUpResult result;
    try {
        result = vq5320::RunSetUp(driver, table);
    } catch (const vq5320::InputError& error) {
        err << "vq5320_cli: " << error.what() << '\n';
        return ExitBadParameter;
    }
    if (result.openStatus != vq5320::StatusOk) {
        err << "vq5320_cli: card " << table[1] << " cannot be opened (status " << result.openStatus << ")\n";
        return ExitCannotOpen;
    }
    // Channels count from 1 but reached from 0: CH1 is reached[0]. An empty entry is reported as
    // unchanged and does not alter the exit code.
    for (int channel = 1; channel <= 2; ++channel) {
        const auto& reached = result.reached[std::size_t(channel - 1)];
        out << "CH" << channel << ' '
            << (reached ? hertz(*reached) + " Hz" : std::string("unchanged (target outside 25.0e6 to 6.0e9 Hz)"))
            << '\n';
    }
    return ExitOk;
}

}  // namespace

int runCli(const std::vector<std::string>& arguments, usb::UsbLibrary& library, std::ostream& out,
           std::ostream& err, vq5320::BusMode bus)
{
    vq5320::Vq5320Driver driver(library);
    driver.setBusMode(bus);
    driver.VQ5320_SetDeviceName("vq5320");
    // The size is unsigned: without the test for empty, 0 - 1 would wrap round to a huge count.
    const std::size_t given = arguments.empty() ? 0 : arguments.size() - 1;
    // The options count only when they stand alone; "--help 1" gives two parameters and falls
    // through to the count refusal below.
    if (given == 1 && arguments[1] == "--help") {
        out << kUsage;
        return ExitOk;
    }
    if (given == 1 && arguments[1] == "--version") {
        out << "vq5320_cli " << VQ5320_VERSION << '\n';
        return ExitOk;
    }
    if (given == 1 && arguments[1] == "--list") {
        return listBoards(driver, out, err);
    }
    if (given != kParameters) {
        err << "vq5320_cli: expected " << kParameters << " parameters, got " << given << "\n" << kUsage;
        return ExitBadParameter;
    }
    return setUp(driver, arguments, out, err);
}

}  // namespace cli
