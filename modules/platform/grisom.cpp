/*
 * Turns name/value items into a fuse XML file and copies such a file's bytes to the generator's
 * output. CfgToXml writes para.xmlfile, which Generate reads, so a caller starting from items runs
 * CfgToXml first. Both return before writing when the schema file is absent; its content is not
 * read.
 */
#include "platform/grisom.h"

#include <string_view>

#include "support/errors.h"
#include "support/files.h"

namespace grisom {

namespace {

// Result codes the generator reports (the shared values).
constexpr int64_t kFileNotExistErr = 0x1000;
constexpr int64_t kFileCheckErr = 0x1001;

// Works one character at a time, so the & of an added entity is not escaped again: a<b becomes
// a&lt;b.
std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

int64_t EFuseGen::Generate(const EFuseGenPara& para) {
  if (!support::is_regular_file(para.xsdfile) || !support::is_regular_file(para.xmlfile)) return kFileNotExistErr;
  try {
    const std::string cfg = support::read_text_file(para.xmlfile, kMaxCfgSize);
    // A plain substring search, not an XML parse: a root with attributes passes too, and an empty
    // file fails here.
    if (cfg.find("<efuse") == std::string::npos) return kFileCheckErr;
    support::write_file_kept(para.outfile, support::Bytes(cfg.begin(), cfg.end()));
  } catch (const support::OSError&) {
    return kFileCheckErr;
  }
  return 0;
}

int64_t EFuseGen::CfgToXml(const EFuseGenPara& para) {
  if (!support::is_regular_file(para.xsdfile)) return kFileNotExistErr;
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<efuse>\n";
  for (const auto& [name, value] : para.items)
    xml += "  <item name=\"" + escape(name) + "\" value=\"" + escape(value) + "\"/>\n";
  xml += "</efuse>\n";
  try {
    support::write_file_kept(para.xmlfile, support::Bytes(xml.begin(), xml.end()));
  } catch (const support::OSError&) {
    return kFileCheckErr;
  }
  return 0;
}

}  // namespace grisom
