// Size checks on the items a model reads by index. TMB's readers test kinds,
// not sizes; a model checks every size it relies on before it indexes, so that
// malformed data stop with an R error naming the item instead of reading
// outside a container. The checks depend on data only, so they fire in the
// first (plain double) evaluation, before any tape is recorded.
//
// A failed check throws `input_error` rather than calling R's error at once:
// R's error jumps past C++ destructors, and every item already read would
// leak. The dispatcher catches it once the model's objects are released and
// raises R's error with the message.
#ifndef ZELMOD_CHECKS_HPP
#define ZELMOD_CHECKS_HPP

#include <stdexcept>
#include <string>

struct input_error : std::runtime_error {
  explicit input_error(const std::string& message) : std::runtime_error(message) {}
};

// Stops with "Item "<item>" <what>.". Callers on a hot path test first and
// build the message only when the test fails.
[[noreturn]] inline void fail(const char* item, const std::string& what) {
  throw input_error("Item \"" + std::string(item) + "\" " + what + ".");
}

// Stops with "Item "<item>" <what>." unless ok.
inline void require(bool ok, const char* item, const std::string& what) {
  if (!ok) fail(item, what);
}

// An item holding at least `need` entries, where `need` is described by `of`.
inline void require_length(long long size, long long need, const char* item,
                           const char* of) {
  if (size < need)
    fail(item, "has " + std::to_string(size) + " entries; it needs at least " +
               std::to_string(need) + " (" + of + ")");
}

// The links of the five curve parameters c, d, b, e, f ("lnk"), read by
// every model.
inline void check_links(const vector<int>& lnk) {
  require_length(lnk.size(), 5, "lnk", "one link per curve parameter c, d, b, e, f");
}

// The curve of a derived-quantity model: five links "lnk" and the link-scale
// curve parameters "b" (c, d, b, e, f first) with their shifts "u", added
// entry by entry.
template<class Type>
void check_curve_items(const vector<int>& lnk, const vector<Type>& b, const vector<Type>& u) {
  check_links(lnk);
  require_length(b.size(), 5, "b", "one value per curve parameter c, d, b, e, f");
  require(u.size() == b.size(), "u",
          "has " + std::to_string(u.size()) + " entries; it needs as many as \"b\" (" +
          std::to_string(b.size()) + ")");
}

#endif
