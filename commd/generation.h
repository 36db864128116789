// The start generation of the daemon on this node: a count of starts kept in
// /var/lib/corvaneha/hb_generation and sent as `hg` in every message.
#pragma once

#include <cstdint>

// Reads the stored generation, adds one (a missing or broken file starts at
// 1) and writes it back; 1 with the new value in *generation, 0 on failure.
int IncrGeneration(std::uint64_t* generation);
