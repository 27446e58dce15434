/*
 * Splits path text into root, current-folder, parent and name components, each keeping its byte
 * span. The share layer's path questions are answered from that list. parent_path and
 * relative_below_root cut the original text at component spans, so repeated slashes inside the
 * kept part are preserved. join_path and ends_in_a_name work on the raw text.
 */
#include "share/path_text.h"

#include <vector>

namespace orvik::share {
namespace {

// One component and where its text lies in the path.
struct Component {
  enum Kind { kRoot, kCurDir, kParentDir, kName } kind;
  std::size_t begin;
  std::size_t end;
  std::string_view text;
};

// Splits a path the way the platform's path rules see it: a leading "/" is the
// root; empty pieces and "." are dropped, except a "." that starts a relative
// path.
std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back({Component::kRoot, 0, 1, path.substr(0, 1)});
    i = 1;
  }
  // Only the first piece of a relative path may keep a ".", so "./a" gives [., a] while "a/./b"
  // gives [a, b]; after a root no piece counts as first.
  bool first = out.empty();
  // Example "a//b/": the pieces are a, "", b and "", giving [a(0,1), b(3,4)]. The final empty
  // piece is seen because i may equal the size.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view piece = path.substr(i, j - i);
    if (piece == ".") {
      if (first) out.push_back({Component::kCurDir, i, j, piece});
    } else if (piece == "..") {
      out.push_back({Component::kParentDir, i, j, piece});
    } else if (!piece.empty()) {
      out.push_back({Component::kName, i, j, piece});
    }
    first = false;
    if (j == path.size()) break;
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string join_path(std::string_view base, std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::optional<std::string> parent_path(std::string_view path) {
  const auto comps = components(path);
  if (comps.empty()) return std::nullopt;
  if (comps.size() == 1) {
    if (comps[0].kind == Component::kRoot) return std::nullopt;
    return std::string();
  }
  // The kept text ends where the second-to-last component ends: "/a" is [root, a] and is cut at 1,
  // giving "/".
  const Component& before_last = comps[comps.size() - 2];
  return std::string(path.substr(0, before_last.end));
}

std::optional<std::string> file_name(std::string_view path) {
  const auto comps = components(path);
  if (comps.empty() || comps.back().kind != Component::kName) return std::nullopt;
  return std::string(comps.back().text);
}

bool ends_in_a_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return !last.empty() && last != "." && last != "..";
}

std::optional<std::string> relative_below_root(std::string_view path, std::string_view root) {
  const auto p = components(path);
  const auto r = components(root);
  // Example: for path "/s/x/y" and root "/s/", the root is [/, s] and the path is [/, s, x, y].
  // Both match, and the rest holds no root or "..", so the result is "x/y", cut from x's begin to
  // y's end.
  if (r.size() > p.size()) return std::nullopt;
  for (std::size_t k = 0; k < r.size(); ++k) {
    if (p[k].kind != r[k].kind || p[k].text != r[k].text) return std::nullopt;
  }
  for (std::size_t k = r.size(); k < p.size(); ++k) {
    if (p[k].kind == Component::kRoot || p[k].kind == Component::kParentDir) return std::nullopt;
  }
  if (r.size() == p.size()) return std::string();
  return std::string(path.substr(p[r.size()].begin, p.back().end - p[r.size()].begin));
}

}  // namespace orvik::share
