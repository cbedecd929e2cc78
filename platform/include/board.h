#ifndef BOARD_H
#define BOARD_H

// Board support of the K6300-EVB: serial console, LEDs, delays, the external
// interrupt enable, the application routines the two builds hand over to, and
// what of the firmware the board's interrupts and C library reach.

#include "Types.h"

void USART1_Init(void);
void LED3_onoff(int on);
void LED4_onoff(int on);
void Delay_ms(int ms);
void EXTI_IMR_EMR_enable(void);

// Application routines: the SNMP build hands over to UserSnmpDemo, which runs
// the SNMP agent; the wake-on-LAN build hands over to Main_Menu.
void UserSnmpDemo(void);
void Main_Menu(void);

// The firmware's tick work (main.cpp): the handler of TIM2's update
// interrupt calls it once per update, every 1.001 ms. It counts my_time (SNMP
// build only) up once per 1002 calls, about a second, which the board's
// time() reports.
void Timer2_ISR(void);
extern volatile uint32 my_time;

#endif
