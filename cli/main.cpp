// vq5320_cli: sets a VQ5320 board up from the command line, for scripts and
// machines without a display.
#include "cli_app.h"
#include "usb_backend.h"

#include <iostream>

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto library = makeUsbLibrary("vq5320_cli");
    if (library == nullptr) {
        return cli::ExitSetUpError;
    }
    return cli::runCli(arguments, *library, std::cout, std::cerr);
}
