// Translation of catalogue texts for consoles that cannot show code page 1252.
//
// The catalogue's texts are written in code page 1252. When the console cannot be switched to
// it and reports code page 437 or 850 instead, every text byte is translated through one of
// these tables while the file is read, so that the console shows the same characters or the
// closest plain ones. Both tables map 0..127 to themselves.
#pragma once

namespace sb {

extern const unsigned char CP437_FROM_CATALOGUE[256];
extern const unsigned char CP850_FROM_CATALOGUE[256];

}  // namespace sb
