#include "ci/automaton.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vantrel::ci {

namespace {

// The trie as it is first built, in the order nodes are made; renumbered
// breadth first afterwards.
struct Trie {
  std::vector<uint8_t> edge{0};     // class on the edge from the parent
  std::vector<uint32_t> length{0};  // pattern ending here (its length), 0 when none
  std::vector<uint32_t> first{0};   // first child, 0 when none
  std::vector<uint32_t> next{0};    // next sibling, 0 when none
  std::vector<uint32_t> last{0};    // last child, to append in order

  uint32_t add(uint32_t parent, uint8_t cls) {
    const auto id = static_cast<uint32_t>(edge.size());
    edge.push_back(cls);
    length.push_back(0);
    first.push_back(0);
    next.push_back(0);
    last.push_back(0);
    if (first[parent] == 0) {
      first[parent] = id;
    } else {
      next[last[parent]] = id;
    }
    last[parent] = id;
    return id;
  }
};

}  // namespace

Automaton::Automaton(const std::vector<std::string_view>& patterns) {
  std::vector<std::string_view> sorted;
  bool used[256] = {};
  for (std::string_view p : patterns) {
    if (p.empty()) continue;
    sorted.push_back(p);
    for (unsigned char b : p) used[b] = true;
  }
  for (int b = 0; b < 256; ++b) {
    if (used[b]) classes_[b] = static_cast<uint8_t>(width_++);
  }
  // Classes follow byte order, so sorted patterns meet the trie in class
  // order: each new pattern shares its prefix with the one before and
  // only its rest makes new nodes, children appended in order.
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

  Trie trie;
  std::vector<uint32_t> path{0};  // path[d]: node at depth d of the previous pattern
  std::string_view prev;
  for (std::string_view p : sorted) {
    size_t common = 0;
    while (common < prev.size() && common < p.size() && prev[common] == p[common]) ++common;
    path.resize(common + 1);
    for (size_t d = common; d < p.size(); ++d) {
      path.push_back(trie.add(path[d], classes_[static_cast<unsigned char>(p[d])]));
    }
    trie.length[path[p.size()]] = static_cast<uint32_t>(p.size());
    prev = p;
  }

  // Breadth-first numbering: the children of a state get consecutive
  // numbers, and a state's failure link always points to a lower number.
  states_ = static_cast<uint32_t>(trie.edge.size());
  std::vector<uint32_t> order{0};
  order.reserve(states_);
  first_child_.assign(states_, 0);
  children_.assign(states_, 0);
  edge_.assign(states_, 0);
  std::vector<uint32_t> parent(states_, 0);
  std::vector<uint32_t> term(states_, 0);
  for (uint32_t i = 0; i < order.size(); ++i) {
    const uint32_t old = order[i];
    term[i] = trie.length[old];
    first_child_[i] = static_cast<uint32_t>(order.size());
    for (uint32_t c = trie.first[old]; c != 0; c = trie.next[c]) {
      edge_[order.size()] = trie.edge[c];
      parent[order.size()] = i;
      order.push_back(c);
      ++children_[i];
    }
  }

  depth_.assign(states_, 0);
  for (uint32_t v = 1; v < states_; ++v) depth_[v] = depth_[parent[v]] + 1;
  buildFilter(sorted);

  dense_ = static_cast<uint32_t>(std::clamp<size_t>(kDenseBytes / (sizeof(uint32_t) * width_), 1, states_));
  delta_.assign(static_cast<size_t>(dense_) * width_, 0);
  fail_.assign(states_, 0);
  longest_.assign(states_, 0);
  auto go = [this](uint32_t s, uint32_t c) { return s < dense_ ? delta_[s * width_ + c] : sparseStep(s, c); };
  for (uint32_t v = 0; v < states_; ++v) {
    if (v != 0) fail_[v] = parent[v] == 0 ? 0 : go(fail_[parent[v]], edge_[v]);
    longest_[v] = term[v] != 0 ? term[v] : longest_[fail_[v]];
    if (v >= dense_) continue;
    uint32_t* row = &delta_[static_cast<size_t>(v) * width_];
    for (uint32_t c = 0; c < width_; ++c) row[c] = v == 0 ? 0 : go(fail_[v], c);
    for (uint32_t k = 0; k < children_[v]; ++k) row[edge_[first_child_[v] + k]] = first_child_[v] + k;
  }
}

void Automaton::buildFilter(const std::vector<std::string_view>& patterns) {
  if (patterns.empty()) return;
  size_t shortest = patterns.front().size();
  for (std::string_view p : patterns) shortest = std::min(shortest, p.size());
  if (shortest < kGram + 1) return;  // too short to skip anything: read every byte
  stride_ = std::min(shortest - kGram + 1, kMaxStride);
  // About 16 bits per gram keeps false hits near one sample in twenty.
  size_t bits = 1 << 12;
  while (bits < patterns.size() * stride_ * 16 && bits < (size_t{1} << 24)) bits <<= 1;
  shift_ = 32 - static_cast<uint32_t>(std::countr_zero(bits));
  filter_.assign(bits / 64, 0);
  size_t slots = 16;  // at least twice as many as grams
  while (slots < patterns.size() * stride_ * 2) slots <<= 1;
  grams_.assign(slots, 0);
  gram_shift_ = 64 - static_cast<uint32_t>(std::countr_zero(slots));
  const size_t mask = slots - 1;
  for (std::string_view p : patterns) {
    for (size_t k = 0; k < stride_; ++k) {
      uint32_t gram;
      std::memcpy(&gram, p.data() + k, sizeof gram);
      const uint32_t h = (gram * 2654435761u) >> shift_;
      filter_[h >> 6] |= uint64_t{1} << (h & 63);
      const uint64_t slot = gram | (uint64_t{1} << 32);
      for (size_t at = gramSlot(gram);; at = (at + 1) & mask) {
        if (grams_[at] == slot) break;
        if (grams_[at] == 0) {
          grams_[at] = slot;
          break;
        }
      }
    }
  }
}

bool Automaton::hasGram(uint32_t gram) const {
  const uint64_t slot = gram | (uint64_t{1} << 32);
  const size_t mask = grams_.size() - 1;
  for (size_t at = gramSlot(gram);; at = (at + 1) & mask) {
    if (grams_[at] == slot) return true;
    if (grams_[at] == 0) return false;
  }
}

uint32_t Automaton::child(uint32_t s, uint32_t c) const {
  const uint32_t end = first_child_[s] + children_[s];
  for (uint32_t i = first_child_[s]; i < end; ++i) {
    if (edge_[i] == c) return i;
  }
  return 0;
}

uint32_t Automaton::sparseStep(uint32_t s, uint32_t c) const {
  for (;;) {
    if (uint32_t next = child(s, c)) return next;
    s = fail_[s];
    if (s < dense_) return delta_[s * width_ + c];
  }
}

}  // namespace vantrel::ci
