/*
 * Checks crc16_modbus against Python's crcmod, with one generated script printing a decimal
 * checksum per input, then against two fixed values.
 */
#include <gtest/gtest.h>

#include <string>

#include "helpers/host_python.h"
#include "support/bytes.h"
#include "support/crc.h"

namespace {

TEST(Crc16Modbus, MatchesCrcmodOnATableOfInputs) {
  // The explicit length 3 keeps the bytes from the leading NUL on.
  const std::vector<std::string> inputs = {"", "1", "123456789", std::string(300, '\xff'), std::string("\0\x01\x80", 3),
                                           "partition table rows"};
  std::string script = "import crcmod.predefined\nf = crcmod.predefined.mkCrcFun('modbus')\n";
  for (const auto& in : inputs) {
    std::string hex;
    // Unsigned, so 0xff indexes d at 15 and 15; a negative char would index before it.
    for (unsigned char c : in) {
      static const char d[] = "0123456789abcdef";
      hex += d[c >> 4];
      hex += d[c & 15];
    }
    script += "print(f(bytes.fromhex('" + hex + "')))\n";
  }
  auto want = testing_host::run_python_lines(script);
  // Stops here on a mismatch, since the loop indexes want by input.
  ASSERT_EQ(want.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(std::to_string(support::crc16_modbus(support::to_bytes(inputs[i]))), want[i]) << i;
  }
  EXPECT_EQ(support::crc16_modbus(support::to_bytes("123456789")), 0x4B37);
  EXPECT_EQ(support::crc16_modbus({}), 0xFFFF);
}

}  // namespace
