/*
 * Runs the simulated chip: one loop waits for input, sorts it into AT text, preambles and request
 * frames, and hands the frames to the current ChipState. Answers built by reply go out through
 * emit, which plays the faults that act on a finished frame. Handlers never replace the state
 * themselves; they mark the change, and run applies it between requests. The state's name selects
 * the baud rate, and its form selects the framing and checksums in both directions.
 */
#include "sim/device.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <filesystem>
#include <iostream>

#include "sim/codes.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/frame_check.h"
#include "support/hex.h"
#include "support/pytext.h"

namespace sim {

using support::Bytes;
using support::py::fmt;

namespace {
constexpr int kGapMs = 300;             // longest pause inside one frame
// 16 MiB. The CRC form's 24-bit length cannot exceed it, so the limit acts on the 32-bit length of
// plain frames.
constexpr uint32_t kMaxFrameData = 1u << 24;

// Standard input is a pipe whose other end only the starting process holds:
// its end of file means that process is gone, however it ended.
bool on_stdin() {
  char buf[256];
  // Bytes that do arrive are thrown away. EAGAIN and EINTR only mean there is nothing to read now,
  // so they do not count as the end.
  const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) throw HostGone{};
  return false;
}

}  // namespace

ChipState::~ChipState() = default;

// The default for a damaged frame is a refusal carrying the error found by read_frame; states that
// must stay silent override it.
void ChipState::on_bad_frame(Device& dev, const Request& req) { dev.nack(req, static_cast<uint32_t>(req.error)); }

uint8_t reply_sequence(const Request& req) {
  // An answer to a data block carries the next sequence number, wrapping from 255 to 0; other
  // answers repeat the request's.
  return req.cmd == rom::DownloadDataCmd ? static_cast<uint8_t>(req.seq + 1) : req.seq;
}

Device::Device(Options opts) : opts_(std::move(opts)) {
  std::filesystem::create_directories(opts_.dir);
  events_.open(opts_.dir + "/events.log", std::ios::app);
  link_.set_enforce_baud(opts_.agent_baud > 0);
  // Registered after events_ is open, because the callback writes to that log.
  link_.on_host_baud([this](int b) { event(fmt("baud %d", static_cast<int64_t>(b))); });
  transcript_ = std::make_unique<Transcript>(opts_.dir + "/transcript.log");
  // Both counters run parallel to opts_.faults and are indexed with it in take_fault.
  fault_seen_.assign(opts_.faults.size(), 0);
  fault_used_.assign(opts_.faults.size(), 0);
  set_state(opts_.start_in_agent    ? make_agent(*this)
            : opts_.start_in_system ? make_system(*this)
                                    : make_bootrom(*this));
  event(fmt("state %s", state_->name()));
  board_ = std::make_unique<Board>(*this);
  if (opts_.end_with_stdin) link_.watch(STDIN_FILENO, [] { return on_stdin(); });
}

// The chip's own rate in each state: the boot ROM at --baud, the agent at
// --agent-baud (when given), the flashed system at its AT rate.
void Device::set_state(std::unique_ptr<ChipState> next) {
  state_ = std::move(next);
  const std::string name = state_->name();
  int baud = opts_.baud;
  if (opts_.agent_baud > 0 && name == "agent") baud = opts_.agent_baud;
  // The AT rate too depends on an agent rate being given; without one, each state runs at
  // opts_.baud.
  if (opts_.agent_baud > 0 && name == "system") baud = opts_.atbaud;
  link_.set_baud(baud);
}

void Device::enter_now(std::unique_ptr<ChipState> next) {
  // Null asks for the held state. A state still waiting here is replaced, so the latest reset
  // wins.
  pending_ = next ? std::move(next) : make_held(*this);
  has_pending_ = true;
  // A reset from outside cancels a switch that the current request has asked for.
  to_agent_ = to_bootrom_ = false;
  event(fmt("state %s", pending_->name()));
}

// Must run between requests: installing the new state destroys the old one, whose handler could
// otherwise still be running.
void Device::apply_pending() {
  if (!has_pending_) return;
  has_pending_ = false;
  set_state(std::move(pending_));
}

Device::~Device() = default;

// endl flushes each line, so the log is complete up to the last event even if the process is
// killed.
void Device::event(const std::string& text) { events_ << text << std::endl; }

void Device::store(const std::string& file, const Bytes& data, bool append) {
  std::ofstream f(opts_.dir + "/" + file, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  event(fmt("store %s %d", file, data.size()));
}


// Each fault that matches the command and state counts the call, even when an earlier one has
// already hit; the first eligible one in option order wins. With skip 2 and count 1 the third call
// is hit and the fourth is not; count 0 sets no limit. The result points into opts_.faults.
const Fault* Device::take_fault(const std::string& cmd) {
  const Fault* hit = nullptr;
  for (size_t i = 0; i < opts_.faults.size(); ++i) {
    const Fault& f = opts_.faults[i];
    if (f.cmd != cmd || (!f.state.empty() && f.state != state_->name())) continue;
    ++fault_seen_[i];
    if (!hit && fault_seen_[i] > f.skip && (f.count == 0 || fault_used_[i] < f.count)) {
      ++fault_used_[i];
      hit = &f;
    }
  }
  if (hit) {
    event(fmt("fault %s %s", cmd, hit->kind));
    transcript_->record("fault", {{"cmd", cmd}, {"kind", hit->kind}});
  }
  return hit;
}

// Works on the fields before the frame is laid out, so length and checksum are computed from the
// changed values. Kinds that act on the finished frame change nothing here.
void apply_field_fault(const Fault& f, AnswerFields& a) {
  const std::string& kind = f.kind;
  if (kind == "badcmd") a.cmd = static_cast<uint8_t>(a.cmd + 1);
  if (kind == "badseq") a.seq = static_cast<uint8_t>(a.seq + 1);
  // One flipped bit is enough: 0xCD becomes 0xCC, no longer the complement of 0x32.
  if (kind == "badpair") a.cid = static_cast<uint8_t>(a.cid ^ 0x01);
  if (kind == "nack") a.status = rom::NACK, a.data = support::le32(static_cast<uint32_t>(f.arg));
  // Half the data; an answer without data carries more than a boot-ROM reply may.
  if (kind == "badlen") a.data.empty() ? a.data.assign(rom::MaxRspDataLen + 1, 0) : a.data.resize(a.data.size() / 2);
  if (kind == "setbyte") {  // arg: offset * 256 + value; an offset past the end lengthens the data
    const size_t at = static_cast<size_t>(f.arg >> 8);
    // With arg 0x0305 and two bytes of data, the data grows to four bytes and the last one becomes
    // 5.
    if (a.data.size() <= at) a.data.resize(at + 1, 0);
    a.data[at] = static_cast<uint8_t>(f.arg & 0xFF);
  }
}

// Lists the kinds that keep a good answer from the host. Others, such as late, split and twice,
// still deliver the whole frame and are left out.
bool spoils_answer(const std::string& kind) {
  for (const char* k : {"silence", "short", "corrupt", "badcmd", "badseq", "badpair", "nack", "lpcnack", "badlen",
                        "reset", "garbage", "badsum"})
    if (kind == k) return true;
  return false;
}

void Device::emit(Bytes answer, const Fault* fault) {
  const std::string kind = fault ? fault->kind : "";
  if (kind == "silence") return;
  if (kind == "reset") return link_.write(support::le32(rom::GlobalResetWord));
  // Noise and lateness count from when the request has arrived.
  if (kind == "garbage" || kind == "late") link_.wait_received();
  if (kind == "garbage") {
    // Noise for arg ms, or one word of it.
    const Bytes noise{0x12, 0x34, 0x56, 0x78};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault->arg);
    link_.write(noise);
    while (std::chrono::steady_clock::now() < end) {
      link_.offer(noise);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return;
  }
  // Without an arg the answer is 1500 ms late.
  if (kind == "late") std::this_thread::sleep_for(std::chrono::milliseconds(fault->arg > 0 ? fault->arg : 1500));
  // Three bytes are less than any header, so the host cannot even read the length.
  if (kind == "short") answer.resize(std::min<size_t>(answer.size(), 3));
  if (kind == "split") {
    // The first bytes, then the rest 1 ms after the host has read them: its
    // read finds a part of the answer whatever its wake-up.
    const size_t cut = std::clamp<size_t>(fault->arg > 0 ? static_cast<size_t>(fault->arg) : answer.size() / 2, 1,
                                          answer.size() - 1);
    // The cut lies between 1 and size - 1, so both parts hold data: a 14-byte answer goes out as 7
    // and 7 with arg 0, and as 13 and 1 with arg 100.
    link_.write(std::span<const uint8_t>(answer.data(), cut));
    link_.wait_taken(kGapMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return link_.write(std::span<const uint8_t>(answer.data() + cut, answer.size() - cut));
  }
  if (kind == "twice") {
    // Inserting a vector's own range into itself is not allowed, since growing may move its
    // storage; hence the copy.
    const Bytes once = answer;
    answer.insert(answer.end(), once.begin(), once.end());
  }
  link_.write(answer);
}

void Device::reply(uint8_t cmd, uint8_t seq, uint8_t status, const Bytes& data, const Fault* fault) {
  AnswerFields a{cmd, seq, rom::CIDV, rom::NCIDV, status, data};
  const std::string kind = fault ? fault->kind : "";
  if (fault) apply_field_fault(*fault, a);
  if (kind == "lpcpair" || kind == "lpcnack") a.cid = rom::LPCCIDV, a.ncid = rom::LPCNCIDV;
  if (kind == "lpcnack") a.status = rom::NACK, a.data = support::le32(static_cast<uint32_t>(fault->arg));
  // A plain answer has no checksum to spoil, so a bit of the pair is flipped instead; in the CRC
  // form the CRC is changed below.
  if (kind == "corrupt" && state_->form() == Form::Plain) a.ncid ^= 0x01;
  Bytes out{a.cmd, a.seq, a.cid, a.ncid, a.status, static_cast<uint8_t>(a.data.size())};
  out.insert(out.end(), a.data.begin(), a.data.end());
  if (state_->form() == Form::Crc) {
    uint32_t crc = support::crc32(out);
    if (kind == "corrupt") crc ^= 0x1;
    Bytes c = support::le32(crc);
    out.insert(out.end(), c.begin(), c.end());
  }
  emit(std::move(out), fault);
}

void Device::nack(const Request& req, uint32_t code, const Fault* fault) {
  reply(req.cmd, reply_sequence(req), rom::NACK, support::le32(code), fault);
}

void Device::on_preamble() {
  // The host writes the word twice per attempt: take the second copy too.
  link_.read(4, 100, 50);
  // A preamble has no command byte, so its faults are listed under this word.
  const Fault* f = take_fault("preamble");
  const std::string kind = f ? f->kind : "";
  event(fmt("preamble %s %s", state_->name(), kind.empty() ? std::string("echo") : kind));
  transcript_->record("sync", {{"state", state_->name()}, {"answer", kind.empty() ? std::string("echo") : kind}});
  // Half a word cut short; every other kind as on an answer frame.
  if (kind == "short") return link_.write(Bytes(2, 0x55));
  emit(support::le32(state_->preamble_word()), f);
}

// False means that no usable frame arrived and nothing is answered. True with req.error set means
// that the header is known well enough for the state to refuse the frame.
bool Device::read_frame(const Bytes& first4, Request& req) {
  Bytes head = first4;
  Bytes rest = link_.read(4, kGapMs, kGapMs);
  head.insert(head.end(), rest.begin(), rest.end());
  if (head.size() < 8) return false;
  req.cmd = head[0];
  req.seq = head[1];
  req.cid = head[2];
  req.ncid = head[3];
  const Form form = state_->form();
  if (form == Form::Plain) {
    req.len = support::load_u32(head.data() + 4);
  } else {
    // The top byte of this word is a CRC-8 over the three length bytes, so only 24 bits are
    // length: 10 00 00 and the check mean 16 bytes.
    req.len = support::load_u32(head.data() + 4) & 0xFFFFFF;
    if (support::crc8(std::span<const uint8_t>(head.data() + 4, 3)) != head[7]) {
      // With a wrong length the end of the frame is unknown, so the input is discarded rather than
      // read as data.
      link_.drain(50);
      req.error = result::LenCrcCheckError;
      return true;
    }
  }
  if (req.len > kMaxFrameData) {
    link_.drain(50);
    return false;
  }
  req.data = link_.read(req.len, kGapMs, kGapMs);
  if (req.data.size() < req.len) return false;
  if (has_check(req)) {
    Bytes check = link_.read(4, kGapMs, kGapMs);
    if (check.size() < 4) return false;
    const uint32_t got = support::load_u32(check.data());
    uint32_t want;
    if (form == Form::Plain) {
      // The sum over the header is the starting value for the sum over the data, so one check
      // covers both.
      want = support::sum32(req.data, support::sum32(head));
    } else {
      Bytes frame = head;
      frame.insert(frame.end(), req.data.begin(), req.data.end());
      want = support::crc32_without_crc8(frame);
    }
    if (got != want) req.error = result::CrcCheckError;
  }
  // A checksum error found earlier takes precedence over the spoiled pair byte.
  if (!req.error && req.cid == 0xFF) req.error = static_cast<uint32_t>(result::CommandIDError);
  return true;
}

bool Device::has_check(const Request& req) const {
  // In the plain form only data blocks end in a check; waiting for one after other commands would
  // swallow the next bytes or time out.
  return state_->form() == Form::Crc || req.cmd == rom::DownloadDataCmd;
}

void Device::record_timing(const std::string& what, size_t bytes_in, Clock::time_point first_in,
                           Clock::time_point last_in) {
  const auto last_out = link_.last_write_at();
  if (last_out <= first_in) return;  // not answered
  // The link notes when a write ends, so its start is worked out from the time its bytes take on
  // the line. After a split answer this describes the second part only.
  const auto first_out = last_out - link_.line_time(link_.last_write_size());
  const auto ns = [](Clock::time_point t) {
    return Transcript::hex(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  };
  transcript_->record("exchange", {{"cmd", what},
                                   {"state", state_->name()},
                                   {"in", fmt("%d", bytes_in)},
                                   {"out", fmt("%d", link_.last_write_size())},
                                   {"first_in", ns(first_in)},
                                   {"last_in", ns(last_in)},
                                   {"first_out", ns(first_out)},
                                   {"due_out", ns(link_.last_write_due())},
                                   {"last_out", ns(last_out)}});
}

void Device::run() {
  while (true) {
    // A state queued by a pin, AT or assist reset takes effect here, before any further input is
    // judged.
    apply_pending();
    Bytes first = link_.read(4, -1, kGapMs);
    // Going round again installs the state that a callback may have queued during the wait.
    if (link_.interrupted()) continue;
    // Modems take AT commands in either letter case.
    if (first.size() >= 2 && (first[0] | 0x20) == 'a' && (first[1] | 0x20) == 't') {
      board_->on_at(first);
      continue;
    }
    // Fewer than four bytes can be neither a preamble nor a frame and are dropped without an
    // event.
    if (first.size() < 4) continue;
    if (support::load_u32(first.data()) == state_->preamble_word()) {
      const auto first_in = link_.seen();
      on_preamble();
      // The 8 bytes are the two copies of the word that the host sends.
      if (opts_.timing) record_timing("preamble", 8, first_in, link_.received());
      continue;
    }
    if (support::load_u32(first.data()) == rom::BromPreambleWord ||
        support::load_u32(first.data()) == rom::AgentPreambleWord) {
      // The other state's preamble: this chip does not answer it.
      link_.read(4, 100, 50);
      event(fmt("preamble %s ignored", state_->name()));
      continue;
    }
    const auto first_in = link_.seen();
    Request req;
    if (!read_frame(first, req)) {
      event("rx garbage");
      continue;
    }
    event(fmt("rx %s cmd=0x%02x seq=%d len=%d data=%s%s", state_->name(), req.cmd, req.seq, req.len,
              support::to_hex(std::span<const uint8_t>(req.data.data(), std::min<size_t>(req.data.size(), 16))),
              req.error ? fmt(" error=0x%x", req.error) : std::string()));
    if (req.error) {
      state_->on_bad_frame(*this, req);
      continue;
    }
    // Noted before on_frame, so it marks the end of the request whatever the handler does on the
    // link.
    const auto last_in = link_.received();
    // Header, data and the check if there is one: a plain data block of 12 bytes counts 24.
    const size_t bytes_in = 8 + req.data.size() + (has_check(req) ? 4 : 0);
    state_->on_frame(*this, req);
    if (opts_.timing) record_timing(fmt("0x%02x", req.cmd), bytes_in, first_in, last_in);
    // The switch waits until the answer has gone out in the old state's form and the timing has
    // been recorded under its name.
    if (to_agent_) {
      to_agent_ = false;
      set_state(make_agent(*this));
    }
    if (to_bootrom_) {
      to_bootrom_ = false;
      set_state(make_bootrom(*this));
    }
  }
}

}  // namespace sim
