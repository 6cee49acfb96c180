// The window program's pieces for main() and the tests: the application
// object with its error box, and the main window.
#pragma once

#include "main_form.h"
#include "vq5320_application.h"
