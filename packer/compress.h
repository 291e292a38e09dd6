#pragma once
// Section compression (-c), restore (-x), zip configuration and the PSRAM header (-d).
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "packer/zipformat.h"

namespace brenko {

struct LayoutRow {
  std::string name;
  uint32_t start = 0, end = 0, size = 0, used = 0;
};

bool ParseZipArgs(int& index, int argc, char** argv, ZipArgs& args);
bool LoadZipConfig(ZipArgs& args);
bool ZipSections(ZipArgs& args);
// Builds the zipped image of `args` and checks it; `pending` then holds it,
// written whole beside args.out, for the caller to put in place.
bool BuildZipImage(ZipArgs& args, std::vector<SectionSizeEntry> listing, std::shared_ptr<EntityLayout>& layout,
                   bool print_layout, std::unique_ptr<Output>& pending);
// The same, the check left running: `checked` answers it (and then reports
// the image); `pending` must outlast it.
bool WriteZipImage(ZipArgs& args, std::vector<SectionSizeEntry> listing, std::shared_ptr<EntityLayout>& layout,
                   bool print_layout, std::unique_ptr<Output>& pending, std::future<bool>& checked);

bool ParseUnzipArgs(int argc, char** argv, int& index, std::string& in, std::string& out);
bool UnzipImage(const std::string& in, const std::string& out);
bool CheckZipImage(const ZipArgs& args);

bool MakePsramHeader(ZipArgs& args, int argc, char** argv, int& index);
// The psram header of `args`, written whole beside args.prh into `pending`
// for the caller to put in place.
bool WritePsramHeader(const ZipArgs& args, std::unique_ptr<Output>& pending);
bool CheckSectionContinuity(const ZipArgs& args, std::vector<SectionInfo> sections);
void PrintLayoutTable(std::vector<LayoutRow> rows);

}  // namespace brenko
