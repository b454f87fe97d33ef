// An interrupt-driven console on USART0: the receive interrupt fills one
// ring, the TXBL interrupt drains another, SysTick counts milliseconds, and
// the core sleeps in wfi whenever it waits. Each line typed comes back in
// capitals once CR ends it.
#include "user.hpp"

ConsoleResult results;

namespace {

constexpr u32 RING = 64;  // a power of two: indices wrap by masking

struct Ring {
    volatile u32 head;  // written by the producer only
    volatile u32 tail;  // written by the consumer only
    volatile unsigned char bytes[RING];

    bool empty() const { return head == tail; }
    bool full() const { return head - tail == RING; }
    void push(unsigned char c)
    {
        bytes[head % RING] = c;
        head = head + 1;
    }
    unsigned char pop()
    {
        const unsigned char c = bytes[tail % RING];
        tail = tail + 1;
        return c;
    }
};

Ring rx;
Ring tx;

constexpr u32 HFRCO_HZ = 19'000'000;
// baud = 19 MHz / (16 x (1 + 297 / 256)): about 115 500, as the calculator's.
constexpr u32 CLKDIV_115200 = 297u << chip::field("USART0_CLKDIV", "DIV").offset;

void console_setup()
{
    reg<"CMU_HFCLKSEL">() = chip::value("CMU_HFCLKSEL", "HF", "HFRCO");
    reg<"CMU_HFPERCLKEN0">() |= chip::bits("CMU_HFPERCLKEN0", "USART0");
    reg<"CMU_HFBUSCLKEN0">() |= chip::bits("CMU_HFBUSCLKEN0", "GPIO");
    reg<"USART0_CLKDIV">() = CLKDIV_115200;
    reg<"USART0_ROUTEPEN">() = chip::bits("USART0_ROUTEPEN", "RXPEN") | chip::bits("USART0_ROUTEPEN", "TXPEN");
    reg<"GPIO_PA_MODEL">() |=
        chip::value("GPIO_PA_MODEL", "MODE0", "PUSHPULL") | chip::value("GPIO_PA_MODEL", "MODE1", "INPUT");
    reg<"USART0_CMD">() = chip::bits("USART0_CMD", "RXEN") | chip::bits("USART0_CMD", "TXEN");
    // Receive always; TXBL only while there is something to send.
    reg<"USART0_IEN">() = chip::bits("USART0_IEN", "RXDATAV");
    enable_irq(chip::IRQ_USART0_RX);
    enable_irq(chip::IRQ_USART0_TX);
}

void systick_setup()
{
    reg<"SYST_RVR">() = HFRCO_HZ / 1000 - 1;
    reg<"SYST_CVR">() = 0;
    reg<"SYST_CSR">() = chip::bits("SYST_CSR", "ENABLE") | chip::bits("SYST_CSR", "TICKINT") |
                        chip::bits("SYST_CSR", "CLKSOURCE");
}

// Sleeps until `ready` holds. The test and the wfi run with interrupts
// masked, so a wake-up between them is not lost: wfi still wakes on a
// pending interrupt under PRIMASK, which is then taken once it is cleared.
template <typename Ready>
void sleep_until(Ready ready)
{
    asm volatile("cpsid i" ::: "memory");
    while (!ready()) {
        ++results.sleeps;
        asm volatile("wfi\n\tcpsie i\n\tisb\n\tcpsid i" ::: "memory");
    }
    asm volatile("cpsie i" ::: "memory");
}

void put(unsigned char c)
{
    sleep_until([] { return !tx.full(); });
    tx.push(c);
    // The TXBL interrupt clears its enable when the ring runs dry: set it
    // with interrupts masked, so the two never cross.
    asm volatile("cpsid i" ::: "memory");
    reg<"USART0_IEN">() |= chip::bits("USART0_IEN", "TXBL");
    asm volatile("cpsie i" ::: "memory");
}

void put(const char* s)
{
    while (*s != 0) put(static_cast<unsigned char>(*s++));
}

unsigned char get()
{
    sleep_until([] { return !rx.empty(); });
    return rx.pop();
}

constexpr unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

}  // namespace

extern "C" {

void USART0_RX_IRQHandler()
{
    ++results.rx_interrupts;
    while (reg<"USART0_IF">() & chip::bits("USART0_IF", "RXDATAV")) {
        const unsigned char c = reg<"USART0_RXDATA">();  // reading clears RXDATAV
        if (rx.full()) {
            ++results.overruns;
        } else {
            rx.push(c);
        }
    }
}

void USART0_TX_IRQHandler()
{
    ++results.tx_interrupts;
    while (!tx.empty() && (reg<"USART0_IF">() & chip::bits("USART0_IF", "TXBL"))) {
        reg<"USART0_TXDATA">() = tx.pop();
    }
    if (tx.empty()) reg<"USART0_IEN">() &= ~chip::bits("USART0_IEN", "TXBL");
}

void SysTick_Handler() { ++results.ticks; }

}  // extern "C"

int main()
{
    console_setup();
    systick_setup();
    put("ready\r\n");
    char line[RING];
    u32 length = 0;
    for (;;) {
        const unsigned char c = get();
        if (c == '\r') {
            for (u32 i = 0; i < length; ++i) put(upper(static_cast<unsigned char>(line[i])));
            put("\r\n");
            ++results.lines;
            length = 0;
        } else if (c != '\n' && length < RING) {
            line[length++] = static_cast<char>(c);
        }
    }
}
