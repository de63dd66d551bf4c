#pragma once
// What changed between two accessibility snapshots of one tab: elements matched by their ref
// ("[ref=e12]" in their line), lines without a ref by their place under the nearest referenced
// ancestor. Linear in the number of lines: every match is a hash look-up, and nothing walks the
// tree recursively, so a deep or huge tree costs no more than its size.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::tools {

/// One line of a snapshot tree.
struct SnapshotNode {
  std::size_t depth = 0;              ///< leading spaces / 2
  std::string text;                   ///< after "- "; a colon before deeper lines is dropped
  std::optional<std::string> ref;     ///< "e" and digits, from the first "[ref=e…]"
  std::optional<std::string> parent;  ///< the ref of the nearest referenced ancestor
  std::string key;                    ///< the ref, else parent, text and occurrence
};

/// The lines of a tree text ("  - text" per node) in order; other lines are skipped.
std::vector<SnapshotNode> parse_snapshot_lines(std::string_view tree);

/// The three lists of a diff, as lines without line breaks.
struct SnapshotDiff {
  std::vector<std::string> added;    ///< "+ " lines, each followed by its new descendants
  std::vector<std::string> removed;  ///< "- " lines, in byte order
  std::vector<std::string> changed;  ///< "~ " lines
};

/// Compares an old tree text with a new one. Never fails; equal trees give three empty lists.
SnapshotDiff snapshot_diff_text(std::string_view old_tree, std::string_view new_tree);

}  // namespace velkor::tools
