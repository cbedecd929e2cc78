// The STM32F10x peripheral library on the emulated Cortex-M3 part. The
// emulated SoC is not an STM32F10x: its clock tree, pins and external
// interrupt lines are laid out differently and need no set-up, so those
// calls only keep a small model of the board (what was asked, what the
// firmware reads back). What the core offers on every Cortex-M3 is acted on:
// the vector table base and the priority grouping. The TIM2 update
// interrupt is played by the core's SysTick (the emulated TIM2 does not
// reload at its period): it runs while TIM2 is clocked, counts and has its
// update interrupt and NVIC channel enabled, at the period TIM2's prescaler
// and auto-reload value give, and its handler calls Timer2_ISR once for each
// period that has passed on the part's free-running TIM5, counting
// microseconds. The emulator's SysTick comes late when the host is busy and
// starts each period anew from then, so counting its interrupts would lose
// time; TIM5's count follows the emulator's clock, which is the host's. While
// the board rests (board_tick_rest) SysTick comes ten times less often and
// each of its interrupts makes up the ticks since the last.

#include "board.h"
#include "stm32f10x.h"

#include "board_internal.h"

struct GPIO_Port {
  uint8 mode[16];  // GPIO_Mode_* of each pin, 0 until configured
  uint16 output;   // output data register
};
struct TIM_Unit {
  uint16 prescaler;
  uint16 period;
  bool enabled;
  bool update_irq;
};

GPIO_TypeDef GPIO_PortA;
GPIO_TypeDef GPIO_PortB;
GPIO_TypeDef GPIO_PortC;
TIM_TypeDef TIM_Unit2;

namespace {

// The oscillators of the board (crystal and internal) run at 8 MHz.
const uint32 kOscillatorHz = 8000000;
// The emulated part's core clock, which SysTick counts.
const uint32 kCoreHz = 120000000;
const uint8 kTim2Channel = 28;

struct Clocks {
  bool hse_on;
  uint32 pll_source, pll_mul;
  bool pll_on;
  uint8 sysclk;  // RCC_SYSCLK_IS_*: what the system runs on
  uint32 hclk_div, pclk1_div, pclk2_div;
  uint32 apb1, apb2;  // peripheral clocks enabled
  uint32 flash_latency, flash_prefetch;
};
Clocks g_clocks;

struct Channel {
  bool enabled;
  uint8 preemption, sub;
};
Channel g_nvic[64];
uint32 g_priority_group;

struct Exti {
  uint32 lines;  // lines enabled
  uint8 mode, trigger;
  uint8 source_port[16];
} g_exti;

struct CoreRegs {
  volatile uint32 *const VTOR = (volatile uint32 *)0xE000ED08u;
  volatile uint32 *const AIRCR = (volatile uint32 *)0xE000ED0Cu;
  volatile uint8 *const SHPR_SYSTICK = (volatile uint8 *)0xE000ED23u;
  volatile uint32 *const SYST_CSR = (volatile uint32 *)0xE000E010u;
  volatile uint32 *const SYST_RVR = (volatile uint32 *)0xE000E014u;
  volatile uint32 *const SYST_CVR = (volatile uint32 *)0xE000E018u;
  volatile uint32 *const ICSR = (volatile uint32 *)0xE000ED04u;
} const g_core;

volatile uint32 g_ticks;
bool g_tick_running;

// TIM5 of the emulated part, free running: its counter is the emulator's
// clock (1 GHz) divided by the prescaler + 1.
struct WallTimer {
  volatile uint32 *const CR1 = (volatile uint32 *)0x40000C00u;
  volatile uint32 *const CNT = (volatile uint32 *)0x40000C24u;
  volatile uint32 *const PSC = (volatile uint32 *)0x40000C28u;
} const g_wall;
const uint32 kWallHz = 1000000;
uint32 g_wall_last;      // TIM5's count at the last tick handler
uint64_t g_wall_due;     // time since the last tick, in microseconds times TIM2's clock
uint64_t g_tick_period;  // one tick in the same unit

void start_wall_clock() {
  *g_wall.PSC = 1000000000u / kWallHz - 1;
  *g_wall.CR1 = 1;
  g_wall_last = *g_wall.CNT;
  g_wall_due = 0;
}

// The system clock the configuration gives: the oscillator, or the PLL's
// multiple of it (RCC_PLLMul_N is (N - 2) << 18).
uint32 sysclk_hz() {
  if (g_clocks.sysclk != RCC_SYSCLK_IS_PLL) return kOscillatorHz;
  return kOscillatorHz * (((g_clocks.pll_mul >> 18) & 0xF) + 2);
}

// TIM2's clock: APB1's (the AHB clock, halved or not), doubled whenever APB1
// is divided.
uint32 tim2_hz() {
  const uint32 hclk = sysclk_hz();
  return g_clocks.pclk1_div == RCC_HCLK_Div2 ? (hclk / 2) * 2 : hclk;
}

uint32 g_tick_cycles;
bool g_resting;  // SysTick at kRestTicks ticks

void update_tick() {
  const Channel &ch = g_nvic[kTim2Channel];
  const bool run = (g_clocks.apb1 & RCC_APB1Periph_TIM2) && TIM_Unit2.enabled && TIM_Unit2.update_irq && ch.enabled;
  if (!run) {
    if (g_tick_running) {
      *g_core.SYST_CSR = 0;
      *g_core.ICSR = 1u << 25;  // PENDSTCLR: no tick left pending
    }
    g_tick_running = false;
    return;
  }
  // One update per (prescaler + 1) * (period + 1) timer clocks, in core cycles.
  const uint64_t timer_clocks = (uint64_t)(TIM_Unit2.prescaler + 1u) * (TIM_Unit2.period + 1u);
  uint64_t cycles = timer_clocks * kCoreHz / tim2_hz();
  if (cycles < 64) cycles = 64;
  if (cycles > 0x1000000) cycles = 0x1000000;  // SysTick's reload is 24 bits
  // The channel's priority, in the grouping NVIC_PriorityGroupConfig chose:
  // pre-emption bits above sub-priority bits in the top four bits.
  uint32 preemption_bits = (0x700u - (g_priority_group & 0x700u)) >> 8;
  if (preemption_bits > 4) preemption_bits = 4;
  const uint32 level = ((uint32)ch.preemption << (4 - preemption_bits)) | (ch.sub & (0x0Fu >> preemption_bits));
  *g_core.SHPR_SYSTICK = (uint8)(level << 4);
  if (g_tick_running && g_tick_cycles == (uint32)cycles) return;
  g_tick_running = true;
  g_resting = false;
  g_tick_cycles = (uint32)cycles;
  g_tick_period = timer_clocks * kWallHz;
  start_wall_clock();
  *g_core.SYST_CSR = 0;
  *g_core.SYST_RVR = (uint32)cycles - 1;
  *g_core.SYST_CVR = 0;
  *g_core.SYST_CSR = 7;  // enable, interrupt, processor clock
}

}  // namespace

// At most this many ticks are made up in one handler (a second's worth).
const uint32 kCatchUpMax = 1000;
// While the board rests, SysTick comes once per this many ticks; the handler
// then makes up the ticks that have passed.
const uint32 kRestTicks = 10;

extern "C" void SysTick_Handler(void) {
  const uint32 now = *g_wall.CNT;
  g_wall_due += (uint64_t)(now - g_wall_last) * tim2_hz();
  g_wall_last = now;
  for (uint32 n = 0; g_wall_due >= g_tick_period && n < kCatchUpMax; n++) {
    g_wall_due -= g_tick_period;
    g_ticks = g_ticks + 1;
    Timer2_ISR();
  }
}

void board_tick_rest(bool rest) {
  if (!g_tick_running || rest == g_resting) return;
  uint64_t cycles = (uint64_t)g_tick_cycles * (rest ? kRestTicks : 1);
  if (cycles > 0x1000000) cycles = 0x1000000;
  g_resting = rest;
  *g_core.SYST_RVR = (uint32)cycles - 1;
  *g_core.SYST_CVR = 0;  // the new period starts now; the ticks due are counted on TIM5
}

uint32_t board_ticks(void) { return g_ticks; }
bool board_tick_running(void) { return g_tick_running; }

// ---- reset and clock control, flash interface ----

void RCC_DeInit(void) {
  g_clocks = Clocks{};
  g_clocks.sysclk = RCC_SYSCLK_IS_HSI;
  update_tick();
}
void RCC_HSEConfig(uint32 RCC_HSE) { g_clocks.hse_on = RCC_HSE == RCC_HSE_ON; }
// The emulated crystal starts at once.
ErrorStatus RCC_WaitForHSEStartUp(void) { return g_clocks.hse_on ? SUCCESS : ERROR; }
void FLASH_PrefetchBufferCmd(uint32 FLASH_PrefetchBuffer) { g_clocks.flash_prefetch = FLASH_PrefetchBuffer; }
void FLASH_SetLatency(uint32 FLASH_Latency) { g_clocks.flash_latency = FLASH_Latency; }
void RCC_HCLKConfig(uint32 RCC_SYSCLK) { g_clocks.hclk_div = RCC_SYSCLK; }
void RCC_PCLK2Config(uint32 RCC_HCLK) { g_clocks.pclk2_div = RCC_HCLK; }
void RCC_PCLK1Config(uint32 RCC_HCLK) { g_clocks.pclk1_div = RCC_HCLK; }
void RCC_PLLConfig(uint32 RCC_PLLSource, uint32 RCC_PLLMul) {
  g_clocks.pll_source = RCC_PLLSource;
  g_clocks.pll_mul = RCC_PLLMul;
}
void RCC_PLLCmd(FunctionalState NewState) { g_clocks.pll_on = NewState == ENABLE; }
FlagStatus RCC_GetFlagStatus(uint8 RCC_FLAG) {
  if (RCC_FLAG == RCC_FLAG_PLLRDY) return g_clocks.pll_on ? SET : RESET;
  return RESET;
}
void RCC_SYSCLKConfig(uint32 RCC_SYSCLKSource) {
  if (RCC_SYSCLKSource == RCC_SYSCLKSource_PLLCLK && g_clocks.pll_on) g_clocks.sysclk = RCC_SYSCLK_IS_PLL;
  else if (RCC_SYSCLKSource == 1 && g_clocks.hse_on) g_clocks.sysclk = RCC_SYSCLK_IS_HSE;
  else g_clocks.sysclk = RCC_SYSCLK_IS_HSI;
  update_tick();
}
uint8 RCC_GetSYSCLKSource(void) { return g_clocks.sysclk; }
void RCC_APB1PeriphClockCmd(uint32 RCC_APB1Periph, FunctionalState NewState) {
  g_clocks.apb1 = NewState == ENABLE ? g_clocks.apb1 | RCC_APB1Periph : g_clocks.apb1 & ~RCC_APB1Periph;
  update_tick();
}
void RCC_APB2PeriphClockCmd(uint32 RCC_APB2Periph, FunctionalState NewState) {
  g_clocks.apb2 = NewState == ENABLE ? g_clocks.apb2 | RCC_APB2Periph : g_clocks.apb2 & ~RCC_APB2Periph;
}

// ---- general-purpose I/O ----

void GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_InitStruct) {
  uint8 mode = (uint8)GPIO_InitStruct->GPIO_Mode;
  if (mode & 0x10) mode = (uint8)(mode | GPIO_InitStruct->GPIO_Speed);  // outputs carry their speed
  for (int pin = 0; pin < 16; pin++)
    if (GPIO_InitStruct->GPIO_Pin & (1u << pin)) GPIOx->mode[pin] = mode;
}
void GPIO_SetBits(GPIO_TypeDef *GPIOx, uint16 GPIO_Pin) { GPIOx->output = (uint16)(GPIOx->output | GPIO_Pin); }
void GPIO_ResetBits(GPIO_TypeDef *GPIOx, uint16 GPIO_Pin) { GPIOx->output = (uint16)(GPIOx->output & ~GPIO_Pin); }
void GPIO_EXTILineConfig(uint8 GPIO_PortSource, uint8 GPIO_PinSource) {
  if (GPIO_PinSource < 16) g_exti.source_port[GPIO_PinSource] = GPIO_PortSource;
}

// ---- external interrupt lines ----

void EXTI_DeInit(void) { g_exti = Exti{}; }
void EXTI_Init(EXTI_InitTypeDef *EXTI_InitStruct) {
  if (EXTI_InitStruct->EXTI_LineCmd == ENABLE) g_exti.lines |= EXTI_InitStruct->EXTI_Line;
  else g_exti.lines &= ~EXTI_InitStruct->EXTI_Line;
  g_exti.mode = (uint8)EXTI_InitStruct->EXTI_Mode;
  g_exti.trigger = (uint8)EXTI_InitStruct->EXTI_Trigger;
}

// ---- interrupt controller ----

void NVIC_SetVectorTable(uint32 NVIC_VectTab, uint32 Offset) { *g_core.VTOR = NVIC_VectTab | (Offset & 0x1FFFFF80u); }
void NVIC_PriorityGroupConfig(uint32 NVIC_PriorityGroup) {
  g_priority_group = NVIC_PriorityGroup;
  *g_core.AIRCR = 0x05FA0000u | NVIC_PriorityGroup;
}
// Channels are kept in the model only: the emulated part's own peripherals
// raise no interrupt here, and the tick's channel decides whether SysTick runs.
void NVIC_Init(NVIC_InitTypeDef *NVIC_InitStruct) {
  const uint8 n = NVIC_InitStruct->NVIC_IRQChannel;
  if (n >= 64) return;
  g_nvic[n].enabled = NVIC_InitStruct->NVIC_IRQChannelCmd == ENABLE;
  g_nvic[n].preemption = NVIC_InitStruct->NVIC_IRQChannelPreemptionPriority;
  g_nvic[n].sub = NVIC_InitStruct->NVIC_IRQChannelSubPriority;
  update_tick();
}

// ---- timers ----

void TIM_TimeBaseInit(TIM_TypeDef *TIMx, TIM_TimeBaseInitTypeDef *TIM_TimeBaseInitStruct) {
  TIMx->prescaler = TIM_TimeBaseInitStruct->TIM_Prescaler;
  TIMx->period = TIM_TimeBaseInitStruct->TIM_Period;
  update_tick();
}
void TIM_PrescalerConfig(TIM_TypeDef *TIMx, uint16 Prescaler, uint16) {
  TIMx->prescaler = Prescaler;
  update_tick();
}
void TIM_Cmd(TIM_TypeDef *TIMx, FunctionalState NewState) {
  TIMx->enabled = NewState == ENABLE;
  update_tick();
}
void TIM_ITConfig(TIM_TypeDef *TIMx, uint16 TIM_IT, FunctionalState NewState) {
  if (TIM_IT & TIM_IT_Update) TIMx->update_irq = NewState == ENABLE;
  update_tick();
}
