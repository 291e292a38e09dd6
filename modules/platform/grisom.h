#pragma once
// Stand-in of the eFuse configuration generator: Generate turns a fuse
// configuration file, checked against its schema file's presence, into the
// generator's output file; CfgToXml writes a fuse configuration file from
// given name/value items.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace grisom {

struct EFuseGenPara {
  std::string xsdfile;
  std::string xmlfile;
  std::string outfile;
  // Items CfgToXml writes, in order.
  std::vector<std::pair<std::string, std::string>> items;
};

class EFuseGen {
 public:
  // Largest configuration file read.
  static constexpr uint64_t kMaxCfgSize = 1 << 20;
  // 0; FileNotExistErr when an input is no regular file; FileCheckErr when
  // the configuration is too large, holds no fuse element or the output
  // cannot be written.
  static int64_t Generate(const EFuseGenPara& para);
  // 0; FileNotExistErr when the schema file is missing; FileCheckErr when
  // the configuration file cannot be written.
  static int64_t CfgToXml(const EFuseGenPara& para);
};

}  // namespace grisom
