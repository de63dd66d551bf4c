#include "tools/snapdiff.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace velkor::tools {
namespace {

constexpr char kKeySeparator = '\x1f';
constexpr std::string_view kRefMark = "[ref=e";
constexpr std::string_view kArrow = " \u2192 ";

bool is_ref(std::string_view text) {
  return text.size() >= 2 && text.front() == 'e' &&
         std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> ref_of(std::string_view text) {
  if (text.starts_with("text: ")) return std::nullopt;
  const std::size_t mark = text.find(kRefMark);
  if (mark == std::string_view::npos) return std::nullopt;
  const std::size_t start = mark + kRefMark.size() - 1;  // at the "e"
  const std::size_t end = text.find(']', start);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view ref = text.substr(start, end - start);
  if (!is_ref(ref)) return std::nullopt;
  return std::string(ref);
}

std::string place(const std::optional<std::string>& parent) {
  return parent ? " (in " + *parent + ")" : std::string(" (at the top)");
}

struct RawLine {
  std::size_t depth;
  std::string_view text;
};

}  // namespace

std::vector<SnapshotNode> parse_snapshot_lines(std::string_view tree) {
  std::vector<RawLine> lines;
  for (std::size_t start = 0; start <= tree.size();) {
    std::size_t end = tree.find('\n', start);
    if (end == std::string_view::npos) end = tree.size();
    std::string_view line = tree.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    const std::size_t spaces = line.find_first_not_of(' ');
    if (spaces == std::string_view::npos) continue;
    const std::string_view rest = line.substr(spaces);
    if (rest.size() >= 2 && rest.starts_with("- ")) lines.push_back({spaces / 2, rest.substr(2)});
  }

  // The stack holds, per open ancestor, its depth and the nearest ref at or above it, so the
  // parent of a line is read off the top in constant time however deep the tree.
  struct Open {
    std::size_t depth;
    std::optional<std::string> nearest_ref;
  };
  std::vector<Open> stack;
  std::unordered_map<std::string, std::size_t> occurrences;
  std::vector<SnapshotNode> nodes;
  nodes.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SnapshotNode node;
    node.depth = lines[i].depth;
    std::string_view text = lines[i].text;
    if (i + 1 < lines.size() && lines[i + 1].depth > node.depth && text.ends_with(':'))
      text.remove_suffix(1);
    node.text = std::string(text);
    while (!stack.empty() && stack.back().depth >= node.depth) stack.pop_back();
    if (!stack.empty()) node.parent = stack.back().nearest_ref;
    node.ref = ref_of(node.text);
    if (node.ref) {
      node.key = *node.ref;
    } else {
      std::string base = node.parent.value_or("root");
      base += kKeySeparator;
      base += node.text;
      const std::size_t count = ++occurrences[base];
      node.key = std::move(base);
      node.key += kKeySeparator;
      node.key += std::to_string(count);
    }
    stack.push_back({node.depth, node.ref ? node.ref : node.parent});
    nodes.push_back(std::move(node));
  }
  return nodes;
}

SnapshotDiff snapshot_diff_text(std::string_view old_tree, std::string_view new_tree) {
  const std::vector<SnapshotNode> before = parse_snapshot_lines(old_tree);
  const std::vector<SnapshotNode> after = parse_snapshot_lines(new_tree);

  std::unordered_map<std::string_view, const SnapshotNode*> old_index;
  for (const SnapshotNode& node : before) old_index[node.key] = &node;
  std::unordered_set<std::string_view> new_keys;
  for (const SnapshotNode& node : after) new_keys.insert(node.key);
  std::unordered_set<std::string_view> removed_keys;
  for (const SnapshotNode& node : before)
    if (!new_keys.contains(node.key)) removed_keys.insert(node.key);
  std::unordered_set<std::string_view> added_keys;
  for (const SnapshotNode& node : after)
    if (!old_index.contains(node.key)) added_keys.insert(node.key);

  SnapshotDiff diff;
  for (const SnapshotNode& node : after) {
    if (!node.ref) continue;
    const auto found = old_index.find(node.key);
    if (found == old_index.end()) continue;
    const SnapshotNode& old_node = *found->second;
    if (old_node.text != node.text) {
      diff.changed.push_back("~ " + old_node.text + std::string(kArrow) + node.text);
    } else if (old_node.parent != node.parent) {
      diff.changed.push_back("~ " + *node.ref + " moved" + place(node.parent));
    }
  }

  // Removed lines without a ref wait, per parent, for an added line without a ref to pair with.
  std::unordered_map<std::string, std::deque<const SnapshotNode*>> groups;
  std::vector<std::string> group_order;
  for (const SnapshotNode& node : before) {
    if (!removed_keys.contains(node.key)) continue;
    if (node.parent && removed_keys.contains(*node.parent)) continue;
    if (node.ref) {
      diff.removed.push_back("- " + node.text + place(node.parent));
      continue;
    }
    const std::string group = node.parent.value_or(std::string());  // "": the top
    auto [it, inserted] = groups.try_emplace(group);
    if (inserted) group_order.push_back(group);
    it->second.push_back(&node);
  }

  std::vector<std::string> paired;
  bool in_block = false;
  std::size_t base_depth = 0;
  for (const SnapshotNode& node : after) {
    if (!added_keys.contains(node.key)) {
      in_block = false;
      continue;
    }
    if (in_block && node.parent && added_keys.contains(*node.parent)) {
      std::string line = "  ";
      for (std::size_t d = base_depth; d < node.depth; ++d) line += "  ";
      diff.added.push_back(line + node.text);
      continue;
    }
    if (!node.ref) {
      const std::string group = node.parent.value_or(std::string());
      if (auto it = groups.find(group); it != groups.end() && !it->second.empty()) {
        const SnapshotNode* gone = it->second.front();
        it->second.pop_front();
        paired.push_back("~ " + gone->text + std::string(kArrow) + node.text + place(node.parent));
        in_block = false;
        continue;
      }
    }
    diff.added.push_back("+ " + node.text + place(node.parent));
    in_block = true;
    base_depth = node.depth + 1;
  }
  diff.changed.insert(diff.changed.end(), std::make_move_iterator(paired.begin()),
                      std::make_move_iterator(paired.end()));

  for (const std::string& group : group_order) {
    for (const SnapshotNode* node : groups[group])
      diff.removed.push_back("- " + node->text + place(node->parent));
  }
  std::stable_sort(diff.removed.begin(), diff.removed.end());
  return diff;
}

}  // namespace velkor::tools
