/*
 * Runs the board's start-up code on the host and captures what it did, for comparison with the
 * call lists at the end. Notes from the wrapped chip calls and from the board support observer go
 * into one recording, which keeps their relative order. The hand-over hook leaves the board code
 * with a long jump back into boot_until_handover, which then restores the console and collects the
 * results. The jump target, the hooks and descriptor 1 are shared by the whole process, so runs
 * must not overlap.
 */
#include "boot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "host_board.h"
#include "host_stm32.h"
#include "k6300_host_net.h"

// The chip driver calls are wrapped at link time (-Wl,--wrap), so they show in
// the recording among the library's and board support's calls and then reach
// the chip stand-in.
#define CHIP_WRAP(ret, name, mangled, params, args, line) \
  ret real_##name params __asm__("__real_" mangled);      \
  ret wrap_##name params __asm__("__wrap_" mangled);      \
  ret wrap_##name params {                                \
    hoststm32_note(line);                                 \
    return real_##name args;                              \
  }

// The mangled string has to match the function's exact C++ signature, because the linker wraps by
// symbol: 11 is the length of Reset_K6300 and v means no parameters. A changed parameter list
// needs a new string here and in the link options. The note is made before the real call, so
// anything recorded inside that call comes after it.
CHIP_WRAP(void, reset, "_Z11Reset_K6300v", (void), (), "Reset_K6300()")
CHIP_WRAP(void, spi, "_Z12QOR_SPI_Initv", (void), (), "QOR_SPI_Init()")
CHIP_WRAP(void, init, "_Z7qorInitv", (void), (), "qorInit()")
CHIP_WRAP(void, set, "_Z10SetNetInfoP11qor_NetInfo", (qor_NetInfo * p), (p), "SetNetInfo()")
CHIP_WRAP(void, get, "_Z10GetNetInfoP11qor_NetInfo", (qor_NetInfo * p), (p), "GetNetInfo()")

namespace {

// Valid only while the call of boot_until_handover that filled it is still running.
sigjmp_buf g_handover_jump;
// Keeps the pointer, not a copy, so the text must still exist after the jump. It stays null if no
// hand-over happens.
const char *g_handed_to;

void note_board_call(const char *line) { hoststm32_note(line); }

// Does not return to its caller. The jump runs no destructors in the board code it abandons and
// restores the signal mask saved by sigsetjmp.
void leave_at_handover(const char *routine) {
  g_handed_to = routine;
  siglongjmp(g_handover_jump, 1);
}

// The descriptor shares its file offset with the redirected stdout, which leaves it at the end of
// the text, so reading has to rewind first. A read error ends the loop just as end of file does.
std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, (size_t)n);
  }
  return text;
}

}  // namespace

BootRun boot_until_handover(bool crystal_fails) {
  hoststm32_reset();
  hoststm32_set_crystal_fails(crystal_fails);
  standin_board_reset();
  hostboard_set_delay_real(false);
  hostboard_set_observer(note_board_call);
  hostboard_set_handover_hook(leave_at_handover);
  standin_reset_chip_calls();
  g_handed_to = nullptr;

  // The console goes to a file for the run.
  char path[] = "/tmp/k6300-board-console-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // The file loses its name at once but lives on until its last descriptor is closed, so even a
  // crashed run leaves nothing behind.
  unlink(path);
  // Text already buffered belongs to the test's own output and would otherwise end up in the
  // captured console.
  fflush(stdout);
  const int saved = dup(1);
  dup2(fd, 1);

  // The direct call returns 0 and starts the board; the jump makes it return 1, which skips the
  // block. fd and saved are set before this point and never changed, so their values are still
  // defined after the jump.
  if (sigsetjmp(g_handover_jump, 1) == 0) {
    board_main();
    ADD_FAILURE() << "board_main returned";
  }

  // Board output still in the stdio buffer must reach the file before descriptor 1 points back to
  // the real console.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  BootRun run;
  run.console = read_all(fd);
  close(fd);
  run.calls = hoststm32_calls();
  // A std::string must not be built from a null pointer, so a run without hand-over yields an
  // empty name.
  run.handed_to = g_handed_to ? g_handed_to : "";
  hostboard_set_observer(nullptr);
  // Left installed, the hook could later jump into a stack frame that no longer exists.
  hostboard_set_handover_hook(nullptr);
  hoststm32_set_crystal_fails(false);
  return run;
}

void stop_board(void) { hoststm32_reset(); }

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// clang-format off
static const std::vector<std::string> kPeripheralClocks = {
    "RCC_APB1PeriphClockCmd(0x1,0x1)",
    "RCC_APB2PeriphClockCmd(0x501D,0x1)",
};

// The model's PLL reports ready on the third poll and the clock switch shows
// on the second, so both waits show as loops.
const std::vector<std::string> kClockCalls = concat({
    {
        "RCC_DeInit()",
        "RCC_HSEConfig(0x10000)",
        "RCC_WaitForHSEStartUp()",
        "FLASH_PrefetchBufferCmd(0x10)",
        "FLASH_SetLatency(0x2)",
        "RCC_HCLKConfig(0x0)",
        "RCC_PCLK2Config(0x0)",
        "RCC_PCLK1Config(0x400)",
        "RCC_PLLConfig(0x10000,0x1C0000)",
        "RCC_PLLCmd(0x1)",
        "RCC_GetFlagStatus(0x39)",
        "RCC_GetFlagStatus(0x39)",
        "RCC_GetFlagStatus(0x39)",
        "RCC_SYSCLKConfig(0x2)",
        "RCC_GetSYSCLKSource()",
        "RCC_GetSYSCLKSource()",
    },
    kPeripheralClocks,
});

// When the crystal does not start, the flash, bus divider and PLL calls drop out, but the
// peripheral clocks are still switched on. The list is built at program start and relies on
// kPeripheralClocks being defined earlier in this same file.
const std::vector<std::string> kClockCallsNoCrystal = concat({
    {
        "RCC_DeInit()",
        "RCC_HSEConfig(0x10000)",
        "RCC_WaitForHSEStartUp()",
    },
    kPeripheralClocks,
});

// Modes: Out_PP 0x10, AF_PP 0x18, IN_FLOATING 0x04, IPU 0x48; speed 50 MHz 0x3.
const std::vector<std::string> kPinCalls = {
    "GPIO_Init(GPIOA,0x10,0x3,0x10)",
    "GPIO_SetBits(GPIOA,0x10)",
    "GPIO_Init(GPIOA,0x200,0x3,0x18)",
    "GPIO_Init(GPIOA,0x400,0x3,0x4)",
    "GPIO_Init(GPIOA,0xE0,0x3,0x18)",
    "GPIO_Init(GPIOB,0x303,0x3,0x10)",
    "GPIO_SetBits(GPIOB,0x100)",
    "GPIO_ResetBits(GPIOB,0x200)",
    "GPIO_SetBits(GPIOB,0x1)",
    "GPIO_SetBits(GPIOB,0x2)",
    "GPIO_Init(GPIOC,0x2000,0x3,0x48)",
    "EXTI_DeInit()",
    "GPIO_EXTILineConfig(0x1,0x0)",
    "EXTI_Init(0x1,0x0,0xC,0x1)",
    "EXTI_IMR_EMR_enable()",
};
// clang-format on

const std::vector<std::string> kTimerCalls = {
    "TIM_TimeBaseInit(TIM2,0x0,0x0,0x3E8,0x0)",
    "TIM_PrescalerConfig(TIM2,0x47,0x1)",
    "TIM_Cmd(TIM2,0x1)",
    "TIM_ITConfig(TIM2,0x1,0x1)",
};

// Default MAC 02:4B:63:00:0E:01: "%2x" pads with a blank, lower case.
const std::string kMacTraceAndBanner =
    "MAC[0]: 0x 2\r\n"
    "MAC[1]: 0x4b\r\n"
    "MAC[2]: 0x63\r\n"
    "MAC[3]: 0x 0\r\n"
    "MAC[4]: 0x e\r\n"
    "MAC[5]: 0x 1\r\n"
    "\r\n--------------------------------------- \r\n"
    "K6300-EVB                         \r\n"
    "Network Configuration Information \r\n"
    "--------------------------------------- ";
