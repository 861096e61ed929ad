// Message catalogue: the texts behind every key of the task.
// This first form has no catalogue files yet: every key stands for itself.
#pragma once

namespace sb {

// The text of the key, or the key itself when the catalogue does not define it.
const char* lookup_text(const char* key);

}  // namespace sb
