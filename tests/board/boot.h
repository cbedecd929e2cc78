#ifndef BOARD_TEST_BOOT_H
#define BOARD_TEST_BOOT_H

// Runs the board's main (compiled into the test as board_main) on the host
// layer up to its hand-over to the application, and gives back what it did:
// every peripheral library, board support and chip driver call in order, and
// the console text.

#include <string>
#include <vector>

int board_main(void);

struct BootRun {
  std::vector<std::string> calls;
  std::string console;
  std::string handed_to;  // "UserSnmpDemo" or "Main_Menu"
};

// Resets the simulated board and chip first. The tick keeps running after the
// run; stop_board() stops it.
BootRun boot_until_handover(bool crystal_fails = false);
void stop_board(void);

// Expected call sequences shared by both builds.
extern const std::vector<std::string> kClockCalls;
extern const std::vector<std::string> kClockCallsNoCrystal;
extern const std::vector<std::string> kPinCalls;
extern const std::vector<std::string> kTimerCalls;

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts);

// The console text of QOR_Config with the board's MAC address, before the
// read-back lines.
extern const std::string kMacTraceAndBanner;

#endif
