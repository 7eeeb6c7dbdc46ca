#pragma once

#include <optional>
#include <string>

// The ways the benchmark downloads a set of files, each under the name the output and --leave-out use.
enum class Contender {
    Engine,    // "engine": the library over the download engine program
    Plain,     // "plain": the library over plain HTTP, with no engine road at all
    Curl,      // "curl": the curl command line, all files of the set in one process
    CurlFsync, // "curl+fsync": curl, then an fsync of each file, timed together (the engine's durability)
    Aria2c,    // "aria2c": the aria2c command line on an input list of the set's files, aria2's own choice of
               // pieces
    Aria2cInorder, // "aria2c-inorder": the same with the pieces taken in order (--stream-piece-selector)
};

const char* NameOf(Contender contender);
// The program the contender runs from PATH; nullptr for the library's roads.
const char* ProgramOf(Contender contender);
std::optional<Contender> ContenderNamed(const std::string& name);
