// Entry of k6300-wol: the program's manners as a host program (--help,
// --version, settings checked before anything runs), then the firmware's own
// main, compiled from App/source/main.cpp under the name board_main.

#include "host_board.h"
#include "host_program.h"
#include "host_settings.h"

int board_main(void);

namespace {

const HostProgramInfo kProgram = {
    "k6300-wol",
    "The wake-on-LAN build of the K6300-EVB firmware on the simulated board: it\n"
    "brings the board up, prints the board's console (network banner and closing\n"
    "banner) on standard output, and then waits without using the processor until\n"
    "it is stopped.",
    HOSTSETTING_BIT(HOSTSETTING_BIND) | HOSTSETTING_BIT(HOSTSETTING_PORT_OFFSET) |
        HOSTSETTING_BIT(HOSTSETTING_TRACE_LEDS),
    nullptr,
    nullptr,
};

}  // namespace

int main(int argc, char **argv) {
  hostboard_start_program(argc, argv, &kProgram);
  return board_main();
}
