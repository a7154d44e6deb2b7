// Name helpers that every layer shares: wildcard masks as FindFirst and the
// archiver read them, and the lexical resolution of "." and ".." steps, with
// the treatment of a step above the root chosen by the caller.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace pv {

// Whether letters compare with or without case (code page 1250 letters
// included) when a name is matched against a mask.
enum class TMaskCase { Sensitive, Insensitive };

// Whether `name` fits `mask`: "*" stands for any run of bytes (also none, and
// also "/"), "?" for exactly one byte, every other byte for itself. The mask
// "*.*" fits every name, also one without a dot.
bool MatchesMask(std::string_view name, std::string_view mask, TMaskCase letterCase);

// What a ".." step does.
enum class TParentSteps {
  Clamp,            // removes the step before it; at the root it does nothing
  RefuseAboveRoot,  // removes the step before it; above the root the path is refused
  Refuse,           // any ".." refuses the path
};

// The steps of a path split at any byte of `separators`, with empty and "."
// steps dropped and ".." steps resolved as `policy` says; nullopt when the
// policy refuses the path. Only whole steps count: "..a" and "a.." are names.
// The views point into `path`.
std::optional<std::vector<std::string_view>> PathSteps(std::string_view path, TParentSteps policy,
                                                       std::string_view separators = "/");

}  // namespace pv
