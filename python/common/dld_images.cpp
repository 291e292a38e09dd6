/*
 * Turns host image descriptors into the DldImagePtr the download manager works on, and back into
 * host objects. image_of picks the wrapper: an image::ImageInfo gets a view of its current
 * version, and other objects get a PyDldImage that reads attributes and calls methods on demand.
 * image_object reverses this by testing for the same two wrappers, so a further kind of wrapper
 * would come back as None.
 */
#include "python/common/dld_images.h"

#include "flash/handoff/dld_image_view.h"
#include "image/image_info.h"
#include "image/image_versions.h"
#include "python/common/host_methods.h"
#include "python/common/pyhost.h"

namespace flashpy {

using support::Bytes;

// Named outside an anonymous namespace, so that each module knows the views
// the other made.
class PyDldImage : public download::DldImage, public HostMethods {
 public:
  using HostMethods::HostMethods;
  const void* identity() const override { return host_id(); }
  std::string imgtype() const override { return read<std::string>([](py::handle o) { return o.attr("imgtype"); }); }
  int64_t size() const override { return read<int64_t>([](py::handle o) { return o.attr("size"); }); }
  int64_t body_image_size() const override {
    return read<int64_t>([](py::handle o) { return o.attr("imghd").attr("imgbody").attr("imagesize"); });
  }
  std::string bodypath() const override { return read<std::string>([](py::handle o) { return o.attr("bodypath"); }); }
  // Each call reads the host's attribute afresh and wraps it in a new JoinedBytes; nothing is
  // cached here.
  std::shared_ptr<const support::JoinedBytes> data() const override {
    return std::make_shared<const support::JoinedBytes>(read<Bytes>([](py::handle o) { return o.attr("data"); }),
                                                        nullptr);
  }
  // The host's header has lenth as a method, so it is called, while imagesize above is a plain
  // attribute.
  int64_t header_length() const override {
    return read<int64_t>([](py::handle o) { return o.attr("imghd").attr("lenth")(); });
  }
  int64_t GetTotalSize() override { return call<int64_t>("GetTotalSize"); }
  void ChkDbgFlxChocOnNoBind() override { call("ChkDbgFlxChocOnNoBind"); }
  int64_t ChkAgHdForSecVerifyCond() override { return call<int64_t>("ChkAgHdForSecVerifyCond"); }
  Bytes GetAgImgBodyHash() override { return call<Bytes>("GetAgImgBodyHash"); }
  Bytes GetEcdsaSign() override { return call<Bytes>("GetEcdsaSign"); }
  int64_t GetImgBodyDldDribLen() override { return call<int64_t>("GetImgBodyDldDribLen"); }
};

download::DldImagePtr image_of(const py::object& o) {
  if (py::isinstance<image::ImageInfo>(o)) {  // the descriptor as the host sees it: its latest version
    // Pending edits go in before CurrentVersion is asked, so the view is made from a descriptor
    // that has them.
    take_host_parts();
    return std::make_shared<torvane::ImageInfoView>(image::CurrentVersion(py::cast<std::shared_ptr<image::ImageInfo>>(o)));
  }
  return std::make_shared<PyDldImage>(o);
}

download::DldImagePtr image_or_none(const py::object& o) { return o.is_none() ? nullptr : image_of(o); }

py::object image_object(const download::DldImagePtr& p) {
  // A null p fails both casts and gives None, the reverse of image_or_none.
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
