/*
 * Counts leases per cleaned folder path in one map under one mutex: Take adds one, and the Lease
 * gives it back when it ends. A Lease points at its registry, which must therefore outlive it. The
 * in-use checks scan the map for related paths.
 */
#include "runner/cache/cache_lease.h"

#include <filesystem>
#include <utility>

namespace vantrel::runner::cache {

namespace {

// With "/" as the separator on every system (Windows' own form has "\\").
std::string keyOf(const std::string& dir) {
  std::string key = std::filesystem::path(dir).lexically_normal().generic_string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// True when `a` is `b` or lies below it.
bool within(const std::string& a, const std::string& b) {
  if (a.size() < b.size() || a.compare(0, b.size(), b) != 0) return false;
  // A longer path must continue with a separator: "/c/1/ab" is not within "/c/1/a", but "/c/1/a/x"
  // is.
  return a.size() == b.size() || a[b.size()] == '/' || b == "/";
}

}  // namespace

CacheLeases::Lease::Lease(Lease&& o) noexcept
    : owner_(std::exchange(o.owner_, nullptr)), key_(std::move(o.key_)) {}

CacheLeases::Lease& CacheLeases::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    Release();
    owner_ = std::exchange(o.owner_, nullptr);
    key_ = std::move(o.key_);
  }
  return *this;
}

void CacheLeases::Lease::Release() {
  // The owner is cleared first, so a repeated Release or the destructor cannot lower the count
  // twice.
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->release(key_);
}

CacheLeases::Lease CacheLeases::Take(const std::string& dir) {
  std::string key = keyOf(dir);
  base::MutexLock lock(mu_);
  ++held_[key];
  return Lease(this, std::move(key));
}

void CacheLeases::release(const std::string& key) {
  base::MutexLock lock(mu_);
  auto it = held_.find(key);
  if (it != held_.end() && --it->second <= 0) held_.erase(it);
}

bool CacheLeases::inUseLocked(const std::string& key) const {
  for (const auto& [held, count] : held_) {
    // Both directions count: a lease on "/c/1/k" blocks "/c/1" as well as "/c/1/k/x".
    if (count > 0 && (within(held, key) || within(key, held))) return true;
  }
  return false;
}

bool CacheLeases::InUse(const std::string& dir) const {
  base::MutexLock lock(mu_);
  return inUseLocked(keyOf(dir));
}

bool CacheLeases::DetachUnlessInUse(const std::string& dir, const std::function<bool()>& detach) {
  base::MutexLock lock(mu_);
  if (inUseLocked(keyOf(dir))) return false;
  return detach();
}

}  // namespace vantrel::runner::cache
