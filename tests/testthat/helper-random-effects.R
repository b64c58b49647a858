# Reference computations for blocks of correlated random effects, written
# from their definition: np log standard deviations, then np(np - 1)/2
# correlation parameters filling the strictly lower triangle of a unit
# lower-triangular U row by row; R is U U' scaled to a unit diagonal.

# U from the correlation parameters (row by row in the lower triangle is
# column by column in the upper triangle of its transpose).
ref_unit_lower <- function(rho, np) {
  Ut <- diag(np)
  Ut[upper.tri(Ut)] <- rho
  t(Ut)
}
ref_corr <- function(rho, np) cov2cor(tcrossprod(ref_unit_lower(rho, np)))

# Covariance of one level's effects from the block's "theta" entries.
ref_cov <- function(block, np) {
  sd <- exp(block[seq_len(np)])
  diag(sd, np) %*% ref_corr(block[-seq_len(np)], np) %*% diag(sd, np)
}

# Start of each block in "theta" (0-based) and the number of entries it owns.
ref_theta_size <- function(np) np + np * (np - 1) / 2
ref_theta_offsets <- function(tnp) cumsum(c(0, ref_theta_size(tnp)))[seq_along(tnp)]

# A sparse design of class "dgTMatrix" from a dense matrix.
as_dgT <- function(M) {
  nz <- which(M != 0, arr.ind = TRUE)
  Matrix::sparseMatrix(i = nz[, 1], j = nz[, 2], x = M[nz], dims = dim(M), repr = "T")
}
