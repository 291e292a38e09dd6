#pragma once
// Bytes read as one sequence made of two parts, never changed once made: a
// head of its own and a tail shared with others (an image's header before
// the body bytes of its file), so that a tail is held once however many
// sequences end in it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "support/bytes.h"

namespace support {

class JoinedBytes {
 public:
  JoinedBytes() = default;
  // A null tail is an empty one.
  JoinedBytes(Bytes head, std::shared_ptr<const Bytes> tail);

  size_t size() const { return head_.size() + tail().size(); }
  std::span<const uint8_t> head() const { return head_; }
  std::span<const uint8_t> tail() const { return tail_ ? std::span<const uint8_t>(*tail_) : std::span<const uint8_t>(); }
  const std::shared_ptr<const Bytes>& shared_tail() const { return tail_; }

  // The bytes of [from, to), both clamped to the size: in place when they
  // lie in one part, else copied into `scratch`.
  std::span<const uint8_t> view(size_t from, size_t to, Bytes& scratch) const;
  // The bytes of [from, to), clamped, as a copy.
  Bytes copy(size_t from, size_t to) const;
  Bytes to_bytes() const { return copy(0, size()); }
  bool starts_with(std::span<const uint8_t> prefix) const;

 private:
  Bytes head_;
  std::shared_ptr<const Bytes> tail_;
};

// SHA-256 of the whole sequence.
Bytes sha256(const JoinedBytes& bytes);

}  // namespace support
