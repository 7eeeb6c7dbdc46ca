#pragma once

#include <filesystem>

// The C++ seed makers share one main (seed_maker_main.cpp): it gives the tests' fixture makers the
// temporary home they keep their scratch files in, and calls MakeSeeds with the seed folder named on the
// command line.

// Writes the maker's seeds into `folder` (which exists); false when one could not be made.
bool MakeSeeds(const std::filesystem::path& folder);
