// Sums of a row of counts up to any place, kept as the counts change (a
// Fenwick tree): the chain asks how many TAPs, and how many instruction
// bits, stand before a TAP, while routers link and unlink runs of TAPs.
// Both a change and a question cost O(log n).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::detail {

class PrefixSums {
public:
  // `size` places, every count 0.
  void assign(std::size_t size) { tree_.assign(size + 1, 0); }

  void add(std::size_t place, std::int64_t amount) {
    for (std::size_t node = place + 1; node < tree_.size(); node += node & (~node + 1))
      tree_[node] += amount;
  }

  // The counts of the places before `place`.
  std::int64_t before(std::size_t place) const {
    std::int64_t sum = 0;
    for (std::size_t node = place; node > 0; node -= node & (~node + 1))
      sum += tree_[node];
    return sum;
  }

private:
  std::vector<std::int64_t> tree_; // from 1: node n holds the counts of (n - lowbit(n), n]
};

} // namespace sim::detail
