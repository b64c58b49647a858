#!/bin/sh
# Zelmod's set-up and jobs on a fresh machine:
#   ./run.sh main    install what is missing, build, run the example fit
#   ./run.sh test    install what is missing, build, run the tests
#   ./run.sh bench   install what is missing, build, print the benchmarks
#   ./run.sh check   install what is missing, R CMD build and R CMD check
#                    --no-manual in .check/; fails on an ERROR or a WARNING
# The package is installed into .rlib/ inside the checkout.
set -e
cd "$(dirname "$0")"

deps_ok() {
  Rscript -e 'q(status = !all(sapply(c("TMB", "RcppEigen", "numDeriv", "testthat"),
                                     requireNamespace, quietly = TRUE)))' >/dev/null 2>&1
}
if ! deps_ok; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq r-cran-tmb r-cran-rcppeigen r-cran-numderiv r-cran-testthat
fi

mkdir -p .rlib
R CMD INSTALL --no-docs --no-multiarch -l .rlib . >.rlib/install.log 2>&1 ||
  { cat .rlib/install.log; exit 1; }
export R_LIBS=".rlib${R_LIBS:+:$R_LIBS}"

case "${1:-}" in
  main)  Rscript examples/dnase.R ;;
  test)  Rscript tools/run_tests.R ;;
  bench) for b in bench/*_bench.R; do Rscript "$b"; done ;;
  check) rm -rf .check
         mkdir .check
         cd .check
         R CMD build ..
         # the tests find the headers for their probe through ZELMOD_SRC
         ZELMOD_SRC="$(cd ../src && pwd)" R CMD check --no-manual Zelmod_*.tar.gz
         if grep -q '^Status:.*WARNING' Zelmod.Rcheck/00check.log; then
           echo "R CMD check gave a WARNING" >&2
           exit 1
         fi ;;
  *)     echo "usage: ./run.sh main|test|bench|check" >&2; exit 2 ;;
esac
