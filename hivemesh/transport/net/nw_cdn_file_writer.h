#pragma once

#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "port/folder_walk.h"
#include "port/unique_fd.h"

#include <memory>
#include <optional>
#include <string>

// One writer per file. Whoever writes a download's file or its part file (the library's plain-HTTP road with
// its settle and fold of what the engine left, the download engine from taking the file's own bytes over to
// giving the whole file its name, a drop of a part file), in any process of this user, first becomes the
// file's writer and stays it until it has let go of the file. A second download of the file waits for it
// (or, where it cannot wait, leaves the file alone) and never writes beside the first: two writers would
// leave bytes of neither in the file, a length that is neither's, or a record that vouches for the other's
// holes. Another user's processes write nothing of ours: their part folder is their own, and a file's own
// name of another user is never written.
//
// The writer holds an exclusive lock (flock) on "<name>.hmlock" in the folder's part folder, which is this
// user's alone:
// - the kernel lets go of the lock with the process that holds it, so an ended or killed writer leaves no
//   stale lock, and a taker never has to judge whether a holder still lives;
// - the lock file lies in the file's folder (its part folder), so in a folder that folds case the lock of
//   "Big.pak" is the lock of "big.pak", as their file is one;
// - the lock file goes while it is still locked, when its writer lets go, so that the part folder can go
//   once empty; a taker that opened the name just before finds, once it holds the lock, that the name is
//   another file or none, and opens it anew.
class nwFileWriter {
public:
    enum class Outcome {
        Taken,        // this is the file's writer now
        Busy,         // another writer has the file
        Refused,      // the walk to the folder refused a part of its path (`refusal` names it)
        NoPartFolder, // the folder holds no part folder of this user's alone, nor can one be made there
        Failed,       // the folder cannot be reached or made (`error`), or no lock can be made in it
    };
    struct Take;

    // Becomes the writer of the file `name` of the folder whose part folder `folder` holds; never waits.
    static Take TryTake(std::shared_ptr<const nwEnginePartFolder> folder, const std::string& name);
    // The same for the file `name` of `folder`: walks to the folder (port::walkToFolder with the pins of the
    // file's add, making what is missing) and opens its part folder (made when missing) first.
    static Take TryTakeAt(const std::string& folder, const std::string& name,
                          const port::FolderPins& pins = {});

    // Lets go of the file.
    ~nwFileWriter();
    nwFileWriter(nwFileWriter&&) noexcept = default;
    nwFileWriter& operator=(nwFileWriter&&) = delete;

    // The folder and its part folder, held open for as long as the writer lives.
    const nwEnginePartFolder& Folder() const { return *folder_; }
    const std::shared_ptr<const nwEnginePartFolder>& SharedFolder() const { return folder_; }
    const std::string& Name() const { return name_; }

private:
    nwFileWriter(std::shared_ptr<const nwEnginePartFolder> folder, std::string name, port::UniqueFd lock)
        : folder_(std::move(folder)), name_(std::move(name)), lock_(std::move(lock)) {}

    std::shared_ptr<const nwEnginePartFolder> folder_;
    std::string name_;
    port::UniqueFd lock_; // the locked lock file; invalid once moved from
};

struct nwFileWriter::Take {
    Outcome outcome = Outcome::Failed;
    std::optional<nwFileWriter> writer; // when Taken
    std::string refusal;                // when Refused: the sentence that names the part the walk refused
    int error = 0;                      // when Failed: the errno of the step that failed, where one did
};
