// The data side of a tree view fed from a map of node id -> child ids. Node ids
// have the form key "|" label "|" more; the root's id is the empty text.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qiv {

class TreeData {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;
  explicit TreeData(Map data) : data_(std::move(data)) {}

  // Children of a node in map order; none for a leaf.
  std::vector<std::string> ChildUIDs(const std::string& uid) const;
  // A node is a branch exactly when the map has an entry for it (even an empty one).
  bool IsBranch(const std::string& uid) const { return data_.count(uid) > 0; }
  // Text of a node widget before it is shown.
  static constexpr const char* kTemplateText = "Template Object";
  // The label shown for a node: the second "|" field of its id; the whole id
  // when it has no "|".
  static std::string NodeLabel(const std::string& uid);

 private:
  Map data_;
};

TreeData NewTreeWithDatas(TreeData::Map data);

}  // namespace qiv
