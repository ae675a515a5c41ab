rm input_files/X/lm_clim_covariates_X.csv
mkdir input_files/X/lm_clim_covariates_X.csv
