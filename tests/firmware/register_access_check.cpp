// What each kind of register allows is decided by the compiler, so it is
// checked here at compile time: each "cannot" below is a line that would not
// compile in the firmware. Nothing here runs; the build fails if a rule breaks.
#include "chip/efr32mg12p.hpp"

namespace {

using namespace efr32mg12p;

template <typename R, auto value>
concept can_write = requires { R::template write<value>(); };
template <typename R, auto bits>
concept can_set_bits = requires { R::template set_bits<bits>(); };
template <typename R, auto bit>
concept can_test = requires {
    R::template is_set<bit>();
    R::template wait_until<bit>();
};
template <typename R>
concept can_read_data = requires { R::read(); };
template <typename R>
concept can_write_data = requires { R::write(u8{'A'}); };
template <auto a, auto b>
concept can_combine = requires { a | b; };

// Status, flags and received data are read only.
static_assert(can_test<CMU_STATUS, CMU_STATUS_t::LFXORDY>);
static_assert(!can_write<CMU_STATUS, CMU_STATUS_t::LFXORDY>);
static_assert(!can_set_bits<CMU_STATUS, CMU_STATUS_t::LFXORDY>);
static_assert(can_test<USART0_IF, USART0_IF_t::TXBL>);
static_assert(!can_write<USART0_IF, USART0_IF_t::TXBL>);
static_assert(can_read_data<USART0_RXDATA>);
static_assert(!can_write_data<USART0_RXDATA>);

// Commands and data sent are written whole and never read, so they cannot
// be read-modify-written either.
static_assert(can_write<CMU_OSCENCMD, CMU_OSCENCMD_t::LFXOEN>);
static_assert(!can_set_bits<CMU_OSCENCMD, CMU_OSCENCMD_t::LFXOEN>);
static_assert(!can_test<CMU_OSCENCMD, CMU_OSCENCMD_t::LFXOEN>);
static_assert(can_write<USART0_CMD, USART0_CMD_t::TXEN>);
static_assert(!can_set_bits<USART0_CMD, USART0_CMD_t::TXEN>);
static_assert(can_write_data<USART0_TXDATA>);
static_assert(!can_read_data<USART0_TXDATA>);

// Configuration registers allow every access.
static_assert(can_set_bits<CMU_HFBUSCLKEN0, CMU_HFBUSCLKEN0_t::GPIO>);
static_assert(can_write<CMU_HFBUSCLKEN0, CMU_HFBUSCLKEN0_t::GPIO>);
static_assert(can_test<CMU_HFBUSCLKEN0, CMU_HFBUSCLKEN0_t::GPIO>);

// A register takes its own bits only, not another register's nor a bare number,
// and bits of two registers do not combine.
static_assert(!can_test<CMU_STATUS, USART0_IF_t::RXDATAV>);
static_assert(!can_set_bits<CMU_HFPERCLKEN0, CMU_HFBUSCLKEN0_t::GPIO>);
static_assert(!can_write<USART0_CMD, 5u>);
static_assert(can_combine<USART0_CMD_t::RXEN, USART0_CMD_t::TXEN>);
static_assert(!can_combine<USART0_CMD_t::RXEN, CMU_OSCENCMD_t::LFXOEN>);

}  // namespace
