/*
 * Presents a head and a shared tail as one run of bytes, copying only when a requested range
 * crosses the join.
 */
#include "support/joined_bytes.h"

#include <algorithm>

#include "support/digest.h"

namespace support {

JoinedBytes::JoinedBytes(Bytes head, std::shared_ptr<const Bytes> tail)
    : head_(std::move(head)), tail_(std::move(tail)) {}

std::span<const uint8_t> JoinedBytes::view(size_t from, size_t to, Bytes& scratch) const {
  // The end is clamped first and the start against it, so a reversed or too distant range becomes
  // empty.
  to = std::min(to, size());
  from = std::min(from, to);
  const size_t h = head_.size();
  if (to <= h) return head().subspan(from, to - from);
  if (from >= h) return tail().subspan(from - h, to - from);
  // With a head of 4 bytes, [2, 7) joins 2 head bytes and 3 tail bytes here.
  scratch = copy(from, to);
  return scratch;
}

Bytes JoinedBytes::copy(size_t from, size_t to) const {
  to = std::min(to, size());
  from = std::min(from, to);
  const size_t h = head_.size();
  Bytes out;
  out.reserve(to - from);
  if (from < h) {
    const auto part = head().subspan(from, std::min(to, h) - from);
    out.insert(out.end(), part.begin(), part.end());
  }
  if (to > h) {
    const size_t at = std::max(from, h);
    const auto part = tail().subspan(at - h, to - at);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

bool JoinedBytes::starts_with(std::span<const uint8_t> prefix) const {
  // Checked first because view clamps, and the comparison would then run past the shorter span.
  if (prefix.size() > size()) return false;
  Bytes scratch;
  const auto front = view(0, prefix.size(), scratch);
  return std::equal(prefix.begin(), prefix.end(), front.begin());
}

Bytes sha256(const JoinedBytes& bytes) {
  Digest d(DigestAlg::Sha256);
  return d.update(bytes.head()).update(bytes.tail()).finish();
}

}  // namespace support
