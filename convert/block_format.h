// The element format of the block that an item's station holds at the time of a conversion:
// the received block in block_to_tag, the block being built in tag_to_block.
//
// It is read from the header_flags of the data block that the station's envelope points to,
// so that a caller who changes the header (a single-item write clears `swap`, for instance)
// converts with what the header says. A station whose envelope holds no data block yet uses
// the geometry learnt from its peer's QUERY_REPLY, the values its header would carry.
#pragma once

#include "config/records.h"
#include "convert/element_access.h"

namespace sb {

ElementFormat element_format_of(const Station& station);

}  // namespace sb
