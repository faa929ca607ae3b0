// The input records of an alignment as the configuration reader makes them.
#pragma once

#include <string>
#include <vector>

namespace vesk {

// One input record as the configuration reader made it: UTF-8 texts.
struct SequenceObject {
  std::string identifier;
  std::string sequence;
};

using SequenceList = std::vector<SequenceObject>;

}  // namespace vesk
