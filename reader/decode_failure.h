// Why a decoder produced no text; shared by the decoders of every encoding.
#pragma once

#include <string>

namespace tarnel::reader {

struct DecodeFailure {
  // True when the bytes are simply not text in the encoding: the reader then
  // moves on to the next encoding without a word. False for a failure worth
  // reporting (memory ran out, the converter could not be loaded).
  bool bytes_invalid = false;
  std::string description;
};

}  // namespace tarnel::reader
