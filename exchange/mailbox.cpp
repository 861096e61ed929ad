#include "exchange/mailbox.h"

namespace sb {

ExchangeState g_exchange{};

void reset_exchange_state() { g_exchange = ExchangeState{}; }

}  // namespace sb
