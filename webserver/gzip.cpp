#include "webserver/gzip.h"

namespace pv {

namespace {

// The fastest level: pages are generated one at a time and every other
// client waits while one is compressed; HTML tables still shrink to a
// fraction of their size.
constexpr int kLevel = 1;

}  // namespace

TGzipEncoder::TGzipEncoder() : joiner_(kLevel) {}

}  // namespace pv
