// The document the benchmarks work on: 10,000 tasks with 3 notes each, a
// realistic mix of categories, priorities and activities.
#pragma once

#include <memory>

#include "document/pelmar.h"

namespace pv {

void AttachEnums(TPelmar& doc);
// Fills an open, tracked document. With webLinks every task text starts
// with a web link of some 60 characters, as texts that point at a wiki or a
// build server do.
void FillDocument(TPelmar& doc, bool webLinks = false);
// A document in memory, filled.
std::unique_ptr<TPelmar> BuildDocument();

}  // namespace pv
