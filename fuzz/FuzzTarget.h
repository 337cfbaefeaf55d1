#pragma once
// The entry point libFuzzer calls with each input; every *_fuzz.cpp defines it.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
