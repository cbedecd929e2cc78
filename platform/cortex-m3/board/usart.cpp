/*
 * Drives a USART by polling the registers at the caller's base address, keeping no state between
 * calls. Sending spins until the transmit register is free; receiving returns false at once when
 * no octet waits.
 */
#include "usart.h"

namespace {

struct UsartRegs {
  volatile uint32_t SR, DR, BRR, CR1;
};

const uint32_t SR_RXNE = 1u << 5;
const uint32_t SR_TXE = 1u << 7;
const uint32_t CR1_UE = 1u << 13, CR1_RXNEIE = 1u << 5, CR1_TE = 1u << 3, CR1_RE = 1u << 2;

UsartRegs *regs(uint32_t base) { return (UsartRegs *)base; }

}  // namespace

void usart_init(uint32_t base) { regs(base)->CR1 = CR1_UE | CR1_TE | CR1_RE; }

void usart_put(uint32_t base, uint8_t octet) {
  UsartRegs *u = regs(base);
  while (!(u->SR & SR_TXE)) {
  }
  u->DR = octet;
}

void usart_write(uint32_t base, const uint8_t *data, uint32_t len) {
  for (uint32_t i = 0; i < len; i++) usart_put(base, data[i]);
}

bool usart_get(uint32_t base, uint8_t *octet) {
  UsartRegs *u = regs(base);
  if (!(u->SR & SR_RXNE)) return false;
  *octet = (uint8_t)u->DR;
  return true;
}

void usart_rx_interrupt(uint32_t base, bool on) {
  UsartRegs *u = regs(base);
  u->CR1 = on ? (u->CR1 | CR1_RXNEIE) : (u->CR1 & ~CR1_RXNEIE);
}

void usart_enable_irq(int irq) {
  volatile uint32_t *const iser = (volatile uint32_t *)0xE000E100u;  // NVIC set-enable registers
  // Zero bits do nothing in a set-enable register, so a plain store leaves other interrupts as
  // they were; irq 38 sets bit 6 of word 1.
  iser[irq / 32] = 1u << (irq % 32);
}
