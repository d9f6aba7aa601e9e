// File trees for the walk tables: a shared temporary folder that also makes
// a tree from a list of items.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace ork::transfer::testing {

class TempTree : public ork::testing::TempFolder {
 public:
  TempTree() : TempFolder("transfer") {}

  /// Makes each item below the folder: "dir/" a folder, "name -> target" a
  /// symbolic link, anything else a file holding its own relative path.
  /// Missing parent folders are made on the way.
  void Add(const std::vector<std::string>& items) const {
    for (const std::string& item : items) {
      const size_t arrow = item.find(" -> ");
      const std::string rel = arrow == std::string::npos ? item : item.substr(0, arrow);
      if (arrow != std::string::npos) {
        const std::filesystem::path full = *this / rel;
        std::filesystem::create_directories(full.parent_path());
        std::filesystem::create_symlink(item.substr(arrow + 4), full);
      } else if (rel.ends_with('/')) {
        MakeFolder(rel);
      } else {
        Write(rel, rel);
      }
    }
  }
};

}  // namespace ork::transfer::testing
