#pragma once

// What reading/buckets.cpp shares with the day cache's queries. Private to
// reading/.

#include <string>
#include <utility>
#include <vector>

namespace dovra {

// Orders a sum's sources as Bucket::sources lists them: largest sum first,
// equal sums by name.
void sortSources(std::vector<std::pair<std::string, double>>& sources);

}  // namespace dovra
