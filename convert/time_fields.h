// Device date and time records: the bytes of a TimeLayout to seconds since 1980 and back.
//
// Decoding reads only the bytes that the layout names, each BCD-decoded as 10 x high nibble +
// low nibble when the layout is BCD (nibbles above 9 are not refused). A year byte without a
// century means 1980..2079 (80..99 the 1900s, 0..79 the 2000s); with a century byte the year
// is 100 x century + year byte. A field that the layout lacks counts as that field of
// 1980-01-01 00:00:00: year 1980, January, day 1, hour, minute and second 0. Fields out of
// range decode to 0 (calendar_to_seconds).
//
// So decode(encode(x)) is x with the fields that the layout lacks replaced by those of
// 1980-01-01 00:00:00 (the weekday byte is written, never read): x itself when x has those
// fields. For a time-of-day layout ("BCD,HR,MI,SC") that is x modulo one day, x itself within
// the first day; for a layout with every field it is x. Two exceptions: a year byte without a
// century keeps the year within 1980..2079 (x in 2080..2116 reads 100 years earlier), and a
// century byte without a year byte gives the year 100 x century (x in 2004 reads as 2000; x in
// the 1900s, or a 29 February that the century year lacks, reads as 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/time_layout.h"

namespace sb {

// Seconds since 1980 of the record `bytes` of `length` bytes. 0 when length is below the
// layout's byte_count, or when the fields are no valid time. The bytes are not changed.
uint32_t decode_time_record(const unsigned char* bytes, std::size_t length,
                            const TimeLayout& layout);

// Writes the record of `seconds` into the first byte_count bytes of `buffer` (the other bytes
// of `size` are not touched): each present field, every other byte 0, all of them BCD-coded
// when the layout is BCD. 0, or -1 when `size` is below byte_count (nothing written).
int encode_time_record(unsigned char* buffer, std::size_t size, uint32_t seconds,
                       const TimeLayout& layout);

// The same with layout `layout_index` (0..9) of g_time_layouts: what the TIM0..TIM9
// conversions call. An index outside 0..9 decodes to 0 and encodes nothing (-1).
uint32_t decode_time_fields(const unsigned char* bytes, std::size_t length, int layout_index);
int encode_time_fields(unsigned char* buffer, std::size_t size, uint32_t seconds,
                       int layout_index);

}  // namespace sb
