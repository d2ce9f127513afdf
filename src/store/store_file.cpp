// Placeholder until the store file lands.
#include "store/store_file.hpp"
namespace tamberlode {
result<std::string> store_path() { return make_error("not yet"); }
result<signin_store> load_store() { return signin_store{}; }
result<void> save_store(const signin_store&) { return make_error("not yet"); }
std::string encode_store(const signin_store&) { return "{}"; }
result<signin_store> decode_store(std::string_view) { return signin_store{}; }
}  // namespace tamberlode
