// Tests on values that depend on parameters and must follow them on every
// replay of a tape. Each returns a when the comparison of l with r holds, else
// b. In the AD types CppAD records a conditional expression; in double it is an
// ordinary selection with the same result. A NaN operand compares false and
// selects b. Both a and b are evaluated, so a discarded branch must be safe to
// compute (callers substitute harmless operands).
//
// Plain tests (an ordinary `if`) are used everywhere else; in the AD types they
// are decided once, on the values at the time the tape is recorded.
#ifndef ZELMOD_SCALAR_HPP
#define ZELMOD_SCALAR_HPP

template<class Type>
Type if_gt(const Type& l, const Type& r, const Type& a, const Type& b) {
  return CppAD::CondExpGt(l, r, a, b);
}
template<class Type>
Type if_ge(const Type& l, const Type& r, const Type& a, const Type& b) {
  return CppAD::CondExpGe(l, r, a, b);
}
template<class Type>
Type if_lt(const Type& l, const Type& r, const Type& a, const Type& b) {
  return CppAD::CondExpLt(l, r, a, b);
}
template<class Type>
Type if_eq(const Type& l, const Type& r, const Type& a, const Type& b) {
  return CppAD::CondExpEq(l, r, a, b);
}
template<class Type>
Type if_le(const Type& l, const Type& r, const Type& a, const Type& b) {
  return CppAD::CondExpLe(l, r, a, b);
}

// Whether x is a variable of the tape being recorded (a data item supplied
// through the parameter list, for instance). Never in double.
template<class Base>
bool on_tape(const CppAD::AD<Base>& x) { return CppAD::Variable(x); }
inline bool on_tape(double) { return false; }

#endif
