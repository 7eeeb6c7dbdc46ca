/*
 * Maps each contender to its output name and to the program it runs, and a name back to its
 * contender. ContenderNamed searches kAll through NameOf, so a new contender needs a case in both
 * switches and an entry in kAll.
 */
#include "bench/contender.h"

namespace {

// The order in which ContenderNamed tries the names.
constexpr Contender kAll[] = {Contender::Engine,    Contender::Plain,  Contender::Curl,
                              Contender::CurlFsync, Contender::Aria2c, Contender::Aria2cInorder};

} // namespace

const char* NameOf(Contender contender) {
    switch (contender) {
    case Contender::Engine:
        return "engine";
    case Contender::Plain:
        return "plain";
    case Contender::Curl:
        return "curl";
    case Contender::CurlFsync:
        return "curl+fsync";
    case Contender::Aria2c:
        return "aria2c";
    case Contender::Aria2cInorder:
        return "aria2c-inorder";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

const char* ProgramOf(Contender contender) {
    switch (contender) {
    case Contender::Engine:
    case Contender::Plain:
        // The library's roads need nothing on PATH, so callers check OnPath only for a non-null
        // program.
        return nullptr;
    case Contender::Curl:
    case Contender::CurlFsync:
        return "curl";
    case Contender::Aria2c:
    case Contender::Aria2cInorder:
        return "aria2c";
    }
    return nullptr;
}

std::optional<Contender> ContenderNamed(const std::string& name) {
    for (const Contender contender : kAll) {
        if (name == NameOf(contender)) {
            return contender;
        }
    }
    return std::nullopt;
}
