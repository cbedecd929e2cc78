#ifndef K6300_BOARD_USART_H
#define K6300_BOARD_USART_H

// The serial lines of the emulated Cortex-M3 part (QEMU's netduino2, an
// STM32F2 whose USARTs keep the STM32 register layout): USART1 carries the
// board's console, USART2 the link to the host bridge. Sending is polled;
// receiving is polled or, with the receive interrupt on, taken by the line's
// interrupt handler. The emulator needs no baud rate or clock set-up; it
// hands over each received octet once the previous one has been read from
// DR, so nothing is lost.

#include <stdint.h>

#define USART1_BASE_ADDR 0x40011000u
#define USART2_BASE_ADDR 0x40004400u

void usart_init(uint32_t base);
// Waits until the transmit register is free, then sends one octet.
void usart_put(uint32_t base, uint8_t octet);
void usart_write(uint32_t base, const uint8_t *data, uint32_t len);
// Takes a received octet if one is waiting.
bool usart_get(uint32_t base, uint8_t *octet);
// Switches the receive interrupt (RXNEIE) on or off; with it on, the line's
// interrupt is pending while a received octet waits in DR.
void usart_rx_interrupt(uint32_t base, bool on);
// Enables interrupt line irq at the core's interrupt controller.
void usart_enable_irq(int irq);

#endif
