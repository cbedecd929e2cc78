#ifndef BOARD_H
#define BOARD_H

// Board support of the K6300-EVB: serial console, LEDs, delays, the external
// interrupt enable, and the application routines the two builds hand over to.

void USART1_Init(void);
void LED3_onoff(int on);
void LED4_onoff(int on);
void Delay_ms(int ms);
void EXTI_IMR_EMR_enable(void);

// Application routines: the SNMP build hands over to UserSnmpDemo, which runs
// the SNMP agent; the wake-on-LAN build hands over to Main_Menu.
void UserSnmpDemo(void);
void Main_Menu(void);

#endif
