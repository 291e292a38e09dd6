// Torvane share: do_main, the command entry.
#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <typeindex>

#include <pybind11/stl.h>

#include "config/args_fields.h"
#include "flash/dispatch/dispatch.h"
#include "python/common/parts.h"
#include "python/common/host_gil.h"
#include "python/common/dld_images.h"
#include "python/common/host_request.h"
#include "python/common/pyhost.h"
#include "python/Torvane/word_request.h"

namespace py = pybind11;

namespace {

constexpr std::array<const char*, 2> kParams{"cmd", "cmdargs"};

[[noreturn]] void takes_exactly(size_t given) {
  throw py::type_error("do_main() takes exactly 2 positional arguments (" + std::to_string(given) + " given)");
}

// cmd and cmdargs by position or keyword, refused with the host's texts.
std::array<py::object, 2> bind_params(const py::args& pos, const py::kwargs& kw) {
  const size_t npos = pos.size();
  if (npos > 2 || (kw.empty() && npos != 2)) takes_exactly(npos);
  std::array<py::object, 2> out;
  size_t used = 0;
  for (size_t i = 0; i < kParams.size(); ++i) {
    if (i < npos) {
      out[i] = pos[i];
    } else if (kw.contains(kParams[i])) {
      out[i] = kw[kParams[i]];
      ++used;
    } else {
      takes_exactly(i);
    }
  }
  if (used == kw.size()) return out;
  for (auto item : kw) {
    if (!py::isinstance<py::str>(item.first)) throw py::type_error("do_main() keywords must be strings");
    const std::string name = py::str(item.first);
    const bool known = name == kParams[0] || name == kParams[1];
    const bool positional = (name == kParams[0] && npos > 0) || (name == kParams[1] && npos > 1);
    if (known && positional)
      throw py::type_error("do_main() got multiple values for keyword argument '" + name + "'");
    if (!known) throw py::type_error("do_main() got an unexpected keyword argument '" + name + "'");
  }
  return out;
}

torvane::CommandWord command_word(py::handle cmd) {
  const flashpy::Value v = flashpy::from_py(cmd);
  if (v.is_text()) return {v.as_text(), {}};
  return {std::nullopt, flashpy::host_str(v)};
}

py::object do_main(const py::args& pos, const py::kwargs& kw) {
  auto [cmd_obj, cmdargs_obj] = bind_params(pos, kw);
  // A word is a text; anything else matches none (and is named as given).
  const torvane::CommandWord cmd = command_word(cmd_obj);
  const std::span<const std::string_view> names = torvane::WordRequestNames(cmd.text ? *cmd.text : "");
  flashpy::take_host_parts();
  flashpy::HostRequest cmdargs(cmdargs_obj, names, flashpy::HostRequest::Records::kOwn);
  flashpy::default_lineid(cmdargs);
  std::optional<quillet::RefusingFor> refusals;
  if (cmd.text) refusals.emplace(*cmd.text);
  const bool compares_line = cmd.text && torvane::ComparesLineNumber(*cmd.text);
  torvane::WordRequest request = flashpy::word_request(cmdargs, names, compares_line);
  refusals.reset();
  // From here the host's objects are held only by what drops them safely.
  cmd_obj = py::object();
  cmdargs_obj = py::object();
  // Answered once every lock is let go; an answer the host's object refused
  // is the word's answer for it, or the host's exception. A word in no row is
  // refused at once: nothing of it waits for the host's interruption to stop.
  const torvane::WordAnswer answer = flashpy::answered_judged(
      cmdargs,
      [&] {
        const flashpy::ReplyOnExit reply{request, cmdargs};
        const auto run = [&] { return torvane::DoMain(cmd, request); };
        return torvane::NamesWord(cmd) ? flashpy::without_gil(run) : flashpy::running_through(run);
      },
      [&](std::string_view name, const std::exception& e) { return torvane::RefusedAnswer(cmd, {request, name, e}); });
  return answer ? py::object(py::int_(*answer)) : py::object(py::none());
}

// How loadpara's port filters reach the host: as a pair.
void register_write_backs() {
  flashpy::add_record_caster(
      typeid(torvane::FilterPara), [](py::handle) { return std::shared_ptr<void>(); },
      [](std::shared_ptr<void> p) {
        auto f = std::static_pointer_cast<torvane::FilterPara>(p);
        return py::object(py::make_tuple(f->flags, py::cast(f->explicit_list)));
      });
}

}  // namespace

FLASHPY_PART(Torvane, 90, do_main) {
  register_write_backs();
  m.def("do_main", &do_main);
}
