#include "support/console.h"

#include <cstdio>
#include <mutex>
#include <typeinfo>

namespace support {
namespace {
std::mutex g_mutex;
ConsoleSink g_sink;

void emit(Stream s, const std::string& text) {
  ConsoleSink sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  if (sink) {
    sink(s, text + "\n");
    return;
  }
  std::FILE* f = s == Stream::Out ? stdout : stderr;
  std::fputs((text + "\n").c_str(), f);
  std::fflush(f);
}
}  // namespace

void set_console_sink(ConsoleSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}
void print_out(const std::string& text) { emit(Stream::Out, text); }
void print_err(const std::string& text) { emit(Stream::Err, text); }
void print_trace(const std::exception& e) { print_err(std::string(typeid(e).name()) + ": " + e.what()); }

}  // namespace support
