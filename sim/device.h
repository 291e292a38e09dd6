#pragma once
// The simulated chip: reads what the host sends, hands preambles and frames
// to the state that answers now (boot ROM, then agent), and carries the
// faults and the event log they share.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "sim/board.h"
#include "sim/link.h"
#include "sim/options.h"
#include "sim/transcript.h"
#include "support/bytes.h"

namespace sim {

// One request frame as it arrived.
struct Request {
  uint8_t cmd = 0, seq = 0, cid = 0, ncid = 0;
  uint32_t len = 0;
  support::Bytes data;
  // Check failures found while reading: 0, or the result code the peer reports.
  int64_t error = 0;
};

enum class Form { Plain, Crc };

// One answer frame's fields, as a fault may change them.
struct AnswerFields {
  uint8_t cmd = 0, seq = 0, cid = 0, ncid = 0, status = 0;
  support::Bytes data;
};
// What `f` changes in an answer's fields: command, sequence, pair, refusal,
// data length, one data byte. The other kinds act when the frame leaves.
void apply_field_fault(const Fault& f, AnswerFields& a);
// Whether `kind` spoils an answer, so that the host refuses it or never has it.
bool spoils_answer(const std::string& kind);

class Device;

// Thrown out of a read when the process that started the board has ended.
struct HostGone {};

// A state of the chip that answers the host.
class ChipState {
 public:
  virtual ~ChipState();
  virtual const char* name() const = 0;
  virtual Form form() const = 0;
  virtual uint32_t preamble_word() const = 0;
  virtual void on_frame(Device& dev, const Request& req) = 0;
  // A frame that failed its checks; the default refuses it in the current form.
  virtual void on_bad_frame(Device& dev, const Request& req);
};

class Device {
 public:
  explicit Device(Options opts);
  ~Device();
  // Serves the host until the process is stopped.
  void run();

  Link& link() { return link_; }
  std::string assist_path() const { return board_ ? board_->assist_path() : std::string(); }
  const Options& opts() const { return opts_; }
  ChipState& state() { return *state_; }
  // Take effect once the frame being answered is done; the event is logged
  // at once, before the answer goes out, so a host that has the answer finds it.
  void switch_to_agent() {
    to_agent_ = true;
    event("state agent");
  }
  // A system reset: the boot ROM answers again.
  void switch_to_bootrom() {
    to_bootrom_ = true;
    event("state bootrom");
  }
  // The board was reset (pins, AT reset, assist command): `next` answers
  // from the next request on; none holds the chip in reset.
  void enter_now(std::unique_ptr<ChipState> next);
  void event(const std::string& text);
  Transcript& transcript() { return *transcript_; }
  void store(const std::string& file, const support::Bytes& data, bool append);

  // The fault that applies to this request of `cmd` now, if any.
  const Fault* take_fault(const std::string& cmd);

  // Sends a reply in the current form; `fault` may change or drop it.
  void reply(uint8_t cmd, uint8_t seq, uint8_t status, const support::Bytes& data, const Fault* fault);
  void nack(const Request& req, uint32_t code, const Fault* fault = nullptr);
  // Writes an answer as `fault` lets it leave: dropped, cut short, late, or
  // replaced by the boot ROM's reset word or by noise.
  void emit(support::Bytes answer, const Fault* fault);

 private:
  void on_preamble();
  void set_state(std::unique_ptr<ChipState> next);
  void apply_pending();
  bool read_frame(const support::Bytes& first4, Request& req);
  using Clock = std::chrono::steady_clock;
  // The transcript's line times of a frame that was answered.
  // `what` names the frame, `bytes_in` its size on the line.
  void record_timing(const std::string& what, size_t bytes_in, Clock::time_point first_in, Clock::time_point last_in);
  // Whether a frame of this state ends in a check word.
  bool has_check(const Request& req) const;

  Options opts_;
  Link link_;
  std::unique_ptr<ChipState> state_;
  bool to_agent_ = false;
  bool to_bootrom_ = false;
  std::unique_ptr<ChipState> pending_;
  bool has_pending_ = false;
  std::ofstream events_;
  std::unique_ptr<Board> board_;
  std::unique_ptr<Transcript> transcript_;
  std::vector<int64_t> fault_seen_;
  std::vector<int64_t> fault_used_;
};

// The reply sequence of a request: data frames answer with sequence + 1.
uint8_t reply_sequence(const Request& req);

std::unique_ptr<ChipState> make_bootrom(Device& dev);
std::unique_ptr<ChipState> make_agent(Device& dev);
// The flashed system and a chip held in reset: neither answers a preamble.
std::unique_ptr<ChipState> make_system(Device& dev);
std::unique_ptr<ChipState> make_held(Device& dev);

}  // namespace sim
