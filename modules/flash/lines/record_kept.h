#pragma once
// What the host's record keeps of the command a line runs.
#include <cstdint>
#include <optional>
#include <string>

#include "args/args.h"
#include "image/image_info.h"

namespace torvane {

// What the host's record keeps of a command beside its ports: values the
// command's steps decided, which no step reads back from the record (each
// step takes them as parameters). Only those the command set are answered.
struct RecordKept {
  // The identifier and burn address of the image a flow stopped at or sent
  // last (of an agent's header, its identifier alone).
  std::optional<int64_t> imgid;
  std::optional<std::optional<int64_t>> burnaddr;
  // The image type a wrap call named.
  std::optional<std::string> imgtype;
  // Whether the connect skipped the agent's download.
  std::optional<int64_t> agskip;
  // The detect-mode reset's switch the agent-only connect set.
  std::optional<int64_t> reset_detect_mod_stay_opened;
  // The paths of the agent whose header a command made.
  std::optional<std::string> sign_rawhd, headpath, bodypath;

  void Image(const image::HeadInputs& head) {
    imgid = head.imgid;
    burnaddr = head.burnaddr;
  }
  // The agent's paths of `config`.
  void Agent(const args::Configuration& config) {
    sign_rawhd = std::string();
    headpath = config.aghead_biname;
    bodypath = config.ag_biname;
  }
  void AnswerInto(args::Args& record) const;
};

}  // namespace torvane
