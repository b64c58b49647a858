// Size checks on the items a model reads by index. TMB's readers test kinds,
// not sizes; a model checks every size it relies on before it indexes, so that
// malformed data stop with an R error naming the item instead of reading
// outside a container. The checks depend on data only, so they fire in the
// first (plain double) evaluation, before any tape is recorded.
#ifndef ZELMOD_CHECKS_HPP
#define ZELMOD_CHECKS_HPP

#include <string>

// Stops with "Item "<item>" <what>." unless ok.
inline void require(bool ok, const char* item, const std::string& what) {
  if (!ok) Rf_error("Item \"%s\" %s.", item, what.c_str());
}

// An item holding at least `need` entries, where `need` is described by `of`.
inline void require_length(long long size, long long need, const char* item,
                           const char* of) {
  require(size >= need, item,
          "has " + std::to_string(size) + " entries; it needs at least " +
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
