// Entry module of the K6300-EVB firmware: brings up the STM32F10x (clock tree,
// pins, external interrupt line 0, interrupt controller, the 1.001 ms TIM2
// tick), resets the K6300, applies the default network parameters, prints the
// configuration banner read back from the chip and hands over to the
// application. One source, three builds:
//   K6300_BUILD_SNMP  hands over to UserSnmpDemo (the SNMP agent);
//   K6300_BUILD_WOL   hands over to Main_Menu (the wake-on-LAN application);
//   K6300_BUILD_WEB   brings the board up as the SNMP build does and hands over
//                     to UserWebServer (the web server, webserver.h).

#include <stdio.h>

#include "Types.h"
#include "board.h"
#include "k6300.h"
#include "main.h"
#include "stm32f10x.h"

#if defined(K6300_BUILD_SNMP) + defined(K6300_BUILD_WOL) + defined(K6300_BUILD_WEB) > 1
#error "choose one build: K6300_BUILD_SNMP, K6300_BUILD_WOL or K6300_BUILD_WEB"
#elif !defined(K6300_BUILD_SNMP) && !defined(K6300_BUILD_WOL) && !defined(K6300_BUILD_WEB)
#error "choose a build: define K6300_BUILD_SNMP, K6300_BUILD_WOL or K6300_BUILD_WEB"
#endif

#if defined(K6300_BUILD_WEB)
#include "webserver.h"
#endif

// The web build is the SNMP build's board with another application: its
// network defaults, bring-up, seconds count (the web pages read sysUpTime)
// and extra globals.
#if defined(K6300_BUILD_SNMP) || defined(K6300_BUILD_WEB)
#define K6300_BOARD_SNMP 1
#endif

// ---- Network parameters ----
// The board's default MAC address: locally administered (bit 1 of the first
// octet set), unicast; the same in both builds.
uint8 Mac[6] = {0x02, 0x4B, 0x63, 0x00, 0x0E, 0x01};
#if defined(K6300_BOARD_SNMP)
uint8 IP[4] = {192, 168, 0, 100};
uint8 Subnet[4] = {255, 255, 255, 0};
uint8 Gateway[4] = {192, 168, 0, 1};
uint8 DNSServerIP[4] = {1, 1, 1, 1};
#else
uint8 IP[4] = {192, 168, 11, 254};
uint8 Subnet[4] = {255, 255, 255, 0};
uint8 Gateway[4] = {192, 168, 11, 1};
uint8 DNSServerIP[4] = {9, 9, 9, 9};
#endif
uint8 Enable_DHCP = 0;

uint8 TX_BUF[2048];
uint8 RX_BUF[2048];

#if defined(K6300_BOARD_SNMP)
uint8 Config_Msg[24];
uint8 Chconfig_Type_Def[8];
uint8 Dest_IP[4] = {192, 168, 0, 3};
uint16 Dest_PORT = 4000;
uint8 ch_status[8];
uint32 presentTime;
#endif

volatile uint32 Timer2_Counter;
#if defined(K6300_BOARD_SNMP)
volatile uint32 my_time;
#endif

// ---- Board bring-up ----

void RCC_Configuration(void) {
  RCC_DeInit();
  RCC_HSEConfig(RCC_HSE_ON);
  if (RCC_WaitForHSEStartUp() == SUCCESS) {
    // 72 MHz from the 8 MHz crystal needs two flash wait states.
    FLASH_PrefetchBufferCmd(FLASH_PrefetchBuffer_Enable);
    FLASH_SetLatency(FLASH_Latency_2);
    RCC_HCLKConfig(RCC_SYSCLK_Div1);
    RCC_PCLK2Config(RCC_HCLK_Div1);
    RCC_PCLK1Config(RCC_HCLK_Div2);
    RCC_PLLConfig(RCC_PLLSource_HSE_Div1, RCC_PLLMul_9);
    RCC_PLLCmd(ENABLE);
    while (RCC_GetFlagStatus(RCC_FLAG_PLLRDY) == RESET) {
    }
    RCC_SYSCLKConfig(RCC_SYSCLKSource_PLLCLK);
    while (RCC_GetSYSCLKSource() != RCC_SYSCLK_IS_PLL) {
    }
  }
  // Without the crystal the processor stays on its internal oscillator; the
  // peripherals get their clocks all the same.
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM2, ENABLE);
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_AFIO | RCC_APB2Periph_GPIOA | RCC_APB2Periph_GPIOB | RCC_APB2Periph_GPIOC |
                             RCC_APB2Periph_SPI1 | RCC_APB2Periph_USART1,
                         ENABLE);
}

void GPIO_Configuration(void) {
  GPIO_InitTypeDef gpio;
  EXTI_InitTypeDef exti;

  // PA4: select line of the SPI link to the chip, driven by software, idle high.
  gpio.GPIO_Pin = GPIO_Pin_4;
  gpio.GPIO_Speed = GPIO_Speed_50MHz;
  gpio.GPIO_Mode = GPIO_Mode_Out_PP;
  GPIO_Init(GPIOA, &gpio);
  GPIO_SetBits(GPIOA, GPIO_Pin_4);

  // PA9, PA10: USART1 transmit and receive (serial console).
  gpio.GPIO_Pin = GPIO_Pin_9;
  gpio.GPIO_Mode = GPIO_Mode_AF_PP;
  GPIO_Init(GPIOA, &gpio);
  gpio.GPIO_Pin = GPIO_Pin_10;
  gpio.GPIO_Mode = GPIO_Mode_IN_FLOATING;
  GPIO_Init(GPIOA, &gpio);

  // PA5, PA6, PA7: SPI1 clock, input and output to the chip.
  gpio.GPIO_Pin = GPIO_Pin_5 | GPIO_Pin_6 | GPIO_Pin_7;
  gpio.GPIO_Mode = GPIO_Mode_AF_PP;
  GPIO_Init(GPIOA, &gpio);

  gpio.GPIO_Pin = GPIO_Pin_0 | GPIO_Pin_1 | GPIO_Pin_8 | GPIO_Pin_9;
  gpio.GPIO_Mode = GPIO_Mode_Out_PP;
  GPIO_Init(GPIOB, &gpio);
  GPIO_SetBits(GPIOB, GPIO_Pin_8);
  GPIO_ResetBits(GPIOB, GPIO_Pin_9);
  GPIO_SetBits(GPIOB, GPIO_Pin_0);
  GPIO_SetBits(GPIOB, GPIO_Pin_1);

  gpio.GPIO_Pin = GPIO_Pin_13;
  gpio.GPIO_Mode = GPIO_Mode_IPU;
  GPIO_Init(GPIOC, &gpio);

  // External interrupt line 0 from PB0, on the falling edge.
  EXTI_DeInit();
  GPIO_EXTILineConfig(GPIO_PortSourceGPIOB, GPIO_PinSource0);
  exti.EXTI_Line = EXTI_Line0;
  exti.EXTI_Mode = EXTI_Mode_Interrupt;
  exti.EXTI_Trigger = EXTI_Trigger_Falling;
  exti.EXTI_LineCmd = ENABLE;
  EXTI_Init(&exti);
  EXTI_IMR_EMR_enable();
}

void NVIC_Configuration(void) {
  NVIC_InitTypeDef nvic;

  NVIC_SetVectorTable(NVIC_VectTab_FLASH, 0x0);
  NVIC_PriorityGroupConfig(NVIC_PriorityGroup_1);

  // The console shares the tick's pre-emption level, below external line 0.
  nvic.NVIC_IRQChannel = USART1_IRQChannel;
  nvic.NVIC_IRQChannelPreemptionPriority = 1;
  nvic.NVIC_IRQChannelSubPriority = 0;
  nvic.NVIC_IRQChannelCmd = ENABLE;
  NVIC_Init(&nvic);

#if defined(K6300_BUILD_WOL)
  nvic.NVIC_IRQChannel = EXTI0_IRQChannel;
  nvic.NVIC_IRQChannelPreemptionPriority = 0;
  nvic.NVIC_IRQChannelSubPriority = 0;
  nvic.NVIC_IRQChannelCmd = ENABLE;
  NVIC_Init(&nvic);
#endif

  nvic.NVIC_IRQChannel = TIM2_IRQChannel;
  nvic.NVIC_IRQChannelPreemptionPriority = 1;
  nvic.NVIC_IRQChannelSubPriority = 0;
  nvic.NVIC_IRQChannelCmd = ENABLE;
  NVIC_Init(&nvic);
}

// TIM2 counts at 72 MHz / (71 + 1) = 1 MHz from 0 to 1000: one update every
// 1001 counts, 1.001 ms.
void Timer_Configuration(void) {
  TIM_TimeBaseInitTypeDef timebase;

  timebase.TIM_Prescaler = 0;
  timebase.TIM_CounterMode = TIM_CounterMode_Up;
  timebase.TIM_Period = 1000;
  timebase.TIM_ClockDivision = TIM_CKD_DIV1;
  TIM_TimeBaseInit(TIM2, &timebase);
  TIM_PrescalerConfig(TIM2, 71, TIM_PSCReloadMode_Immediate);
  TIM_Cmd(TIM2, ENABLE);
  TIM_ITConfig(TIM2, TIM_IT_Update, ENABLE);
}

// Counts 0, 1, ... 1001 and back to 0: one cycle is 1002 interrupts.
void Timer2_ISR(void) {
  const uint32 taken = Timer2_Counter;
  Timer2_Counter = taken + 1;
  if (taken > 1000) {
    Timer2_Counter = 0;
#if defined(K6300_BOARD_SNMP)
    my_time = my_time + 1;
#endif
  }
}

// ---- Network configuration ----

void QOR_Config(void) {
  qor_NetInfo netinfo;
  int i;

  Reset_K6300();
  qorInit();

  for (i = 0; i < 6; i++) {
    netinfo.Mac[i] = Mac[i];
    printf("MAC[%d]: 0x%2x\r\n", i, netinfo.Mac[i]);
    if (i < 4) {
      netinfo.IP[i] = IP[i];
      netinfo.Subnet[i] = Subnet[i];
      netinfo.Gateway[i] = Gateway[i];
      netinfo.DNSServerIP[i] = DNSServerIP[i];
    }
  }
  netinfo.DHCPEnable = Enable_DHCP;
  SetNetInfo(&netinfo);

  printf("\r\n--------------------------------------- \r\n");
  printf("K6300-EVB                         \r\n");
  printf("Network Configuration Information \r\n");
  printf("--------------------------------------- ");

  // What the chip holds, which is what the banner shows.
  GetNetInfo(&netinfo);
  printf("\r\nMAC : %.2X.%.2X.%.2X.%.2X.%.2X.%.2X", netinfo.Mac[0], netinfo.Mac[1], netinfo.Mac[2], netinfo.Mac[3],
         netinfo.Mac[4], netinfo.Mac[5]);
  printf("\r\nIP : %d.%d.%d.%d", netinfo.IP[0], netinfo.IP[1], netinfo.IP[2], netinfo.IP[3]);
  printf("\r\nSN : %d.%d.%d.%d", netinfo.Subnet[0], netinfo.Subnet[1], netinfo.Subnet[2], netinfo.Subnet[3]);
  printf("\r\nGW : %d.%d.%d.%d", netinfo.Gateway[0], netinfo.Gateway[1], netinfo.Gateway[2], netinfo.Gateway[3]);
  printf("\r\nDNS server : %d.%d.%d.%d", netinfo.DNSServerIP[0], netinfo.DNSServerIP[1], netinfo.DNSServerIP[2],
         netinfo.DNSServerIP[3]);
}

// ---- Application entry ----

// Where the board rests should the application ever return. The volatile read
// keeps the loop a loop.
static void idle_forever(void) {
  volatile uint8 forever = 1;
  while (forever) {
  }
}

#if defined(K6300_BUILD_WOL)

int main(void) {
  RCC_Configuration();
  GPIO_Configuration();
  NVIC_Configuration();
  USART1_Init();
  Timer_Configuration();
  QOR_SPI_Init();
  QOR_Config();

  LED3_onoff(1);
  LED4_onoff(1);

  printf("\r\n\r\n----------------------------------- \r\n");
  printf("SMTP Client using K6300\r\n");
  printf("----------------------------------- ");

  Main_Menu();
  idle_forever();
  return 0;
}

#else

int main(void) {
  int i;

  // The interrupt controller is set up before the pins in this build.
  RCC_Configuration();
  NVIC_Configuration();
  GPIO_Configuration();
  USART1_Init();
  Timer_Configuration();
  Reset_K6300();  // before the SPI link; QOR_Config resets the chip again
  QOR_SPI_Init();
  QOR_Config();

  // LED 3 blinks ten times in one second and stays on.
  LED3_onoff(1);
  for (i = 0; i < 10; i++) {
    LED3_onoff(0);
    Delay_ms(50);
    LED3_onoff(1);
    Delay_ms(50);
  }

#if defined(K6300_BUILD_WEB)
  UserWebServer();
#else
  UserSnmpDemo();
#endif
  idle_forever();
  return 0;
}

#endif
