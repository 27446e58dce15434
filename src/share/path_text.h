// POSIX path texts handled component by component, as the share commands need
// them: joining, the parent folder, the last name, and the removal of a shared
// root from a manifest path with the rule of which remainders may be placed.
// Only text is handled here; nothing touches the file system.
#ifndef ORVIK_SHARE_PATH_TEXT_H_
#define ORVIK_SHARE_PATH_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

namespace orvik::share {

// `base` then `name`, with a "/" put in only where `base` is not empty and
// does not already end with one. An absolute `name` replaces `base`.
std::string join_path(std::string_view base, std::string_view name);

// The path without its last component ("a/b" -> "a", "a" -> "", "/a" -> "/");
// nothing for "/", "" and texts without a component.
std::optional<std::string> parent_path(std::string_view path);

// The last component when it is a name ("a/b.txt" -> "b.txt", "a/b/" -> "b");
// nothing for "", "/", "." or a path ending in "..".
std::optional<std::string> file_name(std::string_view path);

// Whether the text after the last "/" is a name: not empty, "." or "..". A
// path that does not end in a name ("", "dest/", "dest/.") can only ever
// stand for a folder, never for a file.
bool ends_in_a_name(std::string_view path);

// The part of `path` below `root`, compared component by component (repeated
// separators, inner "." and a trailing separator do not matter). Nothing when
// `path` is not below `root`, or when the remainder holds a root or a ".."
// step, so joining it under a destination can never leave that destination.
std::optional<std::string> relative_below_root(std::string_view path, std::string_view root);

}  // namespace orvik::share

#endif  // ORVIK_SHARE_PATH_TEXT_H_
