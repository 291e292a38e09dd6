#pragma once
// Containers of records that the host may read: every record is owned by a
// shared_ptr, so a record handed out stays valid however the container
// changes later (cleared, reloaded, grown). Copying a container copies its
// records (a deep copy), like copying a plain vector of records would.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace support {

// Iterates over shared_ptr<T> items yielding T&.
template <class It, class T>
class DerefIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = std::remove_const_t<T>;
  using difference_type = std::ptrdiff_t;
  using pointer = T*;
  using reference = T&;

  DerefIterator() = default;
  explicit DerefIterator(It it) : it_(it) {}
  T& operator*() const { return **it_; }
  T* operator->() const { return it_->get(); }
  T& operator[](difference_type n) const { return *it_[n]; }
  DerefIterator& operator++() { ++it_; return *this; }
  DerefIterator operator++(int) { auto c = *this; ++it_; return c; }
  DerefIterator& operator--() { --it_; return *this; }
  DerefIterator operator--(int) { auto c = *this; --it_; return c; }
  DerefIterator& operator+=(difference_type n) { it_ += n; return *this; }
  DerefIterator& operator-=(difference_type n) { it_ -= n; return *this; }
  friend DerefIterator operator+(DerefIterator a, difference_type n) { return a += n; }
  friend DerefIterator operator+(difference_type n, DerefIterator a) { return a += n; }
  friend DerefIterator operator-(DerefIterator a, difference_type n) { return a -= n; }
  friend difference_type operator-(const DerefIterator& a, const DerefIterator& b) { return a.it_ - b.it_; }
  friend bool operator==(const DerefIterator& a, const DerefIterator& b) { return a.it_ == b.it_; }
  friend auto operator<=>(const DerefIterator& a, const DerefIterator& b) { return a.it_ <=> b.it_; }
  It base() const { return it_; }

 private:
  It it_{};
};

// A list of records with the interface of a vector of T.
template <class T>
class RecordList {
 public:
  using value_type = T;
  using Item = std::shared_ptr<T>;
  using Store = std::vector<Item>;
  using iterator = DerefIterator<typename Store::iterator, T>;
  using const_iterator = DerefIterator<typename Store::const_iterator, const T>;

  RecordList() = default;
  RecordList(std::initializer_list<T> init) {
    for (const auto& v : init) push_back(v);
  }
  template <class It>
  RecordList(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }
  RecordList(const RecordList& o) { copy_from(o); }
  RecordList& operator=(const RecordList& o) {
    if (this != &o) {
      Store fresh = clone(o.items_);
      items_.swap(fresh);
    }
    return *this;
  }
  RecordList(RecordList&&) noexcept = default;
  RecordList& operator=(RecordList&&) noexcept = default;

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  void reserve(size_t n) { items_.reserve(n); }
  // New records of the values in [first, last), in place of the old ones.
  template <class It>
  void assign(It first, It last) {
    Store fresh;
    for (; first != last; ++first) fresh.push_back(std::make_shared<T>(*first));
    items_.swap(fresh);
  }
  void push_back(const T& v) { items_.push_back(std::make_shared<T>(v)); }
  void push_back(T&& v) { items_.push_back(std::make_shared<T>(std::move(v))); }
  template <class... A>
  T& emplace_back(A&&... a) {
    items_.push_back(std::make_shared<T>(std::forward<A>(a)...));
    return *items_.back();
  }
  void pop_back() { items_.pop_back(); }
  iterator erase(const_iterator pos) { return iterator(items_.erase(pos.base())); }

  T& operator[](size_t i) { return *items_[i]; }
  const T& operator[](size_t i) const { return *items_[i]; }
  T& at(size_t i) { return *items_.at(i); }
  const T& at(size_t i) const { return *items_.at(i); }
  T& front() { return *items_.front(); }
  const T& front() const { return *items_.front(); }
  T& back() { return *items_.back(); }
  const T& back() const { return *items_.back(); }

  iterator begin() { return iterator(items_.begin()); }
  iterator end() { return iterator(items_.end()); }
  const_iterator begin() const { return const_iterator(items_.begin()); }
  const_iterator end() const { return const_iterator(items_.end()); }

  // The shared records themselves, for the host binding.
  Store& items() { return items_; }
  const Store& items() const { return items_; }

  // Equal records in the same order.
  friend bool operator==(const RecordList& a, const RecordList& b)
    requires std::equality_comparable<T>
  {
    return std::equal(a.items_.begin(), a.items_.end(), b.items_.begin(), b.items_.end(), same_item);
  }

 private:
  static bool same_item(const Item& x, const Item& y) { return x == y || (x && y && *x == *y); }
  static Store clone(const Store& src) {
    Store out;
    out.reserve(src.size());
    for (const auto& p : src) out.push_back(p ? std::make_shared<T>(*p) : nullptr);
    return out;
  }
  void copy_from(const RecordList& o) { items_ = clone(o.items_); }

  Store items_;
};

// A map from names to records with the interface of a std::map of T.
template <class T>
class RecordMap {
 public:
  using Item = std::shared_ptr<T>;
  using Store = std::map<std::string, Item>;

  RecordMap() = default;
  RecordMap(std::initializer_list<std::pair<const std::string, T>> init) {
    for (const auto& [k, v] : init) set(k, v);
  }
  RecordMap(const RecordMap& o) : items_(clone(o.items_)) {}
  RecordMap& operator=(const RecordMap& o) {
    if (this != &o) {
      Store fresh = clone(o.items_);
      items_.swap(fresh);
    }
    return *this;
  }
  RecordMap(RecordMap&&) noexcept = default;
  RecordMap& operator=(RecordMap&&) noexcept = default;

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  bool contains(const std::string& key) const { return items_.count(key) != 0; }
  size_t erase(const std::string& key) { return items_.erase(key); }
  // The record of `key`, created empty when missing.
  T& operator[](const std::string& key) {
    auto& p = items_[key];
    if (!p) p = std::make_shared<T>();
    return *p;
  }
  void set(const std::string& key, const T& v) { items_[key] = std::make_shared<T>(v); }
  // The shared record of `key`, or null.
  Item find(const std::string& key) const {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : it->second;
  }

  // In key order; values are the shared records.
  typename Store::const_iterator begin() const { return items_.begin(); }
  typename Store::const_iterator end() const { return items_.end(); }

  Store& items() { return items_; }
  const Store& items() const { return items_; }

 private:
  static Store clone(const Store& src) {
    Store out;
    for (const auto& [k, p] : src) out.emplace(k, p ? std::make_shared<T>(*p) : nullptr);
    return out;
  }

  Store items_;
};

}  // namespace support
