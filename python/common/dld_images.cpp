#include "python/common/dld_images.h"

#include <type_traits>

#include "flash/handoff/dld_image_view.h"
#include "image/image_info.h"
#include "image/image_versions.h"
#include "python/common/host_gil.h"
#include "python/common/pyhost.h"

namespace flashpy {

using support::Bytes;

// Each read takes the GIL for itself. Named outside an anonymous namespace,
// so that each module knows the views the other made.
class PyDldImage : public download::DldImage {
 public:
  explicit PyDldImage(py::object obj) : obj_(std::move(obj)) {}
  ~PyDldImage() override { drop_host_object(obj_); }
  const void* identity() const override { return obj_.ptr(); }
  std::string imgtype() const override { return held<std::string>([](auto& o) { return o.attr("imgtype"); }); }
  int64_t size() const override { return held<int64_t>([](auto& o) { return o.attr("size"); }); }
  int64_t body_image_size() const override {
    return held<int64_t>([](auto& o) { return o.attr("imghd").attr("imgbody").attr("imagesize"); });
  }
  std::string bodypath() const override { return held<std::string>([](auto& o) { return o.attr("bodypath"); }); }
  std::shared_ptr<const support::JoinedBytes> data() const override {
    return std::make_shared<const support::JoinedBytes>(held<Bytes>([](auto& o) { return o.attr("data"); }), nullptr);
  }
  int64_t header_length() const override { return held<int64_t>([](auto& o) { return o.attr("imghd").attr("lenth")(); }); }
  int64_t GetTotalSize() override { return call<int64_t>("GetTotalSize"); }
  void ChkDbgFlxChocOnNoBind() override { call<py::object>("ChkDbgFlxChocOnNoBind"); }
  int64_t ChkAgHdForSecVerifyCond() override { return call<int64_t>("ChkAgHdForSecVerifyCond"); }
  Bytes GetAgImgBodyHash() override { return call<Bytes>("GetAgImgBodyHash"); }
  Bytes GetEcdsaSign() override { return call<Bytes>("GetEcdsaSign"); }
  int64_t GetImgBodyDldDribLen() override { return call<int64_t>("GetImgBodyDldDribLen"); }
  const py::object& object() const { return obj_; }

 private:
  template <typename T, class Read>
  T held(Read read) const {
    HostGil gil;
    py::object v = read(obj_);
    if constexpr (std::is_same_v<T, Bytes>)
      return to_bytes(v);
    else
      return py::cast<T>(v);
  }
  template <typename T>
  T call(const char* name) const {
    return held<T>([name](auto& o) { return o.attr(name)(); });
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

void take_host_parts() {
  const image::HostPartEdits edits = image::TakeHostPartEdits();
  if (edits.empty()) return;
  running_through([&] { edits.Apply(); });
}

}  // namespace flashpy
