#ifndef MAIN_H
#define MAIN_H

// Board bring-up and application entry of the K6300-EVB firmware, in its two
// builds: the SNMP build (K6300_BUILD_SNMP) and the wake-on-LAN build
// (K6300_BUILD_WOL), chosen when main.cpp is compiled.

#include "Types.h"
#include "board.h"  // Timer2_ISR and my_time, which the board calls and reads

// Network parameters applied to the chip by QOR_Config; addresses first octet
// first. Their defaults depend on the build.
extern uint8 Mac[6];
extern uint8 IP[4];
extern uint8 Subnet[4];
extern uint8 Gateway[4];
extern uint8 DNSServerIP[4];
extern uint8 Enable_DHCP;

// Buffers and records left to the application code.
extern uint8 TX_BUF[2048];
extern uint8 RX_BUF[2048];
// SNMP build only.
extern uint8 Config_Msg[24];
extern uint8 Chconfig_Type_Def[8];
extern uint8 Dest_IP[4];
extern uint16 Dest_PORT;
extern uint8 ch_status[8];
extern uint32 presentTime;

// Tick counter, written only by Timer2_ISR (board.h): Timer2_Counter runs
// 0 .. 1001 (one step per 1.001 ms interrupt); my_time (SNMP build only)
// counts its wraps, periods of about one second.
extern volatile uint32 Timer2_Counter;

void RCC_Configuration(void);
void GPIO_Configuration(void);
void NVIC_Configuration(void);
void Timer_Configuration(void);

// Resets and initialises the chip, applies the network parameters and prints
// the configuration banner read back from the chip.
void QOR_Config(void);

#endif
