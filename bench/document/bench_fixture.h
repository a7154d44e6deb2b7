// The document the benchmarks work on: 10,000 tasks with 3 notes each, a
// realistic mix of categories, priorities and activities.
#pragma once

#include <memory>

#include "document/pelmar.h"

namespace pv {

void AttachEnums(TPelmar& doc);
// Fills an open, tracked document.
void FillDocument(TPelmar& doc);
// A document in memory, filled.
std::unique_ptr<TPelmar> BuildDocument();

}  // namespace pv
