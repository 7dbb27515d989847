#pragma once
// The stored form of a grammar: an OpenFst binary vector transducer with standard arcs, held
// as one gzip member. Reading checks every count and offset, so damaged data is an error.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sonvexa::textnorm::fst {

struct Arc {
  int32_t ilabel = 0;
  int32_t olabel = 0;
  float weight = 0;
  int32_t next = 0;
};

struct State {
  float final_weight = 0;  // +infinity: not final
  std::vector<Arc> arcs;
};

// The plain contents of one transducer file, independent of the transducer library.
struct Machine {
  int64_t start = -1;
  std::vector<State> states;
};

struct LoadError {
  std::string reason;
};

std::string write_binary(const Machine& m);
std::variant<Machine, LoadError> read_binary(std::string_view bytes);

// One gzip member (RFC 1952) with the file name set and operating system byte 3.
std::string gzip_member(std::string_view name, std::string_view content);
std::variant<std::string, LoadError> gunzip_member(std::string_view member);

}  // namespace sonvexa::textnorm::fst
