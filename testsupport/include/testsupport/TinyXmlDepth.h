// The element nesting of a parsed TinyXML document, counted without
// recursion, and the most attributes of one element. For the test programs and the fuzz target that hold the
// configuration screen against the parser; they link TinyXML themselves.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include <tinyxml.h>

namespace testsupport {

// The deepest element below `root` (an element directly under it is at 1).
// The parser links every element it started, also one it stopped inside, so
// this is how deep its recursion went.
inline int TinyXmlElementDepth(const TiXmlNode& root) {
  int deepest = 0;
  std::vector<std::pair<const TiXmlNode*, int>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
      const int childDepth = child->ToElement() != nullptr ? depth + 1 : depth;
      deepest = std::max(deepest, childDepth);
      pending.emplace_back(child, childDepth);
    }
  }
  return deepest;
}

// The most attributes that one element below `root` has.
inline int TinyXmlMostAttributes(const TiXmlNode& root) {
  int most = 0;
  std::vector<const TiXmlNode*> pending{&root};
  while (!pending.empty()) {
    const TiXmlNode* node = pending.back();
    pending.pop_back();
    if (const TiXmlElement* element = node->ToElement()) {
      int count = 0;
      for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) ++count;
      most = std::max(most, count);
    }
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
      pending.push_back(child);
    }
  }
  return most;
}

}  // namespace testsupport
