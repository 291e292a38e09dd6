/*
 * Entry points for the offline tools, each handing fields of the parameter record to the key
 * module, an image object or the eFuse generator. All but genkey return a result code; genkey only
 * logs when no key was made.
 */
#include "flash/dispatch/tools.h"

#include "common/tessary.h"
#include "flash/handoff/module_helpers.h"
#include "flash/handoff/image_build.h"
#include "flash/productline/product_line.h"
#include "keys/kerrow.h"
#include "platform/grisom.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

// The key module logs a refusal on its channel, whose name is empty: the
// command says it on its own channel too.
void genkey(const args::Args& args) {
  // Only the value 1 selects the single union file; any other value, 0 or 2 alike, writes a
  // private and public pair.
  const bool union_key = args.use_key_union == 1;
  const bool made = union_key ? kerrow::GenKeyUnionGeneral(args, args.gkeyfile)
                              : kerrow::GenKeyPairGeneral(args, args.gprivkeyfile, args.gpubkeyfile);
  if (!made)
    ModLog()->logError(fmt("genkey: no key generated, a key file stands already (%s); rename it and run again",
                           union_key ? args.gkeyfile : args.gprivkeyfile + ", " + args.gpubkeyfile));
}

int64_t genkeycsrc(const args::Args& args) { return kerrow::GenKeyCSrcFile(args); }

int64_t genimghd(args::Args& args) {
  ModLog()->logDebug(fmt("genimghd %s", args.imgtype));
  auto img = GetGLImgInfoByType(args.imgtype);
  if (!img) {
    ModLog()->logError(fmt("genimghd: GetGLImgInfoByType fail, args.imgtype=%s", args.imgtype));
    return tessary::UnknownImageError;
  }
  // Set before the build, so the caller sees the id even if the build then fails; an unknown type
  // leaves it untouched.
  args.imgid = img->imgid;  // the word's answer
  // Held until the return, so it covers the whole header build but not the lookup above.
  ProductLine::ImageLockGuard lock(*ProductLine::Instance());
  return img->GenImghdForceFor(args, {img->imgid, args.burnaddr});
}

int64_t efusegen(const args::Request& args) {
  // The empty last member passes no settings, unlike cfgtoxml, which supplies three as text.
  return grisom::EFuseGen::Generate({args.xsdfile, args.xmlfile, args.outfile, {}});
}

int64_t cfgtoxml(const args::Args& args) {
  // The configuration the fuse file describes: the security settings.
  return grisom::EFuseGen::CfgToXml({args.xsdfile,
                                     args.xmlfile,
                                     args.outfile,
                                     {{"curve_type", args.curve_type},
                                      {"extern_sec_head_used", std::to_string(args.extern_sec_head_used)},
                                      {"secure_pubkey_policy", std::to_string(args.secure_pubkey_policy)}}});
}

}  // namespace torvane
