#include "exchange/incoming.h"

#include "config/station_table.h"
#include "exchange/message_layout.h"

namespace sb {

Station* find_station(Station* record) {
  const StationTable& table = g_records.stations;
  MailboxEnvelope& envelope = record->envelope;
  // 1. The own node names the station by its own mailbox.
  if (field_get(envelope.type_word, TW_NODE) == g_records.link.own_node) {
    return find_station_by_mailbox(envelope.mailbox);
  }
  // 2. Another node names it by the reference that its peer learnt from the query exchange.
  for (uint32_t i = 0; i < table.count; ++i) {
    if (table.rows[i].peer_mailbox == envelope.mailbox) {
      envelope.mailbox = table.rows[i].mailbox;
      return table.rows[i].station;
    }
  }
  return nullptr;
}

}  // namespace sb
