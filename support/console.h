#pragma once
// Text printed on standard output or error. A host installs its own sink so
// that a redirected sys.stdout/sys.stderr sees it; by default the text goes
// to the process's streams.
#include <exception>
#include <functional>
#include <string>

namespace support {

enum class Stream { Out, Err };
using ConsoleSink = std::function<void(Stream, const std::string&)>;

void set_console_sink(ConsoleSink sink);
// print(): the text and a line break.
void print_out(const std::string& text);
void print_err(const std::string& text);
// The host's traceback of a caught failure on standard error:
// "Traceback: <type>: <text>".
void print_trace(const std::exception& e);

}  // namespace support
