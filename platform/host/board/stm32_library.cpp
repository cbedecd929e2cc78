// The STM32F10x peripheral library on the host: each call is recorded with
// its arguments and acts on a small model of the board (clock tree, pins,
// external interrupt lines, interrupt controller, TIM2). The model decides
// when the TIM2 update interrupt runs (stm32_tick.cpp plays it).

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "host_stm32.h"
#include "stm32_tick.h"

// Stands in for the chip's peripheral registers when the firmware runs on a host. Each library
// call is noted in g_calls before the model is touched, so a call the model then ignores still
// shows in the recording. What it changes goes into g_model, and calls that can alter TIM2's
// interrupt or its clock end in update_tick(), which judges the whole model afresh and starts,
// retimes or stops the host tick. Writes to ports, AFIO and TIM2 count only after their peripheral
// clock was enabled. The hoststm32_ functions read the same state, and hoststm32_reset() puts it
// back to power-on.
struct GPIO_Port {
  int index;
};
struct TIM_Unit {
  int number;
};

GPIO_TypeDef GPIO_PortA = {0};
GPIO_TypeDef GPIO_PortB = {1};
GPIO_TypeDef GPIO_PortC = {2};
TIM_TypeDef TIM_Unit2 = {2};

namespace {

const uint32_t kOscillatorHz = 8000000;  // crystal and internal oscillator alike
const uint32_t kPllLockPolls = 3;        // PLL-ready flag reads set from the 3rd poll
const uint32_t kSysclkSwitchPolls = 2;   // the switch shows on the 2nd source poll
const uint8_t kTim2Channel = 28;

std::vector<std::string> g_calls;
HostStm32Model g_model;
bool g_crystal_fails;
// Ready-flag polls since the last RCC_PLLCmd, counted only while the PLL is on with a running
// input and held at kPllLockPolls. RCC_GetSYSCLKSource() reads it too, so the PLL cannot become
// the system clock before the flag has once read set.
uint32_t g_pll_polls;
uint32_t g_switch_polls;
// Kept apart from g_model.sysclk_switch, which holds only the request; every frequency is worked
// out from this one.
uint32_t g_sysclk_actual;  // 0 HSI, 1 HSE, 2 PLL: what the clock runs on

void record(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A line longer than 159 characters is cut by vsnprintf, not overrun. The format attribute on the
// declaration lets the compiler check the arguments of each call.
void record(const char *format, ...) {
  char line[160];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_calls.push_back(line);
}

bool apb2_clocked(uint32_t bit) { return (g_model.apb2_clocks & bit) != 0; }

// Port index of a handle, or -1 for a handle not of this board.
int port_index(const GPIO_TypeDef *port) {
  if (port == GPIOA) return 0;
  if (port == GPIOB) return 1;
  if (port == GPIOC) return 2;
  return -1;
}
const char *port_name(int index) {
  static const char *const names[] = {"GPIOA", "GPIOB", "GPIOC"};
  return index < 0 ? "GPIO?" : names[index];
}
// A foreign handle has index -1 and is refused before bits[] is read, so callers may index
// g_model.pins with the port once this returns true.
bool port_clocked(int index) {
  static const uint32_t bits[] = {RCC_APB2Periph_GPIOA, RCC_APB2Periph_GPIOB, RCC_APB2Periph_GPIOC};
  return index >= 0 && apb2_clocked(bits[index]);
}
bool tim2_clocked(const TIM_TypeDef *tim) { return tim == TIM2 && (g_model.apb1_clocks & RCC_APB1Periph_TIM2) != 0; }
const char *tim_name(const TIM_TypeDef *tim) { return tim == TIM2 ? "TIM2" : "TIM?"; }

// Only the undivided crystal input depends on hse_ready; with another source the PLL can lock
// without the crystal.
bool pll_input_ready() { return g_model.pll_source == RCC_PLLSource_HSE_Div1 ? g_model.hse_ready : true; }

// The interrupt runs while TIM2 is clocked, counts and has its update
// interrupt enabled, and its channel is enabled in the NVIC.
void update_tick() {
  const bool run = (g_model.apb1_clocks & RCC_APB1Periph_TIM2) && g_model.tim2_enabled && g_model.tim2_update_irq &&
                   g_model.nvic[kTim2Channel].enabled;
  // Called after each relevant change, even when nothing came of it: stm32tick_set leaves a timer
  // with the same state and period alone, and restarts it when a clock or timer change gave a new
  // period.
  stm32tick_set(run, hoststm32_tim2_update_ns());
}

// Prescaler of the AHB (bits 7:4 of the configuration value) and of an APB
// (bits 10:8), as the clock tree divides.
uint32_t ahb_divider(uint32_t cfg) {
  // Codes 0 to 7 mean undivided, 8 to 15 index this table, which has no 32. A configuration of
  // 0x80 gives code 8 and so a divider of 2; code 12 gives 64.
  static const uint32_t div[] = {2, 4, 8, 16, 64, 128, 256, 512};
  const uint32_t code = (cfg >> 4) & 0xF;
  return code < 8 ? 1 : div[code - 8];
}
// Codes 0 to 3 mean undivided, and 4 to 7 give 2, 4, 8 and 16. For example 0x400 has code 4, so 1
// << 1 = 2.
uint32_t apb_divider(uint32_t cfg) {
  const uint32_t code = (cfg >> 8) & 0x7;
  return code < 4 ? 1 : 1u << (code - 3);
}

uint32_t hclk_hz() { return hoststm32_sysclk_hz() / ahb_divider(g_model.hclk_cfg); }

}  // namespace

// ---- host view ----

void hoststm32_reset(void) {
  // The tick is stopped before the model it was derived from is wiped. Zeroed fields are the
  // power-on state here: internal oscillator, dividers of 1, all clocks, interrupts and pins off.
  // g_crystal_fails is left out on purpose, as its setting outlives a reset.
  stm32tick_set(false, 0);
  g_calls.clear();
  memset(&g_model, 0, sizeof g_model);
  g_pll_polls = g_switch_polls = 0;
  g_sysclk_actual = 0;
}

void hoststm32_set_crystal_fails(bool fails) { g_crystal_fails = fails; }
const std::vector<std::string> &hoststm32_calls(void) { return g_calls; }
void hoststm32_note(const std::string &line) { g_calls.push_back(line); }
const HostStm32Model &hoststm32_model(void) { return g_model; }

// Out-of-range numbers and pins never configured read 0, so a test can probe a pin without
// checking first. The output bit counts only in the two push-pull and open-drain output modes
// tested below.
int hoststm32_pin_level(int port, int pin) {
  if (port < 0 || port >= HOSTSTM32_PORTS || pin < 0 || pin > 15) return 0;
  const HostStm32Pin &p = g_model.pins[port][pin];
  if (!p.configured) return 0;
  if (p.mode == GPIO_Mode_Out_PP || p.mode == GPIO_Mode_Out_OD) return p.output ? 1 : 0;
  return p.mode == GPIO_Mode_IPU ? 1 : 0;
}

uint32_t hoststm32_sysclk_hz(void) {
  if (g_sysclk_actual != 2) return kOscillatorHz;
  const uint32_t input = g_model.pll_source == RCC_PLLSource_HSE_Div1 ? kOscillatorHz : kOscillatorHz / 2;
  // The multiplier field starts at bit 18 and counts from 2, with its top code held at 16. For
  // 0x1C0000 the field is 7, so the factor is 9 and an 8 MHz input gives 72 MHz.
  uint32_t mul = ((g_model.pll_mul >> 18) & 0xF) + 2;
  if (mul > 16) mul = 16;
  return input * mul;
}

// With a 72 MHz system clock, an undivided AHB and APB1 divided by 2, pclk1 is 36 MHz and the
// timer gets 72 MHz. Even the largest dividers (512 and 16) leave 1952 Hz, so the division in
// hoststm32_tim2_update_ns() never meets a zero.
uint32_t hoststm32_tim2_clock_hz(void) {
  const uint32_t div = apb_divider(g_model.pclk1_cfg);
  const uint32_t pclk1 = hclk_hz() / div;
  return div == 1 ? pclk1 : pclk1 * 2;  // timers run at twice a divided APB1
}

uint64_t hoststm32_tim2_update_ns(void) {
  if (!(g_model.apb1_clocks & RCC_APB1Periph_TIM2)) return 0;
  // Both registers hold one less than they count. A prescaler of 71 and a period of 1000 make 72 *
  // 1001 = 72072 counts, which at 72 MHz is 1001000 ns. The 64-bit cast matters: the largest
  // product is 2^32, and times 10^9 it still fits in 64 bits.
  const uint64_t counts = (uint64_t)(g_model.tim2_prescaler + 1u) * (g_model.tim2_period + 1u);
  return counts * 1000000000ull / hoststm32_tim2_clock_hz();
}

bool hoststm32_tick_running(void) { return stm32tick_running(); }
uint64_t hoststm32_tick_count(void) { return stm32tick_count(); }
uint64_t hoststm32_tick_interrupts(void) { return stm32tick_interrupts(); }

// ---- reset and clock control, flash ----

void RCC_DeInit(void) {
  record("RCC_DeInit()");
  // Back on the internal oscillator, every prescaler 1; the peripheral clock
  // enables are not part of the clock configuration and stay as they are.
  g_model.hse_on = g_model.hse_ready = false;
  g_model.pll_on = false;
  g_model.pll_source = g_model.pll_mul = 0;
  g_model.sysclk_switch = 0;
  g_model.hclk_cfg = g_model.pclk1_cfg = g_model.pclk2_cfg = 0;
  g_sysclk_actual = 0;
  // TIM2 may be counting already, and the drop to the internal oscillator changes its period.
  update_tick();
}

void RCC_HSEConfig(uint32 RCC_HSE) {
  record("RCC_HSEConfig(0x%X)", RCC_HSE);
  g_model.hse_on = RCC_HSE == RCC_HSE_ON;
  if (!g_model.hse_on) g_model.hse_ready = false;
}

ErrorStatus RCC_WaitForHSEStartUp(void) {
  record("RCC_WaitForHSEStartUp()");
  // The only place where the crystal becomes ready: switching it on with RCC_HSEConfig is not
  // enough, for the PLL input or for the ready flag. With g_crystal_fails set the result is ERROR
  // at once, without a real wait.
  g_model.hse_ready = g_model.hse_on && !g_crystal_fails;
  return g_model.hse_ready ? SUCCESS : ERROR;
}

void FLASH_PrefetchBufferCmd(uint32 FLASH_PrefetchBuffer) {
  record("FLASH_PrefetchBufferCmd(0x%X)", FLASH_PrefetchBuffer);
  g_model.prefetch = FLASH_PrefetchBuffer == FLASH_PrefetchBuffer_Enable;
}

void FLASH_SetLatency(uint32 FLASH_Latency) {
  record("FLASH_SetLatency(0x%X)", FLASH_Latency);
  g_model.flash_latency = FLASH_Latency;
}

void RCC_HCLKConfig(uint32 RCC_SYSCLK) {
  record("RCC_HCLKConfig(0x%X)", RCC_SYSCLK);
  g_model.hclk_cfg = RCC_SYSCLK;
  update_tick();
}

// No update_tick() here, unlike its neighbours: TIM2 is clocked from APB1, so the APB2 prescaler
// cannot change the tick.
void RCC_PCLK2Config(uint32 RCC_HCLK) {
  record("RCC_PCLK2Config(0x%X)", RCC_HCLK);
  g_model.pclk2_cfg = RCC_HCLK;
}

void RCC_PCLK1Config(uint32 RCC_HCLK) {
  record("RCC_PCLK1Config(0x%X)", RCC_HCLK);
  g_model.pclk1_cfg = RCC_HCLK;
  update_tick();
}

void RCC_PLLConfig(uint32 RCC_PLLSource, uint32 RCC_PLLMul) {
  record("RCC_PLLConfig(0x%X,0x%X)", RCC_PLLSource, RCC_PLLMul);
  if (g_model.pll_on) return;  // the PLL takes its configuration only while off
  g_model.pll_source = RCC_PLLSource;
  g_model.pll_mul = RCC_PLLMul;
}

void RCC_PLLCmd(FunctionalState NewState) {
  record("RCC_PLLCmd(0x%X)", (unsigned)NewState);
  g_model.pll_on = NewState == ENABLE;
  // Any switch, on or off, makes the lock wait start over.
  g_pll_polls = 0;
}

FlagStatus RCC_GetFlagStatus(uint8 RCC_FLAG) {
  record("RCC_GetFlagStatus(0x%X)", RCC_FLAG);
  if (RCC_FLAG == RCC_FLAG_PLLRDY) {
    // Polls made while the PLL is off or lacks its input do not count towards the lock. Once they
    // count, the first two return RESET and the third SET; the counter then stays at 3, so later
    // polls keep reading SET.
    if (!g_model.pll_on || !pll_input_ready()) return RESET;
    if (g_pll_polls < kPllLockPolls) g_pll_polls++;
    return g_pll_polls >= kPllLockPolls ? SET : RESET;
  }
  if (RCC_FLAG == 0x31) return g_model.hse_ready ? SET : RESET;  // HSE ready
  if (RCC_FLAG == 0x21) return SET;                              // HSI ready
  return RESET;
}

void RCC_SYSCLKConfig(uint32 RCC_SYSCLKSource) {
  record("RCC_SYSCLKConfig(0x%X)", RCC_SYSCLKSource);
  // This only files the request. The clock itself moves in RCC_GetSYSCLKSource(), so until the
  // firmware polls there the model keeps running on the old source.
  g_model.sysclk_switch = RCC_SYSCLKSource & 3;
  g_switch_polls = 0;
}

uint8 RCC_GetSYSCLKSource(void) {
  record("RCC_GetSYSCLKSource()");
  // The switch completes once the chosen clock is ready, seen one poll late.
  const uint32_t want = g_model.sysclk_switch;
  const bool ready =
      want == 0 || (want == 1 && g_model.hse_ready) || (want == 2 && g_model.pll_on && g_pll_polls >= kPllLockPolls);
  // The counter moves only while a ready source differs from the running one. After a request for
  // the locked PLL the first poll makes it 1 and still reports the old source; the second makes it
  // 2, switches, and retimes TIM2. If the chosen clock is not ready the old source is reported for
  // as long as that lasts.
  if (ready && want != g_sysclk_actual && ++g_switch_polls >= kSysclkSwitchPolls) {
    g_sysclk_actual = want;
    update_tick();
  }
  // The source is returned in the position of the status field, two bits up: 0x0, 0x4 or 0x8 for
  // internal oscillator, crystal or PLL.
  return (uint8)(g_sysclk_actual << 2);
}

void RCC_APB1PeriphClockCmd(uint32 RCC_APB1Periph, FunctionalState NewState) {
  record("RCC_APB1PeriphClockCmd(0x%X,0x%X)", RCC_APB1Periph, (unsigned)NewState);
  if (NewState == ENABLE) g_model.apb1_clocks |= RCC_APB1Periph;
  else g_model.apb1_clocks &= ~RCC_APB1Periph;
  update_tick();
}

void RCC_APB2PeriphClockCmd(uint32 RCC_APB2Periph, FunctionalState NewState) {
  record("RCC_APB2PeriphClockCmd(0x%X,0x%X)", RCC_APB2Periph, (unsigned)NewState);
  if (NewState == ENABLE) g_model.apb2_clocks |= RCC_APB2Periph;
  else g_model.apb2_clocks &= ~RCC_APB2Periph;
}

// ---- GPIO ----

void GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_InitStruct) {
  const int port = port_index(GPIOx);
  record("GPIO_Init(%s,0x%X,0x%X,0x%X)", port_name(port), GPIO_InitStruct->GPIO_Pin,
         (unsigned)GPIO_InitStruct->GPIO_Speed, (unsigned)GPIO_InitStruct->GPIO_Mode);
  // From here on the port is known to be 0 to 2 and clocked. Pins outside the mask keep their
  // settings, and a pin that becomes an output keeps the data bit written earlier, so the level
  // can be set before the mode.
  if (!port_clocked(port)) return;
  for (int pin = 0; pin < 16; pin++) {
    if (!(GPIO_InitStruct->GPIO_Pin & (1u << pin))) continue;
    HostStm32Pin &p = g_model.pins[port][pin];
    p.configured = true;
    p.mode = (uint8_t)GPIO_InitStruct->GPIO_Mode;
    p.speed = (uint8_t)GPIO_InitStruct->GPIO_Speed;
    // An input's pull direction is set through the output data bit.
    if (p.mode == GPIO_Mode_IPU) p.output = true;
    if (p.mode == GPIO_Mode_IPD) p.output = false;
  }
}

// The common path of set and reset. Pins whose mask bit is clear are untouched, and the data bit
// is stored whatever the pin's mode.
static void write_pins(const char *name, GPIO_TypeDef *GPIOx, uint16 pins, bool high) {
  const int port = port_index(GPIOx);
  record("%s(%s,0x%X)", name, port_name(port), pins);
  if (!port_clocked(port)) return;
  for (int pin = 0; pin < 16; pin++)
    if (pins & (1u << pin)) g_model.pins[port][pin].output = high;
}

void GPIO_SetBits(GPIO_TypeDef *GPIOx, uint16 GPIO_Pin) { write_pins("GPIO_SetBits", GPIOx, GPIO_Pin, true); }
void GPIO_ResetBits(GPIO_TypeDef *GPIOx, uint16 GPIO_Pin) { write_pins("GPIO_ResetBits", GPIOx, GPIO_Pin, false); }

void GPIO_EXTILineConfig(uint8 GPIO_PortSource, uint8 GPIO_PinSource) {
  record("GPIO_EXTILineConfig(0x%X,0x%X)", GPIO_PortSource, GPIO_PinSource);
  // The line routing belongs to AFIO, so that clock must be on, not the one of the port being
  // routed. The range test also guards the 16-entry array.
  if (!apb2_clocked(RCC_APB2Periph_AFIO) || GPIO_PinSource > 15) return;
  g_model.exti_source[GPIO_PinSource] = GPIO_PortSource;
}

// ---- external interrupt controller ----

void EXTI_DeInit(void) {
  record("EXTI_DeInit()");
  g_model.exti_imr = g_model.exti_emr = g_model.exti_rising = g_model.exti_falling = 0;
}

void EXTI_Init(EXTI_InitTypeDef *EXTI_InitStruct) {
  const uint32_t line = EXTI_InitStruct->EXTI_Line;
  record("EXTI_Init(0x%X,0x%X,0x%X,0x%X)", line, (unsigned)EXTI_InitStruct->EXTI_Mode,
         (unsigned)EXTI_InitStruct->EXTI_Trigger, (unsigned)EXTI_InitStruct->EXTI_LineCmd);
  // Picks the mask that the mode names. Disabling clears the line in that mask alone and leaves
  // its edge selection as it was.
  uint32_t &mode_mask = EXTI_InitStruct->EXTI_Mode == EXTI_Mode_Event ? g_model.exti_emr : g_model.exti_imr;
  if (EXTI_InitStruct->EXTI_LineCmd != ENABLE) {
    mode_mask &= ~line;
    return;
  }
  // An enabled line is first taken out of both masks and both edge sets, so a second call replaces
  // the earlier mode and trigger instead of adding to them.
  g_model.exti_imr &= ~line;
  g_model.exti_emr &= ~line;
  mode_mask |= line;
  g_model.exti_rising &= ~line;
  g_model.exti_falling &= ~line;
  switch (EXTI_InitStruct->EXTI_Trigger) {
    case EXTI_Trigger_Rising: g_model.exti_rising |= line; break;
    case EXTI_Trigger_Falling: g_model.exti_falling |= line; break;
    case EXTI_Trigger_Rising_Falling:
      g_model.exti_rising |= line;
      g_model.exti_falling |= line;
      break;
  }
}

// ---- interrupt controller ----

void NVIC_SetVectorTable(uint32 NVIC_VectTab, uint32 Offset) {
  record("NVIC_SetVectorTable(0x%X,0x%X)", NVIC_VectTab, Offset);
  // The offset loses its low 7 bits, which keeps the table on a 128-byte boundary: 0x3010 would be
  // stored as 0x3000.
  g_model.vector_table = NVIC_VectTab | (Offset & 0x1FFFFF80u);
}

void NVIC_PriorityGroupConfig(uint32 NVIC_PriorityGroup) {
  record("NVIC_PriorityGroupConfig(0x%X)", NVIC_PriorityGroup);
  g_model.priority_group = NVIC_PriorityGroup;
}

void NVIC_Init(NVIC_InitTypeDef *NVIC_InitStruct) {
  const uint8_t channel = NVIC_InitStruct->NVIC_IRQChannel;
  record("NVIC_Init(0x%X,0x%X,0x%X,0x%X)", channel, NVIC_InitStruct->NVIC_IRQChannelPreemptionPriority,
         NVIC_InitStruct->NVIC_IRQChannelSubPriority, (unsigned)NVIC_InitStruct->NVIC_IRQChannelCmd);
  if (channel >= 64) return;
  HostStm32Channel &c = g_model.nvic[channel];
  if (NVIC_InitStruct->NVIC_IRQChannelCmd == ENABLE) {
    c.enabled = true;
    c.preemption = NVIC_InitStruct->NVIC_IRQChannelPreemptionPriority;
    c.sub = NVIC_InitStruct->NVIC_IRQChannelSubPriority;
  } else {
    // Priorities stay as they were last set; only the enable matters to update_tick().
    c.enabled = false;
  }
  update_tick();
}

// ---- TIM2 ----

void TIM_TimeBaseInit(TIM_TypeDef *TIMx, TIM_TimeBaseInitTypeDef *TIM_TimeBaseInitStruct) {
  record("TIM_TimeBaseInit(%s,0x%X,0x%X,0x%X,0x%X)", tim_name(TIMx), TIM_TimeBaseInitStruct->TIM_Prescaler,
         TIM_TimeBaseInitStruct->TIM_CounterMode, TIM_TimeBaseInitStruct->TIM_Period,
         TIM_TimeBaseInitStruct->TIM_ClockDivision);
  if (!tim2_clocked(TIMx)) return;
  g_model.tim2_prescaler = TIM_TimeBaseInitStruct->TIM_Prescaler;
  g_model.tim2_counter_mode = TIM_TimeBaseInitStruct->TIM_CounterMode;
  g_model.tim2_period = TIM_TimeBaseInitStruct->TIM_Period;
  g_model.tim2_clock_division = TIM_TimeBaseInitStruct->TIM_ClockDivision;
  update_tick();
}

void TIM_PrescalerConfig(TIM_TypeDef *TIMx, uint16 Prescaler, uint16 TIM_PSCReloadMode) {
  record("TIM_PrescalerConfig(%s,0x%X,0x%X)", tim_name(TIMx), Prescaler, TIM_PSCReloadMode);
  if (!tim2_clocked(TIMx)) return;
  // Reloaded at once or at the next update: either way before the first
  // update period the host plays.
  g_model.tim2_prescaler = Prescaler;
  update_tick();
}

void TIM_Cmd(TIM_TypeDef *TIMx, FunctionalState NewState) {
  record("TIM_Cmd(%s,0x%X)", tim_name(TIMx), (unsigned)NewState);
  if (!tim2_clocked(TIMx)) return;
  g_model.tim2_enabled = NewState == ENABLE;
  update_tick();
}

void TIM_ITConfig(TIM_TypeDef *TIMx, uint16 TIM_IT, FunctionalState NewState) {
  record("TIM_ITConfig(%s,0x%X,0x%X)", tim_name(TIMx), TIM_IT, (unsigned)NewState);
  // TIM_IT may carry several sources in one mask; a call without the update bit changes nothing in
  // the model.
  if (!tim2_clocked(TIMx) || !(TIM_IT & TIM_IT_Update)) return;
  g_model.tim2_update_irq = NewState == ENABLE;
  update_tick();
}
