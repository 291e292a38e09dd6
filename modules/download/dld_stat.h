#pragma once
// What the download manager needs of an image descriptor and of its line
// object, and the per-image download state records.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "support/bytes.h"
#include "support/joined_bytes.h"
#include "support/member_list.h"

namespace download {

// The image descriptor as the download manager reads it.
class DldImage {
 public:
  virtual ~DldImage();
  // The descriptor itself: two views of one descriptor compare equal.
  virtual const void* identity() const = 0;
  virtual std::string imgtype() const = 0;
  virtual int64_t size() const = 0;
  // imagesize of the header's body descriptor; throws when there is no header.
  virtual int64_t body_image_size() const = 0;
  virtual std::string bodypath() const = 0;
  // The encoded header followed by the body bytes.
  virtual std::shared_ptr<const support::JoinedBytes> data() const = 0;
  // Length of the encoded header.
  virtual int64_t header_length() const = 0;
  virtual int64_t GetTotalSize() = 0;
  virtual void ChkDbgFlxChocOnNoBind() = 0;
  virtual int64_t ChkAgHdForSecVerifyCond() = 0;
  virtual support::Bytes GetAgImgBodyHash() = 0;
  virtual support::Bytes GetEcdsaSign() = 0;
  virtual int64_t GetImgBodyDldDribLen() = 0;
};
using DldImagePtr = std::shared_ptr<DldImage>;

// The line object as the download manager asks it.
class DldLine {
 public:
  virtual ~DldLine();
  virtual std::string ModName() const = 0;
  virtual void SetBl1ConnPeerInstType(int64_t type) = 0;
  virtual int64_t GetBl1LPCNonNegoCIDV() = 0;
  virtual int64_t GetBl1LPCNonNegoNCIDV() = 0;
  // Boot-detection mode of the loaded parameters.
  virtual int64_t GetDetectPara() = 0;
};

class DLDStat {
 public:
  explicit DLDStat(DldImagePtr img);
  DldImagePtr imginfo;
  // Written by the line's thread, read by the host's polling threads.
  std::atomic<int64_t> dldstate;
  std::atomic<int64_t> dlderrval{0};
  std::atomic<int64_t> processize{0};
  const int64_t bodysize;
  const int64_t size;
};
constexpr auto RecordMembers(const DLDStat*) {
  using C = DLDStat;
  return support::Members{RECORD_MEMBER(C, imginfo, support::read_only),
                          RECORD_MEMBER(C, dldstate, support::read_only),
                          RECORD_MEMBER(C, dlderrval, support::read_only),
                          RECORD_MEMBER(C, processize, support::read_only),
                          RECORD_MEMBER(C, bodysize),
                          RECORD_MEMBER(C, size)};
}
static_assert(support::ListsEveryMember<DLDStat>());
using DLDStatPtr = std::shared_ptr<DLDStat>;

class SyncDetInfo {
 public:
  static constexpr int step_sync_none = 0;
  static constexpr int step_sync_idle = 1;
  static constexpr int step_sync_doing = 2;
  static constexpr int step_sync_finish = 3;

  void SetSyncDetImg(DldImagePtr img) { SyncDetImg = std::move(img); }
  int SetSyncDetStep(int64_t s) {
    SynDetStep = s;
    return 0;
  }
  int SetSyncDetEn() {
    SynDetEn = 1;
    return 0;
  }
  int SetSyncDetDis() {
    SynDetEn = 0;
    return 0;
  }
  // `img` null: the bound image is not compared.
  int IsSyncDetMatch(int64_t step, const DldImage* img) const;

  DldImagePtr SyncDetImg;
  int SynDetEn = 0;
  int64_t SynDetStep = step_sync_idle;
};
constexpr auto RecordMembers(const SyncDetInfo*) {
  using C = SyncDetInfo;
  return support::Members{RECORD_MEMBER(C, SyncDetImg, support::read_only),
                          RECORD_MEMBER(C, SynDetEn, support::read_only),
                          RECORD_MEMBER(C, SynDetStep, support::read_only)};
}
static_assert(support::ListsEveryMember<SyncDetInfo>());

}  // namespace download
