#ifndef HOST_STM32_H
#define HOST_STM32_H

// Host-only view of the simulated STM32F10x peripheral library, for host
// programs and tests. Every library call is recorded, in order, as one line
// of text, and a small model of the board follows the calls. The firmware
// never includes this header.
//
// Recorded lines: the function's name and its arguments in hex, ports and
// timers by name, records as their fields in declaration order, e.g.
//   RCC_PLLConfig(0x10000,0x1C0000)
//   GPIO_Init(GPIOA,0x10,0x3,0x10)
//   NVIC_Init(0x25,0x1,0x0,0x1)
//   TIM_TimeBaseInit(TIM2,0x0,0x0,0x3E8,0x0)
//
// The model: a register write to a peripheral whose clock is off has no
// effect (as on the chip). The crystal starts unless told otherwise; the PLL
// reports ready on the third poll after it is switched on, and the system
// clock switch shows on the second poll, so the firmware's waits really wait.
//
// The TIM2 update interrupt: while TIM2 counts, its update interrupt is
// enabled and NVIC channel 28 is enabled, the host calls Timer2_ISR on the
// thread that completed that set-up, once per update period of the modelled
// clock tree (1.001 ms after a full bring-up). It is played by a POSIX
// interval timer's SIGALRM, installed with SA_RESTART. A wait of the host
// layer in which the firmware cannot run holds the signal
// (HOSTSTM32_TICK_SIGNAL); the updates it spanned are all played as the wait
// ends, before the firmware runs again.

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "board.h"  // Timer2_ISR, the firmware's tick work, which the host tick calls
#include "stm32f10x.h"

// The signal that plays the TIM2 update interrupt (see above).
#define HOSTSTM32_TICK_SIGNAL SIGALRM

// Ports A, B, C as 0, 1, 2.
enum { HOSTSTM32_PORTS = 3 };

struct HostStm32Pin {
  bool configured;
  uint8_t mode;   // GPIOMode_TypeDef value given to GPIO_Init
  uint8_t speed;  // GPIOSpeed_TypeDef value given to GPIO_Init
  bool output;    // output data register bit
};

struct HostStm32Channel {
  bool enabled;
  uint8_t preemption;
  uint8_t sub;
};

struct HostStm32Model {
  // Clock tree.
  bool hse_on, hse_ready;
  bool pll_on;
  uint32_t pll_source, pll_mul;  // RCC_PLLConfig arguments
  uint32_t sysclk_switch;        // RCC_SYSCLKConfig argument (0 HSI, 1 HSE, 2 PLL)
  uint32_t hclk_cfg, pclk1_cfg, pclk2_cfg;
  bool prefetch;
  uint32_t flash_latency;
  uint32_t apb1_clocks, apb2_clocks;  // enabled peripheral clocks
  // Pins.
  HostStm32Pin pins[HOSTSTM32_PORTS][16];
  // External interrupt lines: source port of each of lines 0..15 (AFIO) and
  // the controller's masks.
  uint8_t exti_source[16];
  uint32_t exti_imr, exti_emr, exti_rising, exti_falling;
  // Interrupt controller.
  uint32_t vector_table;
  uint32_t priority_group;
  HostStm32Channel nvic[64];
  // TIM2.
  uint16_t tim2_prescaler, tim2_counter_mode, tim2_period, tim2_clock_division;
  bool tim2_enabled, tim2_update_irq;
};

// Clears the recording and the model (power-on state) and stops the tick.
void hoststm32_reset(void);
// Test switch: the crystal oscillator fails to start (RCC_WaitForHSEStartUp
// reports ERROR). Kept across hoststm32_reset.
void hoststm32_set_crystal_fails(bool fails);

const std::vector<std::string> &hoststm32_calls(void);
// Appends a line of the host layer's own (board support, chip) to the
// recording, so tests see those calls in order among the library's.
void hoststm32_note(const std::string &line);

const HostStm32Model &hoststm32_model(void);
// Level read on a pin: the output data bit of an output pin, high for an
// input with pull-up, low otherwise. port 0..2 for A..C.
int hoststm32_pin_level(int port, int pin);
// Clock frequencies of the modelled tree (8 MHz crystal and internal
// oscillator), in Hz.
uint32_t hoststm32_sysclk_hz(void);
uint32_t hoststm32_tim2_clock_hz(void);
// Update period of TIM2 in ns from its clock, prescaler and period; 0 while
// unclocked.
uint64_t hoststm32_tim2_update_ns(void);
// Whether the host is calling Timer2_ISR now, and how often it has.
bool hoststm32_tick_running(void);
uint64_t hoststm32_tick_count(void);
// Signals that played the tick: one per update while the board runs, one in
// all for the updates of a wait in which the board held the tick.
uint64_t hoststm32_tick_interrupts(void);

#endif
