/*
 * Returns the caller's own pointer uncopied, so the text lives only as long as the key.
 */
#include "task/catalogue.h"

namespace sb {

const char* lookup_text(const char* key) { return key; }

}  // namespace sb
