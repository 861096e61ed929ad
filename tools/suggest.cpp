/*
 * Fills a table of edit counts for each candidate and keeps the lowest total that the word's
 * length allows. Case is folded per character during the comparison, so the winner is returned in
 * its own spelling. An empty winner means no hint, and did_you_mean then adds nothing to the
 * message.
 */
#include "tools/suggest.h"

#include <algorithm>
#include <cctype>

namespace sb {
namespace {

char folded(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Edits between two names: insertions, deletions, substitutions and swaps of two neighbours
// (the commonest slip: REAL23 for REAL32).
std::size_t distance(const std::string& a, const std::string& b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Swapped neighbours cost one edit on top of the cell two back on both axes: REAL23 against
      // REAL32 gives d[4][4] + 1 = 1, where two substitutions would give 2.
      if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) &&
          folded(a[i - 2]) == folded(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

}  // namespace

std::string nearest_name(const std::string& word, const std::vector<std::string>& candidates) {
  const std::size_t allowed = word.size() >= 12 ? 3 : word.size() >= 6 ? 2 : 1;
  std::string best;
  // Starting one above the limit lets the strict test below both reject names too far off and keep
  // the earlier of two equally near ones.
  std::size_t best_distance = allowed + 1;
  for (const std::string& c : candidates) {
    const std::size_t d = distance(word, c);
    if (d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates) {
  const std::string near = nearest_name(word, candidates);
  return near.empty() ? "" : " (did you mean '" + near + "'?)";
}

}  // namespace sb
