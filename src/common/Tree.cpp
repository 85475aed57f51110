/*
 * Looks up children and cuts labels out of node ids for a tree view, on a map that TreeData takes
 * over by move.
 */
#include "common/Tree.h"

namespace qiv {

std::vector<std::string> TreeData::ChildUIDs(const std::string& uid) const {
  const auto it = data_.find(uid);
  return it == data_.end() ? std::vector<std::string>{} : it->second;
}

std::string TreeData::NodeLabel(const std::string& uid) {
  const size_t first = uid.find('|');
  if (first == std::string::npos) return uid;
  // Without a second "|" the label runs to the end: "3|East" and "3|East|x" both give "East".
  const size_t second = uid.find('|', first + 1);
  return uid.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

TreeData NewTreeWithDatas(TreeData::Map data) { return TreeData(std::move(data)); }

}  // namespace qiv
