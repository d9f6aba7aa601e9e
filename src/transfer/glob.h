// The shell-style glob of --exclude: matching a whole path, and the pattern
// a walk anchors an exclusion at. Pure functions over text.
#pragma once

#include <string>
#include <string_view>

namespace ork::transfer {

/// Shell-style glob over a whole path: `*` any run without "/", `?` one
/// character other than "/", `[...]` classes (ranges, `^` or `!` negates),
/// `\` escapes. A malformed pattern matches nothing.
bool GlobMatch(std::string_view pattern, std::string_view name);

/// The pattern a walk of `root` (absolute and lexically clean) matches each
/// path against for the exclusion `exclude`: anchored at the root, whose own
/// characters are escaped ("/w/[draft]" matches itself), unless it climbs
/// out of it with "..". Empty (nothing excluded) for an empty or malformed
/// exclusion.
std::string ExclusionPattern(const std::string& root, std::string_view exclude);

/// GlobMatch without checking the pattern first, for a pattern known to be
/// well formed (ExclusionPattern's) that is matched against many paths.
bool GlobMatchValid(std::string_view pattern, std::string_view name);

/// A well-formed pattern over a "/"-separated path where, in addition, `**`
/// as a whole element matches zero or more folders ("a/**/b" matches "a/b"
/// and "a/x/y/b"), and as the last element everything below ("a/**" matches
/// "a/x" and "a/x/y", not "a"). A pattern without such an element means
/// exactly what GlobMatchValid makes of it.
bool PathMatch(std::string_view pattern, std::string_view path);

/// True when `pattern` holds `**` as a whole element.
bool SpansFolders(std::string_view pattern);

/// True when something below the folder `folder` could match `pattern`
/// (PathMatch): the pattern's leading elements match the folder's, or a
/// `**` element is reached on the way.
bool PathMatchBelow(std::string_view pattern, std::string_view folder);

}  // namespace ork::transfer
