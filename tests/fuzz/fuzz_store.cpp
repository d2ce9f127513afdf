// Fuzzes the reading of the sign-in file: no crash, and whatever loads is written and read
// back to the same sign-ins.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/store_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto store = tamberlode::decode_store(text);
  if (!store) return 0;
  const std::string written = tamberlode::encode_store(*store);
  const auto again = tamberlode::decode_store(written);
  if (!again || *again != *store) std::abort();
  if (tamberlode::encode_store(*again) != written) std::abort();
  return 0;
}
