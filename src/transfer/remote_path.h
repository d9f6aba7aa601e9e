// Paths as the entry commands clean them: the remote path a local path
// becomes, and the lexical cleaning of a local path. Pure functions over text.
#pragma once

#include <string>
#include <string_view>

namespace ork::transfer {

/// A relative "/"-separated path with no leading or trailing "/" and no
/// empty, "." or ".." elements; backslashes are ordinary characters. Blanks
/// at either end go, also those a first cleaning uncovers ("/ a" is "a"),
/// so that cleaning a clean path changes nothing.
std::string CleanRemotePath(std::string_view path);

/// True when `path` is not empty and CleanRemotePath leaves it as it is,
/// found without making a copy (nearly every path a tree holds is clean).
bool IsCleanRemotePath(std::string_view path);

/// Lexical cleaning of a local path (collapse "//", drop ".", resolve "..");
/// "." for an empty result, like a shell would read it.
std::string CleanLocalPath(std::string_view path);

/// True when `path` is `root` or lies below it: a prefix of whole
/// "/"-separated elements ("a/b" lies below "a", "ab" does not). Every path
/// lies below the empty root.
bool HasPathPrefix(std::string_view path, std::string_view root);

}  // namespace ork::transfer
