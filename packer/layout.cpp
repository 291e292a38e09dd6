/*
 * Turns a JSON memory layout into a partition table. Module entries give their address and length
 * as macro names, resolved through the given headers, while ram and cust entries take theirs from
 * the PSRAM blocks of the images. A value of the wrong shape travels as a LayoutError from the
 * small readers to one catch, which adds the path; file, parse and macro errors are printed where
 * they arise. The row count is set last, so the table is to be used only after a true return.
 */
#include "packer/layout.h"

#include "packer/expr.h"
#include "support/errors.h"
#include "support/json.h"

namespace brenko {

using support::Json;
using support::JsonView;

namespace {

// Carries the wording of a bad value up to LoadMemLayoutJson, so that the readers need neither the
// path nor an error return.
struct LayoutError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Str(JsonView obj, const char* key) {
  JsonView v = obj.get(key);
  if (!v.is_string()) throw LayoutError(FormatString("'%s' must be a string", key));
  return v.as_string();
}

// The low byte of a number that fits an int64_t.
uint8_t LowByte(JsonView v, const char* key) {
  try {
    // Higher bits are dropped, not refused: 257 gives 1 and -1 gives 255.
    return static_cast<uint8_t>(v.as_int() & 0xFF);
  } catch (const support::OverflowError&) {
    // Translated because the loader's catch around these readers takes LayoutError alone.
    throw LayoutError(FormatString("'%s' is out of range", key));
  }
}

uint8_t Byte(JsonView obj, const char* key) {
  JsonView v = obj.get(key);
  if (!v.is_number()) throw LayoutError(FormatString("'%s' must be a number", key));
  return LowByte(v, key);
}

void Rsvd(JsonView obj, PartitionRow& row) {
  JsonView v = obj.get("rsvd");
  // The size is tested before the elements are read; elements after the second are ignored.
  if (!v.is_array() || v.size() < 2 || !v.at(0).is_number() || !v.at(1).is_number()) {
    throw LayoutError("'rsvd' must be an array of at least two numbers");
  }
  row.reserved[0] = LowByte(v.at(0), "rsvd");
  row.reserved[1] = LowByte(v.at(1), "rsvd");
}

}  // namespace

bool LoadMemLayoutJson(const std::vector<std::string>& headers, const std::string& path,
                       std::shared_ptr<PartitionTable>& table, const std::vector<PsramBlock>& blocks) {
  Bytes raw;
  if (!ReadWholeFile(path, raw)) {
    PrintErrorWithCode("Open file %s failed!", path.c_str());
    return false;
  }
  std::string text(raw.begin(), raw.end());
  if (text.empty()) {
    PrintError("empty string in file %s", path.c_str());
    return false;
  }
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const support::JsonParseError& e) {
    PrintError("Error parser json : %s", text.substr(e.offset).c_str());
    return false;
  }
  // The caller's pointer is replaced once the JSON has parsed, so a later failure leaves a partly
  // filled table behind it.
  table = std::make_shared<PartitionTable>();
  const std::string first_header = headers.empty() ? "" : headers[0];
  auto resolve = [&](const std::string& name, uint32_t& value) {
    std::string region;
    if (!EvalHeaderDefine(headers, name, value, region)) {
      PrintError("Find macro definition '%s' failed in file %s", name.c_str(), first_header.c_str());
      return false;
    }
    return true;
  };
  try {
    JsonView root = doc.view();
    if (!root.is_object()) throw LayoutError("the top level must be an object");
    if (!resolve(Str(root, "loadAddr"), table->loadAddr)) return false;
    if (!resolve(Str(root, "loadSize"), table->loadSize)) return false;
    if (!table->load_size_plausible()) throw LayoutError("'loadSize' is larger than any flash");
    JsonView module = root.get("module");
    if (module) {
      if (!module.is_array()) throw LayoutError("'module' must be an array");
      for (JsonView e : module.items()) {
        PartitionRow row;
        std::string address = Str(e, "address"), length = Str(e, "length");
        row.attribute = Byte(e, "attribute");
        row.valid = Byte(e, "valid");
        Rsvd(e, row);
        if (!resolve(address, row.address) || !resolve(length, row.length)) return false;
        table->rows.push_back(row);
      }
    }
    // These rows follow the module rows, ram before cust, and that is their order in the table.
    for (const char* key : {"ram", "cust"}) {
      JsonView list = root.get(key);
      if (!list) continue;
      if (!list.is_array()) throw LayoutError(FormatString("'%s' must be an array", key));
      for (JsonView e : list.items()) {
        std::string chip = Str(e, "chip"), type = Str(e, "type");
        const PsramBlock* b = nullptr;
        for (const auto& blk : blocks) {
          // The chip is a prefix of the block's image type, and the first match wins: chip "ab"
          // takes "abc", while "abc" does not take "ab".
          if (blk.imgtype.compare(0, chip.size(), chip) == 0 && blk.imgtype.size() >= chip.size()) {
            b = &blk;
            break;
          }
        }
        // An entry without a block is left out with no message, before its type is compared and
        // its byte fields are read.
        if (!b) continue;
        PartitionRow row;
        if (type == "psramncaddr") {
          row.address = b->psramNCstartAddr;
          // The end address is exclusive: 0x1000 to 0x3000 gives a length of 0x2000.
          row.length = b->psramNCendAddr - b->psramNCstartAddr;
        } else if (type == "msmbncaddr") {
          row.address = b->msmbNCstartAddr;
          row.length = b->msmbNCendAddr - b->msmbNCstartAddr;
        } else {
          PrintError("Unknown value, chip: %s, type: %s in %s", chip.c_str(), type.c_str(), path.c_str());
          return false;
        }
        row.attribute = Byte(e, "attribute");
        row.valid = Byte(e, "valid");
        Rsvd(e, row);
        table->rows.push_back(row);
      }
    }
  } catch (const LayoutError& e) {
    PrintError("Invalid memory layout %s: %s", path.c_str(), e.what());
    return false;
  }
  if (table->rows.size() > kMaxPartitionRows) {
    PrintError("Invalid memory layout %s: %zu partition rows, at most %zu", path.c_str(), table->rows.size(),
               kMaxPartitionRows);
    return false;
  }
  table->count = static_cast<uint32_t>(table->rows.size());
  return true;
}

}  // namespace brenko
