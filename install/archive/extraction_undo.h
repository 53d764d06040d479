// What one extraction wrote below its directory, noted before each member reaches
// tar, so a failed extraction can be taken back: the member files, and the
// directories (members or their parents) that did not exist before.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "install/archive/tar_gate.h"

class ExtractionUndo {
  public:
    explicit ExtractionUndo(std::string dir) : dir_(std::move(dir)) {}

    void Note(const TarMember& member);
    // Removes the noted files, then the noted directories that are empty, deepest first.
    void Undo() const;

  private:
    std::string dir_;
    std::vector<std::string> files_;
    std::vector<std::string> createdDirs_;  // parents before their children
    std::set<std::string> seenDirs_;
};
