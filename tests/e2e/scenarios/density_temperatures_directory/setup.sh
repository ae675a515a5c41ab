rm input_files/X/wc_temp_X.csv
mkdir input_files/X/wc_temp_X.csv
