#include "convert/block_format.h"

#include "exchange/message_layout.h"  // only its inline field definitions: convert sits below
#include "platform/bytes/endian.h"

namespace sb {

ElementFormat element_format_of(const Station& station) {
  if (station.envelope.data == nullptr) {
    return {station.size_class, station.swap != 0, station.lsb_first != 0,
            station.bit_origin1 != 0};
  }
  const uint16_t flags =
      get_le16(static_cast<const unsigned char*>(station.envelope.data) + HEADER_FLAGS_OFFSET);
  return {static_cast<uint8_t>(field_get(flags, HF_SIZE_CLASS)), field_get(flags, HF_SWAP) != 0,
          field_get(flags, HF_LSB_FIRST) != 0, field_get(flags, HF_BIT_ORIGIN1) != 0};
}

}  // namespace sb
