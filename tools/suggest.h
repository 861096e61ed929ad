// "Did you mean": the known name closest to a misspelt one, for the tools' error lines.
#pragma once

#include <string>
#include <vector>

namespace sb {

// The candidate nearest to `word` by edit distance (letters compared without case), when it is
// near enough to be a slip (at most 1 edit for short names, 2 from 6 characters, 3 from 12);
// else "". A candidate equal to the word but for case is always near.
std::string nearest_name(const std::string& word, const std::vector<std::string>& candidates);

// " (did you mean 'NAME'?)" for nearest_name, or "".
std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace sb
