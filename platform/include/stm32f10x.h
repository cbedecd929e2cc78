#ifndef STM32F10X_H
#define STM32F10X_H

// What the board bring-up calls in the STM32F10x peripheral library and the
// Cortex-M3 core support: the initialisation records, the functions and the
// constants with the values the board's design passes. On the board the
// library provides them; on the host, platform/host/board records every call
// and keeps a small model of the board.

#include "Types.h"

typedef enum { DISABLE = 0, ENABLE = 1 } FunctionalState;
typedef enum { ERROR = 0, SUCCESS = 1 } ErrorStatus;
typedef enum { RESET = 0, SET = 1 } FlagStatus;

// Peripheral handles. Only their addresses are used; what lies behind them
// belongs to the library.
typedef struct GPIO_Port GPIO_TypeDef;
typedef struct TIM_Unit TIM_TypeDef;
extern GPIO_TypeDef GPIO_PortA;
extern GPIO_TypeDef GPIO_PortB;
extern GPIO_TypeDef GPIO_PortC;
extern TIM_TypeDef TIM_Unit2;
#define GPIOA (&GPIO_PortA)
#define GPIOB (&GPIO_PortB)
#define GPIOC (&GPIO_PortC)
#define TIM2 (&TIM_Unit2)

// ---- Reset and clock control, flash interface ----
#define RCC_HSE_ON ((uint32)0x00010000)
#define FLASH_PrefetchBuffer_Enable ((uint32)0x00000010)
#define FLASH_Latency_2 ((uint32)0x00000002)
#define RCC_SYSCLK_Div1 ((uint32)0x00000000)  // AHB clock = system clock
#define RCC_HCLK_Div1 ((uint32)0x00000000)    // APB clock = AHB clock
#define RCC_HCLK_Div2 ((uint32)0x00000400)    // APB clock = AHB clock / 2
#define RCC_PLLSource_HSE_Div1 ((uint32)0x00010000)
#define RCC_PLLMul_9 ((uint32)0x001C0000)
#define RCC_FLAG_PLLRDY ((uint8)0x39)
#define RCC_SYSCLKSource_PLLCLK ((uint32)0x00000002)
// RCC_GetSYSCLKSource results: the clock the system actually runs on.
#define RCC_SYSCLK_IS_HSI ((uint8)0x00)
#define RCC_SYSCLK_IS_HSE ((uint8)0x04)
#define RCC_SYSCLK_IS_PLL ((uint8)0x08)

#define RCC_APB1Periph_TIM2 ((uint32)0x00000001)
#define RCC_APB2Periph_AFIO ((uint32)0x00000001)
#define RCC_APB2Periph_GPIOA ((uint32)0x00000004)
#define RCC_APB2Periph_GPIOB ((uint32)0x00000008)
#define RCC_APB2Periph_GPIOC ((uint32)0x00000010)
#define RCC_APB2Periph_SPI1 ((uint32)0x00001000)
#define RCC_APB2Periph_USART1 ((uint32)0x00004000)

void RCC_DeInit(void);
void RCC_HSEConfig(uint32 RCC_HSE);
ErrorStatus RCC_WaitForHSEStartUp(void);
void FLASH_PrefetchBufferCmd(uint32 FLASH_PrefetchBuffer);
void FLASH_SetLatency(uint32 FLASH_Latency);
void RCC_HCLKConfig(uint32 RCC_SYSCLK);
void RCC_PCLK2Config(uint32 RCC_HCLK);
void RCC_PCLK1Config(uint32 RCC_HCLK);
void RCC_PLLConfig(uint32 RCC_PLLSource, uint32 RCC_PLLMul);
void RCC_PLLCmd(FunctionalState NewState);
FlagStatus RCC_GetFlagStatus(uint8 RCC_FLAG);
void RCC_SYSCLKConfig(uint32 RCC_SYSCLKSource);
uint8 RCC_GetSYSCLKSource(void);
void RCC_APB1PeriphClockCmd(uint32 RCC_APB1Periph, FunctionalState NewState);
void RCC_APB2PeriphClockCmd(uint32 RCC_APB2Periph, FunctionalState NewState);

// ---- General-purpose I/O ----
#define GPIO_Pin_0 ((uint16)0x0001)
#define GPIO_Pin_1 ((uint16)0x0002)
#define GPIO_Pin_2 ((uint16)0x0004)
#define GPIO_Pin_3 ((uint16)0x0008)
#define GPIO_Pin_4 ((uint16)0x0010)
#define GPIO_Pin_5 ((uint16)0x0020)
#define GPIO_Pin_6 ((uint16)0x0040)
#define GPIO_Pin_7 ((uint16)0x0080)
#define GPIO_Pin_8 ((uint16)0x0100)
#define GPIO_Pin_9 ((uint16)0x0200)
#define GPIO_Pin_10 ((uint16)0x0400)
#define GPIO_Pin_11 ((uint16)0x0800)
#define GPIO_Pin_12 ((uint16)0x1000)
#define GPIO_Pin_13 ((uint16)0x2000)
#define GPIO_Pin_14 ((uint16)0x4000)
#define GPIO_Pin_15 ((uint16)0x8000)

// Output speeds: the two mode bits of a pin's configuration nibble.
typedef enum { GPIO_Speed_10MHz = 1, GPIO_Speed_2MHz = 2, GPIO_Speed_50MHz = 3 } GPIOSpeed_TypeDef;

// Pin modes: the configuration nibble in bits 3:0 (the output modes get the
// speed added); bit 4 marks an output, bits 6:5 the pull direction of input.
typedef enum {
  GPIO_Mode_AIN = 0x00,
  GPIO_Mode_IN_FLOATING = 0x04,
  GPIO_Mode_IPD = 0x28,
  GPIO_Mode_IPU = 0x48,
  GPIO_Mode_Out_OD = 0x14,
  GPIO_Mode_Out_PP = 0x10,
  GPIO_Mode_AF_OD = 0x1C,
  GPIO_Mode_AF_PP = 0x18
} GPIOMode_TypeDef;

typedef struct {
  uint16 GPIO_Pin;  // mask of the pins configured
  GPIOSpeed_TypeDef GPIO_Speed;
  GPIOMode_TypeDef GPIO_Mode;
} GPIO_InitTypeDef;

#define GPIO_PortSourceGPIOA ((uint8)0x00)
#define GPIO_PortSourceGPIOB ((uint8)0x01)
#define GPIO_PortSourceGPIOC ((uint8)0x02)
#define GPIO_PinSource0 ((uint8)0x00)

void GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_InitStruct);
void GPIO_SetBits(GPIO_TypeDef *GPIOx, uint16 GPIO_Pin);
void GPIO_ResetBits(GPIO_TypeDef *GPIOx, uint16 GPIO_Pin);
void GPIO_EXTILineConfig(uint8 GPIO_PortSource, uint8 GPIO_PinSource);

// ---- External interrupt/event controller ----
#define EXTI_Line0 ((uint32)0x00000001)

typedef enum { EXTI_Mode_Interrupt = 0x00, EXTI_Mode_Event = 0x04 } EXTIMode_TypeDef;
typedef enum {
  EXTI_Trigger_Rising = 0x08,
  EXTI_Trigger_Falling = 0x0C,
  EXTI_Trigger_Rising_Falling = 0x10
} EXTITrigger_TypeDef;

typedef struct {
  uint32 EXTI_Line;  // mask of the lines configured
  EXTIMode_TypeDef EXTI_Mode;
  EXTITrigger_TypeDef EXTI_Trigger;
  FunctionalState EXTI_LineCmd;
} EXTI_InitTypeDef;

void EXTI_DeInit(void);
void EXTI_Init(EXTI_InitTypeDef *EXTI_InitStruct);

// ---- Nested vectored interrupt controller (core support) ----
#define NVIC_VectTab_FLASH ((uint32)0x08000000)
#define NVIC_PriorityGroup_1 ((uint32)0x00000600)  // 1 bit pre-emption, 3 bits sub-priority

// Interrupt channels (positions in the vector table after the core's own).
#define EXTI0_IRQChannel ((uint8)6)
#define TIM2_IRQChannel ((uint8)28)
#define USART1_IRQChannel ((uint8)37)

typedef struct {
  uint8 NVIC_IRQChannel;
  uint8 NVIC_IRQChannelPreemptionPriority;
  uint8 NVIC_IRQChannelSubPriority;
  FunctionalState NVIC_IRQChannelCmd;
} NVIC_InitTypeDef;

void NVIC_SetVectorTable(uint32 NVIC_VectTab, uint32 Offset);
void NVIC_PriorityGroupConfig(uint32 NVIC_PriorityGroup);
void NVIC_Init(NVIC_InitTypeDef *NVIC_InitStruct);

// ---- Timers ----
#define TIM_CounterMode_Up ((uint16)0x0000)
#define TIM_CKD_DIV1 ((uint16)0x0000)
#define TIM_PSCReloadMode_Update ((uint16)0x0000)
#define TIM_PSCReloadMode_Immediate ((uint16)0x0001)
#define TIM_IT_Update ((uint16)0x0001)

typedef struct {
  uint16 TIM_Prescaler;
  uint16 TIM_CounterMode;
  uint16 TIM_Period;  // auto-reload value: the counter runs 0 .. TIM_Period
  uint16 TIM_ClockDivision;
} TIM_TimeBaseInitTypeDef;

void TIM_TimeBaseInit(TIM_TypeDef *TIMx, TIM_TimeBaseInitTypeDef *TIM_TimeBaseInitStruct);
void TIM_PrescalerConfig(TIM_TypeDef *TIMx, uint16 Prescaler, uint16 TIM_PSCReloadMode);
void TIM_Cmd(TIM_TypeDef *TIMx, FunctionalState NewState);
void TIM_ITConfig(TIM_TypeDef *TIMx, uint16 TIM_IT, FunctionalState NewState);

#endif
