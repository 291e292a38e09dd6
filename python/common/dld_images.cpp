#include "python/common/dld_images.h"

#include "flash/handoff/dld_image_view.h"
#include "image/image_info.h"
#include "image/image_versions.h"
#include "python/common/host_gil.h"
#include "python/common/host_parts.h"
#include "python/common/pyhost.h"

namespace flashpy {

using support::Bytes;

// An image descriptor of the host, read through its attributes; each read
// takes the GIL for itself. Named outside an anonymous namespace, so that
// each module knows the views the other made.
class PyDldImage : public download::DldImage {
 public:
  explicit PyDldImage(py::object obj) : obj_(std::move(obj)) {}
  ~PyDldImage() override { drop_host_object(obj_); }
  const void* identity() const override { return obj_.ptr(); }
  std::string imgtype() const override { return get<std::string>("imgtype"); }
  int64_t size() const override { return get<int64_t>("size"); }
  int64_t body_image_size() const override {
    HostGil gil;
    return py::cast<int64_t>(obj_.attr("imghd").attr("imgbody").attr("imagesize"));
  }
  std::string bodypath() const override { return get<std::string>("bodypath"); }
  std::shared_ptr<const support::JoinedBytes> data() const override {
    HostGil gil;
    return std::make_shared<const support::JoinedBytes>(to_bytes(obj_.attr("data")), nullptr);
  }
  int64_t header_length() const override {
    HostGil gil;
    return py::cast<int64_t>(obj_.attr("imghd").attr("lenth")());
  }
  int64_t GetTotalSize() override { return call<int64_t>("GetTotalSize"); }
  void ChkDbgFlxChocOnNoBind() override {
    HostGil gil;
    obj_.attr("ChkDbgFlxChocOnNoBind")();
  }
  int64_t ChkAgHdForSecVerifyCond() override { return call<int64_t>("ChkAgHdForSecVerifyCond"); }
  Bytes GetAgImgBodyHash() override {
    HostGil gil;
    return to_bytes(obj_.attr("GetAgImgBodyHash")());
  }
  Bytes GetEcdsaSign() override {
    HostGil gil;
    return to_bytes(obj_.attr("GetEcdsaSign")());
  }
  int64_t GetImgBodyDldDribLen() override { return call<int64_t>("GetImgBodyDldDribLen"); }
  const py::object& object() const { return obj_; }

 private:
  template <typename T>
  T get(const char* name) const {
    HostGil gil;
    return py::cast<T>(obj_.attr(name));
  }
  template <typename T>
  T call(const char* name) {
    HostGil gil;
    return py::cast<T>(obj_.attr(name)());
  }
  py::object obj_;
};

download::DldImagePtr image_of(const py::object& o) {
  if (py::isinstance<image::ImageInfo>(o)) {  // the descriptor as the host sees it: its latest version
    take_host_parts();
    return std::make_shared<torvane::ImageInfoView>(image::CurrentVersion(py::cast<std::shared_ptr<image::ImageInfo>>(o)));
  }
  return std::make_shared<PyDldImage>(o);
}

download::DldImagePtr image_or_none(const py::object& o) { return o.is_none() ? nullptr : image_of(o); }

py::object image_object(const download::DldImagePtr& p) {
  if (auto* pi = dynamic_cast<PyDldImage*>(p.get())) return pi->object();
  if (auto* iv = dynamic_cast<torvane::ImageInfoView*>(p.get())) return py::cast(iv->info());
  return py::none();
}

}  // namespace flashpy
