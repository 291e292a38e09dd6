#pragma once
// The image module's descriptor as the download manager reads it: the
// adapter lives above both modules.
#include <memory>

#include "download/dld_stat.h"
#include "image/image_info.h"

namespace torvane {

class ImageInfoView : public download::DldImage {
 public:
  explicit ImageInfoView(std::shared_ptr<image::ImageInfo> info) : info_(std::move(info)) {}
  const std::shared_ptr<image::ImageInfo>& info() const { return info_; }

  const void* identity() const override { return info_.get(); }
  std::string imgtype() const override { return info_->imgtype; }
  int64_t size() const override { return info_->size(); }
  int64_t body_image_size() const override { return info_->imghd()->imgbody.imagesize; }
  std::string bodypath() const override { return info_->bodypath(); }
  std::shared_ptr<const support::JoinedBytes> data() const override;
  int64_t header_length() const override { return info_->imghd()->lenth(); }
  int64_t GetTotalSize() override { return info_->GetTotalSize(); }
  void ChkDbgFlxChocOnNoBind() override { info_->ChkDbgFlxChocOnNoBind(); }
  int64_t ChkAgHdForSecVerifyCond() override { return info_->ChkAgHdForSecVerifyCond(); }
  support::Bytes GetAgImgBodyHash() override { return info_->GetAgImgBodyHash(); }
  support::Bytes GetEcdsaSign() override { return info_->GetEcdsaSign(); }
  int64_t GetImgBodyDldDribLen() override { return info_->GetImgBodyDldDribLen(); }

 private:
  std::shared_ptr<image::ImageInfo> info_;
};

// A descriptor's copy taken right after its preparation, standing in the
// download for the descriptor it was taken from: the bytes sent are the
// copy's, the identity is the descriptor's.
class SnapshotView : public ImageInfoView {
 public:
  SnapshotView(std::shared_ptr<image::ImageInfo> snap, std::shared_ptr<image::ImageInfo> of)
      : ImageInfoView(std::move(snap)), of_(std::move(of)) {}
  const void* identity() const override { return of_.get(); }

 private:
  std::shared_ptr<image::ImageInfo> of_;
};

}  // namespace torvane
