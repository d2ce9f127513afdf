// tamberlode-bench-load: the load generator and measurer of the benchmarks.
//
//   tamberlode-bench-load MEASURE [--connect HOST:PORT | --edge HOST:PORT --ca FILE --host NAME
//                         --token TOKEN --target NAME:PORT] [options] [-- COMMAND...]
//   MEASURE: bulk (--direction up|down --bytes N), ping-pong (--size N --count N),
//            open-rate (--count N --parallel N), scale (--count N --pid PID),
//            first-byte (--runs N -- COMMAND...)
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "measures.hpp"

using namespace tamberlode::bench;

namespace {

// Exit status 2 marks a usage error, apart from 1 for a measurement that failed.
int usage() {
  std::cerr << "usage: tamberlode-bench-load bulk|ping-pong|open-rate|scale|first-byte "
               "[--connect ADDR | --edge ADDR --ca FILE --host NAME --token T --target T] "
               "[options] [-- COMMAND...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string measure = argv[1];
  std::map<std::string, std::string> options;
  std::vector<std::string> command;
  // Words after MEASURE are "--name value" pairs, and everything after "--" is the command; a
  // repeated flag keeps its last value.
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") {
      command.assign(argv + i + 1, argv + argc);
      break;
    }
    // A word without "--", or a flag with no value behind it, ends in the usage message.
    if (word.rfind("--", 0) != 0 || i + 1 >= argc) return usage();
    // The name is stored without its dashes: "--bytes 4096" sets options["bytes"] to "4096".
    options[word.substr(2)] = argv[++i];
  }
  auto option = [&](const std::string& name, const std::string& fallback = "") {
    const auto found = options.find(name);
    return found == options.end() ? fallback : found->second;
  };
  auto number = [&](const std::string& name, const std::string& fallback) {
    // std::stoll throws on text that is not a number; every call runs inside the try below, so
    // this ends as exit status 1.
    return std::stoll(option(name, fallback));
  };

  rlimit files{};
  // Raises the soft descriptor limit to the hard limit so that many connections can be open at
  // once; a failure here is ignored.
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  destination where;
  // With --edge present, the tunnel settings are used and --connect is ignored.
  if (options.count("edge")) {
    where.edge = true;
    where.address = option("edge");
    where.ca_file = option("ca");
    where.host = option("host");
    where.token = option("token");
    where.target = option("target");
  } else {
    where.address = option("connect");
  }
  // first-byte starts a command instead of dialing, so only it may run without an address.
  if (measure != "first-byte" && where.address.empty()) return usage();

  try {
    if (measure == "bulk") {
      const std::string way = option("direction", "down");
      // Without options a bulk run downloads 1073741824 bytes, which is 1 GiB.
      measure_bulk(where, way == "up" ? direction::up : direction::down,
                   static_cast<std::uint64_t>(number("bytes", "1073741824")));
    } else if (measure == "ping-pong") {
      measure_ping_pong(where, static_cast<std::size_t>(number("size", "1")),
                        static_cast<int>(number("count", "2000")));
    } else if (measure == "open-rate") {
      measure_open_rate(where, static_cast<int>(number("count", "1000")),
                        static_cast<int>(number("parallel", "1")));
    } else if (measure == "scale") {
      measure_scale(where, static_cast<int>(number("count", "2000")),
                    static_cast<int>(number("pid", "0")));
    } else if (measure == "first-byte") {
      if (command.empty()) return usage();
      measure_first_byte(command, static_cast<int>(number("runs", "20")));
    } else {
      return usage();
    }
  } catch (const std::exception& e) {
    // The measure's name is in the message so a collected log shows which step failed.
    std::cerr << "tamberlode-bench-load: " << measure << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
