# Installs the two shared libraries that src/Makevars builds (sources in the
# subdirectories of src/): the package library and the TMB model library.
# R CMD INSTALL sources this file in src/ after the build.
libs <- paste0(c("Zelmod", "Zelmod_TMBExports"), SHLIB_EXT)
missing <- libs[!file.exists(libs)]
if (length(missing)) stop("not built: ", paste(missing, collapse = ", "))
dest <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(dest, recursive = TRUE, showWarnings = FALSE)
file.copy(libs, dest, overwrite = TRUE)
# R's table of the package library's symbols, when the build wrote one
if (file.exists("symbols.rds")) file.copy("symbols.rds", dest, overwrite = TRUE)
