/*
 * Runs the plain set-up and the list of boards, and turns each outcome into a message and an exit
 * code. runCli answers the lone options itself and hands exactly eight parameters to setUp. That
 * looks for a board, tries every text, runs the set-up and then judges the result in a fixed
 * order: open status, stop, failed write, frequencies reached. Results go to out and failures to
 * err, and the two report functions take the heading name from their caller.
 */
#include "setup_command.h"

#include "input_error.h"
#include "no_board_reason.h"
#include "number_text.h"
#include "parameter_setup.h"
#include "sweep_report.h"
#include "unit_text.h"
#include "vq5320_driver.h"
#include "write_watch.h"

#include <csignal>
#include <optional>
#include <string_view>

namespace cli {

namespace {

// Goes to out for --help and to err after a wrong number of parameters. The exit codes it lists
// must stay in step with ExitCode.
constexpr const char* kUsage =
    "Usage: vq5320_cli CARD CH1_HZ CH2_HZ CH1_ON CH2_ON CH1_AMP CH2_AMP REF\n"
    "   or: vq5320_cli sweep | list | plan [OPTIONS]\n"
    "   or: vq5320_cli --list | --help | --version\n"
    "\n"
    "Resets VQ5320 board CARD (1 is the first board found) and sets both channels up:\n"
    "  CARD              board number, 1 to 10\n"
    "  CH1_HZ, CH2_HZ    target frequency in hertz, 25.0e6 to 6.0e9; each channel goes\n"
    "                    to the first frequency at or above its target\n"
    "  CH1_ON, CH2_ON    1 switches the output on, any other integer off\n"
    "  CH1_AMP, CH2_AMP  0 = +5.0 dBm, 1 = +2.0 dBm, 2 = -1.0 dBm, 3 = -4.0 dBm;\n"
    "                    any other integer keeps +5.0 dBm\n"
    "  REF               1 = 10 MHz external reference, 0 = 50 MHz internal\n"
    "Frequencies are read with the regional decimal separator and without thousands\n"
    "separators (2400000000, not 2,400,000,000). The other parameters are whole\n"
    "numbers: decimal, or hexadecimal ($1F, 0x1F, x1F), octal (&17) or binary (%101).\n"
    "\n"
    "  --list            one line per board found, with its serial number\n"
    "\n"
    "Subcommands sweep, list and plan: vq5320_cli SUBCOMMAND --help lists their options.\n"
    "\n"
    "Environment: VQ5320_USB = d2xx, libftdi or simulator picks the USB back end;\n"
    "VQ5320_BUS = frame sends each register frame in one USB write.\n"
    "\n"
    "Exit codes: 0 done; 1 the USB back end cannot be set up (VQ5320_SIM_CAPTURE not\n"
    "writable); 2 bad parameter; 3 no board found; 4 card cannot be opened; 5 the board\n"
    "did not take the settings (USB writes failed); 7 another program is using the board\n"
    "(nothing sent; the message says which); 128 + the signal's number for a signal\n"
    "that ends the set-up (130 Ctrl-C, 143 SIGTERM): the frame being sent is finished,\n"
    "no other is sent, and the link is closed.\n";

// Leaves out the program's path. The name table has one entry more, an empty one at 0, so that one
// position indexes the names, the arguments and the ParameterTable alike.
constexpr int kParameters = 8;
// The parameters' names in command-line order, positions 1 to 8.
constexpr std::string_view kParameterNames[kParameters + 1] = {
    "", "CARD", "CH1_HZ", "CH2_HZ", "CH1_ON", "CH2_ON", "CH1_AMP", "CH2_AMP", "REF"};

// Every text converts, and REF is not negative; otherwise the message names
// the parameter. Checked before the board is touched, so that a bad text
// never leaves it half set up.
std::optional<std::string> checkParameters(const vq5320::ParameterTable& table)
{
    // Ends at the first bad text, so the message names one parameter even when several are wrong.
    for (int position = 1; position <= kParameters; ++position) {
        const std::string name(kParameterNames[position]);
        const std::string& text = table[std::size_t(position)];
        try {
            // Positions 2 and 3 are the frequencies and may have a fraction; the others must
            // convert as whole numbers. The values are dropped, since RunSetUp is given the texts.
            if (position == 2 || position == 3) {
                vq5320::StrToFloat(text);
            } else if (vq5320::StrToInt(text) < 0 && name == "REF") {
                // A negative REF converts without an exception, so it is refused here in the words
                // of a range error. The other whole numbers may be negative as far as this check
                // goes.
                return name + ": " + vq5320::InputError::rangeCheck().what() + " (\"" + text + "\" is below 0)";
            }
        } catch (const vq5320::InputError& error) {
            return name + ": " + error.what();
        }
    }
    return std::nullopt;
}

int listBoards(vq5320::Vq5320Driver& driver, std::ostream& out, std::ostream& err)
{
    const std::int32_t count = driver.VQ5320_NumberOfCards();
    if (count == 0) {
        return reportNoBoard(driver, err, "vq5320_cli");
    }
    // Cards count from 1. One whose details cannot be read gets no line, but the later ones keep
    // their numbers and the exit code stays ExitOk.
    for (std::int32_t card = 1; card <= count; ++card) {
        vq5320::DeviceDetailsRecord details;
        if (driver.GetCardDetails(card, details) == vq5320::StatusOk) {
            out << "VQ5320 #" << card << " Detected, S/N = " << details.serialText()
                << ", Desc = " << details.descriptionText() << '\n';
        }
    }
    return ExitOk;
}

int setUp(usb::UsbLibrary& library, const std::vector<std::string>& arguments, std::ostream& out,
          std::ostream& err, vq5320::BusMode bus, const std::atomic<bool>* stop, const std::atomic<int>* stopSignal,
          vq5320::BoardKeeper* keeper)
{
    // The driver writes through this wrapper, which remembers the first failed write for the check
    // after the set-up. It is declared before the driver so that it is destroyed after it.
    WriteWatch watch(library);
    vq5320::Vq5320Driver driver(watch, keeper);
    driver.setBusMode(bus);
    // A frame once begun is finished; the frames after a stop are not sent.
    driver.setWriteStop(stop);
    driver.VQ5320_SetDeviceName("vq5320");
    // Comes before the parameter check: with no board connected, a bad text still ends in
    // ExitNoBoard (3), not ExitBadParameter (2).
    if (driver.VQ5320_NumberOfCards() == 0) {
        return reportNoBoard(driver, err, "vq5320_cli");
    }
    vq5320::ParameterTable table;
    // The path is copied too, so CARD lands at index 1 and REF at 8. The copy has no bounds check
    // of its own and relies on runCli having counted the arguments.
    std::copy(arguments.begin(), arguments.end(), table.begin());
    if (const auto problem = checkParameters(table)) {
        err << "vq5320_cli: " << *problem << '\n';
        return ExitBadParameter;
    }
    const vq5320::SetUpResult result = vq5320::RunSetUp(driver, table);
    const std::string card = "CARD " + table[1];
    // Judged first, because the checks below speak of a board that was opened. Only StatusOk goes
    // on past the switch.
    switch (result.openStatus) {
    case vq5320::StatusOk:
        break;
    case vq5320::StatusBoardInUse:
        return reportBoardInUse(driver, card, err, "vq5320_cli");
    case vq5320::StatusCardBeyondCount:
    case vq5320::StatusInvalidArgument:
        err << "vq5320_cli: " << card << ": no such card (" << vq5320::StatusText(result.openStatus) << ")\n";
        return ExitCannotOpen;
    default:
        err << "vq5320_cli: " << card << ": the board cannot be opened (" << vq5320::StatusText(result.openStatus)
            << ")\n";
        return ExitCannotOpen;
    }
    // Tested ahead of the failed writes, so an interrupted run reports its signal even if a write
    // failed as well.
    if (stop != nullptr && stop->load()) {
        // Without a recorded number the stop counts as Ctrl-C. SIGTERM (15) gives exit code 143,
        // the fallback SIGINT (2) gives 130.
        const int signal = stopSignal != nullptr && stopSignal->load() != 0 ? stopSignal->load() : SIGINT;
        err << "vq5320_cli: interrupted by " << signalName(signal) << "; " << card
            << " is set up part-way, its link is closed\n";
        return 128 + signal;
    }
    // The open status says nothing of later writes; their failures are taken from the watch.
    if (watch.firstFailure() != usb::FT_OK) {
        err << "vq5320_cli: " << card << ": the board did not take the settings ("
            << vq5320::StatusText(std::int32_t(watch.firstFailure())) << ")\n";
        return ExitNotTaken;
    }
    for (int channel = 1; channel <= 2; ++channel) {
        // Channel 1 is at index 0. An empty entry means the channel was left as it was, which is
        // printed but still ends in ExitOk.
        const auto& reached = result.reached[std::size_t(channel - 1)];
        out << "CH" << channel << ' '
            << (reached ? vq5320::FixedHertz(*reached) + " Hz" : std::string("unchanged (target outside 25.0e6 to 6.0e9 Hz)"))
            << '\n';
    }
    return ExitOk;
}

}  // namespace

int reportNoBoard(const vq5320::Vq5320Driver& driver, std::ostream& err, const std::string& name)
{
    err << name << ": no VQ5320 board found\n";
    // Asked after the caller has counted the boards and found none. With cause None the first line
    // stands alone.
    const usb::MissingDevices missing = driver.missingDevices();
    if (missing.cause != usb::MissingDevices::Cause::None) {
        err << name << ": " << vq5320::noBoardReason(missing) << ' ' << vq5320::noBoardAdvice(missing) << '\n';
    }
    return ExitNoBoard;
}

// For an open that ended in StatusBoardInUse; the driver supplies the words on who holds the
// board. card is already a phrase such as "CARD 1", not a bare number.
int reportBoardInUse(const vq5320::Vq5320Driver& driver, const std::string& card, std::ostream& err,
                     const std::string& name)
{
    err << name << ": " << card << ": the board is in use: " << driver.boardRefusal() << "; nothing was sent\n";
    return ExitBoardInUse;
}

int runCli(const std::vector<std::string>& arguments, usb::UsbLibrary& library, std::ostream& out,
           std::ostream& err, vq5320::BusMode bus, const std::atomic<bool>* stop,
           const std::atomic<int>* stopSignal, vq5320::BoardKeeper* keeper)
{
    // An empty vector must not reach the subtraction, which would wrap round to a huge count. A
    // path followed by "--list" gives 1.
    const std::size_t given = arguments.empty() ? 0 : arguments.size() - 1;
    if (given == 1 && arguments[1] == "--help") {
        out << kUsage;
        return ExitOk;
    }
    if (given == 1 && arguments[1] == "--version") {
        out << "vq5320_cli " << VQ5320_VERSION << '\n';
        return ExitOk;
    }
    if (given == 1 && arguments[1] == "--list") {
        // Works on the library directly: listing needs no write watch, and the bus mode, stop and
        // keeper are not passed on.
        vq5320::Vq5320Driver driver(library);
        driver.VQ5320_SetDeviceName("vq5320");
        return listBoards(driver, out, err);
    }
    // Options are recognised only when alone, so "--help" with a second word ends here as 2
    // parameters instead of 8.
    if (given != kParameters) {
        err << "vq5320_cli: expected " << kParameters << " parameters, got " << given << "\n" << kUsage;
        return ExitBadParameter;
    }
    return setUp(library, arguments, out, err, bus, stop, stopSignal, keeper);
}

}  // namespace cli
