#pragma once
// The association record's two product frames, made and read here, where
// the frame type is known. The record below holds the frames and, as a
// plain value, the tool frame's switch the download reads.
#include "args/args.h"
#include "args/trans_para.h"
#include "product/halvery.h"

namespace halvery {

// A frame holding `frame`.
args::Frame FrameOf(const HalveryClass& frame);
// Puts the tool's and the package's frames into the record (a new empty
// frame for none) and takes the tool frame's switch from them.
void PutAssoFrames(args::TrAssoParaClass& asso, const args::Frame& tool, const args::Frame& package);
// Two new, empty frames.
void PutEmptyAssoFrames(args::TrAssoParaClass& asso);
// A record with two new, empty frames, as the host makes one.
args::TrAssoParaClass NewAssoPara();
args::TransParaClass NewTransPara();
// The record's reset, with new, empty frames.
void ResetAssoPara(args::TrAssoParaClass& asso);
// The tool frame's switch read from the frame the record holds now (the
// host's AttributeError when it set the frame to None), and kept as the
// record's plain value.
int64_t ReadBREQIAsdvSup(args::TrAssoParaClass& asso);
// A copy of the host's record whose plain frame values are read from the
// frames it holds now: what a host hands the download directly.
args::Args WithFrameValues(const args::Args& args);

}  // namespace halvery
