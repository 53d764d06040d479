// What one extraction created below its directory, noted by the writer as it
// creates it, so a failed extraction can be taken back: the member files, and
// the directories (members or their parents) that did not exist before.
#pragma once

#include <string>
#include <vector>

class ExtractionUndo {
  public:
    // Paths relative to the extraction directory.
    void NoteFile(const std::string& path) { files_.push_back(path); }
    void NoteDirectory(const std::string& path) { createdDirs_.push_back(path); }

    // Removes the noted files, then the noted directories that are empty, deepest
    // first, all relative to `dirFd` (the extraction directory).
    void Undo(int dirFd) const;

  private:
    std::vector<std::string> files_;
    std::vector<std::string> createdDirs_;  // parents before their children
};
