/*
 * Reaches a thread's record through a function pointer rather than directly, so modules sharing
 * one pointer land in the same module's thread_local. Keeping or taking an error sets or clears
 * the support flag along with it.
 */
#include "python/common/host_leftovers.h"

#include <pybind11/pybind11.h>

#include <utility>

#include "support/host_boundary.h"

namespace flashpy {

namespace {

thread_local HostLeftovers t_left;

// This thread's record in the module that made the process's.
struct Shared {
  HostLeftovers& (*mine)();
};
constexpr Shared kOwn{[]() -> HostLeftovers& { return t_left; }};
constexpr const char* kSharedName = "flashpy.host_leftovers";
const Shared* g_shared = &kOwn;

HostLeftovers& mine() { return g_shared->mine(); }

}  // namespace

void share_host_leftovers() {
  // Null means no module has published yet, so this one offers its own accessor, whose static
  // storage outlives the call.
  if (const auto* first = static_cast<const Shared*>(pybind11::get_shared_data(kSharedName)))
    g_shared = first;
  else
    pybind11::set_shared_data(kSharedName, const_cast<Shared*>(&kOwn));
}

bool keep_host_error(const HostError& e) {
  HostLeftovers& left = mine();
  // The first exception wins; overwriting it would lose three owned references.
  if (left.kept.type) return false;
  left.kept = e;
  support::set_host_raised(true);
  return true;
}

bool host_error_kept() { return mine().kept.type != nullptr; }

HostError take_host_error() {
  support::set_host_raised(false);
  // Leaves an empty record, so a later keep succeeds; the references pass to the caller.
  return std::exchange(mine().kept, HostError{});
}

void let_go_host_ref(PyObject* obj) { mine().let_go.push_back(obj); }

std::vector<PyObject*> take_let_go_host_refs() { return std::exchange(mine().let_go, {}); }

HostLeftovers take_host_leftovers() {
  support::set_host_raised(false);
  return std::exchange(mine(), HostLeftovers{});
}

}  // namespace flashpy
