// Checks on the items a model reads: their presence and kind, tested before
// TMB's reader reads them, and the sizes and indices the model relies on,
// tested before it indexes, so that malformed data stop with an R error naming
// the item instead of reading outside a container. The checks depend on data
// only, so they fire in the first (plain double) evaluation, before any tape
// is recorded.
//
// A failed check throws `input_error` rather than calling R's error at once:
// R's error jumps past C++ destructors, and every item already read would
// leak. The dispatcher catches it once the model's objects are released and
// raises R's error with the message.
#ifndef ZELMOD_CHECKS_HPP
#define ZELMOD_CHECKS_HPP

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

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

// ---- Presence and kind of every item --------------------------------------
// TMB's readers stop with R's error on an item that is absent or not of their
// kind, which jumps past the destructors of the items read before it. Every
// read of a model goes through a ZEL_ reader below, which first tests the item
// as TMB's reader does and otherwise throws input_error naming the item and
// its list.

// What TMB's readers take, and from which list.
enum item_kind {
  data_number,          // DATA_INTEGER, DATA_SCALAR: one number of the data list
  data_numbers,         // DATA_IVECTOR: a numeric vector of the data list
  data_vector_item,     // DATA_VECTOR: a numeric vector of the data list, or of
                        // the parameter list when that holds the name
  data_matrix_item,     // DATA_MATRIX: a numeric matrix of the data list
  data_sparse_item,     // DATA_SPARSE_MATRIX: a "dgTMatrix" of the data list
  parameter_number,     // PARAMETER
  parameter_numbers,    // PARAMETER_VECTOR
  parameter_matrix_item // PARAMETER_MATRIX
};

// Stops unless `item` is where its reader looks for it and of the kind that
// reader accepts. A parameter mapped by TMB is tested through its "shape"
// attribute, which is what TMB's reader reads.
inline void check_item(SEXP data, SEXP parameters, const char* item, item_kind kind) {
  const bool parameter = kind >= parameter_number ||
    (kind == data_vector_item && !Rf_isNull(getListElement(parameters, item)));
  SEXP x = getListElement(parameter ? parameters : data, item);
  const char* what = kind == data_number || kind == parameter_number ? "a single number"
                   : kind == data_matrix_item || kind == parameter_matrix_item ? "a numeric matrix"
                   : kind == data_sparse_item ? "a sparse matrix of class \"dgTMatrix\""
                   : "a numeric vector";
  const char* list = parameter ? "the parameter list" : "the data list";
  if (Rf_isNull(x))
    fail(item, std::string("is missing; it must be ") + what + " in " +
               (kind == data_vector_item ? "the data list or the parameter list" : list));
  if (parameter) {
    SEXP shape = Rf_getAttrib(x, Rf_install("shape"));
    if (!Rf_isNull(shape)) x = shape;
  }
  bool ok;
  switch (kind) {
  case data_number:
  case parameter_number: ok = Rf_isNumeric(x) && XLENGTH(x) == 1; break;
  case data_matrix_item:
  case parameter_matrix_item: ok = Rf_isMatrix(x); break;
  case data_sparse_item: ok = Rf_inherits(x, "dgTMatrix"); break;
  default: ok = Rf_isNumeric(x);
  }
  if (!ok) fail(item, std::string("is not ") + what + " in " + list);
  // Beyond the shape, TMB's readers take the values as doubles (REAL()):
  // integer, logical or character storage would stop them with an error that
  // names no item.
  if (kind != data_sparse_item && !Rf_isReal(x))
    fail(item, std::string("has storage mode \"") + Rf_type2char(TYPEOF(x)) + "\" in " + list +
               "; it must be " + what + " of storage mode \"double\"");
}

#define ZEL_CHECK_ITEM(name, kind) \
  check_item(TMB_OBJECTIVE_PTR->data, TMB_OBJECTIVE_PTR->parameters, #name, kind)

// Readers of the items of each kind: check_item, then TMB's reader.
#define ZEL_READ(reader, kind, name) \
  ZEL_CHECK_ITEM(name, kind);        \
  reader(name)
#define ZEL_DATA_SCALAR(name) ZEL_READ(DATA_SCALAR, data_number, name)
#define ZEL_DATA_VECTOR(name) ZEL_READ(DATA_VECTOR, data_vector_item, name)
#define ZEL_DATA_MATRIX(name) ZEL_READ(DATA_MATRIX, data_matrix_item, name)
#define ZEL_PARAMETER(name) ZEL_READ(PARAMETER, parameter_number, name)
#define ZEL_PARAMETER_VECTOR(name) ZEL_READ(PARAMETER_VECTOR, parameter_numbers, name)
#define ZEL_PARAMETER_MATRIX(name) ZEL_READ(PARAMETER_MATRIX, parameter_matrix_item, name)

// Integer items (codes, switches, sizes, indices) arrive from R as doubles and
// TMB truncates them to int: a missing (NA), infinite or out-of-range entry
// would become an arbitrary int and pass as an unknown code or a wrong
// index. Stops with an error naming the item at the first such entry. Called
// once check_item has found the item numeric and stored as double.
inline void check_integer_item(SEXP data, const char* item) {
  SEXP v = getListElement(data, item);
  const R_xlen_t size = XLENGTH(v);
  for (R_xlen_t k = 0; k < size; k++) {
    const double value = REAL(v)[k];
    if (!(std::fabs(value) < 2147483648.0))
      fail(item, "holds " + std::string(ISNA(value) ? "NA" : std::isnan(value) ? "NaN" :
                                        std::isinf(value) ? "an infinite value" :
                                        "a value beyond the range of integers") +
                 " at entry " + std::to_string(k + 1) +
                 "; integer codes, sizes and indices must be finite whole numbers");
  }
}

// Readers of integer items, which also reject a missing, infinite or
// out-of-range entry (above); otherwise TMB's DATA_INTEGER and DATA_IVECTOR.
#define ZEL_DATA_INTEGER(name)                        \
  ZEL_CHECK_ITEM(name, data_number);                  \
  check_integer_item(TMB_OBJECTIVE_PTR->data, #name); \
  DATA_INTEGER(name)
#define ZEL_DATA_IVECTOR(name)                        \
  ZEL_CHECK_ITEM(name, data_numbers);                 \
  check_integer_item(TMB_OBJECTIVE_PTR->data, #name); \
  DATA_IVECTOR(name)

// The slots of a sparse matrix of class "dgTMatrix", which TMB's reader
// indexes unchecked: row and column indices within "Dim", one of each per
// value. A matrix whose slots were set by hand could otherwise make the
// reader write outside its containers. Called once check_item has found the
// item to be such a matrix.
inline void check_sparse_item(SEXP data, const char* item) {
  SEXP m = getListElement(data, item);
  const char* slots[] = {"i", "j", "x", "Dim"};
  for (const char* slot : slots)
    if (!R_has_slot(m, Rf_install(slot)))
      fail(item, std::string("has no slot \"") + slot + "\"");
  SEXP i = R_do_slot(m, Rf_install("i")), j = R_do_slot(m, Rf_install("j"));
  SEXP x = R_do_slot(m, Rf_install("x")), dim = R_do_slot(m, Rf_install("Dim"));
  require(TYPEOF(dim) == INTSXP && XLENGTH(dim) == 2 && INTEGER(dim)[0] >= 0 &&
          INTEGER(dim)[1] >= 0, item, "has a malformed \"Dim\" slot; it needs two non-negative integers");
  require(TYPEOF(i) == INTSXP && TYPEOF(j) == INTSXP && TYPEOF(x) == REALSXP, item,
          "has slots \"i\" and \"j\" that are not integer or a slot \"x\" that is not double");
  require(XLENGTH(i) == XLENGTH(x) && XLENGTH(j) == XLENGTH(x), item,
          "has slots \"i\", \"j\" and \"x\" of lengths " + std::to_string(XLENGTH(i)) + ", " +
          std::to_string(XLENGTH(j)) + " and " + std::to_string(XLENGTH(x)) + "; they must agree");
  const int rows = INTEGER(dim)[0], cols = INTEGER(dim)[1];
  for (R_xlen_t k = 0; k < XLENGTH(x); k++) {
    const int r = INTEGER(i)[k], c = INTEGER(j)[k];
    if (r < 0 || r >= rows || c < 0 || c >= cols)
      fail(item, "has entry " + std::to_string(k + 1) + " at row index " + std::to_string(r) +
                 ", column index " + std::to_string(c) + " (0-based), outside its " +
                 std::to_string(rows) + " x " + std::to_string(cols) + " dimensions");
  }
}

// Reader of a sparse matrix: its kind and slots (above), then TMB's reader.
#define ZEL_DATA_SPARSE_MATRIX(name)                 \
  ZEL_CHECK_ITEM(name, data_sparse_item);            \
  check_sparse_item(TMB_OBJECTIVE_PTR->data, #name); \
  DATA_SPARSE_MATRIX(name)

// Entries from to to - 1 of a list of 0-based observation indices ("cord",
// "eord"): each below the number of observations, seen.size(), and none named
// twice, where seen holds for each observation the position that named it
// (-1: none yet; kept across calls, so that groups read apart are checked
// together). A repeat would count one observation twice and leave another
// out, or make a cluster's matrix singular.
inline void check_distinct_indices(const vector<int>& idx, long long from, long long to,
                                   std::vector<long long>& seen, const char* item) {
  for (long long k = from; k < to; k++) {
    const int i = idx[k];
    if (i < 0 || i >= (long long) seen.size())
      fail(item, "has entry " + std::to_string(i) + " at position " + std::to_string(k) +
                 "; observation indices run from 0 to " + std::to_string(seen.size() - 1));
    if (seen[i] >= 0)
      fail(item, "has entry " + std::to_string(i) + " at positions " + std::to_string(seen[i]) +
                 " and " + std::to_string(k) + "; an observation is named at most once");
    seen[i] = k;
  }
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
